/*
 * Checks what passes between the data module and the server where it is easily damaged: large
 * keys, names of unusual bytes, results cut short, and rows that other clients change. A test
 * typically sets up the table over TestDb's connection, drives the module, and then reads the
 * table back over TestDb's connection, so that the module's reading does not vouch for its own
 * writing. Tests of the tree call UpdateTree first and then select the node that the next command
 * works on. Several tests alter column types and rely on the table being made anew before each
 * run.
 */
#include "ErrorOf.h"
#include "ModalAnswerer.h"
#include "ScopedConfig.h"
#include "TcpProxy.h"
#include "TestDb.h"
#include "db/SiteConfig.h"
#include "uDMDB.h"

#include <QSqlQuery>
#include <QTest>
#include <QTimer>

namespace {

// This is 4294967297. Cut to 32 bits it would be 1, and a wrong row would be changed without any
// error.
constexpr qint64 big = (qint64(1) << 32) + 1; // a key whose low 32 bits name row 1

// The rows of the table as (id, IdParent, Name), keys read as 64-bit integers.
QList<std::tuple<qint64, qint64, QString>> rows64()
{
    // TestDb::rows() reads keys as 32-bit integers, so tests with larger keys use this instead. A
    // NULL parent reads as 0 here.
    QSqlQuery q(TestDb::admin());
    q.exec("SELECT id, IdParent, Name FROM nodebank.tree ORDER BY id");
    QList<std::tuple<qint64, qint64, QString>> out;
    while (q.next())
        out.append({q.value(0).toLongLong(), q.value(1).toLongLong(), q.value(2).toString()});
    return out;
}

// Every row's (id, Name) as the server writes them as text, the name in hexadecimal: exact
// whatever the column types.
QList<std::pair<QString, QString>> rowsAsText()
{
    QSqlQuery q(TestDb::admin());
    q.exec("SELECT CAST(id AS CHAR), HEX(Name) FROM nodebank.tree ORDER BY id");
    QList<std::pair<QString, QString>> out;
    while (q.next())
        out.append({q.value(0).toString(), q.value(1).toString()});
    return out;
}

// The index runs over nested nodes as well as top-level ones, so a key is found at any depth. The
// result is null when the view has no such node.
TTreeNode *nodeWithKey(TTreeView &view, qint64 key)
{
    for (int i = 0; i < view.Items()->Count(); ++i) {
        if (view.Items()->GetNodeFromIndex(i)->Data() == key)
            return view.Items()->GetNodeFromIndex(i);
    }
    return nullptr;
}

} // namespace

