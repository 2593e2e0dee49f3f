/*
 * Moves descriptor 2 to another file and back, flushing stdio before each switch so that buffered
 * text lands on the side it was written for.
 */
#include "capturedstderr.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <unistd.h>

namespace vak {

StderrTo::StderrTo(int fd) : m_saved(::dup(STDERR_FILENO)) {
    std::fflush(stderr);
    ::dup2(fd, STDERR_FILENO);
}

StderrTo::~StderrTo() {
    std::fflush(stderr);
    ::dup2(m_saved, STDERR_FILENO);
    ::close(m_saved);
}

CapturedStderr::CapturedStderr() {
    EXPECT_TRUE(m_file.open());
    m_redirected.emplace(m_file.handle());
}

QStringList CapturedStderr::lines() {
    // Flushes and restores first, so that the file holds everything before it is read.
    m_redirected.reset();
    m_file.seek(0);
    QStringList result = QString::fromUtf8(m_file.readAll()).split('\n');
    result.removeAll(QString());
    return result;
}

} // namespace vak
