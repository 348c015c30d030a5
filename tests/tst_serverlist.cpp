/*
 * Logs in with host lists that hold dead, repeated and working servers. Each case writes its list
 * into a scoped configuration, builds the data module, which connects while it is constructed, and
 * then inserts a node that is read back through TestDb, so the login is proved by a row in the
 * test database.
 */
#include "ModalAnswerer.h"
#include "ScopedConfig.h"
#include "TestDb.h"
#include "db/SiteConfig.h"
#include "uDMDB.h"

#include <QTcpServer>
#include <QTest>

namespace {

// A port on 127.0.0.1 that nothing listens on.
quint16 deadPort()
{
    QTcpServer probe;
    // No port is named, so the system picks a free one; the destructor of probe gives it up again
    // on return.
    if (!probe.listen(QHostAddress::LocalHost))
        qFatal("cannot find a free port: %s", qPrintable(probe.errorString()));
    return probe.serverPort();
}

} // namespace

// Lists of ordinary MariaDB servers, not cluster nodes: the first that answers is used.
class tst_ServerList : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { TestDb::resetTable(); }

    void listsOfOrdinaryServersLogIn_data()
    {
        // "up" is the test server, "down" a port nobody listens on.
        QTest::addColumn<QStringList>("servers");
        QTest::newRow("the first down, the second up") << QStringList{"down", "up"};
        QTest::newRow("two down, the third up") << QStringList{"down", "down", "up"};
        QTest::newRow("the same server twice") << QStringList{"up", "up"};
    }
    void listsOfOrdinaryServersLogIn()
    {
        QFETCH(QStringList, servers);
        const SiteConfig site = SiteConfig::load();
        const QString up = QStringLiteral("%1:%2").arg(site.host).arg(site.port);
        const QString down = QStringLiteral("127.0.0.1:%1").arg(deadPort());
        // The anchors replace whole entries only, so a host name that merely contains "up" stays
        // as it is.
        servers.replaceInStrings(QRegularExpression("^up$"), up);
        servers.replaceInStrings(QRegularExpression("^down$"), down);
        // One arg() call with three strings fills all places in a single pass, so a "%1" inside
        // the password stays as it is.
        ScopedConfig config(QStringLiteral("[database]\nhost=%1\nuser=%2\npassword=%3\n")
                                .arg(servers.join(u','), site.user, site.password)
                                .toUtf8());
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TDMDB module(nullptr);
        QCOMPARE(boxes.texts().join(u'\n'), QString()); // shows what went wrong
        QVERIFY(module.FDConnection->Connected());
        const TKey key = module.InsertNodeInDB(-1, 0, "listed");
        QCOMPARE(TestDb::rows().value(0).id, key);
        QCOMPARE(boxes.count(), 0);
    }
};

QTEST_MAIN(tst_ServerList)
#include "tst_serverlist.moc"
