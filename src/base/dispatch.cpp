#include "base/dispatch.h"

#include "base/errors.h"

#include <cstdio>

namespace vak {

namespace {

ErrorHandler &errorHandler() {
    static ErrorHandler handler;
    return handler;
}

void report(const QString &message) {
    const ErrorHandler &handler = errorHandler();
    if (!handler) {
        std::fprintf(stderr, "%s\n", message.toUtf8().constData());
        return;
    }
    // The handler ends with the silent abort; an error inside it must not
    // escape into the event loop either.
    try {
        handler(message);
    } catch (const SilentAbort &) {
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
}

} // namespace

void setErrorHandler(ErrorHandler handler) {
    errorHandler() = std::move(handler);
}

void dispatch(const std::function<void()> &handler) {
    try {
        handler();
    } catch (const SilentAbort &) {
    } catch (const std::exception &e) {
        report(QString::fromUtf8(e.what()));
    }
}

} // namespace vak
