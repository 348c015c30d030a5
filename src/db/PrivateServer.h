#pragma once

#include "db/FileLock.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

struct SiteConfig;

// A MariaDB server of the user's own that lives in one folder and is reached through the Unix
// socket in it alone (no TCP port): data/, mysqld.sock, mysqld.pid, mysqld.err, and client.cnf
// with root's password for the mariadb client (scripts/db knows the same layout). A program
// that uses it starts it when it does not run; the last program to stop using it stops it, if
// a program started it. Two locks in the folder keep programs started at once in step:
// start.lock while one starts or stops the server, users.lock held shared by every user.
namespace PrivateServer {

// How a step that waits keeps the caller's window answering.
struct Waiting {
    std::function<void()> idle;      // runs between tries
    std::function<bool()> cancelled; // the user asked to stop: the step ends with EAbort
};

// No server can be made: the programs it takes are not installed.
class NotInstalled : public std::exception {
public:
    explicit NotInstalled(QString missing) : m_missing(std::move(missing)) {}
    // The programs missing, and the package they come with.
    const QString &missing() const { return m_missing; }
    const char *what() const noexcept override { return "the MariaDB server programs are not installed"; }

private:
    QString m_missing;
};

QString socketPath(const QString &folder);
// The folder a first start makes the server in: $XDG_DATA_HOME/nodebank/db.
QString defaultFolder();

// Uses the server in folder while it lives: starts it when it does not run.
class User {
public:
    // Throws Exception when the folder is not a private server of the user's own or the
    // server cannot start (with the end of its log), NotInstalled, or EAbort when cancelled.
    User(const QString &folder, const Waiting &waiting);
    // The last user of a server that a program started stops it.
    ~User();
    User(const User &) = delete;
    User &operator=(const User &) = delete;

    const QString &folder() const { return m_folder; }
    // Starts the server again when it stopped meanwhile.
    void ensureRunning(const Waiting &waiting);

private:
    QString m_folder;
    std::unique_ptr<FileLock> m_start;
    std::unique_ptr<FileLock> m_users;
};

// With no configuration file: makes a new server in defaultFolder() with the database that sql
// creates, and writes a configuration file naming it (root's password made up here, mode
// 600). A server already there that no configuration names is kept and named. Returns the
// settings now in the file. Throws NotInstalled before making anything; on any other failure
// (or EAbort) leaves nothing half made.
SiteConfig firstStart(const QByteArray &sql, const Waiting &waiting);

} // namespace PrivateServer
