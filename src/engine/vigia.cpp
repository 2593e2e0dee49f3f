#include "engine/vigia.h"

#include "uDM.h"

#include <QScopeGuard>
#include <algorithm>

namespace vak {

namespace {

// Runs `sql` on `mysql` and calls `linha` for each row of its result.
template <typename Linha> void consulta(MYSQL *mysql, const char *sql, Linha linha) {
    if (mysql_query(mysql, sql))
        throw sqlError(mysql_error(mysql));
    MYSQL_RES *resultado = mysql_store_result(mysql);
    if (!resultado)
        throw sqlError(mysql_error(mysql));
    const auto libera = qScopeGuard([resultado] { mysql_free_result(resultado); });
    while (const MYSQL_ROW row = mysql_fetch_row(resultado))
        linha(row);
}

} // namespace

bool PendentesVistos::temNovo() const {
    return std::any_of(novos.begin(), novos.end(),
                       [](const QList<qint32> &codigos) { return !codigos.isEmpty(); });
}

Vigia::Vigia(QObject *parent) : QObject(parent), m_timer(this) {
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
    if (!m_timer.isActive() || m_timer.interval() != intervaloMs)
        m_timer.start(intervaloMs);
}

void Vigia::olha() {
    try {
        m_banco.open(); // no effect while open
        const QByteArray posicao = posicaoDoLog();
        const bool mudou = posicao.isEmpty() || posicao != m_posicao;
        if (mudou || m_mudouAntes)
            emit pendentesVistos(lePendentes());
        m_mudouAntes = mudou;
        m_posicao = posicao;
        if (std::exchange(m_falhando, false))
            emit olharVoltou();
    } catch (const std::exception &e) {
        // Connected anew at the next tick, which then reads the scope whatever the log says.
        m_banco.close();
        m_posicao.clear();
        if (!std::exchange(m_falhando, true))
            emit olharFalhou(QString::fromUtf8(e.what()));
    }
}

QByteArray Vigia::posicaoDoLog() {
    QByteArray posicao;
    consulta(m_banco.handle(), "SHOW GLOBAL STATUS LIKE 'Innodb_lsn_current'",
             [&posicao](MYSQL_ROW row) { posicao = row[1] ? QByteArray(row[1]) : QByteArray(); });
    return posicao;
}

PendentesVistos Vigia::lePendentes() {
    PendentesVistos vistos;
    vistos.lidoEm = std::chrono::steady_clock::now();
    std::array<QHash<qint32, QByteArray>, 5> agora;
    consulta(m_banco.handle(), TDM::sqlPendentesDoEvento(), [&agora](MYSQL_ROW row) {
        const int tabela = QByteArray(row[0]).toInt();
        if (tabela >= 0 && tabela < int(agora.size()) && row[1])
            agora[std::size_t(tabela)].insert(QByteArray(row[1]).toInt(), QByteArray(row[2]));
    });
    for (std::size_t t = 0; t < agora.size(); ++t) {
        const bool olhada = tabelaWeb(static_cast<Tabela>(t)).escopoNaVigia != nullptr;
        vistos.pendentes[t] = olhada ? int(agora[t].size()) : -1;
        for (auto linha = agora[t].cbegin(); linha != agora[t].cend(); ++linha) {
            const auto antes = m_pendentes[t].constFind(linha.key());
            if (antes == m_pendentes[t].cend() || *antes != linha.value())
                vistos.novos[t] << linha.key();
        }
    }
    m_pendentes = std::move(agora);
    return vistos;
}

} // namespace vak
