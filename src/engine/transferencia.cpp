#include "engine/transferencia.h"

#include "base/errors.h"
#include "dados/uDM.h"
#include "db/codepage.h"
#include "db/snapshot.h"
#include "engine/resposta.h"
#include "engine/verificacao.h"

#include <QElapsedTimer>
#include <algorithm>

namespace vak {

namespace {
constexpr int periodoCicloMs = 30000;
} // namespace

Transferencia::Transferencia(TDM &dm, QObject *parent)
    : QObject(parent), m_dm(dm), m_regional(Regional::fromEnvironment()),
      m_formularios(dm, m_regional), m_http(this) {
    for (Tabela tabela : tabelasWeb) {
        Dataset &dataset = m_dm.dataset(tabela);
        bool &mudou = m_gradeMudou[static_cast<std::size_t>(tabela)];
        dataset.afterChange = [&mudou] { mudou = true; };
        dataset.afterRowStored = [&mudou](int) { mudou = true; };
    }
}

// ---- Requests ----

unsigned Transferencia::pedidoDaTabela(Tabela tabela) {
    return PedidoTabela << static_cast<unsigned>(tabela);
}

void Transferencia::pede(unsigned pedido) {
    m_pedidos.fetch_or(pedido);
    QMetaObject::invokeMethod(this, &Transferencia::atendePedidos, Qt::QueuedConnection);
}

void Transferencia::pedeCiclo() {
    pede(PedidoCiclo); // runs once the running work has ended
}

void Transferencia::pedeCicloDoTimer() {
    // Only a standalone table transfer can be running here (the cycle stops
    // the timer); the timer keeps running and ticks again a period later.
    if (!m_ocupado)
        pede(PedidoTimer);
}

void Transferencia::pedeTransferencia(Tabela tabela) {
    if (!m_ocupado) // no transfer ever starts inside other work
        pede(pedidoDaTabela(tabela));
}

void Transferencia::pedeConexao() {
    pede(PedidoConexao);
}

void Transferencia::pedeVerificacao() {
    pede(PedidoVerificacao);
}

void Transferencia::pedeFechamento() {
    if (!m_encerrando.exchange(true)) {
        if (m_ocupado)
            emit statusAlterado("Encerrando...");
        // The post in flight is abandoned (its record stays pending) and the running work ends at
        // its next step. Both safe from any thread: the post's wait ends within its slice, the
        // database's at once; also for work starting just now.
        m_http.cancel();
        m_dm.ZConnection.interrupt();
    }
    QMetaObject::invokeMethod(this, &Transferencia::atendePedidos, Qt::QueuedConnection);
}

void Transferencia::atendePedidos() {
    if (m_ocupado) // delivered inside the running work: served when it ends
        return;
    if (m_encerrando) {
        if (!std::exchange(m_encerrado, true))
            emit encerrado();
        return;
    }
    const unsigned pedidos = m_pedidos.load();
    // A cycle sends every table: the ticks and table transfers asked for before it starts are
    // part of it.
    const unsigned doCiclo = ~(PedidoConexao | PedidoVerificacao);
    if (pedidos & PedidoConexao) {
        m_pedidos.fetch_and(~PedidoConexao);
        executaSozinho([this] { conectabanco(); });
    } else if (pedidos & PedidoCiclo) {
        m_pedidos.fetch_and(~doCiclo);
        executaSozinho([this] { ciclo(); });
    } else if (pedidos & PedidoTimer) {
        m_pedidos.fetch_and(~doCiclo);
        executaSozinho([this] { cicloDoTimer(); });
    } else if (pedidos & PedidoVerificacao) {
        m_pedidos.fetch_and(~PedidoVerificacao);
        executaSozinho([this] { checkconex(); });
    } else {
        for (Tabela tabela : tabelasWeb) {
            if (m_pedidos.fetch_and(~pedidoDaTabela(tabela)) & pedidoDaTabela(tabela)) {
                executaSozinho([this, tabela] {
                    leConfiguracao();
                    transfere(tabela);
                });
                break;
            }
        }
    }
}

void Transferencia::pedeCicloDaVigia() {
    if (!m_ocupado && !m_encerrando && m_siteOn == "s")
        executaSozinho([this] { cicloDaVigia(); });
}

void Transferencia::pendentesVistos(const PendentesVistos &vistos) {
    // Those whose store ended after the watch read them: what it saw of them is on the site.
    const auto desdeALeitura =
        std::lower_bound(m_confirmados.begin(), m_confirmados.end(), vistos.lidoEm,
                         [](const Confirmado &c, auto lidoEm) { return c.terminadaEm < lidoEm; });
    std::vector<Chave> noSite;
    noSite.reserve(std::size_t(m_confirmados.end() - desdeALeitura));
    for (auto c = desdeALeitura; c != m_confirmados.end(); ++c)
        noSite.push_back(c->chave);
    std::sort(noSite.begin(), noSite.end());
    bool novo = false;
    // A cycle begun after the look was answered read every record it lists: that cycle sent them,
    // or left them to the timer. Looks that queued up during a long cycle start no other.
    if (vistos.respondidoEm >= m_inicioDoCiclo) {
        for (std::size_t t = 0; t < vistos.novos.size(); ++t) {
            for (const qint32 codigo : vistos.novos[t]) {
                const Chave chave{int(t), codigo};
                if (!std::binary_search(noSite.begin(), noSite.end(), chave))
                    novo = true;
            }
        }
    }
    // Every later look was read later still.
    m_confirmados.erase(m_confirmados.begin(), desdeALeitura);
    // Looks wait for the running work: one read while it ran is older than the counts it made at
    // its end, and what it saw new and the work did not confirm gets a cycle now.
    if (vistos.lidoEm < m_fimDoTrabalho) {
        if (novo)
            pedeCicloDaVigia();
        return;
    }
    Pendentes contados = m_pendentes;
    for (std::size_t t = 0; t < vistos.pendentes.size(); ++t) {
        if (vistos.pendentes[t] >= 0)
            contados.porTabela[t] = vistos.pendentes[t];
    }
    if (contados.porTabela != m_pendentes.porTabela) {
        m_pendentes = contados;
        emit pendentesAlterados(m_pendentes);
    }
    if (novo)
        pedeCicloDaVigia();
}

void Transferencia::executaSozinho(const std::function<void()> &trabalho) {
    m_ocupado = true;
    emit trabalhoIniciado();
    // Each piece of work checks the site before its first post.
    m_siteProvado = false;
    m_cicloDaVigia = false;
    try {
        trabalho();
    } catch (const std::exception &e) {
        // Once a close was asked for, what fails (a wait it cut short, most likely) ends the work
        // quietly.
        if (!m_encerrando)
            emit erro(QString::fromUtf8(e.what()));
    }
    m_fimDoTrabalho = std::chrono::steady_clock::now();
    mostraGrades();
    m_ocupado = false;
    emit trabalhoTerminado();
    // What was asked for meanwhile ("Enviar" first), and the end of the run once a close was.
    if (m_pedidos || m_encerrando)
        QMetaObject::invokeMethod(this, &Transferencia::atendePedidos, Qt::QueuedConnection);
}

void Transferencia::defineGradesVisiveis(bool visiveis) {
    m_gradesVisiveis = visiveis;
    if (visiveis) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_gradeMudou.fill(true);
                if (!m_ocupado) // else once the work has ended
                    mostraGrades();
            },
            Qt::QueuedConnection);
    }
}

