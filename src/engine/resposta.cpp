#include "engine/resposta.h"

#include "db/codepage.h"

namespace vak {

QString textoResposta(const QByteArray &corpo) {
    return CodePage::ansiToUnicode(corpo);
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

QString primeiraLinhaResposta(const QByteArray &corpo) {
    return primeiraLinha(textoResposta(corpo));
}

} // namespace vak
