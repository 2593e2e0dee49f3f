#include "engine/transferencia.h"

#include "base/errors.h"
#include "dados/uDM.h"
#include "db/codepage.h"
#include "engine/resposta.h"
#include "engine/verificacao.h"

#include <QElapsedTimer>
#include <algorithm>

namespace vak {

namespace {
constexpr int periodoCicloMs = 30000;
} // namespace

Transferencia::Transferencia(TDM &dm, SettingsOwner &configuracao, QObject *parent)
    : RelatosDoMotor(parent), m_dm(dm), m_leitor(configuracao),
      m_regional(Regional::fromEnvironment()), m_formularios(dm, m_regional), m_http(this),
      m_grades(dm) {}

// ---- Requests ----

void Transferencia::pede(FilaDePedidos::Pedido pedido) {
    m_pedidos.pede(pedido);
    QMetaObject::invokeMethod(this, &Transferencia::atendePedidos, Qt::QueuedConnection);
}

void Transferencia::pedeCiclo() {
    pede(FilaDePedidos::Pedido::Ciclo); // runs once the running work has ended
}

void Transferencia::pedeCicloDoTimer() {
    // Only a standalone table transfer can be running here (the cycle stops
    // the timer); the timer keeps running and ticks again a period later.
    if (!m_ocupado)
        pede(FilaDePedidos::Pedido::Timer);
}

void Transferencia::pedeTransferencia(Tabela tabela) {
    if (m_ocupado) // no transfer ever starts inside other work
        return;
    m_pedidos.pedeTransferencia(tabela);
    QMetaObject::invokeMethod(this, &Transferencia::atendePedidos, Qt::QueuedConnection);
}

void Transferencia::pedeConexao() {
    pede(FilaDePedidos::Pedido::Conexao);
}

void Transferencia::pedeVerificacao() {
    pede(FilaDePedidos::Pedido::Verificacao);
}

void Transferencia::kill() {
    if (!m_encerrando.exchange(true)) {
        // The post in flight is abandoned (its record stays pending) and the running work ends at
        // its next step. Both safe from any thread: the post's wait ends within its slice, the
        // database's at once, but for a TLS login by the library's blocking call (Windows),
        // which the operator is told of; also for work starting just now.
        m_http.cancel();
        const bool atOnce = m_dm.ZConnection.interrupt();
        if (m_ocupado)
            emit statusAlterado(atOnce ? QStringLiteral("Encerrando...")
                                       : QStringLiteral("Encerrando... aguardando o login TLS do "
                                                        "banco, que no Windows nao pode ser "
                                                        "interrompido (ate 10 s)"));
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
    const std::optional<FilaDePedidos::Proximo> proximo = m_pedidos.tira();
    if (!proximo)
        return;
    switch (proximo->pedido) {
    case FilaDePedidos::Pedido::Conexao:
        executaSozinho([this] { conectabanco(); });
        break;
    case FilaDePedidos::Pedido::Ciclo:
        executaSozinho([this] { ciclo(); });
        break;
    case FilaDePedidos::Pedido::Timer:
        executaSozinho([this] { cicloDoTimer(); });
        break;
    case FilaDePedidos::Pedido::Verificacao:
        executaSozinho([this] { checkconex(); });
        break;
    case FilaDePedidos::Pedido::Transferencia:
        executaSozinho([this, tabela = proximo->tabela] {
            m_pedidoDoOperador = true;
            leConfiguracao();
            transfere(tabela);
        });
        break;
    }
}

void Transferencia::pedeCicloDaVigia() {
    if (!m_ocupado && !m_encerrando && m_site.online())
        executaSozinho([this] { cicloDaVigia(); });
}

void Transferencia::pendentesVistos(const PendentesVistos &vistos) {
    const ConferenciaDaVigia::Conclusao conclusao = m_conferencia.confere(vistos);
    if (conclusao.pendentesMudaram)
        emit pendentesAlterados(m_conferencia.pendentes());
    if (conclusao.cicloDaVigia)
        pedeCicloDaVigia();
}

void Transferencia::executaSozinho(const std::function<void()> &trabalho) {
    m_ocupado = true;
    emit trabalhoIniciado();
    // Each piece of work checks the site before its first post.
    m_site.exigeVerificacao();
    m_cicloDaVigia = false;
    m_pedidoDoOperador = false;
    m_siteFalhou = false;
    m_respostas.trabalhoIniciado();
    JobResult resultado;
    try {
        trabalho();
    } catch (const std::exception &e) {
        resultado = JobResult::of(e);
    }
    // Once a close was asked for, what fails (a wait it cut short, most likely) ends the work
    // quietly.
    if (!resultado.failed() || !m_encerrando)
        emit result(resultado);
    m_conferencia.trabalhoTerminado();
    mostraGrades();
    m_ocupado = false;
    emit trabalhoTerminado();
    // What was asked for meanwhile ("Enviar" first), and the end of the run once a close was.
    if (!m_pedidos.vazia() || m_encerrando)
        QMetaObject::invokeMethod(this, &Transferencia::atendePedidos, Qt::QueuedConnection);
}

void Transferencia::defineGradesVisiveis(bool visiveis) {
    m_grades.defineVisiveis(visiveis);
    if (visiveis) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_grades.todasMudaram();
                if (!m_ocupado) // else once the work has ended
                    mostraGrades();
            },
            Qt::QueuedConnection);
    }
}

