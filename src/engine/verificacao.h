#pragma once

#include "net/formpost.h"

#include <QString>

namespace vak {

// The site check: posts the check form to <urlBase>/server/online.html through `http` (with its
// time-outs) and returns the reply as the reply box shows it (bounded: engine/resposta.h). A site
// that answers the check is online, whatever the text says. Throws vak::Error with the operator's
// message when the site does not answer. A check the link's drop cut short, once the link is back
// (PostError::Cause::LinkLost), goes again once.
QString verificaUrl(FormPost &http, const QString &urlBase);

// Makes the same check the one `http` posts beside a reply that stays silent, to tell a dead
// connection from a slow site (FormPost::setLivenessCheck).
void verificaDuranteOSilencio(FormPost &http, const QString &urlBase);

} // namespace vak