void Transferencia::mostraGrades() {
    // Copying the rows costs memory and time: only for grids on screen.
    if (!m_gradesVisiveis)
        return;
    for (Tabela tabela : tabelasWeb) {
        if (std::exchange(m_gradeMudou[static_cast<std::size_t>(tabela)], false))
            emit gradeAlterada(tabela, snapshotOf(m_dm.dataset(tabela)));
    }
}

// ---- Settings and the connect step ----

void Transferencia::leConfiguracao() {
    // The site's name is looked up at most once per cycle or transfer.
    m_http.forgetAddresses();
    try {
        m_configuracao = loadSettings();
        m_erroConfiguracao.clear();
        emit configuracaoLida(m_configuracao.database, m_configuracao.watchIntervalMs);
    } catch (const Error &e) {
        m_erroConfiguracao = e.message();
    }
}

void Transferencia::conectabanco() {
    leConfiguracao();
    if (!m_erroConfiguracao.isEmpty())
        throw Error(m_erroConfiguracao);
    m_dm.conectabanco(m_configuracao.database);
}

void Transferencia::habilitaTimer() {
    // Enabling a running timer changes nothing; a stopped one starts a full period.
    emit timerHabilitado();
}

// ---- Site reachability check ----

void Transferencia::checkconex() {
    leConfiguracao();
    verificaSite();
}

