#include "ErrorOf.h"
#include "FakeServer.h"
#include "ModalAnswerer.h"
#include "ScopedConfig.h"
#include "TcpProxy.h"
#include "TestDb.h"
#include "db/ServerLogin.h"
#include "db/SiteConfig.h"
#include "uDMDB.h"

#include <QElapsedTimer>
#include <QTest>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// A server that accepts the connection and then says nothing, as a stalled one does; it counts
// the clients that hung up on it.
FakeServer::Script silent(std::atomic<int> *hungUp = nullptr)
{
    return [hungUp](FakeServer &server, int client) {
        pollfd pfd{client, POLLIN, 0};
        char byte = 0;
        while (!server.stopping()) {
            if (::poll(&pfd, 1, 20) > 0 && ::read(client, &byte, 1) <= 0) {
                if (hungUp)
                    ++*hungUp;
                return;
            }
        }
    };
}

// A server that sends its greeting one byte at a time: each read of the client is answered
// well within its own timeout, and yet the login would never end.
FakeServer::Script dribbling()
{
    return [](FakeServer &server, int client) {
        QByteArray packet(4, '\0');
        const QByteArray hello = FakeServer::greeting("mysql_native_password");
        packet[0] = char(hello.size());
        packet += hello;
        for (const char byte : std::as_const(packet)) {
            for (int i = 0; i < 15 && !server.stopping(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (server.stopping() || ::write(client, &byte, 1) != 1)
                return;
        }
    };
}

QString realServer()
{
    const SiteConfig site = SiteConfig::load();
    return QStringLiteral("%1:%2").arg(site.host).arg(site.port);
}

QByteArray hostsConfig(const QStringList &hosts, const QString &extra = QString())
{
    const SiteConfig site = SiteConfig::load();
    return QStringLiteral("[database]\nhost=%1\nuser=%2\npassword=%3\n%4\n")
        .arg(hosts.join(u','), site.user, site.password, extra)
        .toUtf8();
}

qint64 sessionId(TDMDB &module)
{
    TFDQuery q("qId");
    q.setConnection(module.FDConnection);
    q.setSQL("SELECT CONNECTION_ID() AS id");
    q.Open();
    return q.FieldByName("id").AsLargeInt();
}

} // namespace

class tst_LoginWaits : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { TestDb::resetTable(); }

    void aDribblingServerHoldsTheWindowAtMostTheConnectTimeout_data()
    {
        QTest::addColumn<QString>("extra");
        QTest::newRow("plain") << "";
        QTest::newRow("TLS required") << "ssl=required";
    }
    void aDribblingServerHoldsTheWindowAtMostTheConnectTimeout()
    {
        QFETCH(QString, extra);
        FakeServer slow(dribbling());
        ScopedConfig config(hostsConfig({QStringLiteral("127.0.0.1:%1").arg(slow.port())}, extra));
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        QElapsedTimer timer;
        timer.start();
        TDMDB module(nullptr);
        const qint64 ms = timer.elapsed();
        qInfo("the login gave up after %lld ms", ms);
        QCOMPARE(boxes.count(), 1);
        QVERIFY2(boxes.texts()[0].startsWith("[FireDAC][Phys][MySQL] "), qPrintable(boxes.texts()[0]));
        // The greeting alone would take over 20 s to arrive.
        QVERIFY2(ms < 13000, qPrintable(QString::number(ms)));
    }

    void stalledServersAheadInTheListCostLessThanOneTimeout()
    {
        FakeServer a(silent()), b(silent()), c(silent());
        QStringList hosts;
        for (const FakeServer *s : {&a, &b, &c})
            hosts << QStringLiteral("127.0.0.1:%1").arg(s->port());
        ScopedConfig config(hostsConfig(hosts << realServer()));
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        QElapsedTimer timer;
        timer.start();
        TDMDB module(nullptr);
        module.Connect(&module); // start-up logs in twice
        const qint64 ms = timer.elapsed();
        qInfo("two logins past three stalled servers took %lld ms", ms);
        QCOMPARE(boxes.texts(), QStringList{});
        QVERIFY(module.FDConnection->Connected());
        QVERIFY(module.InsertNodeInDB(-1, 0, "reached") > 0);
        // One timeout is 10 s; tried one after the other, the stalled servers took 60 s.
        QVERIFY2(ms < 6000, qPrintable(QString::number(ms)));
    }

    void theEarliestListedServerThatIsReadyWins()
    {
        const SiteConfig site = SiteConfig::load();
        TcpProxy second(site.host, quint16(site.port));
        ScopedConfig config(hostsConfig({realServer(), QStringLiteral("127.0.0.1:%1").arg(second.port())}));
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TDMDB module(nullptr);
        QCOMPARE(boxes.texts(), QStringList{});
        second.stop(); // would cut the session if the second server had won
        QVERIFY(module.InsertNodeInDB(-1, 0, "first") > 0);
        QCOMPARE(boxes.texts(), QStringList{});
    }

    // A stalled server that lost the race is not left to the login's deadline: its attempt stops
    // and hangs up as soon as the winner is chosen.
    void anAttemptThatLostTheRaceStopsAtOnce()
    {
        std::atomic<int> hungUp{0};
        FakeServer stalled(silent(&hungUp));
        ScopedConfig config(hostsConfig({QStringLiteral("127.0.0.1:%1").arg(stalled.port()), realServer()}));
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TDMDB module(nullptr);
        QVERIFY(module.FDConnection->Connected());
        // Well within the 10 s the attempt would otherwise wait for the greeting.
        QTRY_COMPARE_WITH_TIMEOUT(hungUp.load(), 1, 5000);
    }

    void anIdleSessionTheServerDroppedIsReplacedBeforeTheNextStatement_data()
    {
        QTest::addColumn<bool>("killed");
        QTest::newRow("killed by an administrator") << true;
        QTest::newRow("idle past wait_timeout") << false;
    }
    void anIdleSessionTheServerDroppedIsReplacedBeforeTheNextStatement()
    {
        QFETCH(bool, killed);
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TDMDB module(nullptr);
        if (killed) {
            TestDb::exec(QStringLiteral("KILL %1").arg(sessionId(module)));
        } else {
            TFDQuery q("qTimeout");
            q.setConnection(module.FDConnection);
            q.setSQL("SET SESSION wait_timeout = 1");
            q.ExecSQL();
        }
        QTest::qWait(2500);
        const QString error = errorOf([&] { module.InsertNodeInDB(-1, 0, "after the drop"); });
        QCOMPARE(error, QString());
        QCOMPARE(TestDb::rows().size(), 1);
        QCOMPARE(boxes.count(), 0);
    }

    void anIdleSessionThatNoLongerAnswersIsReplacedWithoutWaitingOutTheTimeout()
    {
        const SiteConfig site = SiteConfig::load();
        TcpProxy proxy(site.host, quint16(site.port));
        ScopedConfig config(ScopedConfig::forServer("127.0.0.1", proxy.port()));
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TDMDB module(nullptr);
        QVERIFY(module.InsertNodeInDB(-1, 0, "before") > 0);
        QTest::qWait(1500);
        proxy.freeze(); // the session hangs; a new login gets through
        QElapsedTimer timer;
        timer.start();
        const QString error = errorOf([&] { module.InsertNodeInDB(-1, 0, "after"); });
        const qint64 ms = timer.elapsed();
        qInfo("the statement after the hang took %lld ms", ms);
        QCOMPARE(error, QString());
        QCOMPARE(TestDb::rows().size(), 2);
        // The check waiting out the whole connect timeout (10 s) before the new login would be a
        // hang of its own.
        QVERIFY2(ms < 7000, qPrintable(QString::number(ms)));
        QCOMPARE(boxes.count(), 0);
    }

    void aResultBeingReadIsNotCutShortByTheIdleCheck()
    {
        TestDb::insertRows({{1, -1, "a", 0}, {2, -1, "b", 1}, {3, -1, "c", 2}});
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TDMDB module(nullptr);
        TFDQuery reading("qReading");
        reading.setConnection(module.FDConnection);
        reading.setSQL("SELECT id FROM nodebank.tree ORDER BY id");
        reading.Open();
        QTest::qWait(1500); // idle past the check, with the result half read
        TFDQuery other("qOther");
        other.setConnection(module.FDConnection);
        other.setSQL("SELECT 1 AS one");
        // The session is busy with the result: the second statement cannot run on it, and
        // the result is not dropped for a new session behind the reader's back.
        const QString error = errorOf([&] { other.Open(); });
        QVERIFY2(error.startsWith("[FireDAC][Phys][MySQL] Commands out of sync"), qPrintable(error));
        QList<qint64> ids;
        for (; reading.Active() && !reading.Eof(); reading.Next())
            ids << reading.FieldByName("id").AsLargeInt();
        QCOMPARE(ids, (QList<qint64>{1, 2, 3}));
        QCOMPARE(boxes.count(), 0);
    }

    void aStatementCutOffAfterItWasSentSaysItMayHaveRun()
    {
        const SiteConfig site = SiteConfig::load();
        TcpProxy proxy(site.host, quint16(site.port));
        ScopedConfig config(ScopedConfig::forServer("127.0.0.1", proxy.port()));
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TDMDB module(nullptr);
        module.InsertNodeInDB(-1, 0, "before");
        // The next insert waits for the table; the connection breaks while it waits.
        TestDb::exec("LOCK TABLES nodebank.tree WRITE");
        std::thread cut([&proxy] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            proxy.stop();
        });
        const QString error = errorOf([&] { module.InsertNodeInDB(-1, 0, "in doubt"); });
        cut.join();
        TestDb::exec("UNLOCK TABLES");
        QVERIFY2(error.startsWith("[FireDAC][Phys][MySQL] "), qPrintable(error));
        QVERIFY2(error.contains("may or may not be stored") && error.contains("Update shows the table as it is"),
                 qPrintable(error));
        QVERIFY(!module.FDConnection->Connected());
        proxy.start();
        QVERIFY(module.InsertNodeInDB(-1, 0, "after") > 0);
        QCOMPARE(boxes.count(), 0);
    }

    // Last: no login starts after this. At the end of the program, an attempt still running is
    // out of the client library by the time the program goes on to exit.
    void atTheEndNoAttemptIsLeftInsideTheClientLibrary()
    {
        std::atomic<int> hungUp{0};
        FakeServer stalled(silent(&hungUp)), alsoStalled(silent(&hungUp));
        ScopedConfig config(hostsConfig({QStringLiteral("127.0.0.1:%1").arg(stalled.port()), realServer(),
                                         QStringLiteral("127.0.0.1:%1").arg(alsoStalled.port())}));
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        {
            TDMDB module(nullptr);
            QVERIFY(module.FDConnection->Connected());
        }
        ServerLogin::stopAttempts();
        QTRY_COMPARE_WITH_TIMEOUT(hungUp.load(), 2, 5000);
        TDMDB late(nullptr);
        QCOMPARE(boxes.count(), 1);
        QVERIFY2(boxes.texts()[0].contains("The program is ending"), qPrintable(boxes.texts()[0]));
    }
};

QTEST_MAIN(tst_LoginWaits)
#include "tst_loginwaits.moc"
