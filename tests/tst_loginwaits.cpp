#include "ErrorOf.h"
#include "FakeServer.h"
#include "LoginDeadline.h"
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

using Clock = std::chrono::steady_clock;

// Waits up to `wait` for the client to hang up; true when it did. Returns early, false, when the
// server stops.
bool hangsUpWithin(FakeServer &server, int client, Clock::duration wait)
{
    const Clock::time_point until = Clock::now() + wait;
    pollfd pfd{client, POLLIN, 0};
    char byte = 0;
    while (!server.stopping() && Clock::now() < until) {
        if (::poll(&pfd, 1, 20) > 0 && ::read(client, &byte, 1) <= 0)
            return true;
    }
    return false;
}

// What stalled servers saw of their clients: how many hung up, and when the latest of them did.
struct HangUps {
    std::atomic<int> count{0};
    std::atomic<Clock::rep> latest{0};

    void record()
    {
        const Clock::rep now = Clock::now().time_since_epoch().count();
        Clock::rep seen = latest.load();
        while (seen < now && !latest.compare_exchange_weak(seen, now)) {
        }
        ++count;
    }
    Clock::time_point latestAt() const { return Clock::time_point(Clock::duration(latest.load())); }
};

// A server that accepts the connection and then says nothing, as a stalled one does.
FakeServer::Script silent(HangUps *hungUp = nullptr)
{
    return [hungUp](FakeServer &server, int client) {
        if (hangsUpWithin(server, client, Clock::duration::max() / 2) && hungUp)
            hungUp->record();
    };
}

// A server that sends its greeting one byte a second: each read of the client is answered well
// within its own timeout (60 s), and yet the whole greeting would take over a minute. It notes
// how much of the greeting it had sent when the client hung up.
struct Dribble {
    std::atomic<bool> hungUp{false};
    std::atomic<int> sent{0};
    int total = 0;
};
FakeServer::Script dribbling(Dribble *seen)
{
    QByteArray packet(4, '\0');
    const QByteArray hello = FakeServer::greeting("mysql_native_password");
    packet[0] = char(hello.size());
    packet += hello;
    seen->total = int(packet.size());
    return [seen, packet](FakeServer &server, int client) {
        for (const char byte : packet) {
            if (hangsUpWithin(server, client, std::chrono::seconds(1))) {
                seen->hungUp = true;
                return;
            }
            if (server.stopping() || ::write(client, &byte, 1) != 1)
                return;
            ++seen->sent;
        }
    };
}

