#include "engine/transferencia.h"

#include "base/errors.h"
#include "dados/uDM.h"
#include "db/codepage.h"
#include "engine/resposta.h"
#include "engine/verificacao.h"

#include <QElapsedTimer>
#include <chrono>
#include <utility>

namespace vak {

namespace {
constexpr int periodoCicloMs = 30000;
} // namespace

Transferencia::Transferencia(TDM &dm, SettingsOwner &configuracao, QObject *parent)
    : RelatosDoMotor(parent), m_dm(dm), m_leitor(configuracao),
      m_regional(Regional::fromEnvironment()), m_formularios(m_regional),
      m_despacho(
          *this, [this](const FilaDePedidos::Proximo &proximo) { atende(proximo); },
          [this] { emit encerrado(); }),
      m_site(*this, m_regional, m_despacho.encerramento(), [&dm] { return dm.controleWeb(); }),
      m_marcas(
          dm, [this](const QString &mensagem) { relataFalha(mensagem); },
          [this](Tabela tabela, int codigo, bool jaMarcado) {
              m_conferencia.confirmado(tabela, codigo, jaMarcado);
              emit pendentesAlterados(m_conferencia.pendentes());
          }),
      m_recusados(*this, m_conferencia, m_formularios, m_regional), m_grades(dm) {}

// ---- Requests ----

void Transferencia::pedeCiclo() {
    m_despacho.pede(FilaDePedidos::Pedido::Ciclo); // runs once the running work has ended
}

void Transferencia::pedeCicloDoTimer() {
    // Only a standalone table transfer can be running here (the cycle stops
    // the timer); the timer keeps running and ticks again a period later.
    m_despacho.pedeSeLivre(FilaDePedidos::Pedido::Timer);
}

void Transferencia::pedeTransferencia(Tabela tabela) {
    m_despacho.pedeTransferencia(tabela); // no transfer ever starts inside other work
}

void Transferencia::pedeConexao() {
    m_despacho.pede(FilaDePedidos::Pedido::Conexao);
}

void Transferencia::pedeVerificacao() {
    m_despacho.pede(FilaDePedidos::Pedido::Verificacao);
}

void Transferencia::kill() {
    if (m_despacho.encerra()) {
        // The post in flight is abandoned (its record stays pending) and the running work ends at
        // its next step. Both safe from any thread: the post's wait ends within its slice, the
        // database's at once, but for a TLS login by the library's blocking call (Windows),
        // which the operator is told of; also for work starting just now.
        m_site.cancela();
        const bool atOnce = m_dm.interrompe();
        if (m_despacho.ocupado())
            emit statusAlterado(atOnce ? QStringLiteral("Encerrando...")
                                       : QStringLiteral("Encerrando... aguardando o login TLS do "
                                                        "banco, que no Windows nao pode ser "
                                                        "interrompido (ate 10 s)"));
    }
    m_despacho.acorda();
}

void Transferencia::atende(const FilaDePedidos::Proximo &proximo) {
    switch (proximo.pedido) {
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
        executaSozinho([this, tabela = proximo.tabela] {
            m_pedidoDoOperador = true;
            leConfiguracao();
            transfere(tabela);
        });
        break;
    }
}

void Transferencia::pedeCicloDaVigia() {
    if (!m_despacho.ocupado() && !m_despacho.encerrando() && m_site.estado().online())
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
    m_despacho.executa(
        [this, &trabalho] {
            emit trabalhoIniciado();
            // Each piece of work checks the site before its first post.
            m_site.trabalhoIniciado();
            m_cicloDaVigia = false;
            m_pedidoDoOperador = false;
            m_recusados.trabalhoIniciado();
            JobResult resultado;
            try {
                trabalho();
            } catch (const std::exception &e) {
                resultado = JobResult::of(e);
            }
            // Once a close was asked for, what fails (a wait it cut short, most likely) ends the
            // work quietly.
            if (!resultado.failed() || !m_despacho.encerrando())
                emit result(resultado);
            m_conferencia.trabalhoTerminado();
            mostraGrades();
        },
        [this] { emit trabalhoTerminado(); });
}

void Transferencia::defineGradesVisiveis(bool visiveis) {
    m_grades.defineVisiveis(visiveis);
    if (visiveis) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_grades.todasMudaram();
                if (!m_despacho.ocupado()) // else once the work has ended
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
    m_site.esqueceEnderecos();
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
    m_site.verifica(m_configuracao, m_erroConfiguracao);
}

// ---- Table transfers ----

void Transferencia::transfere(Tabela tabela) {
    const TabelaWeb &t = tabelaWeb(tabela);
    if (!t.todasAsLinhas) {
        transfereLinhaAtual(t);
        return;
    }
    m_dm.releParaEnviar(tabela);
    transfereTodos(t);
}

void Transferencia::transfereLinhaAtual(const TabelaWeb &tabela) {
    std::optional<RegistroLido> registro = m_dm.registroAtual(tabela.tabela);
    if (!registro)
        return; // no open event, or its championship is missing: nothing to send
    if (m_recusados.aguardaRecusado(*registro) ||
        m_recusados.aguardaSuaVez(*registro, m_pedidoDoOperador))
        return; // it goes once the site takes what it names, or once its turn comes
    const bool marcado = !registro->pendente();
    if (!tabela.mesmoJaEnviado && marcado) {
        emit statusAlterado(tabela.jaEnviado);
        return;
    }
    if (!tabela.mesmoJaEnviado) {
        if (envia(*registro))
            m_marcas.marca(*registro);
        return;
    }
    // The event, sent by every cycle: a cycle the watch started leaves out the row the site
    // confirmed earlier in this run, as it stands and still marked.
    const std::optional<EnvioDoEvento> envio = envioDoEvento(*registro);
    if (m_cicloDaVigia && marcado && envio && envio == m_eventoNoSite)
        return;
    const bool confirmado = envia(*registro);
    m_eventoNoSite = confirmado ? envio : std::nullopt;
    if (confirmado)
        m_marcas.marca(*registro);
}

std::optional<Transferencia::EnvioDoEvento>
Transferencia::envioDoEvento(const RegistroLido &registro) const {
    try {
        return EnvioDoEvento{m_configuracao.siteUrl + tabelaWeb(registro.tabela).caminho,
                             m_formularios.formulario(registro)};
    } catch (const std::exception &) {
        return std::nullopt; // the attempt builds it again and reports the error
    }
}

void Transferencia::transfereTodos(const TabelaWeb &tabela) {
    const int total = m_dm.registros(tabela.tabela);
    emit tabelaIniciada(total);
    int linha = 0;
    // The next record to send: those marked already, and those that wait for a refused record
    // they name or for their turn, are passed.
    const auto proximo = [&]() -> std::optional<RegistroLido> {
        for (; linha < total; ++linha) {
            emit registroIniciado(tabela.tabela, linha + 1, total);
            RegistroLido registro = m_dm.registro(tabela.tabela, linha);
            if (!registro.pendente())
                emit statusAlterado(tabela.jaEnviado);
            else if (!m_recusados.aguardaRecusado(registro) &&
                     !m_recusados.aguardaSuaVez(registro, m_pedidoDoOperador)) {
                ++linha;
                return registro;
            }
        }
        return std::nullopt;
    };
    try {
        envia(proximo, [this](RegistroLido &registro) { m_marcas.marcaAtras(registro); });
    } catch (...) {
        // The work ends: the mark on its way is still stored and reported.
        try {
            m_marcas.conclui();
        } catch (...) {
            // Reported already, or a close is under way; what ends the work is the first.
        }
        throw;
    }
    m_marcas.conclui();
    if (const std::optional<QString> aviso = m_site.avisoDeConexoes())
        emit logAdicionado(*aviso);
}

QString Transferencia::mensagem(const char *texto, const QByteArray &coluna) {
    return QString::fromLatin1(texto) + CodePage::ansiToUnicode(coluna);
}

void Transferencia::relataFalha(const QString &mensagem) {
    if (m_despacho.encerrando())
        return; // a close is no failure: the work ends at its next step
    emit diagnosticoAdicionado("Exception:" + mensagem);
}

bool Transferencia::envia(RegistroLido &registro) {
    std::optional<RegistroLido> unico = registro;
    bool confirmado = false;
    envia([&unico] { return std::exchange(unico, std::nullopt); },
          [&](RegistroLido &comoNoSite) {
              registro = comoNoSite;
              confirmado = true;
          });
    return confirmado;
}

void Transferencia::envia(const std::function<std::optional<RegistroLido>()> &proximo,
                          const std::function<void(RegistroLido &)> &confirmado) {
    std::deque<Envio> deNovo; // the records' further attempts, before the next record
    // The next answer, and its record's next attempt.
    const auto recebe = [&] {
        const PostPool::Outcome resposta = m_site.proximaResposta();
        auto emEnvio = m_emEnvio.extract(resposta.tag);
        Envio &envio = emEnvio.mapped();
        envio.tentativa = conclui(envio.registro, envio.tentativa, resposta);
        switch (envio.tentativa) {
        case Tentativa::Confirmada:
            confirmado(envio.registro);
            return;
        case Tentativa::DepoisDaQueda:
            // The site may hold the record or not: it goes again once, after a check, and the
            // site's "existe" says which, once the site has had the time to finish the first
            // post. A second drop leaves it to the next cycle.
            envio.abandonado = resposta;
            deNovo.push_back(std::move(envio));
            return;
        case Tentativa::Alteracao:
            if (m_marcas.marcaAlteracao(envio.registro))
                deNovo.push_back(std::move(envio));
            return;
        case Tentativa::Recusada:
        case Tentativa::Pendente:
            return;
        case Tentativa::Nova:
            Q_UNREACHABLE();
        }
    };
    try {
        bool semMais = false;
        while (!m_despacho.encerrando() && !m_site.falhou()) {
            std::optional<Envio> envio;
            if (!deNovo.empty()) {
                envio = std::move(deNovo.front());
                deNovo.pop_front();
            } else if (!semMais) {
                if (std::optional<RegistroLido> registro = proximo())
                    envio = Envio{std::move(*registro), Tentativa::Nova, {}};
                else
                    semMais = true;
            }
            if (!envio) {
                if (m_site.emEnvio() == 0)
                    break;
                recebe();
                continue;
            }
            // A free connection, and a check (when one is due) only once nothing is in flight.
            while (m_site.emEnvio() > 0 && (!m_site.livre() || !m_site.estado().provado()))
                recebe();
            if (m_despacho.encerrando() || m_site.falhou())
                break; // this record stays pending
            inicia(std::move(*envio));
        }
        while (m_site.emEnvio() > 0) // after a close or the site's failure
            recebe();
    } catch (...) {
        // What ends the work ends the posts in flight first (a close at once): the site's
        // answers to them still light the light, and their records stay pending.
        while (m_site.emEnvio() > 0)
            m_site.proximaResposta();
        m_emEnvio.clear();
        throw;
    }
}

void Transferencia::inicia(Envio envio) {
    if (envio.abandonado)
        m_site.esperaResposta(*envio.abandonado);
    if (!m_site.estado().provado()) {
        m_site.verifica(m_configuracao, m_erroConfiguracao);
        if (!m_site.estado().provado())
            return; // the check has said why, unless cut short
    }
    const TabelaWeb &tabela = tabelaWeb(envio.registro.tabela);
    emit respostaAlterada({});
    try {
        // With several in flight the status line says how many.
        const int emEnvio = m_site.emEnvio() + 1;
        emit statusAlterado(
            mensagem(tabela.inicio, envio.registro.textoInicio) +
            (emEnvio > 1 ? QStringLiteral(" (%1 em envio)").arg(emEnvio) : QString()));
        const QList<QByteArray> formulario = m_formularios.formulario(envio.registro);
        const quint64 etiqueta = ++m_ultimaEtiqueta;
        m_site.iniciaPost(etiqueta, m_site.estado().url + tabela.caminho, formulario);
        m_emEnvio.emplace(etiqueta, std::move(envio));
    } catch (const std::exception &e) {
        relataFalha(trechoDoSite(QString::fromUtf8(e.what())));
    }
}

Transferencia::Tentativa Transferencia::conclui(const RegistroLido &registro, Tentativa tentativa,
                                                const PostPool::Outcome &resposta) {
    if (resposta.error) {
        const PostError &e = *resposta.error;
        relataFalha(trechoDoSite(QString::fromUtf8(e.what())));
        if (m_despacho.encerrando())
            return Tentativa::Pendente;
        erroDoSite(registro, e);
        if (e.cause() == PostError::Cause::LinkLost && tentativa != Tentativa::DepoisDaQueda)
            return Tentativa::DepoisDaQueda;
        return Tentativa::Pendente;
    }
    const TabelaWeb &tabela = tabelaWeb(registro.tabela);
    emit respostaAlterada(textoResposta(resposta.body));
    const QString palavra = primeiraLinhaResposta(resposta.body);
    if (palavra == "ok") {
        emit statusAlterado(tabela.sucesso);
        m_recusados.aceito(registro);
        return Tentativa::Confirmada;
    }
    if (palavra != "existe") {
        m_recusados.recusado(registro,
                             textoDaRecusa(semOSegredo(resposta.body, registro.controleWeb)));
        return Tentativa::Recusada;
    }
    emit statusAlterado(mensagem(tabela.existe, registro.textoExiste));
    if (!tabela.recebeAlteracao() || registro.alteracao()) {
        m_recusados.aceito(registro);
        return Tentativa::Confirmada;
    }
    return Tentativa::Alteracao;
}

void Transferencia::erroDoSite(const RegistroLido &registro, const PostError &erro) {
    switch (leErroDoSite(erro)) {
    case ErroDoSite::Outro:
        return; // a failed post: the record stays pending and holds its table
    case ErroDoSite::Espera:
        m_site.aguarda(erro);
        m_site.falha();
        return;
    case ErroDoSite::DoRegistro:
        break;
    }
    const QString palavras = m_site.palavrasDoErro(erro);
    if (!m_recusados.erroDoServidor(registro, palavras))
        return;
    m_site.naoServe();
    m_site.falha();
    emit logAdicionado(QStringLiteral("O site respondeu com erro a %1 registros seguidos (%2): a "
                                      "falha e do site, o ciclo termina aqui.")
                           .arg(QString::number(RespostasDoSite::errosQueDerrubam), palavras));
}

// ---- Transfer cycle ----

void Transferencia::contaPendentes() {
    m_conferencia.conta(m_dm.contaPendentes());
    if (!m_recusados.vazio()) {
        for (Tabela tabela : tabelasWeb)
            m_recusados.mantemPendentes(tabela, m_dm.chavesPendentes(tabela));
    }
    m_recusados.mostra();
}

void Transferencia::ciclo() {
    executaCiclo(Ciclo::DoOperador);
}

void Transferencia::executaCiclo(Ciclo ciclo) {
    const bool daVigia = ciclo == Ciclo::DaVigia;
    m_pedidoDoOperador = ciclo == Ciclo::DoOperador;
    emit logAdicionado("Botao Enviar");
    emit logAdicionado("Conectando Banco");
    const bool anteriorAlcancouOSite = m_site.estado().cicloAnteriorAlcancou();
    const auto inicio = std::chrono::steady_clock::now();
    conectabanco();
    m_conferencia.cicloIniciado(inicio);
    m_site.cicloIniciado();
    m_cicloDaVigia = daVigia;
    // The watch's cycle follows the previous one closely (the timer's runs at least every
    // period): when that one's latest post reached the site at this address, the first upload
    // tells as much as a check would, at the same cost when the site is gone.
    if (daVigia && anteriorAlcancouOSite && m_configuracao.siteUrl == m_site.estado().url) {
        m_site.aplicaLimites(m_configuracao);
        m_site.estado().dispensaVerificacao();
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
        if (m_despacho.encerrando())
            return;
        // What the site refused, and what waits for it, goes again next cycle but holds nothing.
        const auto dispensada = [this](const RegistroLido &registro) {
            return m_recusados.dispensado(registro);
        };
        if (m_site.falhou() || m_dm.seguraOCiclo(etapa.tabela, dispensada)) {
            habilitaTimer();
            emit logAdicionado(etapa.incompleta);
            contaPendentes();
            return; // the silent abort: the cycle ends here, the timer retries
        }
    }
    // A site that refuses every record it is sent (a new release that moved its handlers, a
    // host's "page not found" answered 200) is no normal end.
    if (const std::optional<QString> palavras = m_recusados.recusouTudo()) {
        const QString texto = "O site recusou todos os registros deste ciclo: " + *palavras;
        emit statusAlterado(texto);
        emit logAdicionado(texto);
        m_site.naoServe();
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
