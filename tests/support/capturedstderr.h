#pragma once

#include <QStringList>
#include <QTemporaryFile>
#include <optional>

namespace vak {

// Standard error goes to `fd` while this lives.
class StderrTo {
public:
    explicit StderrTo(int fd);
    ~StderrTo();
    StderrTo(const StderrTo &) = delete;
    StderrTo &operator=(const StderrTo &) = delete;

private:
    int m_saved;
};

// Sends standard error to a temporary file while it lives, or until lines() is called.
class CapturedStderr {
public:
    CapturedStderr();

    // Puts standard error back and returns what it got, split into lines (empty ones dropped).
    QStringList lines();

private:
    QTemporaryFile m_file;
    std::optional<StderrTo> m_redirected;
};

} // namespace vak
