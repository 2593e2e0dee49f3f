#include "engine/vigia.h"

#include "dados/uDM.h"

#include <QScopeGuard>
#include <algorithm>
#include <cstring>

namespace vak {

bool PendentesVistos::temNovo() const {
    return std::any_of(novos.begin(), novos.end(),
                       [](const QList<qint32> &codigos) { return !codigos.isEmpty(); });
}

Vigia::Vigia(QObject *parent) : Job(parent), m_timer(this) {
    connect(&m_timer, &QTimer::timeout, this, &Vigia::olha);
}

void Vigia::configura(const DbSettings &banco, int intervaloMs) {
    if (banco != m_banco.settings()) {
        m_banco.close();
        m_banco.setSettings(banco);
        m_posicao.clear();
    }
    if (intervaloMs <= 0) {
        m_timer.stop();
        m_banco.close();
        m_posicao.clear();
        m_pendentes = {};
        return;
    }
    // Restarting at an unchanged interval would put off the next tick with every repeated call.
    if (!m_timer.isActive() || m_timer.interval() != intervaloMs)
        m_timer.start(intervaloMs);
}

void Vigia::start(const SettingsOwner &configuracao) {
    connect(&configuracao, &SettingsOwner::changed, this,
            [this, &configuracao](const SettingKey &chave) {
                const bool doBanco = qstrcmp(chave.group, settingKeys::dbHost.group) == 0;
                if (!doBanco && !(chave == settingKeys::watchInterval))
                    return;
                const ToolSettings atuais = configuracao.current();
                configura(atuais.database, atuais.watchIntervalMs);
            });
}

void Vigia::olha() {
    if (m_suspensa) {
        m_olhaAoRetomar = true;
        return;
    }
    try {
        m_banco.open(); // no effect while open
        const QByteArray posicao = posicaoDoLog();
        const bool mudou = posicao.isEmpty() || posicao != m_posicao;
        if (mudou && !posicao.isEmpty())
            m_foraDoLog = foraDoLog(); // a new connection clears the position: read there too
        if (mudou || m_mudouAntes || m_foraDoLog)
            emit pendentesVistos(lePendentes());
        m_mudouAntes = mudou;
        m_posicao = posicao;
        if (std::exchange(m_falhando, false))
            emit result({});
    } catch (const std::exception &e) {
        // Connected anew at the next tick, which then reads the scope whatever the log says.
        m_banco.close();
        m_posicao.clear();
        // A look the close cut short failed for no fault of the server's.
        if (!m_encerrada && !std::exchange(m_falhando, true))
            emit result(JobResult::of(e));
    }
}

void Vigia::suspende() {
    m_suspensa = true;
}

void Vigia::retoma() {
    m_suspensa = false;
    // However many ticks were left out, a single look makes up for them.
    if (std::exchange(m_olhaAoRetomar, false))
        olha();
}

void Vigia::kill() {
    m_encerrada = true;
    m_banco.interrupt();
}

QByteArray Vigia::posicaoDoLog() {
    QByteArray posicao;
    m_banco.forEachRow("SHOW GLOBAL STATUS LIKE 'Innodb_lsn_current'",
                       [&posicao](const char *const *row, const unsigned long *) {
                           posicao = row[1] ? QByteArray(row[1]) : QByteArray();
                       });
    return posicao;
}

bool Vigia::foraDoLog() {
    // The scoped statement's tables: the five uploaded ones and the one that names the open event.
    QByteArrayList nomes;
    for (Tabela tabela : tabelasWeb)
        nomes << QByteArray("'") + tabelaWeb(tabela).nome + "'";
    nomes << "'CONFIGURACAO'";
    // ENGINE is NULL for a view; <=> then gives 0 where = would give NULL, so the view is counted.
    const QByteArray sql = "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = "
                           "DATABASE() AND TABLE_NAME IN (" +
                           nomes.join(", ") + ") AND NOT (ENGINE <=> 'InnoDB')";
    bool fora = false;
    m_banco.forEachRow(sql.constData(), [&fora](const char *const *row, const unsigned long *) {
        fora = row[0] && QByteArray(row[0]).toInt() > 0;
    });
    return fora;
}

Vigia::Marca Vigia::marcaDe(const char *bytes, unsigned long tamanho) {
    if (!bytes)
        return 0;
    if (tamanho < sizeof(Marca)) {
        // The text fills at most the low seven bytes on a little-endian machine: "A" becomes
        // 0x0200000000000041, and "" becomes 1 << 56.
        Marca marca = Marca(tamanho + 1) << 56; // never 0, and "" differs from NULL
        std::memcpy(&marca, bytes, tamanho);
        return marca;
    }
    // Short texts have at most 8 in the top byte, so 0xff keeps hashes apart from them.
    return Marca(0xff) << 56 | (qHash(QByteArrayView(bytes, qsizetype(tamanho))) >> 8);
}

PendentesVistos Vigia::lePendentes() {
    PendentesVistos vistos;
    vistos.lidoEm = std::chrono::steady_clock::now();
    const quint32 olhada = ++m_olhada;
    // If the statement throws midway, marks already overwritten would hide their records from the
    // next look.
    auto esquece = qScopeGuard([this] {
        for (auto &pendentes : m_pendentes)
            pendentes.clear();
    });
    m_banco.forEachRow(
        TDM::sqlPendentesDoEvento(),
        [this, &vistos, olhada](const char *const *row, const unsigned long *tamanhos) {
            const int tabela = QByteArray(row[0]).toInt();
            if (tabela < 0 || tabela >= int(m_pendentes.size()) || !row[1])
                return;
            const qint32 codigo = QByteArray(row[1]).toInt();
            const Marca marca = marcaDe(row[2], tamanhos[2]);
            Pendente &pendente = m_pendentes[std::size_t(tabela)][codigo];
            // A zero look number means operator[] has just inserted the entry.
            if (pendente.olhada == 0 || pendente.marca != marca)
                vistos.novos[std::size_t(tabela)] << codigo;
            pendente = {marca, olhada};
        });
    esquece.dismiss();
    vistos.respondidoEm = std::chrono::steady_clock::now();
    for (std::size_t t = 0; t < m_pendentes.size(); ++t) {
        // What this look did not list is no longer pending.
        m_pendentes[t].removeIf(
            [olhada](auto pendente) { return pendente.value().olhada != olhada; });
        // Tables without a watch scope report -1, which keeps "not looked at" apart from "none
        // pending".
        const bool contada = tabelaWeb(static_cast<Tabela>(t)).escopoNaVigia != nullptr;
        vistos.pendentes[t] = contada ? int(m_pendentes[t].size()) : -1;
    }
    return vistos;
}

} // namespace vak
