#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

namespace vak {

// What the operator is shown of the site's text. The site is not ours: a reply can be megabytes,
// on one line, and an error can quote a status line of 64 KiB. What reaches the operator is
// bounded, so that the window lays out, and the process keeps, a few kilobytes at most:
// - the reply box: the first 64 KiB of the reply, each line cut after 1,024 characters;
// - the status line and every log line (operator log, diagnostic entries, standard error, the
//   day's log file): at most 300 characters of the site's text.
// Text that was cut ends in "...".
constexpr qsizetype maxBytesCaixaResposta = 64 * 1024;
constexpr qsizetype maxCaracteresLinhaCaixa = 1024;
constexpr qsizetype maxCaracteresTextoDoSite = 300;

// The site's text (a reply's first line, an error that quotes the site) as a status or log line
// carries it: whole when it has at most maxCaracteresTextoDoSite characters, otherwise those
// characters followed by "...".
QString trechoDoSite(QStringView texto);

// A site's reply as the reply box shows it: the body read as Windows-1252 text, bounded as above.
QString textoResposta(const QByteArray &corpo);

// The first line of a reply's text: everything before its first line break (LF, CR or CRLF).
// Markup is text like any other.
QString primeiraLinha(const QString &texto);

// A reply's text (as the reply box shows it) as a person reads it, for the status line and the
// log: its first line, bounded as trechoDoSite. When that line is markup, a PHP diagnostic or
// blank (a host that shows PHP's errors puts "<br />" and "<b>Deprecated</b>: ... on line
// 7<br />" before the answer), the text of the whole reply as a browser shows it instead: tags,
// comments, scripts and styles left out, character references decoded, control characters,
// blanks and line breaks run together into single spaces; bounded as trechoDoSite. Only what is
// shown changes: the upload decision still reads primeiraLinhaResposta.
QString respostaLegivel(const QString &texto);

// What the operator reads of a reply the site gave a record instead of "ok" or "existe", on the
// line that names the record: the reply as a person reads it (respostaLegivel) in double quotes,
// so that a blank beside a word shows, at most maxCaracteresRecusa characters of it (then "..."),
// each control character a blank; "(resposta vazia)" when it has nothing to read.
constexpr qsizetype maxCaracteresRecusa = 200;
QString textoDaRecusa(const QByteArray &corpo);

// The same for an HTTP error the site gave a record (a server error, a 429): its status as "HTTP
// 500 Internal Server Error" (the code and at most maxCaracteresRazao characters of the reason the
// status line gives, each control character a blank), then ", " and its body as textoDaRecusa shows
// it, or "sem texto" when the body has nothing to read.
constexpr qsizetype maxCaracteresRazao = 60;
QString textoDoErroDoSite(int status, const QString &linhaDeStatus, const QByteArray &corpo);

// `corpo` with `segredo` left out wherever it occurs as its bytes or as a form sends it encoded,
// each time replaced by "***": a page of the site's that echoes the form it got would show the
// organiser's control value on the status line and in the log.
QByteArray semOSegredo(QByteArray corpo, const QByteArray &segredo);

// The whole first line of a reply, read as the reply box reads it. The upload decision ("ok",
// "existe") is taken on this line: the reply box shows the same line, cut when it is too long to
// be either word, so what the operator reads and what the tool decided always agree.
QString primeiraLinhaResposta(const QByteArray &corpo);

} // namespace vak
