#include "engine/resposta.h"

#include "db/codepage.h"
#include "net/formpost.h"

#include <QRegularExpression>
#include <array>
#include <optional>

namespace vak {

namespace {

const QLatin1StringView cortado("...");

bool quebraDeLinha(char c) {
    return c == '\n' || c == '\r';
}

// The first `fim` bytes of `corpo` with every line cut after maxCaracteresLinhaCaixa bytes (one
// Windows-1252 byte is one character).
QByteArray linhasCortadas(const QByteArray &corpo, qsizetype fim) {
    QByteArray resultado;
    resultado.reserve(fim);
    qsizetype inicioLinha = 0;
    while (inicioLinha < fim) {
        qsizetype fimLinha = inicioLinha;
        while (fimLinha < fim && !quebraDeLinha(corpo[fimLinha]))
            ++fimLinha;
        const qsizetype tamanho = fimLinha - inicioLinha;
        resultado +=
            QByteArrayView(corpo).sliced(inicioLinha, qMin(tamanho, maxCaracteresLinhaCaixa));
        if (tamanho > maxCaracteresLinhaCaixa)
            resultado += cortado;
        if (fimLinha < fim)
            resultado += corpo[fimLinha]; // the break itself, as it came
        inicioLinha = fimLinha + 1;
    }
    return resultado;
}

// HTML's names for the characters U+00A0 to U+00FF, in order.
constexpr std::array<const char *, 96> nomesLatin1 = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",
    "copy",   "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn",
    "sup2",   "sup3",   "acute",  "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",
    "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave", "Aacute", "Acirc",  "Atilde",
    "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave",
    "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde",
    "Ouml",   "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",
    "szlig",  "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil",
    "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",   "eth",
    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave",
    "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};

// The character a reference names, without its "&" and ";": "amp", "#233", "#xE9"; nothing for
// a name outside Latin-1's.
std::optional<char32_t> caractereDaReferencia(QStringView nome) {
    if (nome.startsWith(u'#')) {
        const bool hexadecimal = nome.size() > 1 && (nome[1] == u'x' || nome[1] == u'X');
        bool ok = false;
        const uint valor = nome.sliced(hexadecimal ? 2 : 1).toUInt(&ok, hexadecimal ? 16 : 10);
        if (!ok)
            return std::nullopt;
        if (valor == 0 || valor > 0x10FFFF || (valor >= 0xD800 && valor <= 0xDFFF))
            return U'\uFFFD'; // as browsers read it
        return valor;
    }
    constexpr std::pair<const char *, char32_t> basicos[] = {
        {"amp", U'&'}, {"lt", U'<'}, {"gt", U'>'}, {"quot", U'"'}, {"apos", U'\''}};
    for (const auto &[nomeBasico, caractere] : basicos) {
        if (nome == QLatin1StringView(nomeBasico))
            return caractere;
    }
    for (std::size_t i = 0; i < nomesLatin1.size(); ++i) {
        if (nome == QLatin1StringView(nomesLatin1[i]))
            return static_cast<char32_t>(0xA0 + i);
    }
    return std::nullopt;
}

// Tags a browser shows within the line; every other tag separates words.
bool tagDeLinha(QStringView nome) {
    static const QStringList nomes = {"a",    "abbr", "b",    "bdi",  "bdo",   "big",  "cite",
                                      "code", "data", "dfn",  "em",   "font",  "i",    "kbd",
                                      "mark", "q",    "s",    "samp", "small", "span", "strong",
                                      "sub",  "sup",  "time", "tt",   "u",     "var"};
    return nomes.contains(nome, Qt::CaseInsensitive);
}

bool inicioDeTag(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'/' || c == u'!' ||
           c == u'?';
}

// The text of `html` as a browser shows it, blanks run together, up to `limite` characters.
QString textoVisivel(QStringView html, qsizetype limite) {
    QString texto;
    bool separa = false; // a blank is due before the next visible character
    const auto poe = [&](char32_t c) {
        if (QChar::isSpace(c) || QChar::category(c) == QChar::Other_Control) {
            separa = true;
            return;
        }
        if (separa && !texto.isEmpty())
            texto += u' ';
        separa = false;
        texto += QChar::fromUcs4(c);
    };
    qsizetype i = 0;
    while (i < html.size() && texto.size() <= limite) {
        const QStringView resto = html.sliced(i);
        if (resto.size() > 1 && resto[0] == u'<' && inicioDeTag(resto[1])) {
            if (resto.startsWith(u"<!--")) {
                const qsizetype fim = resto.indexOf(u"-->", 4);
                i += fim < 0 ? resto.size() : fim + 3;
                continue;
            }
            const qsizetype fim = resto.indexOf(u'>');
            const QStringView tag = resto.sliced(1, (fim < 0 ? resto.size() : fim) - 1);
            i += fim < 0 ? resto.size() : fim + 1;
            qsizetype fimDoNome = tag.startsWith(u'/') ? 1 : 0;
            while (fimDoNome < tag.size() && tag[fimDoNome].isLetterOrNumber())
                ++fimDoNome;
            const QStringView nome = tag.first(fimDoNome);
            if (nome.compare(u"script", Qt::CaseInsensitive) == 0 ||
                nome.compare(u"style", Qt::CaseInsensitive) == 0) {
                // Their content is not shown; their closing tag is read as a tag.
                const qsizetype fecha =
                    html.indexOf(QStringLiteral("</") + nome.toString(), i, Qt::CaseInsensitive);
                i = fecha < 0 ? html.size() : fecha;
            }
            if (!tagDeLinha(nome.startsWith(u'/') ? nome.sliced(1) : nome))
                separa = true;
            continue;
        }
        if (resto[0] == u'&') {
            qsizetype fimDoNome = 1;
            while (fimDoNome < resto.size() && fimDoNome <= 32 &&
                   (resto[fimDoNome].isLetterOrNumber() || resto[fimDoNome] == u'#'))
                ++fimDoNome;
            if (fimDoNome < resto.size() && resto[fimDoNome] == u';') {
                if (const auto c = caractereDaReferencia(resto.sliced(1, fimDoNome - 1))) {
                    poe(*c);
                    i += fimDoNome + 1;
                    continue;
                }
            }
        }
        poe(resto[0].unicode());
        ++i;
    }
    return texto;
}

// A first line a person cannot read as it is: markup (a tag, a character reference), a PHP
// diagnostic ("Deprecated: ... in /path on line 7") or nothing at all.
bool linhaParaLer(QStringView linha) {
    static const QRegularExpression marcacao(
        QStringLiteral("<[A-Za-z/!?]|&(#[0-9]+|#[xX][0-9A-Fa-f]+|[A-Za-z][A-Za-z0-9]*);"));
    static const QRegularExpression diagnosticoPhp(
        QStringLiteral("^(PHP )?[A-Z][A-Za-z ]*: .* on line [0-9]+"));
    return linha.trimmed().isEmpty() || marcacao.match(linha).hasMatch() ||
           diagnosticoPhp.match(linha).hasMatch();
}

// Each control character a blank.
QString semControles(QString texto) {
    for (QChar &c : texto) {
        if (c.category() == QChar::Other_Control)
            c = u' ';
    }
    return texto;
}

// A reply as a person reads it, on the line that names its record; empty when it has nothing
// to read.
QString palavrasDaResposta(const QByteArray &corpo) {
    const QString texto = respostaLegivel(textoResposta(corpo));
    return semControles(
        texto.size() > maxCaracteresRecusa ? texto.first(maxCaracteresRecusa) + cortado : texto);
}

} // namespace

QString respostaLegivel(const QString &texto) {
    const QString linha = primeiraLinha(texto);
    if (!linhaParaLer(linha))
        return trechoDoSite(linha);
    const QString visivel = textoVisivel(texto, maxCaracteresTextoDoSite);
    return trechoDoSite(visivel.isEmpty() ? linha : visivel);
}

QString trechoDoSite(QStringView texto) {
    if (texto.size() <= maxCaracteresTextoDoSite)
        return texto.toString();
    return texto.first(maxCaracteresTextoDoSite).toString() + cortado;
}

QString textoResposta(const QByteArray &corpo) {
    const qsizetype mostrados = qMin(corpo.size(), maxBytesCaixaResposta);
    QByteArray caixa = linhasCortadas(corpo, mostrados);
    if (corpo.size() > mostrados && !caixa.endsWith(cortado)) // said once when the line was cut
        caixa += cortado;
    return CodePage::ansiToUnicode(caixa);
}

QString primeiraLinha(const QString &texto) {
    // Windows-1252 text holds no Unicode paragraph or frame separators, so
    // the line breaks the reply box splits on are these two.
    for (qsizetype i = 0; i < texto.size(); ++i) {
        if (texto[i] == u'\n' || texto[i] == u'\r')
            return texto.left(i);
    }
    return texto;
}

QString textoDaRecusa(const QByteArray &corpo) {
    const QString texto = palavrasDaResposta(corpo);
    return texto.isEmpty() ? QStringLiteral("(resposta vazia)") : '"' + texto + '"';
}

QString textoDoErroDoSite(int status, const QString &linhaDeStatus, const QByteArray &corpo) {
    // "HTTP/1.0 500 Internal Server Error": the reason follows the version and the code.
    const QString razao = linhaDeStatus.section(u' ', 2);
    QString texto = "HTTP " + QString::number(status);
    if (!razao.trimmed().isEmpty())
        texto += ' ' + semControles(razao.size() > maxCaracteresRazao
                                        ? razao.first(maxCaracteresRazao) + cortado
                                        : razao);
    const QString palavras = palavrasDaResposta(corpo);
    return texto + ", " + (palavras.isEmpty() ? QStringLiteral("sem texto") : '"' + palavras + '"');
}

QByteArray semOSegredo(QByteArray corpo, const QByteArray &segredo) {
    if (segredo.isEmpty())
        return corpo;
    const QByteArray codificado = FormPost::encodeBody({"=" + segredo}).mid(1);
    return corpo.replace(segredo, "***").replace(codificado, "***");
}

QString primeiraLinhaResposta(const QByteArray &corpo) {
    qsizetype fim = 0;
    while (fim < corpo.size() && !quebraDeLinha(corpo[fim]))
        ++fim;
    return CodePage::ansiToUnicode(corpo.first(fim));
}

} // namespace vak
