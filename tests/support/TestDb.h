#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QVariant>

// Fails the test with the server's native error code when a statement fails.
#define QVERIFY_SQL(q, expr)                                                                                 \
    QVERIFY2((q).expr, qPrintable(QStringLiteral("%1 (native code %2)")                                      \
                                      .arg((q).lastError().text(), (q).lastError().nativeErrorCode())))

// The tests' own connection to the server the program uses, from the same configuration file.
namespace TestDb {

struct Row {
    qint32 id = 0;
    QVariant idParent; // int or NULL
    QVariant name;     // text or NULL
    QVariant index;
    bool operator==(const Row &) const = default;
};

QSqlDatabase admin();
// Drops `nodebank`.`tree` and creates it again from the schema file.
void resetTable();
void exec(const QString &sql);
void insertRows(const QList<Row> &rows);
// Every row, by key.
QList<Row> rows();
qint64 globalStatus(const QString &name);
// Whether the server still lists the session with this id (a killed or timed-out one leaves).
bool sessionListed(qint64 id);
// Waits until the server shows the session with this id in a state that starts with `state`
// ("Waiting for table"), asking on a connection of the calling thread's own: a helper thread
// watches this way while the test's thread is blocked in a statement. False when the session
// did not get there within timeoutMs.
bool waitForSessionState(qint64 id, const QString &state, int timeoutMs);
// The statements of the program's sessions recorded by the general log since it was switched
// on: pass true to start recording (and forget what came before), false to stop.
void recordStatements(bool on);
QStringList recordedStatements(const QString &prefix = QString());

} // namespace TestDb

char *toString(const TestDb::Row &row);
