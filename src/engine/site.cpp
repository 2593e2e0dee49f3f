#include "engine/site.h"

#include "base/errors.h"
#include "engine/recusas.h"
#include "engine/relatos.h"
#include "engine/resposta.h"
#include "engine/verificacao.h"

#include <utility>

namespace vak {

Site::Site(QObject *dono, RelatosDoMotor &relatos, const Regional &regional,
           const std::atomic<bool> &encerrando, std::function<QByteArray()> controleWeb)
    : m_relatos(relatos), m_regional(regional), m_encerrando(encerrando),
      m_controleWeb(std::move(controleWeb)), m_http(dono) {}

void Site::trabalhoIniciado() {
    m_estado.exigeVerificacao();
    m_falhou = false;
}

void Site::aplicaLimites(const ToolSettings &configuracao) {
    m_http.setReadTimeout(configuracao.readTimeoutSeconds * 1000);
    m_http.setPostTimeout(configuracao.postTimeoutSeconds * 1000);
    verificaDuranteOSilencio(m_http, configuracao.siteUrl);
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
        const QString resposta = verificaUrl(m_http, m_estado.url);
        emit m_relatos.respostaAlterada(resposta);
        emit m_relatos.statusAlterado(m_regional.timeOfDay() + " | " + respostaLegivel(resposta));
        registraPost(true, inicio);
    } catch (const std::exception &e) {
        if (m_encerrando)
            return; // the check was cut short: it says nothing of the site
        if (const auto *erro = dynamic_cast<const PostError *>(&e);
            erro && leErroDoSite(*erro) == ErroDoSite::Espera)
            aguarda(*erro);
        emit m_relatos.diagnosticoAdicionado(
            m_regional.timeOfDay() + "| Exception:" + trechoDoSite(QString::fromUtf8(e.what())));
        emit m_relatos.statusAlterado(m_regional.timeOfDay() + " : OFFLINE");
        registraPost(false, inicio);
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

QByteArray Site::posta(const QString &url, const QList<QByteArray> &formulario) {
    respeitaEspera();
    QElapsedTimer inicio;
    inicio.start();
    m_estado.contaPost();
    try {
        const QByteArray corpo = m_http.post(url, formulario);
        registraPost(true, inicio); // the site answered, as a check counts answers
        return corpo;
    } catch (const PostError &e) {
        // A server error on one record is an answer of a site that works: its refusal of that
        // record (the engine's erroDoSite() says when it is the site's failure after all).
        if (e.kind() != Error::Kind::Closing) // a post the close abandoned: the site said nothing
            registraPost(leErroDoSite(e) == ErroDoSite::DoRegistro, inicio);
        throw;
    } catch (const Error &e) {
        if (e.kind() != Error::Kind::Closing)
            registraPost(false, inicio);
        throw;
    }
}

void Site::registraPost(bool respondeu, const QElapsedTimer &inicio) {
    m_estado.registraPost(respondeu);
    emit m_relatos.siteVerificado(respondeu,
                                  respondeu ? m_regional.duration(inicio.elapsed()) : QString());
}

} // namespace vak
