/*
 * Posts three fixed form fields through the caller's FormPost and turns the reply into text.
 */
#include "engine/verificacao.h"

#include "engine/resposta.h"

namespace vak {

QString verificaUrl(FormPost &http, const QString &urlBase) {
    return textoResposta(
        http.post(urlBase + "/server/online.html", {"campo1=1", "campo2=2114", "MM_insert=form1"}));
}

} // namespace vak
