// Ctrl+Z takes back the window's changes, newest first, and Ctrl+Shift+Z (or Ctrl+Y) makes them
// again: rows come back with every column exact and nodes in their places; what another client
// did meanwhile makes the step refuse with nothing changed.
#include "MainUnit.h"
#include "ModalAnswerer.h"
#include "ScopedConfig.h"
#include "TcpProxy.h"
#include "TestDb.h"
#include "db/SiteConfig.h"
#include "uDMDB.h"

#include <QLineEdit>
#include <QTest>

using TestDb::Row;

namespace {

// The tree used by most cases; b is collapsed, the rest expanded:
//   1 a
//   +- 2 b        (Index NULL)
//   |  +- 3 c
//   |     +- 4 d  (IdParent as stored: 3)
//   +- 8 h        (Name NULL)
//   5 e
//   +- 6 f
//   +- 7 g
const QList<Row> sample = {{1, -1, "a", 0}, {2, 1, "b", QVariant()}, {3, 2, "c", 11}, {4, 3, "d", 12},
                           {5, -1, "e", 0}, {6, 5, "f", 13},        {7, 5, "g", 14}, {8, 1, QVariant(), 15}};

// Every column of every row as the server writes it as text, the name in hexadecimal.
QStringList table()
{
    QSqlQuery q(TestDb::admin());
    q.exec("SELECT CONCAT_WS('|', id, IFNULL(IdParent, 'NULL'), IFNULL(HEX(Name), 'NULL'), "
           "IFNULL(`Index`, 'NULL')) FROM nodebank.tree ORDER BY id");
    QStringList out;
    while (q.next())
        out << q.value(0).toString();
    return out;
}

// The tree as it stands: each node in depth-first order with its depth, key, text and whether
// it is expanded, and the row that shows it (-1 hidden).
QStringList tree(TTreeView *view)
{
    QStringList out;
    TTreeNodes *items = view->Items();
    for (int i = 0; i < items->Count(); ++i) {
        const TTreeNode *node = items->GetNodeFromIndex(i);
        out << QStringLiteral("%1%2 %3%4 row %5")
                   .arg(QString(node->Level() * 2, u' '), node->Data().value().toString(), node->Text(),
                        node->Expanded() ? QStringLiteral(" +") : QString())
                   .arg(items->RowOf(node));
    }
    return out;
}

TTreeNode *nodeWithKey(TTreeView *view, qint64 key)
{
    for (int i = 0; i < view->Items()->Count(); ++i) {
        if (view->Items()->GetNodeFromIndex(i)->Data() == TKey(key))
            return view->Items()->GetNodeFromIndex(i);
    }
    return nullptr;
}

// The keys as a person presses them, through the window system, so that the window's
// shortcuts see them; the window is active again once a dialog it opened is gone.
void press(TMainForm &form, Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QTest::keyClick(form.windowHandle(), key, modifiers);
}
void undo(TMainForm &form)
{
    press(form, Qt::Key_Z, Qt::ControlModifier);
}
void redo(TMainForm &form)
{
    press(form, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
}

// A window on the sample, with b collapsed.
struct Window {
    TMainForm form;
    Window()
    {
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        nodeWithKey(form.TreeView1, 2)->setExpanded(false);
    }
    TTreeView *view() { return form.TreeView1; }
    void select(qint64 key) { nodeWithKey(view(), key)->setSelected(true); }
};

} // namespace

class tst_Undo : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        TestDb::resetTable();
        TestDb::insertRows(sample);
    }

    // Delete, then Ctrl+Z: the table holds every row as before, every column exact, and the tree
    // shows every node where it was, expanded as it was; Ctrl+Shift+Z and Ctrl+Y delete again,
    // and Ctrl+Z brings them back again.
    void deleteIsUndoneExactly_data()
    {
        QTest::addColumn<qint64>("key");
        QTest::addColumn<QString>("nameType");
        QTest::newRow("a top-level node with a collapsed subtree and a NULL name") << qint64(1) << "";
        QTest::newRow("the first of two children: it comes back first") << qint64(6) << "";
        QTest::newRow("a node under a collapsed parent") << qint64(3) << "";
        QTest::newRow("names that are not UTF-8, in a binary column") << qint64(2) << "VARBINARY(255)";
    }
    void deleteIsUndoneExactly()
    {
        QFETCH(qint64, key);
        QFETCH(QString, nameType);
        if (!nameType.isEmpty()) {
            TestDb::exec("ALTER TABLE nodebank.tree MODIFY Name " + nameType);
            TestDb::exec("UPDATE nodebank.tree SET Name = X'ff80' WHERE id = 3");
            TestDb::exec("UPDATE nodebank.tree SET Name = X'62200a' WHERE id = 2");
        }
        ModalAnswerer answers(ModalAnswerer::pressOk());
        Window w;
        w.select(key); // reveals it
        const QStringList rowsBefore = table();
        const QStringList treeBefore = tree(w.view());
        w.form.bDelete->click();
        const QStringList rowsDeleted = table();
        const QStringList treeDeleted = tree(w.view());
        QVERIFY(rowsDeleted.size() < rowsBefore.size());

        undo(w.form);
        QCOMPARE(answers.texts(), QStringList());
        QCOMPARE(table(), rowsBefore);
        QCOMPARE(tree(w.view()), treeBefore);
        QCOMPARE(w.view()->Selected(), nodeWithKey(w.view(), key));

        redo(w.form);
        QCOMPARE(table(), rowsDeleted);
        QCOMPARE(tree(w.view()), treeDeleted);
        undo(w.form);
        QCOMPARE(table(), rowsBefore);
        press(w.form, Qt::Key_Y, Qt::ControlModifier);
        QCOMPARE(table(), rowsDeleted);
        undo(w.form);
        QCOMPARE(table(), rowsBefore);
        QCOMPARE(tree(w.view()), treeBefore);
        QCOMPARE(answers.texts(), QStringList());
    }

    // Insert and Edit are undone and redone with the same key; several changes go back newest
    // first, and a new change forgets what was undone.
    void insertAndEditGoBackNewestFirst()
    {
        ModalAnswerer answers({ModalAnswerer::typeOrPressOk("new"), ModalAnswerer::typeOrPressOk("renamed")});
        Window w;
        const QStringList rows0 = table();
        const QStringList tree0 = tree(w.view());
        w.select(5);
        w.form.bInsert->click();
        const QStringList rows1 = table();
        const QStringList tree1 = tree(w.view());
        QCOMPARE(rows1.size(), rows0.size() + 1);
        w.select(6);
        w.form.bEdit->click();
        const QStringList rows2 = table();
        const QStringList tree2 = tree(w.view());
        QVERIFY(rows2.join(' ').contains(QString::fromLatin1(QByteArray("renamed").toHex().toUpper())));

        undo(w.form);
        QCOMPARE(table(), rows1);
        QCOMPARE(tree(w.view()), tree1);
        undo(w.form);
        QCOMPARE(table(), rows0);
        QCOMPARE(tree(w.view()), tree0);
        undo(w.form); // nothing left: nothing happens
        QCOMPARE(table(), rows0);
        redo(w.form);
        QCOMPARE(table(), rows1); // the same key again
        redo(w.form);
        QCOMPARE(table(), rows2);
        QCOMPARE(tree(w.view()), tree2);
        redo(w.form); // nothing left
        QCOMPARE(table(), rows2);

        undo(w.form);
        w.select(4);
        w.form.bDelete->click(); // a new change: the edit can no longer be redone
        const QStringList rows3 = table();
        redo(w.form);
        QCOMPARE(table(), rows3);
        QCOMPARE(answers.count(), 2);
    }

    // The history is known by keys: it outlives an Update that rebuilds every node.
    void theHistoryOutlivesAnUpdate()
    {
        ModalAnswerer answers(ModalAnswerer::pressOk());
        Window w;
        const QStringList rowsBefore = table();
        w.select(5);
        w.form.bDelete->click();
        w.form.bUpdate->click();
        undo(w.form);
        QCOMPARE(answers.texts(), QStringList());
        QCOMPARE(table(), rowsBefore);
        QVERIFY(nodeWithKey(w.view(), 7));
        QCOMPARE(nodeWithKey(w.view(), 7)->Parent(), nodeWithKey(w.view(), 5));
    }

    // Another client's work stands in the way: the step is refused with a message, nothing is
    // changed in the table or the tree, and the change leaves the history.
    void whatAnotherClientDidMakesAStepRefuse_data()
    {
        QTest::addColumn<QString>("command"); // the change made, then undone or redone
        QTest::addColumn<QString>("between"); // another client's statement before the step
        QTest::addColumn<bool>("redoIt");     // the step is the redo of an undone change
        QTest::addColumn<QString>("message");

        QTest::newRow("a deleted key taken by another row")
            << "Delete 1" << "INSERT INTO nodebank.tree VALUES (3, -1, 'other', 0)" << false << "key 3";
        QTest::newRow("the deleted subtree's parent row gone")
            << "Delete 3" << "DELETE FROM nodebank.tree WHERE id = 2" << false << "row 2";
        QTest::newRow("an inserted row that has a child now")
            << "Insert 5" << "INSERT INTO nodebank.tree VALUES (50, 9, 'child', 0)" << false << "children";
        QTest::newRow("an inserted row renamed since")
            << "Insert 5" << "UPDATE nodebank.tree SET Name = 'NEW' WHERE id = 9" << false << "another name";
        QTest::newRow("an inserted row gone already")
            << "Insert 5" << "DELETE FROM nodebank.tree WHERE id = 9" << false << "gone";
        QTest::newRow("an edited row renamed since (only in case)")
            << "Edit 6" << "UPDATE nodebank.tree SET Name = 'NEW ' WHERE id = 6" << false << "another name";
        QTest::newRow("an edited row gone")
            << "Edit 6" << "DELETE FROM nodebank.tree WHERE id = 6" << false << "gone";
        QTest::newRow("redo of an insert whose key is taken")
            << "Insert 5" << "INSERT INTO nodebank.tree VALUES (9, -1, 'other', 0)" << true << "taken";
        QTest::newRow("redo of an insert whose parent is gone")
            << "Insert 5" << "DELETE FROM nodebank.tree WHERE id = 5" << true << "parent";
        QTest::newRow("redo of an edit renamed since")
            << "Edit 6" << "UPDATE nodebank.tree SET Name = 'g' WHERE id = 6" << true << "another name";
    }
    void whatAnotherClientDidMakesAStepRefuse()
    {
        QFETCH(QString, command);
        QFETCH(QString, between);
        QFETCH(bool, redoIt);
        QFETCH(QString, message);
        TestDb::exec("ALTER TABLE nodebank.tree AUTO_INCREMENT = 9"); // an insert gets key 9
        ModalAnswerer answers(ModalAnswerer::typeOrPressOk("new"));
        Window w;
        w.select(command.section(u' ', 1).toLongLong());
        w.form.findChild<TButton *>("b" + command.section(u' ', 0, 0))->click();
        if (redoIt)
            undo(w.form);
        const int dialogs = answers.count();
        TestDb::exec(between);
        const QStringList rows = table();
        const QStringList shown = tree(w.view());

        redoIt ? redo(w.form) : undo(w.form);
        QCOMPARE(answers.count(), dialogs + 1);
        QVERIFY2(answers.texts().last().contains(message) && answers.texts().last().contains("nothing"),
                 qPrintable(answers.texts().last()));
        QCOMPARE(table(), rows);
        QCOMPARE(tree(w.view()), shown);

        // Refused for good: the key does nothing more.
        redoIt ? redo(w.form) : undo(w.form);
        QCOMPARE(answers.count(), dialogs + 1);
        QCOMPARE(table(), rows);
    }

    // Names are compared as the program reads them, whatever the column's character set: in a
    // latin1 column, an Insert and an Edit of names with accents are undone.
    void namesInAnotherCharacterSetAreUndone()
    {
        TestDb::exec("ALTER TABLE nodebank.tree MODIFY Name VARCHAR(255) CHARACTER SET latin1");
        ModalAnswerer answers(
            {ModalAnswerer::typeOrPressOk(QStringLiteral("café")), ModalAnswerer::typeOrPressOk(QStringLiteral("né"))});
        Window w;
        const QStringList rows = table();
        w.select(5);
        w.form.bInsert->click();
        w.select(6);
        w.form.bEdit->click();
        QCOMPARE(answers.count(), 2);
        undo(w.form);
        undo(w.form);
        QCOMPARE(answers.texts().mid(2), QStringList());
        QCOMPARE(table(), rows);
    }

    // Another client deleted row 2 (not its children) after the tree was loaded; the Delete of
    // node 2 then found no row for it. The undo stores rows 3 and 4 again, and shows 3 where
    // Update would, at the top level; no node comes back for a row that is not there.
    void aNodeWhoseRowWasGoneDoesNotComeBack()
    {
        ModalAnswerer answers(ModalAnswerer::pressOk());
        Window w;
        TestDb::exec("DELETE FROM nodebank.tree WHERE id = 2");
        const QStringList rows = table();
        w.select(2);
        w.form.bDelete->click();
        undo(w.form);
        QCOMPARE(answers.texts(), QStringList());
        QCOMPARE(table(), rows);
        QVERIFY(!nodeWithKey(w.view(), 2));
        QVERIFY(nodeWithKey(w.view(), 3));
        QCOMPARE(nodeWithKey(w.view(), 3)->Parent(), nullptr);
        QCOMPARE(nodeWithKey(w.view(), 4)->Parent(), nodeWithKey(w.view(), 3));
        QCOMPARE(nodeWithKey(w.view(), 3)->Text(), "c");
        redo(w.form);
        QCOMPARE(answers.texts(), QStringList());
        QCOMPARE(table().size(), rows.size() - 2);
        QVERIFY(!nodeWithKey(w.view(), 3) && !nodeWithKey(w.view(), 4));
    }

    // A Delete stopped by a row a trigger keeps took two subtrees: 8 (under 1), then 4 (under 3).
    // Undone; another client moves 8 under 4, and Update shows it there. The redo deletes each
    // row once, and the undo after it puts both back as the table held them.
    void aRedoAfterAnUpdateDeletesEachRowOnce()
    {
        TestDb::exec("CREATE TRIGGER nodebank.keep_3 BEFORE DELETE ON nodebank.tree FOR EACH ROW "
                     "BEGIN IF OLD.id = 3 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'row 3 is kept'; "
                     "END IF; END");
        ModalAnswerer answers(ModalAnswerer::pressOk());
        Window w;
        w.select(1);
        w.form.bDelete->click();
        QCOMPARE(answers.count(), 1);
        const QStringList rowsPartly = table();
        QCOMPARE(rowsPartly.size(), sample.size() - 2);
        TestDb::exec("DROP TRIGGER nodebank.keep_3");
        undo(w.form);
        TestDb::exec("UPDATE nodebank.tree SET IdParent = 4 WHERE id = 8");
        const QStringList rowsMoved = table();
        w.form.bUpdate->click();

        redo(w.form);
        QCOMPARE(answers.count(), 1);
        QCOMPARE(table(), rowsPartly);
        QVERIFY(!nodeWithKey(w.view(), 4) && !nodeWithKey(w.view(), 8));
        undo(w.form);
        QCOMPARE(answers.count(), 1);
        QCOMPARE(table(), rowsMoved);
        QCOMPARE(nodeWithKey(w.view(), 8)->Parent(), nodeWithKey(w.view(), 4));
    }

    // A subtree as wide as it is big goes back in work in step with its size: each node goes
    // straight to its place among its siblings, never found by walking the siblings before it.
    void undoingAWideDeleteWalksNoSiblings_data()
    {
        QTest::addColumn<bool>("stoppedMidway");
        QTest::newRow("every child") << false;
        QTest::newRow("the last half, the Delete stopped by a row a trigger keeps") << true;
    }
    void undoingAWideDeleteWalksNoSiblings()
    {
        QFETCH(bool, stoppedMidway);
        constexpr int children = 20000;
        TestDb::resetTable();
        TestDb::exec("INSERT INTO nodebank.tree VALUES (1, -1, 'top', 0)");
        TestDb::exec(QStringLiteral("INSERT INTO nodebank.tree SELECT seq, 1, CONCAT('n', seq), seq "
                                    "FROM nodebank.seq_2_to_%1")
                         .arg(children + 1));
        if (stoppedMidway)
            TestDb::exec(QStringLiteral("CREATE TRIGGER nodebank.keep_half BEFORE DELETE ON nodebank.tree "
                                        "FOR EACH ROW BEGIN IF OLD.id = %1 THEN SIGNAL SQLSTATE '45000' "
                                        "SET MESSAGE_TEXT = 'kept'; END IF; END")
                             .arg(children / 2));
        ModalAnswerer answers(ModalAnswerer::pressOk());
        Window w;
        const QStringList rowsBefore = table();
        const auto childKeys = [&w] {
            QStringList keys;
            for (TTreeNode *child = nodeWithKey(w.view(), 1)->GetFirstChild(); child;
                 child = child->GetNextSibling())
                keys << child->Data().value().toString();
            return keys;
        };
        const QStringList childrenBefore = childKeys();
        w.select(1);
        w.form.bDelete->click();
        QCOMPARE(answers.count(), stoppedMidway ? 1 : 0);
        QVERIFY(table().size() < rowsBefore.size());

        const quint64 stepsBefore = w.view()->Items()->StepsTaken();
        undo(w.form);
        const quint64 steps = w.view()->Items()->StepsTaken() - stepsBefore;
        QCOMPARE(answers.count(), stoppedMidway ? 1 : 0);
        QCOMPARE(table(), rowsBefore);
        QCOMPARE(childKeys(), childrenBefore);
        QVERIFY2(steps < quint64(children) * 10, qPrintable(QString::number(steps)));
    }

    // The connection is cut while a Delete is undone, after some rows went back: nothing is
    // restored, the change stays in the history, and once the server is back Ctrl+Z restores it
    // all.
    void aCutConnectionRestoresNothingAndTheUndoCanBeTriedAgain()
    {
        TestDb::exec("UPDATE nodebank.tree SET Name = 'cut here' WHERE id = 4"); // restored fourth
        const SiteConfig site = SiteConfig::load();
        TcpProxy proxy(site.host, quint16(site.port));
        ScopedConfig config(ScopedConfig::forServer("127.0.0.1", proxy.port()));
        ModalAnswerer answers(ModalAnswerer::pressOk());
        Window w;
        const QStringList rowsBefore = table();
        const QStringList treeBefore = tree(w.view());
        w.select(1);
        w.form.bDelete->click();
        const QStringList rowsDeleted = table();
        const QStringList treeDeleted = tree(w.view());

        proxy.cutWhenClientSends("cut here");
        undo(w.form);
        QCOMPARE(answers.count(), 1);
        QCOMPARE(table(), rowsDeleted);
        QCOMPARE(tree(w.view()), treeDeleted);

        proxy.start();
        undo(w.form);
        QCOMPARE(answers.count(), 1);
        QCOMPARE(table(), rowsBefore);
        QCOMPARE(tree(w.view()), treeBefore);
    }
};

QTEST_MAIN(tst_Undo)
#include "tst_undo.moc"
