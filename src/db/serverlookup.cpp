#include "db/serverlookup.h"

#include "base/errors.h"

#include <QHostInfo>
#include <chrono>
#include <future>
#include <thread>

namespace vak {

namespace {

constexpr auto kSlice = std::chrono::milliseconds(50);

Error unknownHost(const QString &host, const QString &reason) {
    return Error(
        QStringLiteral("SQL Error: Unknown server host '%1': %2").arg(host.left(255), reason));
}

} // namespace

QHostAddress lookUpServer(const QString &host, QDeadlineTimer deadline,
                          const std::function<bool()> &abandoned) {
    if (const QHostAddress numeric(host); !numeric.isNull())
        return numeric;
    std::promise<QHostInfo> promise;
    std::future<QHostInfo> found = promise.get_future();
    std::thread([promise = std::move(promise), host]() mutable {
        promise.set_value(QHostInfo::fromName(host));
    }).detach();
    while (found.wait_for(kSlice) != std::future_status::ready) {
        if (abandoned())
            throw Error(QStringLiteral("SQL Error: Conexao ao banco interrompida: o programa esta "
                                       "sendo encerrado."),
                        Error::Kind::Closing);
        if (deadline.hasExpired())
            throw unknownHost(host, QStringLiteral("o servidor de nomes nao respondeu a tempo"));
    }
    const QHostInfo info = found.get();
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty())
        throw unknownHost(host, info.errorString());
    return info.addresses().first();
}

} // namespace vak