// Lets a session sit idle past the age at which it is checked before its next statement. The
// session's idle time began before `since` was started (at the end of its last statement), so
// this wait cannot fall short, however loaded the machine.
void idlePastTheCheck(const QElapsedTimer &since)
{
    while (!since.hasExpired(TFDConnection::idleCheckAfterMs + 100))
        QTest::qWait(50);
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
        Dribble dribble;
        FakeServer slow(dribbling(&dribble));
        ScopedConfig config(hostsConfig({QStringLiteral("127.0.0.1:%1").arg(slow.port())}, extra));
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        QElapsedTimer timer;
        timer.start();
        TDMDB module(nullptr);
        const qint64 ms = timer.elapsed();
        qInfo("the login gave up after %lld ms, %d of the greeting's %d bytes in", ms, dribble.sent.load(),
              dribble.total);
        QCOMPARE(boxes.count(), 1);
        QVERIFY2(boxes.texts()[0].startsWith("[FireDAC][Phys][MySQL] "), qPrintable(boxes.texts()[0]));
        // The login ended it, not the greeting: the client hung up with the greeting unfinished.
        QTRY_VERIFY_WITH_TIMEOUT(dribble.hungUp.load(), hangBoundMs);
        QVERIFY(dribble.sent.load() < dribble.total);
        QVERIFY2(ms < hangBoundMs, qPrintable(QString::number(ms)));
    }

    void stalledServersAheadInTheListCostLessThanOneTimeout()
    {
        HangUps hungUp;
        FakeServer a(silent(&hungUp)), b(silent(&hungUp)), c(silent(&hungUp));
        QStringList hosts;
        for (const FakeServer *s : {&a, &b, &c})
            hosts << QStringLiteral("127.0.0.1:%1").arg(s->port());
        ScopedConfig config(hostsConfig(hosts << realServer()));
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        QElapsedTimer timer;
        timer.start();
        TDMDB module(nullptr);
        const qint64 first = timer.restart();
        module.Connect(&module); // start-up logs in twice
        const qint64 second = timer.elapsed();
        qInfo("the two logins past three stalled servers took %lld ms and %lld ms", first, second);
        QCOMPARE(boxes.texts(), QStringList{});
        QVERIFY(module.FDConnection->Connected());
        QVERIFY(module.InsertNodeInDB(-1, 0, "reached") > 0);
        // Each login waited for the stalled servers a moment (the grace an earlier server gets), not
        // the whole timeout; tried one after the other, they would take three timeouts each.
        QVERIFY2(first < loginDeadline.count() && second < loginDeadline.count(),
                 qPrintable(QStringLiteral("%1 ms, %2 ms").arg(first).arg(second)));
        // And every attempt on them was stopped.
        QTRY_COMPARE_WITH_TIMEOUT(hungUp.count.load(), a.connections() + b.connections() + c.connections(),
                                  hangBoundMs);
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
        HangUps hungUp;
        FakeServer stalled(silent(&hungUp));
        ScopedConfig config(hostsConfig({QStringLiteral("127.0.0.1:%1").arg(stalled.port()), realServer()}));
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        const Clock::time_point start = Clock::now();
        TDMDB module(nullptr);
        QVERIFY(module.FDConnection->Connected());
        QTRY_COMPARE_WITH_TIMEOUT(hungUp.count.load(), 1, hangBoundMs);
        // Left to the login's deadline, the attempt would have waited for the greeting until then.
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(hungUp.latestAt() - start);
        qInfo("the attempt on the stalled server hung up %lld ms after the login began", qint64(ms.count()));
        QVERIFY2(ms < loginDeadline, qPrintable(QString::number(ms.count())));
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
        const qint64 dropped = sessionId(module);
        QElapsedTimer idle;
        if (killed) {
            TestDb::exec(QStringLiteral("KILL %1").arg(dropped));
            idle.start();
        } else {
            TFDQuery q("qTimeout");
            q.setConnection(module.FDConnection);
            q.setSQL("SET SESSION wait_timeout = 1");
            q.ExecSQL();
            idle.start();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!TestDb::sessionListed(dropped), hangBoundMs);
        idlePastTheCheck(idle);
        const QString error = errorOf([&] { module.InsertNodeInDB(-1, 0, "after the drop"); });
        QCOMPARE(error, QString());
        QCOMPARE(TestDb::rows().size(), 1);
        QVERIFY(sessionId(module) != dropped);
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
        QElapsedTimer idle;
        idle.start();
        idlePastTheCheck(idle);
        proxy.freeze(); // the session hangs; a new login gets through
        QElapsedTimer timer;
        timer.start();
        const QString error = errorOf([&] { module.InsertNodeInDB(-1, 0, "after"); });
        const qint64 ms = timer.elapsed();
        qInfo("the statement after the hang took %lld ms", ms);
        QCOMPARE(error, QString());
        QCOMPARE(TestDb::rows().size(), 2);
        // The check gave the hung session up after a moment of its own: waiting out the whole
        // connect timeout before the new login would be a hang of its own.
        QVERIFY2(ms < loginDeadline.count(), qPrintable(QString::number(ms)));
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
        QElapsedTimer idle;
        idle.start();
        idlePastTheCheck(idle); // with the result half read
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
        const qint64 session = sessionId(module);
        // The next insert waits for the table; the connection breaks while it waits, once the
        // server says so.
        TestDb::exec("LOCK TABLES nodebank.tree WRITE");
        std::atomic<bool> seenWaiting{false};
        std::thread cut([&] {
            seenWaiting = TestDb::waitForSessionState(session, QStringLiteral("Waiting for table"), hangBoundMs);
            proxy.stop();
        });
        const QString error = errorOf([&] { module.InsertNodeInDB(-1, 0, "in doubt"); });
        cut.join();
        TestDb::exec("UNLOCK TABLES");
        QVERIFY(seenWaiting.load());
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
        HangUps hungUp;
        FakeServer stalled(silent(&hungUp)), alsoStalled(silent(&hungUp));
        ScopedConfig config(hostsConfig({QStringLiteral("127.0.0.1:%1").arg(stalled.port()), realServer(),
                                         QStringLiteral("127.0.0.1:%1").arg(alsoStalled.port())}));
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        const Clock::time_point start = Clock::now();
        {
            TDMDB module(nullptr);
            QVERIFY(module.FDConnection->Connected());
        }
        ServerLogin::stopAttempts();
        QTRY_COMPARE_WITH_TIMEOUT(hungUp.count.load(), 2, hangBoundMs);
        // Left to the login's deadline, they would have waited for their greetings until then.
        QVERIFY(hungUp.latestAt() - start < loginDeadline);
        TDMDB late(nullptr);
        QCOMPARE(boxes.count(), 1);
        QVERIFY2(boxes.texts()[0].contains("The program is ending"), qPrintable(boxes.texts()[0]));
    }
};

QTEST_MAIN(tst_LoginWaits)
#include "tst_loginwaits.moc"
