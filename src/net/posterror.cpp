#include "net/posterror.h"

#include "base/sockets.h"

namespace vak {

PostError postCancelled() {
    return PostError(
        PostError::Cause::Cancelled,
        QStringLiteral("Envio ao site interrompido: o programa esta sendo encerrado."));
}

PostError connectTimedOut() {
    return PostError(PostError::Cause::ConnectTimeout, QStringLiteral("Connect timed out."));
}

PostError readTimedOut(int readTimeoutMs) {
    return PostError(
        PostError::Cause::ReadTimeout,
        QStringLiteral("Read timed out.\nO site aceitou a conexao mas ficou %1 s sem responder.")
            .arg(readTimeoutMs / 1000.0));
}

QString socketErrorMessage(int code, const QString &description) {
    return QStringLiteral("Socket Error # %1\n%2").arg(code).arg(description);
}

PostError systemFailure(PostError::Cause cause, int code) {
    return PostError(cause, socketErrorMessage(code, socketErrorText(code)), code);
}

PostError connectionDied() {
    return systemFailure(PostError::Cause::Transfer, socketErrors::timedOut);
}

PostError linkLost() {
    return PostError(PostError::Cause::LinkLost,
                     QStringLiteral("A ligacao com o site caiu durante o envio e voltou: a "
                                    "conexao, morta desde a queda, foi abandonada sem resposta "
                                    "do site."));
}

} // namespace vak
