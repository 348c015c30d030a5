#include "db/FileLock.h"

#include "core/Exception.h"

#include <QFile>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

FileLock::FileLock(const QString &path)
    : m_path(path), m_fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600))
{
    if (m_fd < 0)
        throw Exception(QStringLiteral("Cannot open the lock file %1: %2").arg(path, qt_error_string(errno)));
}

FileLock::~FileLock()
{
    ::close(m_fd);
}

bool FileLock::tryLock(Mode mode)
{
    const int operation = (mode == Mode::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
    for (;;) {
        if (::flock(m_fd, operation) == 0)
            return true;
        if (errno == EWOULDBLOCK)
            return false;
        if (errno != EINTR)
            throw Exception(QStringLiteral("Cannot lock %1: %2").arg(m_path, qt_error_string(errno)));
    }
}

bool FileLock::lock(Mode mode, const std::function<bool()> &idle)
{
    // Polled rather than blocking, so that the thread can keep its window answering.
    while (!tryLock(mode)) {
        if (!idle())
            return false;
        QThread::msleep(10);
    }
    return true;
}

void FileLock::unlock()
{
    ::flock(m_fd, LOCK_UN);
}