class tst_DataLayer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Dropping the table also undoes any ALTER TABLE of the test before.
    void init() { TestDb::resetTable(); }

    void statementsWithParametersArePreparedOnceAndRunInOneRoundTrip()
    {
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TDMDB module(nullptr);
        // In a fresh table this row gets key 1. Its prepare happens before the first reading of
        // the counters and so is not counted.
        module.InsertNodeInDB(-1, 0, "warm-up"); // prepares the insert
        // These counters cover the whole server. TestDb reads them with plain statements, not
        // prepared ones, so the readings do not change them.
        const auto status = [] {
            return QList<qint64>{TestDb::globalStatus("Com_stmt_prepare"),
                                 TestDb::globalStatus("Com_stmt_execute"),
                                 TestDb::globalStatus("Com_stmt_reset")};
        };
        const QList<qint64> before = status();
        for (int i = 0; i < 10; ++i)
            module.InsertNodeInDB(-1, 0, QString::number(i));
        for (int i = 0; i < 10; ++i) {
            // The ten inserts got keys 2 to 11, and i + 2 runs over the same range, so only the
            // warm-up row is left.
            module.qDelete->setParamValue("id", i + 2);
            module.qDelete->ExecSQL();
        }
        const QList<qint64> after = status();
        QCOMPARE(after[0] - before[0], 1); // the delete, once
        // Ten inserts and ten deletes. Reading back each new key adds nothing, so that statement,
        // which has no parameters, is not run as a prepared one.
        QCOMPARE(after[1] - before[1], 20);
        QCOMPARE(after[2] - before[2], 0); // no reset before each run
        QCOMPARE(TestDb::rows().size(), 1);
        QCOMPARE(boxes.count(), 0);
    }

    void aResultIsReadAsTheServerSendsIt()
    {
        // The rows cover what a reader could confuse: a NULL parent reads as 0 while -1 stays -1,
        // and a NULL name reads the same as an empty one.
        TestDb::exec("INSERT INTO nodebank.tree (id, IdParent, Name, `Index`) VALUES "
                     "(1, NULL, NULL, 0), (2, 1, 'Ünïcödé 🌳', 0), (3, -1, '', 0)");
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TDMDB module(nullptr);
        TFDQuery *q = module.qSelect;
        q->Open();
        QStringList seen;
        while (!q->Eof()) {
            // The field names are written in a different case from the columns on purpose: the
            // lookup must ignore case.
            seen << QStringLiteral("%1|%2|%3")
                        .arg(q->FieldByName("ID").AsInteger())
                        .arg(q->FieldByName("idparent").AsInteger())
                        .arg(q->FieldByName("NAME").AsString());
            q->Next();
        }
        q->Close();
        QCOMPARE(seen, (QStringList{"1|0|", "2|1|Ünïcödé 🌳", "3|-1|"}));
        QCOMPARE(errorOf([&] {
                     q->Open();
                     q->FieldByName("nope");
                 }),
                 "qSelect: Field 'nope' not found");
        // The lookup failed after Open() had succeeded, so the result is still open and has to be
        // closed.
        q->Close();
        QCOMPARE(boxes.count(), 0);
    }

    void aServerLostInTheMiddleOfAResultIsReportedAndTheNextCommandLogsInAgain()
    {
        // More than the socket buffers hold, so that most rows are still on their way.
        TestDb::exec("INSERT INTO nodebank.tree (id, IdParent, Name, `Index`) "
                     "SELECT seq, -1, REPEAT('ж', 255), 0 FROM nodebank.seq_1_to_60000");
        const SiteConfig site = SiteConfig::load();
        TcpProxy proxy(site.host, quint16(site.port));
        ScopedConfig config(ScopedConfig::forServer("127.0.0.1", proxy.port()));
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TDMDB module(nullptr);
        TFDQuery *q = module.qSelect;
        // Open() already stands on the first row, so a single Next() leads to key 2, and the count
        // of rows read starts at 2 below.
        q->Open();
        q->Next();
        QCOMPARE(q->FieldByName("id").AsInteger(), 2);
        proxy.stop();
        int read = 2;
        const QString error = errorOf([&] {
            while (!q->Eof()) {
                q->Next();
                ++read;
            }
        });
        QVERIFY2(error.startsWith("[FireDAC][Phys][MySQL] Lost connection"), qPrintable(error));
        // Each name takes 510 bytes, so the result is about 30 MB. Had all of it arrived before
        // the cut, the loop would end without an error and the test would prove nothing.
        QVERIFY2(read < 60000, "the whole result had arrived before the server went away");
        // The query closes itself when its result breaks off, so it can be opened again below
        // without a Close().
        QVERIFY(!q->Active());
        QVERIFY(!module.FDConnection->Connected());

        proxy.start();
        // The keys continue after the 60000 rows, which shows that the new session works on the
        // same table.
        QVERIFY(module.InsertNodeInDB(-1, 0, "back") > 60000);
        q->Open();
        // The reopened query starts from the first row; it does not resume where the old result
        // broke off.
        QCOMPARE(q->FieldByName("id").AsInteger(), 1);
        q->Close();
        QCOMPARE(boxes.count(), 0);
    }

    void aConnectionCutAfterTheInsertSaysTheRowWasStored()
    {
        const SiteConfig site = SiteConfig::load();
        TcpProxy proxy(site.host, quint16(site.port));
        ScopedConfig config(ScopedConfig::forServer("127.0.0.1", proxy.port()));
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TDMDB module(nullptr);
        // The insert passes the proxy since its text lacks this marker. The statement that asks
        // for the key holds it, so the connection is cut when the row is stored but its key is
        // unknown.
        proxy.cutWhenClientSends("LAST_INSERT_ID"); // the insert's reply came; its key's read-back is cut
        QCOMPARE(errorOf([&] { module.InsertNodeInDB(-1, 0, "stored"); }),
                 "The new row was stored, but its key could not be read back because the connection to the "
                 "server was lost; Update shows it");
        // Counted over TestDb's connection, which does not go through the proxy: the row is there,
        // so the message is true.
        QCOMPARE(TestDb::rows().size(), 1);
    }

    // An insert that waited for another client's lock on the parent has a session idle long
    // enough to be checked before the key's read-back. When that check finds it gone and no new
    // login is possible, the row is still stored, and the message must say so: a user told only
    // that the server cannot be reached tries again and gets the row twice.
    void aConnectionLostAfterAnInsertThatWaitedSaysTheRowWasStored()
    {
        TestDb::insertRows({{1, -1, "parent"}});
        const SiteConfig site = SiteConfig::load();
        TcpProxy proxy(site.host, quint16(site.port));
        ScopedConfig config(ScopedConfig::forServer("127.0.0.1", proxy.port()));
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TDMDB module(nullptr);

        // A second session is needed to hold the lock, as a session never waits for its own. The
        // connection is named after the test function to keep it apart from the others.
        QSqlDatabase other = QSqlDatabase::cloneDatabase(TestDb::admin(), QTest::currentTestFunction());
        QVERIFY(other.open());
        QSqlQuery q(other);
        QVERIFY(q.exec("START TRANSACTION") && q.exec("SELECT * FROM nodebank.tree WHERE id = 1 FOR UPDATE"));
        const qint64 idleCheck = TFDConnection::idleCheckAfterMs;
        // The timer fires while the insert is waiting, so the module must handle events during a
        // statement. The extra 500 ms put the session past the idle limit. The marker is a packet
        // of length 1, number 0 and command 0x0e; its size is passed because the bytes include
        // zeros, at which a plain C string would end.
        QTimer::singleShot(idleCheck + 500, [&] {
            // The server goes away as the session is next checked (a ping), after the insert's reply.
            proxy.cutWhenClientSends(QByteArray("\x01\x00\x00\x00\x0e", 5));
            // Releases the parent's row, so the insert can finish. The marker is set before this,
            // or the check that follows the insert could get through first.
            q.exec("COMMIT");
        });
        QCOMPARE(errorOf([&] { module.InsertNodeInDB(1, 0, "stored"); }),
                 "The new row was stored, but its key could not be read back because the connection to the "
                 "server was lost; Update shows it");
        // The parent and one new row: the insert was neither lost nor sent twice.
        QCOMPARE(TestDb::rows().size(), 2);
        q.finish();
        other.close();
    }

    void keysBeyond32BitsReachExactlyTheirRows()
    {
        TestDb::exec(
            "ALTER TABLE nodebank.tree MODIFY id BIGINT NOT NULL AUTO_INCREMENT, MODIFY IdParent BIGINT");
        // The keys are chosen so that a cut one hits a small row: big would become 1 and big + 1
        // would become 2. A rename cut short would change 'one', and a delete would remove 'two'.
        TestDb::exec(
            QStringLiteral("INSERT INTO nodebank.tree (id, IdParent, Name, `Index`) VALUES "
                           "(1, -1, 'one', 0), (2, -1, 'two', 0), (%1, 1, 'big', 0), (%2, %1, 'bigger', 0)")
                .arg(big)
                .arg(big + 1));
        // The next key is 8589934594, which also has 2 in its low 32 bits.
        TestDb::exec(QStringLiteral("ALTER TABLE nodebank.tree AUTO_INCREMENT = %1").arg(2 * big));
        // The answers are used in order: the first goes to EditNode, the second to
        // InsertNodeInTree.
        ModalAnswerer answers({ModalAnswerer::type("renamed"), ModalAnswerer::type("new")});
        TDMDB module(nullptr);
        TTreeView view;
        module.UpdateTree(nullptr, &view);

        TTreeNode *one = nodeWithKey(view, 1);
        TTreeNode *bigNode = nodeWithKey(view, big);
        QVERIFY(one && bigNode);
        QCOMPARE(bigNode->Parent(), one);
        QCOMPARE(nodeWithKey(view, big + 1)->Parent(), bigNode);

        bigNode->setSelected(true);
        module.EditNode(nullptr, &view);
        // Writes to the table only, so the view gets no node for this row. That is why the next
        // key, 2 * big + 1, belongs to the node that InsertNodeInTree adds.
        module.InsertNodeInDB(big, 0, "x"); // LAST_INSERT_ID beyond 32 bits
        QCOMPARE(std::get<0>(rows64().last()), 2 * big);
        module.InsertNodeInTree(nullptr, &view);
        // The new node must carry the full key, because later commands find the row by it.
        QCOMPARE(bigNode->GetLastChild()->Data(), 2 * big + 1);
        QCOMPARE(std::get<1>(rows64().last()), big);

        // A leaf is chosen, so exactly one row should go; 'two' is still expected below, as the
        // row a cut key would have removed.
        nodeWithKey(view, big + 1)->setSelected(true);
        module.DeleteNode(nullptr, &view);
        const QList<std::tuple<qint64, qint64, QString>> expected = {{1, -1, "one"},
                                                                     {2, -1, "two"},
                                                                     {big, 1, "renamed"},
                                                                     {2 * big, big, "x"},
                                                                     {2 * big + 1, big, "new"}};
        QCOMPARE(rows64(), expected);
    }

    void aNameLongerThanTheColumnIsRefusedNotCut()
    {
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TDMDB module(nullptr);
        // One character over the limit. The server's error has to reach the caller, and no
        // shortened name may be left in the table.
        const QString error = errorOf([&] { module.InsertNodeInDB(-1, 0, QString(256, u'x')); });
        QVERIFY2(error.startsWith("[FireDAC][Phys][MySQL] Data too long for column 'Name'"),
                 qPrintable(error));
        QVERIFY(TestDb::rows().isEmpty());
        module.InsertNodeInDB(-1, 0, QString(255, QChar(0x0416))); // characters, not bytes, count
        QCOMPARE(TestDb::rows().size(), 1);
    }

    void renamingANodeWhoseRowIsGoneIsReported()
    {
        TestDb::insertRows({{1, -1, "a"}, {2, -1, "b"}});
        ModalAnswerer answers({ModalAnswerer::type("gone"), ModalAnswerer::pressOk()});
        TDMDB module(nullptr);
        TTreeView view;
        module.UpdateTree(nullptr, &view);
        view.Items()->GetNodeFromIndex(0)->setSelected(true);
        // The view was filled before this, so its first node now stands for a row that is gone.
        TestDb::exec("DELETE FROM nodebank.tree WHERE id = 1"); // another client
        QCOMPARE(errorOf([&] { module.EditNode(nullptr, &view); }),
                 "The row of this node no longer exists; Update shows the table as it is");
        // The node keeps its old text: it may take the new one only after the row has been
        // changed.
        QCOMPARE(view.Items()->GetNodeFromIndex(0)->Text(), "a");
    }

    // The row would be an orphan the user never meant. The delete may also still be waiting for
    // its commit while the insert runs: the insert then waits for it, with the window answering.
    void insertingUnderARowAnotherClientDeletedStoresNothing_data()
    {
        QTest::addColumn<QString>("isolation");
        QTest::addColumn<bool>("committedFirst");
        // Two isolation levels with two timings give four rows. Under REPEATABLE READ a plain read
        // keeps answering from the transaction's snapshot, under READ COMMITTED each statement
        // sees what is committed by then, and the check of the parent must hold in both.
        for (const char *isolation : {"REPEATABLE READ", "READ COMMITTED"}) {
            QTest::addRow("%s, deleted before", isolation) << isolation << true;
            QTest::addRow("%s, deleted while the insert waits", isolation) << isolation << false;
        }
    }
    void insertingUnderARowAnotherClientDeletedStoresNothing()
    {
        QFETCH(QString, isolation);
        QFETCH(bool, committedFirst);
        TestDb::insertRows({{1, -1, "a"}, {2, -1, "b"}});
        ModalAnswerer answers(ModalAnswerer::type("orphan"));
        TDMDB module(nullptr);
        // The level belongs to a session, so it has to be set through the module's own connection;
        // set on TestDb's it would not affect the insert.
        TFDQuery level("qLevel");
        level.setConnection(module.FDConnection);
        level.setSQL("SET SESSION TRANSACTION ISOLATION LEVEL " + isolation);
        level.ExecSQL();
        TTreeView view;
        module.UpdateTree(nullptr, &view);
        view.Items()->GetNodeFromIndex(0)->setSelected(true);

        // Named after the data row, so each run has a connection name of its own.
        QSqlDatabase other = QSqlDatabase::cloneDatabase(TestDb::admin(), QTest::currentDataTag());
        QVERIFY(other.open());
        QSqlQuery q(other);
        QVERIFY(q.exec("START TRANSACTION") && q.exec("DELETE FROM nodebank.tree WHERE id = 1"));
        // Without the commit the deleted row stays locked and the insert has to wait. The timer
        // can only end that wait if events are handled meanwhile; otherwise the insert would hang
        // until the server's lock timeout.
        if (committedFirst)
            QVERIFY(q.exec("COMMIT"));
        else
            QTimer::singleShot(300, [&] { q.exec("COMMIT"); });
        QCOMPARE(errorOf([&] { module.InsertNodeInTree(nullptr, &view); }),
                 "The row of this node no longer exists; Update shows the table as it is");
        QCOMPARE(TestDb::rows().size(), 1);
        // Neither the table nor the view gains anything: the node is added only when the row was
        // stored.
        QCOMPARE(view.Items()->GetNodeFromIndex(0)->Count(), 0);
        q.finish();
        other.close();
        // A top-level row needs no parent; one under a row that exists goes in as before.
        module.InsertNodeInDB(-1, 0, "top");
        QVERIFY(module.InsertNodeInDB(2, 0, "under b") > 0);
        // The rows are "b", "top" and "under b", so the refused insert left no transaction open
        // that would hide or block later ones.
        QCOMPARE(TestDb::rows().size(), 3);
    }

    void renamingToTheSameNameIsNoError()
    {
        TestDb::insertRows({{1, -1, "same"}});
        ModalAnswerer answers(ModalAnswerer::pressOk()); // OK on the unchanged name
        TDMDB module(nullptr);
        TTreeView view;
        module.UpdateTree(nullptr, &view);
        view.Items()->GetNodeFromIndex(0)->setSelected(true);
        // By default the server counts only rows whose values changed, so an unchanged name can
        // report 0 rows, just like a missing row. The module must tell the two apart.
        QCOMPARE(errorOf([&] { module.EditNode(nullptr, &view); }), "");
        QCOMPARE(answers.count(), 1);
    }

    void unsignedKeyParametersReachExactlyTheirRow_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<quint64>("key");
        // As doubles the first three are one number, and so are the last two.
        constexpr quint64 max = std::numeric_limits<quint64>::max();
        for (const QString type : {"BIGINT UNSIGNED", "DECIMAL(20,0)"}) {
            // The first key is the largest signed 64-bit integer and the others fit only an
            // unsigned one. The largest has 20 digits, which is why the decimal type has 20.
            for (const quint64 key : {max / 2, max / 2 + 1, max / 2 + 2, max - 1, max})
                QTest::addRow("%s %llu", qPrintable(type), key) << type << key;
        }
    }
    void unsignedKeyParametersReachExactlyTheirRow()
    {
        QFETCH(QString, type);
        QFETCH(quint64, key);
        // Leaving out AUTO_INCREMENT lets id be a DECIMAL, which cannot have it. The parents below
        // are 0 because an unsigned column does not take -1.
        TestDb::exec(
            QStringLiteral("ALTER TABLE nodebank.tree MODIFY id %1 NOT NULL, MODIFY IdParent %1").arg(type));
        TestDb::exec("INSERT INTO nodebank.tree (id, IdParent, Name, `Index`) VALUES "
                     "(9223372036854775807, 0, 'x', 0), (9223372036854775808, 0, 'x', 0), "
                     "(9223372036854775809, 0, 'x', 0), (18446744073709551614, 0, 'x', 0), "
                     "(18446744073709551615, 0, 'x', 0)");
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TDMDB module(nullptr);
        module.qEdit->setParamValue("Name", "y");
        module.qEdit->setParamValue("id", QVariant::fromValue(qulonglong(key)));
        // Recording surrounds only the update, so the log holds no other UPDATE of the module.
        TestDb::recordStatements(true);
        module.qEdit->ExecSQL();
        TestDb::recordStatements(false);
        // A key compared as a double would match several of the rows: 9223372036854775807 and its
        // two successors would all become 2^63.
        QCOMPARE(module.qEdit->RowsAffected(), 1);
        // A number, not a text the server has to convert.
        QCOMPARE(TestDb::recordedStatements("UPDATE"),
                 QStringList{QStringLiteral("UPDATE `nodebank`.`tree` SET Name='y' WHERE id=%1").arg(key)});
        QSqlQuery q(TestDb::admin());
        // The key is read as text, so no conversion on the way back can hide a difference.
        q.exec("SELECT CAST(id AS CHAR) FROM nodebank.tree WHERE Name = 'y'");
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), QString::number(key));
    }

    void aFieldIsReadAsA64BitIntegerOnlyWhenItIsOne_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("value"); // as read, or the error
        // The message quotes the value as the server wrote it, so "1e19" stays in that form.
        const QString notInteger = "qValue: Field 'v' holds %1, which is not a 64-bit integer";
        QTest::newRow("the smallest") << "-9223372036854775808"
                                      << "-9223372036854775808";
        // The type is unsigned but the value fits, so the value decides and not the type.
        QTest::newRow("the largest") << "CAST(9223372036854775807 AS UNSIGNED)"
                                     << "9223372036854775807";
        // NULL is no error here; it reads as 0, as it does with AsInteger().
        QTest::newRow("NULL") << "NULL"
                              << "0";
        QTest::newRow("a fraction") << "2.5" << notInteger.arg("2.5");
        QTest::newRow("a double beyond 64 bits") << "1e19" << notInteger.arg("1e19");
        QTest::newRow("one past the largest")
            << "9223372036854775808" << notInteger.arg("9223372036854775808");
        // A lenient conversion would stop at the letters and return 12.
        QTest::newRow("a text") << "'12abc'" << notInteger.arg("12abc");
    }
    void aFieldIsReadAsA64BitIntegerOnlyWhenItIsOne()
    {
        QFETCH(QString, expression);
        QFETCH(QString, value);
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TDMDB module(nullptr);
        TFDQuery q("qValue");
        q.setConnection(module.FDConnection);
        q.setSQL("SELECT " + expression + " AS v");
        q.Open();
        QString read;
        // When the read throws, read stays empty and the message is compared instead, so one
        // column can hold either kind of outcome.
        const QString error = errorOf([&] { read = QString::number(q.FieldByName("v").AsLargeInt()); });
        QCOMPARE(error.isEmpty() ? read : error, value);
    }

    void aMarkerInTheStatementTextThatIsNoParameterIsRefused()
    {
        TestDb::insertRows({{1, -1, "a"}});
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TDMDB module(nullptr);
        TFDQuery q("qMarker");
        q.setConnection(module.FDConnection);
        // The bare question mark counts as a marker for the server but gives no name to the query:
        // 2 against 1. Running it would leave one of the two without a value.
        q.setSQL("UPDATE nodebank.tree SET Name = ? WHERE id = :id");
        q.setParamValue("id", 1);
        QCOMPARE(
            errorOf([&] { q.ExecSQL(); }),
            "[FireDAC][Comp][Clnt]-310. qMarker: The server counts 2 parameter markers in the statement, "
            "but its text names 1: UPDATE nodebank.tree SET Name = ? WHERE id = :id");
        // The refusal comes before the statement runs, so the row is unchanged.
        QCOMPARE(TestDb::rows().first().name, "a");
        // The statement is still usable once its text is right.
        q.setSQL("UPDATE nodebank.tree SET Name = :name WHERE id = :id");
        q.setParamValue("id", 1);
        q.setParamValue("name", "b");
        q.ExecSQL();
        QCOMPARE(TestDb::rows().first().name, "b");
    }

    void insertingIntoATableThatGivesNoKeySaysSo_data()
    {
        QTest::addColumn<bool>("insertedBefore");
        QTest::addColumn<QString>("change"); // what makes the table give no key
        const QString withDefault = "ALTER TABLE nodebank.tree MODIFY id INT NOT NULL DEFAULT 0";
        QTest::newRow("the first insert of the session") << false << withDefault;
        // LAST_INSERT_ID() keeps the session's earlier key when an insert generates none, so the
        // key of "keyed" could be passed off as that of the new row.
        QTest::newRow("after an insert that had a key") << true << withDefault;
        // The insert's reply then carries that column's number, which is no key of the row.
        QTest::newRow("AUTO_INCREMENT on another column")
            << true
            << "ALTER TABLE nodebank.tree MODIFY id INT NOT NULL DEFAULT 0, "
               "ADD serial INT NOT NULL AUTO_INCREMENT UNIQUE";
    }
    void insertingIntoATableThatGivesNoKeySaysSo()
    {
        QFETCH(bool, insertedBefore);
        QFETCH(QString, change);
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TDMDB module(nullptr);
        if (insertedBefore)
            module.InsertNodeInDB(-1, 0, "keyed");
        // Changed after the module has logged in and perhaps inserted, so nothing it learned about
        // the table earlier may be relied on.
        TestDb::exec(change);
        QCOMPARE(errorOf([&] { module.InsertNodeInDB(-1, 0, "keyless"); }),
                 "The new row was stored, but the table gives new rows no key (its id has no "
                 "AUTO_INCREMENT); Update shows it");
        // The keyless row gets the default id 0 and therefore sorts before "keyed", which has key
        // 1.
        QCOMPARE(TestDb::rows().first().name, "keyless");
        QCOMPARE(TestDb::rows().size(), insertedBefore ? 2 : 1);
    }

    void aKeyGivenButNotReadBackMeansTheSessionWasLost()
    {
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TDMDB module(nullptr);
        // What LAST_INSERT_ID() reads in a session that replaced the one that inserted.
        module.qGetKey->setSQL("SELECT 0 AS newkey, 1 AS idIsAutoIncrement");
        // The second column makes the difference: a key of 0 with an AUTO_INCREMENT id means that
        // the session was replaced, while without one it would mean a table that gives no keys.
        QCOMPARE(errorOf([&] { module.InsertNodeInDB(-1, 0, "stored"); }),
                 "The new row was stored, but its key could not be read back because the connection to "
                 "the server was lost; Update shows it");
        QCOMPARE(TestDb::rows().size(), 1);
    }

    void aTypedNameIsStoredAsUtf8_data()
    {
        QTest::addColumn<QString>("column"); // the type of Name
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QByteArray>("stored");
        // The UTF-8 form of U+FFFD.
        const QByteArray replacement = "\xef\xbf\xbd";
        // A text column and a byte column must end up with the same bytes, so the encoding cannot
        // be left to the column's type.
        for (const QString column : {"VARCHAR(255)", "VARBINARY(255)"}) {
            // A surrogate without its partner, pasted or typed, has no UTF-8 form: it is stored
            // as U+FFFD, never as the byte a name read from the table would stand for.
            QTest::newRow(qPrintable(column + ": a lone low surrogate of the escape range"))
                << column << QStringLiteral("a") + QChar(0xDCFF) << "a" + replacement;
            QTest::newRow(qPrintable(column + ": a lone high surrogate"))
                << column << QString(QChar(0xD800)) + QStringLiteral("b") << replacement + "b";
            // The tree takes 4 bytes, the byte order mark 3 and the NUL 1, hence the length of 8.
            // It is passed because the text would otherwise end before the NUL.
            QTest::newRow(qPrintable(column + ": a pair, a byte order mark, a NUL and U+FFFD"))
                << column << QStringLiteral("🌳\uFEFF") + QChar(0) + QStringLiteral("\uFFFD")
                << QByteArray("\xf0\x9f\x8c\xb3\xef\xbb\xbf\0", 8) + replacement;
        }
    }
    void aTypedNameIsStoredAsUtf8()
    {
        QFETCH(QString, column);
        QFETCH(QString, typed);
        QFETCH(QByteArray, stored);
        TestDb::exec("ALTER TABLE nodebank.tree MODIFY Name " + column);
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TDMDB module(nullptr);
        // Typed text comes in this way, where a lone surrogate is replaced. The test after this
        // one binds names that were read from the table directly to qEdit, where the same
        // characters stand for raw bytes.
        module.InsertNodeInDB(-1, 0, typed);
        QCOMPARE(boxes.count(), 0);
        // HEX() writes capital letters, so the expected digits are turned to upper case.
        QCOMPARE(rowsAsText().first().second, QString::fromLatin1(stored.toHex().toUpper()));
    }

    void namesOfAnyBytesAreReadAndWrittenBackExactly_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        // Shows how a byte outside valid UTF-8 is kept in a string: 0xE9 becomes the lone low
        // surrogate U+DCE9, while bytes below 0x80 stay as they are. It fits only input in which
        // no byte from 0x80 up is part of a valid character.
        const auto escaped = [](QByteArray bytes) {
            QString s;
            for (const char c : bytes)
                s += QChar(uchar(c) < 0x80 ? uchar(c) : 0xDC00 + uchar(c));
            return s;
        };
        QByteArray high;
        for (int b = 0x80; b <= 0xFF; ++b)
            high += char(b);
        QTest::newRow("two bytes that start no character") << QByteArray("\xff\xfe") << escaped("\xff\xfe");
        // The literal is split because "\x80b" would be read as a single, longer hexadecimal
        // escape.
        QTest::newRow("a stray continuation byte") << QByteArray("a\x80"
                                                                 "b")
                                                   << escaped("a\x80"
                                                              "b");
        // In rising order no lead byte is followed by a continuation byte, so none of the 128
        // bytes form a character and each is escaped alone.
        QTest::newRow("every byte from 0x80 up, in order") << high << escaped(high);
        QTest::newRow("a sequence cut short") << QByteArray("\xe2\x82") << escaped("\xe2\x82");
        // These two bytes would spell 0x2F, the slash, in a longer form than UTF-8 allows;
        // decoding them would write back one byte in place of two.
        QTest::newRow("an overlong slash") << QByteArray("\xc0\xaf") << escaped("\xc0\xaf");
        // Decoded, this would be U+D800, a lone surrogate. It has to become three escapes instead,
        // one for each byte.
        QTest::newRow("an encoded surrogate") << QByteArray("\xed\xa0\x80") << escaped("\xed\xa0\x80");
        QTest::newRow("beyond U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << escaped("\xf4\x90\x80\x80");
        // The first é is the single byte 0xE9 and is escaped; the second is the valid pair C3 A9
        // and becomes an ordinary é.
        QTest::newRow("Latin-1 between valid UTF-8")
            << QByteArray("caf\xe9 \xc3\xa9") << escaped("caf\xe9 ") + QStringLiteral("é");
        QTest::newRow("a byte order mark first") << QByteArray("\xef\xbb\xbf"
                                                               "a")
                                                 << QStringLiteral("\uFEFF"
                                                                   "a");
        // The string is a high surrogate followed by two low ones. Writing it back must join the
        // first two into the tree and turn only the last into the byte 0x80.
        QTest::newRow("an emoji and a stray byte")
            << QByteArray("\xf0\x9f\x8c\xb3\x80") << QStringLiteral("🌳") + QChar(0xDC80);
        // A U+FFFD that is really in the table must come back as itself and not be taken for the
        // sign of a failed decoding.
        for (const QString &valid : {QStringLiteral("Ünïcödé 🌳"), QStringLiteral("Привет"),
                                     QStringLiteral("a\uFFFD"
                                                    "b \uFFFD"),
                                     QString(255, u'я')})
            QTest::newRow(qPrintable("valid: " + valid.left(12))) << valid.toUtf8() << valid;
    }
    void namesOfAnyBytesAreReadAndWrittenBackExactly()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        // A byte column accepts sequences that a text column would refuse. The longest name, 255
        // letters of two bytes, needs 510 of the 1000.
        TestDb::exec("ALTER TABLE nodebank.tree MODIFY Name VARBINARY(1000)");
        TestDb::exec(QStringLiteral("INSERT INTO nodebank.tree (id, IdParent, Name, `Index`) VALUES "
                                    "(1, -1, X'%1', 0), (2, -1, 'other', 0)")
                         .arg(QString::fromLatin1(bytes.toHex())));
        const auto before = rowsAsText();
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TDMDB module(nullptr);
        module.qSelect->Open();
        const QString read = module.qSelect->FieldByName("Name").AsString();
        module.qSelect->Close();
        QCOMPARE(read, text);

        // Writing another name first makes sure that the second update really stores the bytes;
        // otherwise an update without effect would pass as well.
        module.qEdit->setParamValue("Name", QStringLiteral("changed"));
        module.qEdit->setParamValue("id", 1);
        module.qEdit->ExecSQL();
        module.qEdit->setParamValue("Name", read);
        // The id is still 1 from the run before, since a parameter keeps its value until it is set
        // again.
        module.qEdit->ExecSQL();
        // Both rows are compared, so the test also shows that 'other' was left alone.
        QCOMPARE(rowsAsText(), before);
        QCOMPARE(boxes.count(), 0);
    }
};

QTEST_MAIN(tst_DataLayer)
#include "tst_datalayer.moc"
