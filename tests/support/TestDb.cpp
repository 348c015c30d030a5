/*
 * Gives the tests their own way into the database, over one named connection that is opened on
 * first use and then shared by the helpers. Only waitForSessionState opens another, since it may
 * run on a different thread. A failed login or statement ends the whole test program through
 * qFatal, so callers have no error to check. Statement recording switches the server's global log,
 * which takes in every session on that server, not just those of the tests.
 */
#include "TestDb.h"

#include "db/SiteConfig.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

namespace TestDb {

namespace {

void check(QSqlQuery &q, bool ok)
{
    if (!ok)
        qFatal("SQL failed: %s (native code %s): %s", qPrintable(q.lastError().text()),
               qPrintable(q.lastError().nativeErrorCode()), qPrintable(q.lastQuery()));
}

} // namespace

// The connection of the test's thread.
const QString adminName = QStringLiteral("test-admin");

// The settings are read only when the connection is first made, so a ScopedConfig set up later
// does not redirect it.
QSqlDatabase admin()
{
    const QString &name = adminName;
    if (QSqlDatabase::contains(name))
        return QSqlDatabase::database(name);
    const SiteConfig config = SiteConfig::load();
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), name);
    db.setHostName(config.host);
    db.setPort(config.port);
    db.setUserName(config.user);
    db.setPassword(config.password);
    if (!db.open())
        qFatal("cannot reach the test server at %s:%d: %s", qPrintable(config.host), config.port,
               qPrintable(db.lastError().text()));
    return db;
}

void exec(const QString &sql)
{
    QSqlQuery q(admin());
    check(q, q.exec(sql));
}

