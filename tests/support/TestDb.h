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
// The statements of the program's sessions recorded by the general log since it was switched
// on: pass true to start recording (and forget what came before), false to stop.
void recordStatements(bool on);
QStringList recordedStatements(const QString &prefix = QString());

} // namespace TestDb

char *toString(const TestDb::Row &row);
