#pragma once

#include <QString>

#include <functional>

// An advisory lock (flock) on a file that several processes open, held while the object lives.
// Locks are per open file, so two objects in one process exclude each other as two processes do.
class FileLock {
public:
    enum class Mode { Shared, Exclusive };

    // Opens (creating it, mode 600) the lock file; throws Exception when it cannot.
    explicit FileLock(const QString &path);
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    // Takes the lock, waiting for other holders; between tries runs idle(), and gives up when
    // it returns false. Returns whether the lock was taken.
    bool lock(Mode mode, const std::function<bool()> &idle);
    // Takes the lock only if no one else holds it in a conflicting way. Changing a held lock
    // is not atomic: when this fails, the lock held before is gone too.
    bool tryLock(Mode mode);
    void unlock();

private:
    QString m_path;
    int m_fd;
};
