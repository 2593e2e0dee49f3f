#include "engine/site.h"

#include "base/errors.h"
#include "engine/recusas.h"
#include "engine/relatos.h"
#include "engine/resposta.h"
#include "engine/verificacao.h"

#include <utility>

namespace vak {

Site::Site(RelatosDoMotor &relatos, const Regional &regional, const std::atomic<bool> &encerrando,
           std::function<QByteArray()> controleWeb)
    : m_relatos(relatos), m_regional(regional), m_encerrando(encerrando),
      m_controleWeb(std::move(controleWeb)) {}

void Site::trabalhoIniciado() {
    m_estado.exigeVerificacao();
    m_falhou = false;
}

void Site::aplicaLimites(const ToolSettings &configuracao) {
    m_envios.setConnections(configuracao.conexoesSite);
    m_envios.configure([leitura = configuracao.readTimeoutSeconds * 1000,
                        post = configuracao.postTimeoutSeconds * 1000,
                        url = configuracao.siteUrl](FormPost &http) {
        http.setReadTimeout(leitura);
        http.setPostTimeout(post);
        verificaDuranteOSilencio(http, url);
    });
}

void Site::verifica(const ToolSettings &configuracao, const QString &erroConfiguracao) {
    QElapsedTimer inicio;
    inicio.start();
    emit m_relatos.statusAlterado("CONECTANDO");
    emit m_relatos.statusAlterado("Aguarde");
    emit m_relatos.respostaAlterada({});
    emit m_relatos.diagnosticoLimpo();
    try {
        if (!erroConfiguracao.isEmpty())
            throw Error(erroConfiguracao);
        m_estado.url = configuracao.siteUrl;
        if (m_estado.url.isEmpty())
            throw Error("Endereco do site nao configurado: defina [site] url em " +
                        settingsFilePath() + " ou a variavel VAK_SITE_URL.");
        aplicaLimites(configuracao);
        respeitaEspera();

        m_estado.contaPost();
        const QString resposta = verificaUrl(m_envios.first(), m_estado.url);
        emit m_relatos.respostaAlterada(resposta);
        emit m_relatos.statusAlterado(m_regional.timeOfDay() + " | " + respostaLegivel(resposta));
        registraPost(true, inicio.elapsed());
    } catch (const std::exception &e) {
        if (m_encerrando)
            return; // the check was cut short: it says nothing of the site
        if (const auto *erro = dynamic_cast<const PostError *>(&e);
            erro && leErroDoSite(*erro) == ErroDoSite::Espera)
            aguarda(*erro);
        emit m_relatos.diagnosticoAdicionado(
            m_regional.timeOfDay() + "| Exception:" + trechoDoSite(QString::fromUtf8(e.what())));
        emit m_relatos.statusAlterado(m_regional.timeOfDay() + " : OFFLINE");
        registraPost(false, inicio.elapsed());
    }
}

void Site::aguarda(const PostError &erro) {
    const std::chrono::seconds concedida = m_estado.aguarda(*erro.retryAfterSeconds());
    emit m_relatos.logAdicionado(QStringLiteral("O site pediu para aguardar (%1): nada vai ao "
                                                "site antes de %2.")
                                     .arg(palavrasDoErro(erro), m_regional.timeOfDayIn(concedida)));
}

QString Site::palavrasDoErro(const PostError &erro) const {
    return textoDoErroDoSite(erro.status(), erro.message(),
                             semOSegredo(erro.replyBody(), m_controleWeb()));
}

void Site::respeitaEspera() {
    if (const std::optional<EstadoDoSite::Relogio::duration> espera = m_estado.espera()) {
        m_falhou = true;
        throw Error(QStringLiteral("O site pediu para aguardar: nada vai ao site antes de %1.")
                        .arg(m_regional.timeOfDayIn(*espera)));
    }
}

void Site::naoServe() {
    m_estado.registraPost(false);
    emit m_relatos.siteVerificado(false, {});
}

void Site::iniciaPost(quint64 etiqueta, const QString &url, const QList<QByteArray> &formulario) {
    respeitaEspera();
    m_estado.contaPost();
    m_envios.start(etiqueta, url, formulario);
}

PostPool::Outcome Site::proximaResposta() {
    PostPool::Outcome resposta = m_envios.next();
    if (!resposta.error)
        registraPost(true, resposta.elapsedMs); // the site answered, as a check counts answers
    else if (resposta.error->kind() != Error::Kind::Closing) // the close abandoned it: no word
        // A server error on one record is an answer of a site that works: its refusal of that
        // record (the engine's erroDoSite() says when it is the site's failure after all).
        registraPost(leErroDoSite(*resposta.error) == ErroDoSite::DoRegistro, resposta.elapsedMs);
    return resposta;
}

void Site::registraPost(bool respondeu, qint64 duracaoMs) {
    m_estado.registraPost(respondeu);
    emit m_relatos.siteVerificado(respondeu,
                                  respondeu ? m_regional.duration(duracaoMs) : QString());
}

} // namespace vak
