#pragma once

#include <QStringList>
#include <QTemporaryFile>

namespace vak {

// Sends standard error to a temporary file while it lives, or until lines() is called.
class CapturedStderr {
public:
    CapturedStderr();
    ~CapturedStderr();
    CapturedStderr(const CapturedStderr &) = delete;
    CapturedStderr &operator=(const CapturedStderr &) = delete;

    // Puts standard error back and returns what it got, split into lines (empty ones dropped).
    QStringList lines();

private:
    void restore();

    QTemporaryFile m_file;
    int m_saved = -1;
};

} // namespace vak