void Transferencia::aplicaLimitesDoSite() {
    m_http.setReadTimeout(m_configuracao.readTimeoutSeconds * 1000);
    m_http.setPostTimeout(m_configuracao.postTimeoutSeconds * 1000);
}

void Transferencia::verificaSite() {
    QElapsedTimer inicio;
    inicio.start();
    emit statusAlterado("CONECTANDO");
    emit statusAlterado("Aguarde");
    emit respostaAlterada({});
    emit diagnosticoLimpo();
    try {
        if (!m_erroConfiguracao.isEmpty())
            throw Error(m_erroConfiguracao);
        m_urlBase = m_configuracao.siteUrl;
        if (m_urlBase.isEmpty())
            throw Error("Endereco do site nao configurado: defina [site] url em " +
                        settingsFilePath() + " ou a variavel VAK_SITE_URL.");
        aplicaLimitesDoSite();

        ++m_postsDoCiclo;
        const QString resposta = verificaUrl(m_http, m_urlBase);
        emit respostaAlterada(resposta);
        emit statusAlterado(m_regional.timeOfDay() + " | " + respostaLegivel(resposta));
        m_siteOn = "s";
        m_siteProvado = true;
        emit siteVerificado(true, m_regional.duration(inicio.elapsed()));
    } catch (const std::exception &e) {
        if (m_encerrando)
            return; // the check was cut short: it says nothing of the site
        emit diagnosticoAdicionado(m_regional.timeOfDay() +
                                   "| Exception:" + trechoDoSite(QString::fromUtf8(e.what())));
        emit statusAlterado(m_regional.timeOfDay() + " : OFFLINE");
        m_siteOn = "n";
        m_siteProvado = false;
        emit siteVerificado(false, {});
    }
}

// ---- Table transfers ----

void Transferencia::transfere(Tabela tabela) {
    const TabelaWeb &t = tabelaWeb(tabela);
    if (!t.todasAsLinhas) {
        transfereLinhaAtual(t);
        return;
    }
    Dataset &dataset = m_dm.dataset(t.tabela);
    if (t.reescopaAoEnviar) {
        m_dm.escopa(tabela);
    } else {
        dataset.close();
        dataset.open();
    }
    transfereTodos(t);
}

void Transferencia::transfereLinhaAtual(const TabelaWeb &tabela) {
    Dataset &dataset = m_dm.dataset(tabela.tabela);
    if (dataset.isEmpty())
        return; // no open event, or its championship is missing: nothing to send
    const bool marcado = !MarcaWeb::pendente(dataset.fieldByName(MarcaWeb::coluna).asText());
    if (!tabela.mesmoJaEnviado && marcado) {
        emit statusAlterado(tabela.jaEnviado);
        return;
    }
    if (!tabela.mesmoJaEnviado) {
        if (tentaEnviar(tabela))
            marcaEnviado(tabela);
        return;
    }
    // The event, sent by every cycle: a cycle the watch started leaves out the row the site
    // confirmed earlier in this run, as it stands and still marked.
    const std::optional<EnvioDoEvento> envio = envioDoEvento(tabela);
    if (m_cicloDaVigia && marcado && envio && envio == m_eventoNoSite)
        return;
    const bool confirmado = tentaEnviar(tabela);
    m_eventoNoSite = confirmado ? envio : std::nullopt;
    if (confirmado)
        marcaEnviado(tabela);
}

