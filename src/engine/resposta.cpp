#include "engine/resposta.h"

#include "db/codepage.h"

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

} // namespace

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
    QString texto = primeiraLinha(textoResposta(corpo));
    if (texto.isEmpty())
        return QStringLiteral("(resposta vazia)");
    if (texto.size() > maxCaracteresRecusa)
        texto = texto.first(maxCaracteresRecusa) + cortado;
    for (QChar &c : texto) {
        if (c.category() == QChar::Other_Control)
            c = u' ';
    }
    return '"' + texto + '"';
}

QString primeiraLinhaResposta(const QByteArray &corpo) {
    qsizetype fim = 0;
    while (fim < corpo.size() && !quebraDeLinha(corpo[fim]))
        ++fim;
    return CodePage::ansiToUnicode(corpo.first(fim));
}

} // namespace vak
