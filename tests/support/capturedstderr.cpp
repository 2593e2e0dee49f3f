#include "capturedstderr.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <unistd.h>

namespace vak {

CapturedStderr::CapturedStderr() {
    EXPECT_TRUE(m_file.open());
    std::fflush(stderr);
    m_saved = ::dup(STDERR_FILENO);
    ::dup2(m_file.handle(), STDERR_FILENO);
}

CapturedStderr::~CapturedStderr() {
    restore();
}

QStringList CapturedStderr::lines() {
    restore();
    m_file.seek(0);
    QStringList result = QString::fromUtf8(m_file.readAll()).split('\n');
    result.removeAll(QString());
    return result;
}

void CapturedStderr::restore() {
    if (m_saved < 0)
        return;
    std::fflush(stderr);
    ::dup2(m_saved, STDERR_FILENO);
    ::close(m_saved);
    m_saved = -1;
}

} // namespace vak