std::optional<Transferencia::EnvioDoEvento>
Transferencia::envioDoEvento(const TabelaWeb &tabela) const {
    try {
        return EnvioDoEvento{m_configuracao.siteUrl + tabela.caminho,
                             m_formularios.formulario(tabela)};
    } catch (const std::exception &) {
        return std::nullopt; // the attempt builds it again and reports the error
    }
}

void Transferencia::transfereTodos(const TabelaWeb &tabela) {
    Dataset &dataset = m_dm.dataset(tabela.tabela);
    dataset.first();
    const int total = dataset.recordCount();
    emit tabelaIniciada(total);
    int feitos = 0;
    try {
        while (!m_encerrando && !dataset.eof()) {
            emit registroIniciado(tabela.tabela, ++feitos, total);
            if (!MarcaWeb::pendente(dataset.fieldByName(MarcaWeb::coluna).asText()))
                emit statusAlterado(tabela.jaEnviado);
            else if (tentaEnviar(tabela))
                marcaEnviadoAtras(tabela);
            dataset.next();
        }
    } catch (...) {
        // The work ends: the mark on its way is still stored and reported.
        try {
            concluiMarca();
        } catch (...) {
            // Reported already, or a close is under way; what ends the work is the first.
        }
        throw;
    }
    concluiMarca();
}

QString Transferencia::mensagem(const TabelaWeb &tabela, const char *texto,
                                const char *coluna) const {
    QString resultado = QString::fromLatin1(texto);
    if (coluna)
        resultado +=
            CodePage::ansiToUnicode(m_dm.dataset(tabela.tabela).fieldByName(coluna).asText());
    return resultado;
}

void Transferencia::relataFalha(const QString &mensagem) {
    if (m_encerrando)
        return; // a close is no failure: the work ends at its next step
    emit diagnosticoAdicionado("Exception:" + mensagem);
}

bool Transferencia::tentaEnviar(const TabelaWeb &tabela) {
    if (!m_siteProvado) {
        verificaSite();
        if (!m_siteProvado)
            return false; // the record stays pending; the check has said why, unless cut short
    }
    emit respostaAlterada({});
    bool alteracao = false;
    try {
        emit statusAlterado(mensagem(tabela, tabela.inicio, tabela.colunaInicio));
        m_http.setContentType("application/x-www-form-urlencoded");
        const QByteArray corpo =
            posta(m_urlBase + tabela.caminho, m_formularios.formulario(tabela));
        emit respostaAlterada(textoResposta(corpo));
        const QString palavra = primeiraLinhaResposta(corpo);
        if (palavra == "ok") {
            emit statusAlterado(tabela.sucesso);
            return true;
        }
        if (palavra == "existe") {
            emit statusAlterado(mensagem(tabela, tabela.existe, tabela.colunaExiste));
            if (!tabela.recebeAlteracao() ||
                m_dm.dataset(tabela.tabela).fieldByName(MarcaWeb::coluna).asText() ==
                    MarcaWeb::alterado)
                return true;
            alteracao = true;
        }
    } catch (const std::exception &e) {
        relataFalha(trechoDoSite(QString::fromUtf8(e.what())));
    }
    return alteracao && reenviaComoAlteracao(tabela);
}

