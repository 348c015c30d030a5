#pragma once

#include <QObject>
#include <QSqlDatabase>
#include <QStringList>

class QSqlError;

// One connection to a MySQL server, configured by a list of "Name=Value" lines.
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

    bool Connected() const { return m_db.isOpen(); }
    // True opens the connection with the current settings (throws on failure); false closes it.
    void setConnected(bool connected);

    // For the queries: the open database, opening it first when it is closed.
    QSqlDatabase &database();
    // Changes every time a new session with the server begins, so prepared statements know
    // when they must be prepared again.
    quint64 Generation() const { return m_generation; }
    // Called after a failed statement: a lost server is treated as a closed connection, so the
    // next statement logs in again.
    void noteFailure(const QSqlError &error);

private:
    QString param(const QString &name) const;
    void open();
    void close();

    QStringList m_params;
    QString m_connectionName;
    QSqlDatabase m_db;
    quint64 m_generation = 0;
};
