/*
 * Checks how the data module logs in, words its failures and recovers from a lost server, with a
 * running server behind it. The tests build a TDMDB, whose constructor already logs in, and judge
 * the outcome by the module's state, by the message boxes counted in ModalAnswerer, and by what
 * TestDb sees over a separate connection. Where a test needs other settings, environment variables
 * or a proxy, these are declared before the module, so they are in force when it reads its
 * configuration and outlive it.
 */
#include "ErrorOf.h"
#include "ModalAnswerer.h"
#include "ScopedConfig.h"
#include "ScopedEnv.h"
#include "TcpProxy.h"
#include "TestDb.h"
#include "core/Exception.h"
#include "db/SiteConfig.h"
#include "uDMDB.h"

#include <QGuiApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

class tst_Connection : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this before every test function and data row. It also opens TestDb's connection
    // with the original settings, before a test can point the configuration elsewhere.
    void init() { TestDb::resetTable(); }

    void secondConnectLogsInAgainAndQueriesKeepWorking()
    {
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        const qint64 before = TestDb::globalStatus("Connections");
        TDMDB module(nullptr);
        QVERIFY(module.FDConnection->Connected());
        module.Connect(&module);
        QVERIFY(module.FDConnection->Connected());
        // One login comes from the constructor and one from Connect. TestDb's connection was open
        // before the first reading, so it adds none; the counter is the server's own, so another
        // client logging in meanwhile would.
        QCOMPARE(TestDb::globalStatus("Connections") - before, 2);
        QCOMPARE(module.InsertNodeInDB(-1, 0, "x") > 0, true);
        QCOMPARE(boxes.count(), 0);
    }

    void settingsAndParametersAreAsDeclared()
    {
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TDMDB module(nullptr);
        const ConnectionParams &params = module.FDConnection->Params();
        const SiteConfig site = SiteConfig::load();
        QCOMPARE(params.DataBase, "nodebank");
        QCOMPARE(params.Password, site.password);
        QCOMPARE(params.User_Name, site.user);
        QCOMPARE(params.Port, uint(site.port));
        // The whole list of servers is compared here, not the single host that TestDb connects to.
        QCOMPARE(params.Server, site.servers);
        QCOMPARE(params.CharacterSet, "utf8mb4");
        QCOMPARE(module.FDConnection->DriverName(), "MySQL");
        QCOMPARE(module.qSelect->ParamNames(), QStringList{});
        // Names come back in upper case whatever the case in which a value is set; the tests of
        // the data layer set "id" and "Name".
        QCOMPARE(module.qInsert->ParamNames(), (QStringList{"IDPARENT", "NAME", "INDEX"}));
        QCOMPARE(module.qEdit->ParamNames(), (QStringList{"NAME", "ID"}));
        QCOMPARE(module.qDelete->ParamNames(), QStringList{"ID"});
        QCOMPARE(module.qGetKey->ParamNames(), QStringList{});
    }

    void connectionFailuresAreReportedInTheClientsWords_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("expected");
        const SiteConfig site = SiteConfig::load();
        // No user is given, so the expected text also checks that the default is root. It stops at
        // the @ because the host the server sees depends on the machine.
        QTest::newRow("wrong password")
            << QStringLiteral("[database]\nhost=%1\nport=%2\npassword=wrong-Pa55\n")
                   .arg(site.host)
                   .arg(site.port)
                   .toUtf8()
            << "[FireDAC][Phys][MySQL] Access denied for user 'root'@";
        QTest::newRow("nothing listens on the port")
            << QByteArray("[database]\nhost=127.0.0.1\nport=1\npassword=wrong-Pa55\n")
            << "[FireDAC][Phys][MySQL] Can't connect to server on '127.0.0.1'";
        // The top-level domain invalid is reserved and never resolves, so this row does not depend
        // on the network's names.
        QTest::newRow("unknown host")
            << QByteArray("[database]\nhost=no-such-host.invalid\npassword=wrong-Pa55\n")
            << "[FireDAC][Phys][MySQL] Unknown server host 'no-such-host.invalid'";
    }
    void connectionFailuresAreReportedInTheClientsWords()
    {
        QFETCH(QByteArray, config);
        QFETCH(QString, expected);
        ScopedConfig scoped(config);
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TDMDB module(nullptr);
        // The constructor reports the failure in a box and still returns a usable module, while
        // the later Open() throws the error to its caller.
        QCOMPARE(boxes.count(), 1);
        QVERIFY2(boxes.texts()[0].startsWith(expected), qPrintable(boxes.texts()[0]));
        QVERIFY(!boxes.texts()[0].contains("wrong-Pa55"));
        // The way to the settings: the file that was read, and the manual page.
        QVERIFY2(boxes.texts()[0].endsWith("\nThe settings come from " + scoped.filePath() + "; see man nodebank."),
                 qPrintable(boxes.texts()[0]));
        QVERIFY(!module.FDConnection->Connected());
        // The queries are bound all the same; the next statement tries to log in again.
        QVERIFY(errorOf([&] { module.qGetKey->Open(); }).startsWith(expected));
    }

    void localhostWithAPortIsReachedOverTcp_data()
    {
        QTest::addColumn<QString>("lines"); // %1: the server's port
        // The %1 is filled in before the line goes into the file: with port 3307 the rows give
        // "port=3307" and "host=localhost:3307".
        QTest::newRow("port= given") << "host=localhost\nport=%1";
        QTest::newRow("port in the list") << "host=localhost:%1";
    }
    void localhostWithAPortIsReachedOverTcp()
    {
        QFETCH(QString, lines);
        const SiteConfig site = SiteConfig::load();
        // The server of the tests listens on no socket where the client library looks by default.
        ScopedConfig config(QStringLiteral("[database]\n%1\nuser=%2\npassword=%3\n")
                                .arg(lines.arg(site.port), site.user, site.password)
                                .toUtf8());
        // The client library takes the bare name localhost to mean a Unix socket, so a login
        // without a message shows that giving a port, in either form, led to TCP.
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TDMDB module(nullptr);
        QCOMPARE(boxes.texts(), QStringList{});
        QVERIFY(module.InsertNodeInDB(-1, 0, "over TCP") > 0);
    }

    void aMissingDatabaseIsReported()
    {
        TestDb::exec("DROP DATABASE nodebank");
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TDMDB module(nullptr);
        // A failed QCOMPARE leaves the test at once, so the database is put back before the check.
        TestDb::resetTable();
        QCOMPARE(boxes.texts(), QStringList{"[FireDAC][Phys][MySQL] Unknown database 'nodebank'\nThe settings come from " +
                                            SiteConfig::filePath() + "; see man nodebank."});
    }

    // With no file, and no server programs to make a private server with, the window says where
    // the file goes, and a later statement tries the defaults and says so too. The home is the
    // test's own: with the programs, a first start would make a private server in it.
    void aLoginWithoutAConfigurationFileSaysWhereItGoes()
    {
        QTemporaryDir home;
        // Declared after home, so the three variables are restored before the folder they point
        // into is removed. The bin folder is never created, so no program is found through PATH.
        const ScopedEnv config("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
        const ScopedEnv data("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
        const ScopedEnv path("PATH", QFile::encodeName(home.filePath(QStringLiteral("bin"))));
        const QString file = home.filePath(QStringLiteral("config/nodebank/nodebank.conf"));
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TDMDB module(nullptr);
        QCOMPARE(boxes.count(), 1);
        QVERIFY2(boxes.texts()[0].startsWith("There is no configuration file (" + file + ")"), qPrintable(boxes.texts()[0]));
        const QString later = errorOf([&] { module.InsertNodeInDB(-1, 0, "x"); });
        QVERIFY2(later.endsWith("\nThere is no configuration file (" + file + "), so the defaults were used; see man nodebank."),
                 qPrintable(later));
        // A data folder here would mean that a private server had been started on after all.
        QVERIFY(!QFileInfo::exists(home.filePath(QStringLiteral("data/nodebank"))));
    }

    void anUnboundQueryNamesItself()
    {
        // No connection is set, so the name given to the constructor is all that the message can
        // identify the query by.
        TFDQuery query("qSelect");
        query.setSQL("SELECT 1");
        QCOMPARE(errorOf([&] { query.Open(); }),
                 "[FireDAC][Comp][Clnt]-512. Connection is not defined for [qSelect]. Possible reason: "
                 "Connection and ConnectionName property values are both empty");
    }

    void textTravelsAsValueAndComesBackUnchanged_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("quotes, backslash and a would-be statement") << "x'); DROP TABLE tree; -- \\ \" `";
        QTest::newRow("wildcards") << "100% _done_";
        QTest::newRow("Cyrillic") << "Привет, мир";
        QTest::newRow("emoji outside the BMP") << "tree 🌳 and 𝄞";
        QTest::newRow("right-to-left") << "שלום עולם";
        // These take 510 bytes in UTF-8, so the row passes only if the column's limit counts
        // characters.
        QTest::newRow("255 Cyrillic letters") << QString(255, QChar(0x0416));
        // Were the name pasted into the statement's text, its colon and question mark could be
        // taken for parameters.
        QTest::newRow("a colon and a marker-like word") << "see :name and ?";
    }
    void textTravelsAsValueAndComesBackUnchanged()
    {
        QFETCH(QString, name);
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TDMDB module(nullptr);
        const TKey key = module.InsertNodeInDB(-1, 0, name);
        const QList<TestDb::Row> rows = TestDb::rows();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].id, key);
        QCOMPARE(rows[0].name.toString(), name);
        QCOMPARE(boxes.count(), 0);
    }

    void aLostServerIsNoticedAndTheNextStatementLogsInAgain()
    {
        const SiteConfig site = SiteConfig::load();
        TcpProxy proxy(site.host, quint16(site.port));
        ScopedConfig config(ScopedConfig::forServer("127.0.0.1", proxy.port()));
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TDMDB module(nullptr);
        QVERIFY(module.FDConnection->Connected());

        // The stop cuts the module's session and the start listens on the same port again, so the
        // configuration still leads to the server and only the session is lost.
        proxy.stop(); // the server goes away between two commands
        proxy.start();
        const QString error = errorOf([&] { module.InsertNodeInDB(-1, 0, "lost"); });
        QVERIFY2(error.startsWith("[FireDAC][Phys][MySQL] "), qPrintable(error));
        // The failed statement must leave the connection marked as closed, since that is what
        // makes the next insert log in first.
        QVERIFY(!module.FDConnection->Connected());
        QVERIFY(TestDb::rows().isEmpty()); // nothing was re-sent behind the user's back

        const TKey key = module.InsertNodeInDB(-1, 0, "back");
        QCOMPARE(TestDb::rows().value(0).id, key);
        QCOMPARE(TestDb::rows().size(), 1);
        // A statement's failure reaches the caller as an exception; no box appears for it, unlike
        // a failed login in the constructor.
        QCOMPARE(boxes.count(), 0);
    }

    void theWaitCursorShowsDuringWorkAndGoesSoonAfter()
    {
        QTRY_COMPARE(QGuiApplication::overrideCursor(), nullptr); // what earlier tests left
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TDMDB module(nullptr);
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr); // logging in shows none
        module.InsertNodeInDB(-1, 0, "x");
        // The cursor outlasts the insert and goes only once events are handled again, so it can be
        // seen here without a race. The last line runs the event loop for up to a second until it
        // is gone.
        QVERIFY(QGuiApplication::overrideCursor());
        QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::overrideCursor(), nullptr, 1000);
    }
};

QTEST_MAIN(tst_Connection)
#include "tst_connection.moc"
