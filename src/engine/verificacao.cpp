#include "engine/verificacao.h"

#include "engine/resposta.h"

namespace vak {

namespace {
const QString caminhoDaVerificacao = QStringLiteral("/server/online.html");
const QList<QByteArray> formularioDaVerificacao = {"campo1=1", "campo2=2114", "MM_insert=form1"};
} // namespace

QString verificaUrl(FormPost &http, const QString &urlBase) {
    return textoResposta(http.post(urlBase + caminhoDaVerificacao, formularioDaVerificacao));
}

void verificaDuranteOSilencio(FormPost &http, const QString &urlBase) {
    http.setLivenessCheck(urlBase + caminhoDaVerificacao, formularioDaVerificacao);
}

} // namespace vak
