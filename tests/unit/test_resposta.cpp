// What the operator is shown of the site's text: bounded however large the reply, while the
// upload decision still reads the reply's whole first line.

#include "printers.h"

#include "engine/resposta.h"

#include <gtest/gtest.h>

namespace {

// Appended after a cut, so a cut text is three characters longer than its limit.
const QString corte = QStringLiteral("...");

QByteArray repetido(char c, qsizetype n) {
    return QByteArray(n, c);
}

QString texto(char c, qsizetype n) {
    return QString(n, QLatin1Char(c));
}

TEST(Resposta, ReplyBoxShowsTheFirst64KiBWithLongLinesCut) {
    // The per-line limit counts characters while the box limit counts bytes. The two can be
    // compared below because the long test texts are ASCII, one byte to a character.
    const qsizetype linha = vak::maxCaracteresLinhaCaixa;
    const qsizetype caixa = vak::maxBytesCaixaResposta;
    // 15 MiB of 99-character lines: the box takes its first 64 KiB as they are.
    QByteArray linhas;
    while (linhas.size() < 15 * 1024 * 1024)
        linhas += repetido('l', 99) + "\r\n";
    const struct {
        const char *what;
        QByteArray corpo;
        QString caixa;
    } cases[] = {
        {"a short reply whole", "ok\r\nsegunda\rterceira\n", "ok\r\nsegunda\rterceira\n"},
        {"Windows-1252 text", "n\xE3o\x85", QString::fromUtf8("não…")},
        {"a line of the limit whole", repetido('a', linha), texto('a', linha)},
        {"one character more is cut", repetido('a', linha + 1), texto('a', linha) + corte},
        {"each line cut on its own, its break kept",
         repetido('a', linha + 5) + "\r\n" + repetido('b', linha + 5) + "\nfim",
         texto('a', linha) + corte + "\r\n" + texto('b', linha) + corte + "\nfim"},
        {"\"ok\" then 1 MiB on one line", "ok\n" + repetido('x', 1024 * 1024),
         "ok\n" + texto('x', linha) + corte},
        {"\"ok\" and 1 MiB on the same line", "ok" + repetido('x', 1024 * 1024),
         "ok" + texto('x', linha - 2) + corte},
        {"15 MiB of short lines", linhas, QString::fromLatin1(linhas.first(caixa)) + corte},
        {"exactly 64 KiB of short lines", linhas.first(caixa),
         QString::fromLatin1(linhas.first(caixa))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString mostrado = vak::textoResposta(c.corpo);
        EXPECT_EQ(mostrado, c.caixa);
        // The marker comes on top of the box limit, so the bound has to allow for it.
        EXPECT_LE(mostrado.size(), caixa + corte.size());
    }
}

// Two functions split the same reply, one for the decision and one for display, and they must
// agree on where the first line ends. A lone carriage return ends it too, as the "existe" case
// shows.
TEST(Resposta, DecisionReadsTheWholeFirstLineAndTheBoxAgrees) {
    const struct {
        const char *what;
        QByteArray corpo;
        QString primeira;
    } cases[] = {
        {"ok before a huge second line", "ok\r\n" + repetido('x', 1024 * 1024), "ok"},
        {"existe before a huge second line", "existe\r" + repetido('x', 1024 * 1024), "existe"},
        {"ok at the start of a huge line", "ok" + repetido('x', 1024 * 1024),
         "ok" + texto('x', 1024 * 1024)},
        {"empty", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(vak::primeiraLinhaResposta(c.corpo), c.primeira);
        // What the box shows on its first line is that line, or its beginning and "..." when it
        // is too long to be a reply word.
        const QString naCaixa = vak::primeiraLinha(vak::textoResposta(c.corpo));
        // With "ok" and 1 MiB of x on one line, the decision gets all 1048578 characters, while
        // the box gives the first part up to the limit and then "...".
        if (c.primeira.size() <= vak::maxCaracteresLinhaCaixa)
            EXPECT_EQ(naCaixa, c.primeira);
        else
            EXPECT_EQ(naCaixa, c.primeira.first(vak::maxCaracteresLinhaCaixa) + corte);
    }
}

TEST(Resposta, SiteTextInAStatusOrLogLineIsCutAfter300Characters) {
    const qsizetype limite = vak::maxCaracteresTextoDoSite;
    // Pins the number itself, because the cases below are built from the constant and would pass
    // with another value.
    EXPECT_EQ(limite, 300);
    const struct {
        QString texto;
        QString linha;
    } cases[] = {
        {"", ""},
        {"online", "online"},
        {texto('s', limite), texto('s', limite)},
        {texto('s', limite + 1), texto('s', limite) + corte},
        {texto('s', 4 * 1024 * 1024), texto('s', limite) + corte},
    };
    // The length tells the cases apart in a failure, since the long ones are the same letter
    // repeated.
    for (const auto &c : cases)
        EXPECT_EQ(vak::trechoDoSite(c.texto), c.linha) << c.texto.size() << " characters";
}

// A reply whose first line a person cannot read as it is (markup, a PHP diagnostic, nothing) is
// shown as a browser shows it; a plain first line as it is.
TEST(Resposta, StatusAndLogShowTheReplyAsAPersonReadsIt) {
    const QString aviso = QStringLiteral("Deprecated: Function each() is deprecated in "
                                         "/var/www/html/server/cad_resultado.php on line 7");
    const struct {
        const char *what;
        QString texto;
        QString legivel;
    } cases[] = {
        {"a plain answer", "ok\r\n<b>depois</b>", "ok"},
        {"plain text with a lone angle", "a < b & c", "a < b & c"},
        {"PHP's notice in markup before the answer",
         "<br />\n<b>Deprecated</b>:  Function each() is deprecated in "
         "<b>/var/www/html/server/cad_resultado.php</b> on line <b>7</b><br />\nok",
         aviso + " ok"},
        {"PHP's notice as plain text, after an empty line", "\n" + aviso + "\nok", aviso + " ok"},
        {"PHP's notice as plain text on the first line", aviso + "\nok", aviso + " ok"},
        {"a page: title, comments, scripts and styles",
         "<!DOCTYPE html><html><head><title>Erro</title><style>p{color:red}</style>"
         "<script>if (a<b) x();</script></head><body><!-- <p>oculto</p> -->"
         "<h1>Erro&nbsp;500</h1><p>Tente de <i>novo</i>.</p></body></html>",
         "Erro Erro 500 Tente de novo."},
        {"character references",
         "<p>Nome inv&aacute;lido &amp; &#x41;&#65; &lt;b&gt; &eacute;&Ccedil;&yuml; &bogus; "
         "&#0; &#x110000;",
         QString::fromUtf8("Nome inválido & AA <b> éÇÿ &bogus; \uFFFD \uFFFD")},
        {"control characters from references run together", "<p>a&#27;[31m&#10;&#9;b", "a [31m b"},
        {"markup with nothing to read", "<br />", "<br />"},
        {"a tag that never ends", "<b>ok", "ok"},
        {"an endless page, bounded", "<p>" + texto('p', 70000) + "</p>",
         texto('p', vak::maxCaracteresTextoDoSite) + corte},
        {"nothing at all", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(vak::respostaLegivel(c.texto), c.legivel);
    }
}

// A server error on one record as the operator reads it: the status, then what the site said,
// bounded and printable; "sem texto" for PHP's empty 500.
TEST(Resposta, AServerErrorShowsItsStatusAndTheSitesWords) {
    const struct {
        const char *what;
        int status;
        QString linha;
        QByteArray corpo;
        QString texto;
    } cases[] = {
        {"PHP's 500 with display_errors off", 500, "HTTP/1.0 500 Internal Server Error", "",
         "HTTP 500 Internal Server Error, sem texto"},
        {"markup only", 500, "HTTP/1.1 500 Internal Server Error", "<br />\r\n",
         "HTTP 500 Internal Server Error, \"<br />\""},
        {"PHP's error in the page", 500, "HTTP/1.1 500 Internal Server Error",
         "<br />\n<b>Fatal error</b>:  Uncaught mysqli_sql_exception: You have an error in your "
         "SQL syntax in <b>/srv/cad_veiculo.php</b> on line <b>12</b><br />",
         "HTTP 500 Internal Server Error, \"Fatal error: Uncaught mysqli_sql_exception: You have "
         "an error in your SQL syntax in /srv/cad_veiculo.php on line 12\""},
        {"no reason", 503, "HTTP/1.1 503", "manutencao", "HTTP 503, \"manutencao\""},
        {"a long reason with a control character", 502, "HTTP/1.1 502 Bad\x1b" + texto('G', 100),
         "", "HTTP 502 Bad " + texto('G', vak::maxCaracteresRazao - 4) + corte + ", sem texto"},
        {"a long body", 500, "HTTP/1.1 500 Erro", texto('x', 1000).toLatin1(),
         "HTTP 500 Erro, \"" + texto('x', vak::maxCaracteresRecusa) + corte + '"'},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(vak::textoDoErroDoSite(c.status, c.linha, c.corpo), c.texto);
    }
}

// A page that echoes the form it got shows the organiser's control value as sent, or as it
// reads: neither reaches the operator.
TEST(Resposta, TheControlValueASiteEchoesIsLeftOut) {
    const QByteArray segredo = "ctl=Secreto&42 \xe3";
    EXPECT_EQ(vak::semOSegredo("erro: CONTROLEWEB=ctl%3DSecreto%2642+%E3&CODIGO=3; valor "
                               "ctl=Secreto&42 \xe3.",
                               segredo),
              "erro: CONTROLEWEB=***&CODIGO=3; valor ***.");
    EXPECT_EQ(vak::semOSegredo("nada a esconder", ""), "nada a esconder");
}

} // namespace
