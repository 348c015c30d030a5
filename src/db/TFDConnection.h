#pragma once

#include <QObject>
#include <QStringList>

#include <memory>

struct st_mysql;
using MYSQL = st_mysql;

// One connection to a MySQL server, configured by a list of "Name=Value" lines, spoken
// through the MariaDB client library directly.
class TFDConnection : public QObject {
    Q_OBJECT
public:
    explicit TFDConnection(QObject *owner = nullptr);
    ~TFDConnection() override;

    const QStringList &Params() const { return m_params; }
    // Replaces the whole list, the driver name included; an open connection is closed first.
    void setParams(const QStringList &params);

    QString DriverName() const;
    void setDriverName(const QString &name);

    bool Connected() const { return m_mysql != nullptr; }
    // True opens the connection with the current settings (throws on failure); false closes it.
    void setConnected(bool connected);

    // For the queries: the open session, logging in first when the connection is closed.
    MYSQL *handle();
    // Called after a failed call on the session: throws the error in the client's words, and
    // treats a lost server as a closed connection, so that the next statement logs in again.
    [[noreturn]] void fail(unsigned int code, const char *text);

Q_SIGNALS:
    // Emitted before the session ends, while it can still be used: statements and results
    // that belong to it must be released now.
    void closing();

private:
    struct MysqlCloser {
        void operator()(MYSQL *mysql) const;
    };
    using Session = std::unique_ptr<MYSQL, MysqlCloser>;

    QString param(const QString &name) const;
    void open();
    void close();
    // Logs in to one server; returns the session, or nullptr with the error in code and text.
    Session login(const QString &host, unsigned int port, unsigned int &code, QString &text) const;

    QStringList m_params;
    Session m_mysql;
};
