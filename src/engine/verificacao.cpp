#include "engine/verificacao.h"

#include "engine/resposta.h"

namespace vak {

namespace {
const QString caminhoDaVerificacao = QStringLiteral("/server/online.html");
const QList<QByteArray> formularioDaVerificacao = {"campo1=1", "campo2=2114", "MM_insert=form1"};
} // namespace

QString verificaUrl(FormPost &http, const QString &urlBase) {
    const QString url = urlBase + caminhoDaVerificacao;
    try {
        return textoResposta(http.post(url, formularioDaVerificacao));
    } catch (const PostError &e) {
        // The link dropped under the check and is back: the check changes nothing on the site,
        // so it goes again at once.
        if (e.cause() != PostError::Cause::LinkLost)
            throw;
    }
    return textoResposta(http.post(url, formularioDaVerificacao));
}

void verificaDuranteOSilencio(FormPost &http, const QString &urlBase) {
    http.setLivenessCheck(urlBase + caminhoDaVerificacao, formularioDaVerificacao);
}

} // namespace vak
