#pragma once

#include <QByteArray>
#include <QString>

namespace vak {

// A site's reply as the reply box shows it: the body read as Windows-1252 text.
QString textoResposta(const QByteArray &corpo);

// The first line of a reply's text: everything before its first line break (LF, CR or CRLF).
// Markup is text like any other.
QString primeiraLinha(const QString &texto);

// The first line of a reply as the reply box shows it. The upload decision ("ok", "existe") is
// taken on this line, so what the operator reads in the reply box and what the tool decided
// always agree.
QString primeiraLinhaResposta(const QByteArray &corpo);

} // namespace vak