bool Transferencia::reenviaComoAlteracao(const TabelaWeb &tabela) {
    // A mark lost in a crash, or a row corrected while the tool was down, leaves the site an
    // older version than the row's: only a change replaces it.
    concluiMarca(); // the previous record's store first: its failure is its own
    Dataset &dataset = m_dm.dataset(tabela.tabela);
    const QByteArray codigo = dataset.fieldByName(tabela.chave).asText();
    dataset.edit();
    dataset.fieldByName(MarcaWeb::coluna).setText(MarcaWeb::alterado);
    try {
        dataset.post();
    } catch (const RowChanged &) {
        dataset.cancel();
        relataFalha(mudouNoBanco(tabela, codigo));
        return false;
    } catch (const std::exception &e) {
        // As a mark's store that fails, it ends the transfer.
        dataset.cancel();
        relataFalha(QString::fromUtf8(e.what()));
        throw;
    }
    return tentaEnviar(tabela);
}

QByteArray Transferencia::posta(const QString &url, const QList<QByteArray> &formulario) {
    QElapsedTimer inicio;
    inicio.start();
    ++m_postsDoCiclo;
    try {
        const QByteArray corpo = m_http.post(url, formulario);
        // The site answered, as a check counts answers: proof enough for the next post.
        m_siteOn = "s";
        m_siteProvado = true;
        emit siteVerificado(true, m_regional.duration(inicio.elapsed()));
        return corpo;
    } catch (const Error &e) {
        if (e.kind() != Error::Kind::Closing) { // a post the close abandoned: the site said nothing
            m_siteOn = "n";
            m_siteProvado = false; // the next post goes after a check
            emit siteVerificado(false, {});
        }
        throw;
    }
}

Transferencia::Marca Transferencia::marcaLinhaAtual(const TabelaWeb &tabela) {
    Dataset &dataset = m_dm.dataset(tabela.tabela);
    const Marca marca{&tabela, dataset.recNo(),
                      !MarcaWeb::pendente(dataset.fieldByName(MarcaWeb::coluna).asText()),
                      dataset.fieldByName(tabela.chave).asText()};
    dataset.edit();
    dataset.fieldByName(MarcaWeb::coluna).setText(MarcaWeb::enviado);
    return marca;
}

void Transferencia::marcaEnviado(const TabelaWeb &tabela) {
    marcaEnviadoAtras(tabela);
    try {
        concluiMarca();
    } catch (const std::exception &) {
        // Reported as a diagnostic entry; a lone record's transfer goes on to its check.
    }
}

void Transferencia::marcaEnviadoAtras(const TabelaWeb &tabela) {
    concluiMarca();
    const Marca marca = marcaLinhaAtual(tabela);
    try {
        m_dm.dataset(tabela.tabela).postBehind();
    } catch (const std::exception &e) {
        // The row stays in edit: the next move stores it again.
        relataFalha(QString::fromUtf8(e.what()));
        return;
    }
    m_marcaAtras = marca;
}

void Transferencia::concluiMarca() {
    if (!m_marcaAtras)
        return;
    const Marca marca = *std::exchange(m_marcaAtras, std::nullopt);
    try {
        m_dm.dataset(marca.tabela->tabela).finishPost();
    } catch (const RowChanged &) {
        relataFalha(mudouNoBanco(*marca.tabela, marca.codigo));
        marcaAlteracao(marca);
        return;
    } catch (const std::exception &e) {
        // As a store that fails on the spot, it ends the transfer: the next
        // marks would fail as well.
        relataFalha(QString::fromUtf8(e.what()));
        throw;
    }
    contaConfirmado(marca);
}

void Transferencia::marcaAlteracao(const Marca &marca) {
    if (!marca.tabela->recebeAlteracao())
        return;
    try {
        m_dm.dataset(marca.tabela->tabela)
            .storeWhileUnchanged(marca.linha, MarcaWeb::coluna, MarcaWeb::alterado);
    } catch (const RowChanged &) {
        // The mark changed too, or the row is gone: what the timing system wrote stands, and an
        // insert answered "existe" goes again as a change.
    } catch (const std::exception &e) {
        relataFalha(QString::fromUtf8(e.what()));
        throw;
    }
}