void resetTable()
{
    exec(QStringLiteral("DROP TABLE IF EXISTS nodebank.tree"));
    QFile schema(QStringLiteral(NODEBANK_SCHEMA_FILE));
    if (!schema.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", NODEBANK_SCHEMA_FILE);
    QString text;
    // Comment lines go before the text is split, as a semicolon in one would break a statement in
    // two. Within a statement the schema may hold none either, not even in a quoted text.
    for (const QString &line : QString::fromUtf8(schema.readAll()).split(u'\n')) {
        if (!line.trimmed().startsWith(QLatin1String("--")))
            text += line + u'\n';
    }
    for (const QString &statement : text.split(u';')) {
        if (!statement.trimmed().isEmpty())
            exec(statement);
    }
}

void insertRows(const QList<Row> &rows)
{
    // Many rows a statement: a statement a row costs a commit each, and each commit waits for the
    // disk. Inside a transaction the caller opened, they stay in it.
    constexpr qsizetype rowsPerStatement = 500;
    // With 1200 rows this runs three statements, of 500, 500 and 200 rows; an empty list runs
    // none.
    for (qsizetype first = 0; first < rows.size(); first += rowsPerStatement) {
        const QList<Row> chunk = rows.mid(first, rowsPerStatement);
        QStringList values(chunk.size(), QStringLiteral("(?, ?, ?, ?)"));
        QSqlQuery q(admin());
        check(q, q.prepare(QStringLiteral("INSERT INTO nodebank.tree (id, IdParent, Name, `Index`) VALUES ") +
                           values.join(u',')));
        // Counts on across the rows of the chunk: the name of the third row is bound at 2 * 4 + 2
        // = 10.
        int i = 0;
        for (const Row &row : chunk) {
            q.bindValue(i++, row.id);
            q.bindValue(i++, row.idParent);
            q.bindValue(i++, row.name);
            q.bindValue(i++, row.index.isValid() ? row.index : QVariant(0));
        }
        check(q, q.exec());
    }
}

QList<Row> rows()
{
    QSqlQuery q(admin());
    check(q, q.exec(QStringLiteral("SELECT id, IdParent, Name, `Index` FROM nodebank.tree ORDER BY id")));
    QList<Row> result;
    while (q.next()) {
        Row row;
        row.id = q.value(0).toInt();
        // NULL becomes an invalid QVariant, the same as a Row field left unset, so such rows
        // compare equal.
        row.idParent = q.value(1).isNull() ? QVariant() : QVariant(q.value(1).toInt());
        row.name = q.value(2).isNull() ? QVariant() : QVariant(q.value(2).toString());
        row.index = q.value(3).isNull() ? QVariant() : QVariant(q.value(3).toInt());
        result << row;
    }
    return result;
}

qint64 globalStatus(const QString &name)
{
    QSqlQuery q(admin());
    // The name is a LIKE pattern and the first match counts; -1 means that nothing matched.
    check(q, q.exec(QStringLiteral("SHOW GLOBAL STATUS LIKE '%1'").arg(name)));
    return q.next() ? q.value(1).toLongLong() : -1;
}

namespace {

// The server's state of the session with this id, asked on db; null when it is not listed.
QVariant sessionState(const QSqlDatabase &db, qint64 id)
{
    QSqlQuery q(db);
    check(q, q.prepare(QStringLiteral("SELECT STATE FROM information_schema.PROCESSLIST WHERE ID = ?")));
    q.bindValue(0, id);
    check(q, q.exec());
    // A listed session whose STATE is NULL still gives a valid QVariant, which is how
    // sessionListed tells it from one that has left.
    return q.next() ? QVariant(q.value(0).toString()) : QVariant();
}

} // namespace

bool sessionListed(qint64 id)
{
    return sessionState(admin(), id).isValid();
}

bool waitForSessionState(qint64 id, const QString &state, int timeoutMs)
{
    const QString name = QStringLiteral("test-watch-%1").arg(quintptr(QThread::currentThreadId()));
    bool reached = false;
    {
        // The test's thread made its connection first (cloned by name: safe on any thread).
        QSqlDatabase db = QSqlDatabase::cloneDatabase(adminName, name);
        if (!db.open())
            qFatal("cannot reach the test server: %s", qPrintable(db.lastError().text()));
        const QDeadlineTimer limit(timeoutMs);
        // The state is asked at least once, even with a timeout of 0, and then about every 20 ms.
        while (!(reached = sessionState(db, id).toString().startsWith(state)) && !limit.hasExpired())
            QThread::msleep(20);
    }
    // The block above has ended by now, so no QSqlDatabase or query still uses the connection
    // being removed.
    QSqlDatabase::removeDatabase(name);
    return reached;
}

void recordStatements(bool on)
{
    if (on) {
        exec(QStringLiteral("SET GLOBAL log_output = 'TABLE'"));
        // Logging is off while the table is emptied, so the new recording starts with no rows.
        exec(QStringLiteral("SET GLOBAL general_log = 0"));
        exec(QStringLiteral("TRUNCATE TABLE mysql.general_log"));
        exec(QStringLiteral("SET GLOBAL general_log = 1"));
    } else {
        exec(QStringLiteral("SET GLOBAL general_log = 0"));
    }
}

QStringList recordedStatements(const QString &prefix)
{
    // The log table keeps rows in the order they were written.
    QSqlQuery q(admin());
    check(q, q.exec(QStringLiteral("SELECT CONVERT(argument USING utf8mb4) FROM mysql.general_log "
                                   "WHERE thread_id <> CONNECTION_ID() "
                                   "AND command_type IN ('Query', 'Execute')")));
    QStringList statements;
    while (q.next()) {
        // Runs of white space become one space, so a prefix must be written with single spaces.
        const QString s = q.value(0).toString().simplified();
        if (prefix.isEmpty() || s.startsWith(prefix, Qt::CaseInsensitive))
            statements << s;
    }
    return statements;
}

} // namespace TestDb

char *toString(const TestDb::Row &row)
{
    const auto show = [](const QVariant &v) { return v.isNull() ? QStringLiteral("NULL") : v.toString(); };
    // The last three values go in with one arg() call, so a name that holds "%4" is shown as it
    // is. Qt Test frees the result with delete[], which qstrdup fits.
    return qstrdup(qPrintable(QStringLiteral("(%1, %2, \"%3\", %4)")
                                  .arg(row.id)
                                  .arg(show(row.idParent), show(row.name), show(row.index))));
}
