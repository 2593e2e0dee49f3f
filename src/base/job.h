#pragma once

#include "base/errors.h"

#include <QObject>
#include <QString>
#include <exception>
#include <optional>

namespace vak {

// How a piece of work ended: without error, or with an error's kind; and its words, which the
// operator is shown: the error's message, or what the work found.
struct JobResult {
    std::optional<Error::Kind> error; // none: the work did what it was asked
    QString text;

    bool failed() const { return error.has_value(); }
    // The result of a piece of work that `e` ended: its kind when it is a vak::Error.
    static JobResult of(const std::exception &e) {
        const auto *error = dynamic_cast<const Error *>(&e);
        return {error ? error->kind() : Error::Kind::General, QString::fromUtf8(e.what())};
    }
};

// The one shape of the engine's workers, as KDE's KJob has it. Each worker's start (named for its
// work, taking what it needs) begins a piece of work and returns at once: the work runs on the
// worker's own thread. kill() asks it to end at its next step: a wait it is in ends within one
// slice of it, and it is not reported as a failure. result() reports how each piece of work
// ended, on the worker's thread: a receiver on another thread gets it queued.
class Job : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // From any thread, at once; also for work that is starting just now.
    virtual void kill() = 0;

signals:
    void result(const vak::JobResult &result);
};

} // namespace vak