QString Transferencia::mudouNoBanco(const TabelaWeb &tabela, const QByteArray &codigo) const {
    // The site has a version the database no longer holds: the record
    // stays pending and the next cycle sends what is there now.
    return QStringLiteral("%1 %2 mudou no banco durante o envio; fica pendente para o proximo "
                          "ciclo.")
        .arg(QString::fromLatin1(m_dm.dataset(tabela.tabela).table()), QString::fromLatin1(codigo));
}

void Transferencia::contaConfirmado(const Marca &marca) {
    int &pendentes = m_pendentes.porTabela[static_cast<std::size_t>(marca.tabela->tabela)];
    if (!marca.jaMarcado && pendentes > 0)
        --pendentes;
    m_pendentes.ultimoOk = localClock::currentTime();
    emit pendentesAlterados(m_pendentes);
    // A look read before now may still have read the record as pending, its store not yet
    // committed: what that look saw of it is on the site.
    m_confirmados.push_back(
        {{int(marca.tabela->tabela), marca.codigo.toInt()}, std::chrono::steady_clock::now()});
}

// ---- Transfer cycle ----

void Transferencia::contaPendentes() {
    m_pendentes.porTabela = m_dm.contaPendentes();
    emit pendentesAlterados(m_pendentes);
}

bool Transferencia::temPendente(Dataset &dataset) {
    // Read again from the database: the marks the transfer wrote and any the
    // timing system wrote meanwhile. Every row is visited.
    dataset.close();
    dataset.open();
    bool pendente = false;
    for (dataset.first(); !dataset.eof(); dataset.next()) {
        if (MarcaWeb::seguraOCiclo(dataset.fieldByName(MarcaWeb::coluna).asText()))
            pendente = true;
    }
    return pendente;
}

void Transferencia::ciclo() {
    executaCiclo(false);
}

void Transferencia::executaCiclo(bool daVigia) {
    emit logAdicionado("Botao Enviar");
    emit logAdicionado("Conectando Banco");
    const bool anteriorAlcancouOSite = std::exchange(m_postsDoCiclo, 0) > 0 && m_siteOn == "s";
    const auto inicio = std::chrono::steady_clock::now();
    conectabanco();
    // A look answered before now lists nothing this cycle does not read; one read after now was
    // read after every record confirmed so far.
    m_inicioDoCiclo = inicio;
    m_confirmados.clear();
    m_cicloDaVigia = daVigia;
    // The watch's cycle follows the previous one closely (the timer's runs at least every
    // period): when that one's latest post reached the site at this address, the first upload
    // tells as much as a check would, at the same cost when the site is gone.
    if (daVigia && anteriorAlcancouOSite && m_configuracao.siteUrl == m_urlBase) {
        aplicaLimitesDoSite();
        m_siteProvado = true;
    }
    emit timerParado();
    contaPendentes(); // counted down as the site confirms, counted again at the end
    if (const QString motivo = m_dm.semEventoAberto(); !motivo.isEmpty()) {
        emit statusAlterado(motivo);
        emit logAdicionado(motivo);
    }
    for (Tabela tabela : tabelasWeb) {
        const TabelaWeb &etapa = tabelaWeb(tabela);
        emit logAdicionado(etapa.etapa);
        transfere(tabela);
        if (m_encerrando)
            return;
        if (temPendente(m_dm.dataset(etapa.tabela))) {
            habilitaTimer();
            emit logAdicionado(etapa.incompleta);
            contaPendentes();
            return; // the silent abort: the cycle ends here, the timer retries
        }
    }
    emit logAdicionado("Finalizou");
    habilitaTimer();
    contaPendentes();
}

void Transferencia::cicloDoTimer() {
    // Only the first tick changes the period (and restarts the countdown).
    emit periodoDoTimer(periodoCicloMs);
    emit logAdicionado("Entrou no Timer");
    ciclo();
}

void Transferencia::cicloDaVigia() {
    emit logAdicionado("Novo registro pendente");
    executaCiclo(true);
}

} // namespace vak