void Transferencia::mostraGrades() {
    m_grades.envia([this](Tabela tabela, const DatasetSnapshot &instantaneo) {
        emit gradeAlterada(tabela, instantaneo);
    });
}

// ---- Settings and the connect step ----

void Transferencia::leConfiguracao() {
    // The site's name is looked up at most once per cycle or transfer.
    m_http.forgetAddresses();
    try {
        m_configuracao = m_leitor.load(); // who follows a setting hears of its change
        m_erroConfiguracao.clear();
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
    verificaDuranteOSilencio(m_http, m_configuracao.siteUrl);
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
        m_site.url = m_configuracao.siteUrl;
        if (m_site.url.isEmpty())
            throw Error("Endereco do site nao configurado: defina [site] url em " +
                        settingsFilePath() + " ou a variavel VAK_SITE_URL.");
        aplicaLimitesDoSite();
        respeitaEsperaDoSite();

        m_site.contaPost();
        const QString resposta = verificaUrl(m_http, m_site.url);
        emit respostaAlterada(resposta);
        emit statusAlterado(m_regional.timeOfDay() + " | " + respostaLegivel(resposta));
        registraPost(true, inicio);
    } catch (const std::exception &e) {
        if (m_encerrando)
            return; // the check was cut short: it says nothing of the site
        if (const auto *erro = dynamic_cast<const PostError *>(&e);
            erro && leErroDoSite(*erro) == ErroDoSite::Espera)
            aguardaOSite(*erro);
        emit diagnosticoAdicionado(m_regional.timeOfDay() +
                                   "| Exception:" + trechoDoSite(QString::fromUtf8(e.what())));
        emit statusAlterado(m_regional.timeOfDay() + " : OFFLINE");
        registraPost(false, inicio);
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
    if (aguardaRecusado(tabela) || aguardaSuaVez(tabela))
        return; // it goes once the site takes what it names, or once its turn comes
    const bool marcado = !m_dm.pendente(tabela.tabela);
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
        while (!m_encerrando && !m_siteFalhou && !dataset.eof()) {
            emit registroIniciado(tabela.tabela, ++feitos, total);
            // A record whose form names one the site refused goes once the site takes that one.
            if (!m_dm.pendente(tabela.tabela))
                emit statusAlterado(tabela.jaEnviado);
            else if (!aguardaRecusado(tabela) && !aguardaSuaVez(tabela) && tentaEnviar(tabela))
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

bool Transferencia::tentaEnviar(const TabelaWeb &tabela, bool depoisDaQueda) {
    if (!m_site.provado()) {
        verificaSite();
        if (!m_site.provado())
            return false; // the record stays pending; the check has said why, unless cut short
    }
    emit respostaAlterada({});
    bool alteracao = false;
    try {
        emit statusAlterado(mensagem(tabela, tabela.inicio, tabela.colunaInicio));
        m_http.setContentType("application/x-www-form-urlencoded");
        const QByteArray corpo =
            posta(m_site.url + tabela.caminho, m_formularios.formulario(tabela));
        emit respostaAlterada(textoResposta(corpo));
        const QString palavra = primeiraLinhaResposta(corpo);
        if (palavra == "ok") {
            emit statusAlterado(tabela.sucesso);
            aceito(tabela);
            return true;
        }
        if (palavra != "existe") {
            recusado(tabela, textoDaRecusa(semOSegredo(corpo, m_formularios.controleWeb())));
            return false;
        }
        emit statusAlterado(mensagem(tabela, tabela.existe, tabela.colunaExiste));
        if (!tabela.recebeAlteracao() || m_dm.alteracao(tabela.tabela)) {
            aceito(tabela);
            return true;
        }
        alteracao = true;
    } catch (const PostError &e) {
        relataFalha(trechoDoSite(QString::fromUtf8(e.what())));
        if (!m_encerrando)
            erroDoSite(tabela, e);
        // The site may hold the record or not: it goes again once, after a check, and the
        // site's "existe" says which, once the site has had the time to finish the first post.
        // A second drop leaves it to the next cycle.
        if (e.cause() == PostError::Cause::LinkLost && !depoisDaQueda && !m_encerrando) {
            m_http.waitUntilSiteCouldHaveAnswered();
            return tentaEnviar(tabela, true);
        }
    } catch (const std::exception &e) {
        relataFalha(trechoDoSite(QString::fromUtf8(e.what())));
    }
    return alteracao && reenviaComoAlteracao(tabela);
}

Registro Transferencia::registroAtual(const TabelaWeb &tabela) const {
    return {tabela.tabela, m_dm.dataset(tabela.tabela).fieldByName(tabela.chave).asInteger()};
}

QString Transferencia::nomeDoRegistro(const TabelaWeb &tabela) const {
    QString nome =
        QString::fromLatin1(tabela.registro) + ' ' + QString::number(registroAtual(tabela).codigo);
    if (tabela.colunaNome)
        nome += " (" + mensagem(tabela, "", tabela.colunaNome) + ')';
    return nome;
}

void Transferencia::recusado(const TabelaWeb &tabela, const QString &palavras) {
    // The site lacks the record unless it took an earlier version (a change, "A") or holds it as
    // it stands (the event, sent whatever its mark).
    const bool faltaNoSite = m_dm.pendente(tabela.tabela) && !m_dm.alteracao(tabela.tabela);
    const QString texto = "Site recusou " + nomeDoRegistro(tabela) + ": " + palavras;
    emit statusAlterado(texto);
    m_respostas.recusado(palavras);
    const RecusasDoSite::Aviso aviso =
        m_recusas.recusa(registroAtual(tabela), palavras, faltaNoSite);
    if (aviso.novo) {
        emit logAdicionado(texto);
        mostraRecusados();
    }
    if (aviso.proximoEnvioEm)
        emit logAdicionado(QStringLiteral("%1 recusado %2 vezes seguidas: proximo envio as %3, ou "
                                          "antes por Enviar.")
                               .arg(nomeDoRegistro(tabela), QString::number(aviso.seguidas),
                                    horaDaqui(*aviso.proximoEnvioEm)));
}

void Transferencia::erroDoSite(const TabelaWeb &tabela, const PostError &erro) {
    switch (leErroDoSite(erro)) {
    case ErroDoSite::Outro:
        return; // a failed post: the record stays pending and holds its table
    case ErroDoSite::Espera:
        aguardaOSite(erro);
        m_siteFalhou = true;
        return;
    case ErroDoSite::DoRegistro:
        break;
    }
    const QString palavras = palavrasDoErro(erro);
    if (!m_respostas.erroDoServidor(registroAtual(tabela))) {
        recusado(tabela, palavras);
        return;
    }
    // Record after record failing so is the site failing, not them: none of them is refused.
    for (const Registro &registro : m_respostas.seguidosDoServidor())
        m_recusas.retira(registro);
    mostraRecusados();
    siteNaoServe();
    m_siteFalhou = true;
    emit logAdicionado(QStringLiteral("O site respondeu com erro a %1 registros seguidos (%2): a "
                                      "falha e do site, o ciclo termina aqui.")
                           .arg(QString::number(RespostasDoSite::errosQueDerrubam), palavras));
}

void Transferencia::aguardaOSite(const PostError &erro) {
    const std::chrono::seconds concedida = m_site.aguarda(*erro.retryAfterSeconds());
    emit logAdicionado(QStringLiteral("O site pediu para aguardar (%1): nada vai ao site antes "
                                      "de %2.")
                           .arg(palavrasDoErro(erro), horaDaqui(concedida)));
}

QString Transferencia::palavrasDoErro(const PostError &erro) const {
    return textoDoErroDoSite(erro.status(), erro.message(),
                             semOSegredo(erro.replyBody(), m_formularios.controleWeb()));
}

void Transferencia::respeitaEsperaDoSite() {
    if (const std::optional<EstadoDoSite::Relogio::duration> espera = m_site.espera()) {
        m_siteFalhou = true;
        throw Error(QStringLiteral("O site pediu para aguardar: nada vai ao site antes de %1.")
                        .arg(horaDaqui(*espera)));
    }
}

void Transferencia::siteNaoServe() {
    m_site.registraPost(false);
    emit siteVerificado(false, {});
}

bool Transferencia::aguardaSuaVez(const TabelaWeb &tabela) {
    if (m_pedidoDoOperador || m_recusas.vazia())
        return false;
    const std::optional<RecusasDoSite::Relogio::duration> espera =
        m_recusas.esperaParaEnviar(registroAtual(tabela));
    if (!espera)
        return false;
    m_respostas.adiado();
    emit statusAlterado(nomeDoRegistro(tabela) + " recusado pelo site: proximo envio as " +
                        horaDaqui(*espera));
    return true;
}

QString Transferencia::horaDaqui(std::chrono::steady_clock::duration daqui) const {
    return m_regional.timeOfDay(localClock::currentTime().addMSecs(
        std::chrono::duration_cast<std::chrono::milliseconds>(daqui).count()));
}

void Transferencia::aceito(const TabelaWeb &tabela) {
    m_respostas.aceito();
    if (m_recusas.aceita(registroAtual(tabela))) {
        emit logAdicionado("Site aceitou " + nomeDoRegistro(tabela));
        mostraRecusados();
    }
}

bool Transferencia::aguardaRecusado(const TabelaWeb &tabela) const {
    if (m_recusas.vazia())
        return false;
    const QList<Registro> referidos = m_formularios.referidos(tabela);
    return std::any_of(referidos.begin(), referidos.end(), [this](const Registro &referido) {
        return m_recusas.seguraQuemReferir(referido);
    });
}

void Transferencia::mostraRecusados() {
    m_conferencia.recusados(m_recusas.porTabela());
    emit pendentesAlterados(m_conferencia.pendentes());
}

bool Transferencia::reenviaComoAlteracao(const TabelaWeb &tabela) {
    // A mark lost in a crash, or a row corrected while the tool was down, leaves the site an
    // older version than the row's: only a change replaces it.
    concluiMarca(); // the previous record's store first: its failure is its own
    const DesfechoDaMarca desfecho = m_dm.marcaAlteracao(tabela.tabela);
    switch (desfecho.tipo) {
    case DesfechoDaMarca::Tipo::Gravada:
    case DesfechoDaMarca::Tipo::GravadaA:
        return tentaEnviar(tabela);
    case DesfechoDaMarca::Tipo::MarcaMudou:
        relataFalha(mudouNoBanco(desfecho));
        return false;
    case DesfechoDaMarca::Tipo::Falhou:
        break;
    }
    // As a mark's store that fails, it ends the transfer.
    relataFalha(desfecho.erro->message());
    throw *desfecho.erro;
}

QByteArray Transferencia::posta(const QString &url, const QList<QByteArray> &formulario) {
    respeitaEsperaDoSite();
    QElapsedTimer inicio;
    inicio.start();
    m_site.contaPost();
    try {
        const QByteArray corpo = m_http.post(url, formulario);
        registraPost(true, inicio); // the site answered, as a check counts answers
        return corpo;
    } catch (const PostError &e) {
        // A server error on one record is an answer of a site that works: its refusal of that
        // record (erroDoSite() says when it is the site's failure after all).
        if (e.kind() != Error::Kind::Closing) // a post the close abandoned: the site said nothing
            registraPost(leErroDoSite(e) == ErroDoSite::DoRegistro, inicio);
        throw;
    } catch (const Error &e) {
        if (e.kind() != Error::Kind::Closing)
            registraPost(false, inicio);
        throw;
    }
}

void Transferencia::registraPost(bool respondeu, const QElapsedTimer &inicio) {
    m_site.registraPost(respondeu);
    emit siteVerificado(respondeu, respondeu ? m_regional.duration(inicio.elapsed()) : QString());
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
    // When it cannot start, the row stays in edit: the next move stores it again.
    if (const std::optional<Error> erro = m_dm.marcaAtras(tabela.tabela))
        relataFalha(erro->message());
}

void Transferencia::concluiMarca() {
    const std::optional<DesfechoDaMarca> desfecho = m_dm.concluiMarca();
    if (!desfecho)
        return;
    if (desfecho->linhaMudou)
        relataFalha(mudouNoBanco(*desfecho));
    switch (desfecho->tipo) {
    case DesfechoDaMarca::Tipo::Gravada:
        contaConfirmado(*desfecho);
        return;
    case DesfechoDaMarca::Tipo::GravadaA:
    case DesfechoDaMarca::Tipo::MarcaMudou:
        return;
    case DesfechoDaMarca::Tipo::Falhou:
        break;
    }
    // As a store that fails on the spot, it ends the transfer: the next marks would fail as well.
    relataFalha(desfecho->erro->message());
    throw *desfecho->erro;
}

QString Transferencia::mudouNoBanco(const DesfechoDaMarca &desfecho) const {
    // The site has a version the database no longer holds: the record
    // stays pending and the next cycle sends what is there now.
    return QStringLiteral("%1 %2 mudou no banco durante o envio; fica pendente para o proximo "
                          "ciclo.")
        .arg(QString::fromLatin1(m_dm.dataset(desfecho.tabela).table()),
             QString::fromLatin1(desfecho.codigo));
}

void Transferencia::contaConfirmado(const DesfechoDaMarca &desfecho) {
    m_conferencia.confirmado(desfecho.tabela, desfecho.codigo.toInt(), desfecho.jaMarcado);
    emit pendentesAlterados(m_conferencia.pendentes());
}

// ---- Transfer cycle ----

void Transferencia::contaPendentes() {
    m_conferencia.conta(m_dm.contaPendentes());
    if (!m_recusas.vazia()) {
        for (Tabela tabela : tabelasWeb)
            m_recusas.mantemPendentes(tabela, m_dm.chavesPendentes(tabela));
    }
    mostraRecusados();
}

void Transferencia::ciclo() {
    executaCiclo(Ciclo::DoOperador);
}

void Transferencia::executaCiclo(Ciclo ciclo) {
    const bool daVigia = ciclo == Ciclo::DaVigia;
    m_pedidoDoOperador = ciclo == Ciclo::DoOperador;
    emit logAdicionado("Botao Enviar");
    emit logAdicionado("Conectando Banco");
    const bool anteriorAlcancouOSite = m_site.cicloAnteriorAlcancou();
    const auto inicio = std::chrono::steady_clock::now();
    conectabanco();
    m_conferencia.cicloIniciado(inicio);
    m_cicloDaVigia = daVigia;
    // The watch's cycle follows the previous one closely (the timer's runs at least every
    // period): when that one's latest post reached the site at this address, the first upload
    // tells as much as a check would, at the same cost when the site is gone.
    if (daVigia && anteriorAlcancouOSite && m_configuracao.siteUrl == m_site.url) {
        aplicaLimitesDoSite();
        m_site.dispensaVerificacao();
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
        // What the site refused, and what waits for it, goes again next cycle but holds nothing.
        const auto dispensada = [this, &etapa] {
            return m_recusas.recusado(registroAtual(etapa)) || aguardaRecusado(etapa);
        };
        if (m_siteFalhou || m_dm.seguraOCiclo(etapa.tabela, dispensada)) {
            habilitaTimer();
            emit logAdicionado(etapa.incompleta);
            contaPendentes();
            return; // the silent abort: the cycle ends here, the timer retries
        }
    }
    // A site that refuses every record it is sent (a new release that moved its handlers, a
    // host's "page not found" answered 200) is no normal end.
    if (const std::optional<QString> palavras = m_respostas.recusouTudo()) {
        const QString texto = "O site recusou todos os registros deste ciclo: " + *palavras;
        emit statusAlterado(texto);
        emit logAdicionado(texto);
        siteNaoServe();
    } else {
        emit logAdicionado("Finalizou");
    }
    habilitaTimer();
    contaPendentes();
}

void Transferencia::cicloDoTimer() {
    // Only the first tick changes the period (and restarts the countdown).
    emit periodoDoTimer(periodoCicloMs);
    emit logAdicionado("Entrou no Timer");
    executaCiclo(Ciclo::DoTimer);
}

void Transferencia::cicloDaVigia() {
    emit logAdicionado("Novo registro pendente");
    executaCiclo(Ciclo::DaVigia);
}

} // namespace vak
