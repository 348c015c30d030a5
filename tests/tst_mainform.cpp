/*
 * Drives the real main window against a test database and compares what a user would see: tree
 * contents, caption, focus, geometry and message boxes. init() refills the table ahead of each
 * test, so tests may delete rows or replace them freely. A window test sets up a ModalAnswerer,
 * then builds and shows a TMainForm, since show() is what connects and fills the tree, and then
 * clicks buttons or sends keys. The answerer's count or texts tell whether an error was reported.
 * The last two tests check plain text functions without a window.
 */
#include "MainUnit.h"
#include "ModalAnswerer.h"
#include "ScopedConfig.h"
#include "TcpProxy.h"
#include "TestDb.h"
#include "db/SiteConfig.h"
#include "uDMDB.h"
#include "ui/Application.h"
#include "ui/EventBoundary.h"
#include "ui/TStyleManager.h"

#include <QLineEdit>
#include <QTest>

namespace {

// Every node with children expanded, so the view lists every node.
bool everyNodeWithChildrenIsExpanded(TTreeView *view)
{
    for (int i = 0; i < view->Items()->Count(); ++i) {
        TTreeNode *node = view->Items()->GetNodeFromIndex(i);
        if (node->HasChildren() && !node->Expanded())
            return false;
    }
    // An empty tree gives the loop nothing to reject, so callers compare the names or the count
    // first.
    return view->Items()->VisibleCount() == view->Items()->Count();
}

// Names in absolute index order, a parent ahead of its children. The flat list carries no depth,
// so a comparison proves names and order but not which node is whose parent.
QStringList texts(TTreeView *view)
{
    QStringList out;
    for (int i = 0; i < view->Items()->Count(); ++i)
        out << view->Items()->GetNodeFromIndex(i)->Text();
    return out;
}

} // namespace

// Qt Test runs the private slots by name. A slot ending in _data fills a table for its namesake,
// which then runs once per row.
class tst_MainForm : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs before each test function and again before each data row.
    void init()
    {
        TestDb::resetTable();
        // A row is id, parent id, name, and parent -1 means top level. So 1 holds 2, 2 holds 3,
        // and 4 stands alone, which gives absolute indexes 0 to 3. The Cyrillic name would expose
        // a wrong character set on the way to the screen.
        TestDb::insertRows({{1, -1, "Projects"}, {2, 1, "nodebank"}, {3, 2, "notes"}, {4, -1, "Документы"}});
    }

    void firstShowConnectsAndShowsTheWholeTableExpanded()
    {
        // A modal box would hold the test until it is answered, so the answerer must exist before
        // show() can raise one.
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TMainForm form;
        QCOMPARE(form.Caption(), "MainForm");
        form.show();
        QCOMPARE(form.Caption(), "MainForm Connected to DB");
        QVERIFY(DMDB);
        // Qt destroys children with their parent, so DMDB must not be used once this form has left
        // its scope.
        QCOMPARE(DMDB->parent(), &form);
        QCOMPARE(texts(form.TreeView1), (QStringList{"Projects", "nodebank", "notes", "Документы"}));
        QVERIFY(everyNodeWithChildrenIsExpanded(form.TreeView1));
        QCOMPARE(form.TreeView1->Selected(), nullptr);
        QCOMPARE(boxes.count(), 0);
    }

    void serverDownAtStartThenUpdateLoadsOnceItIsBack()
    {
        // Read before ScopedConfig takes over, so the proxy forwards to the real server and not to
        // itself.
        const SiteConfig site = SiteConfig::load();
        TcpProxy proxy(site.host, quint16(site.port));
        proxy.stop();
        // The configuration is set once, so the proxy has to keep its port from stop() through
        // start() for Update to reach it.
        ScopedConfig config(ScopedConfig::forServer("127.0.0.1", proxy.port()));
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TMainForm form;
        form.show();
        QCOMPARE(boxes.count(), 2); // one from the module's creation, one from the window's Connect
        for (int i = 0; i < 2; ++i) {
            QVERIFY2(
                boxes.texts()[i].startsWith("[FireDAC][Phys][MySQL] Can't connect to server on '127.0.0.1'"),
                qPrintable(boxes.texts()[i]));
            QCOMPARE(boxes.titles()[i], ApplicationTitle());
        }
        QCOMPARE(form.Caption(), "MainForm");
        QCOMPARE(form.TreeView1->Items()->Count(), 0);

        proxy.start();
        form.bUpdate->click();
        // Still the two boxes from the start: Update connected and loaded without adding one.
        QCOMPARE(boxes.count(), 2);
        QCOMPARE(form.TreeView1->Items()->Count(), 4);
        QVERIFY(everyNodeWithChildrenIsExpanded(form.TreeView1));
    }

    void selectedPicksTheNodeAtAbsoluteIndexOne_data()
    {
        QTest::addColumn<QList<TestDb::Row>>("rows");
        QTest::addColumn<QString>("expected");
        // Absolute indexes go down into children first: a is 0, a1 is 1, b is 2, although a1 was
        // inserted last.
        QTest::newRow("the first child when the first node has children")
            << QList<TestDb::Row>{{1, -1, "a"}, {2, -1, "b"}, {3, 1, "a1"}} << "a1";
        // Here a has no children, so b is 1 and b1 is 2.
        QTest::newRow("the second top-level node otherwise")
            << QList<TestDb::Row>{{1, -1, "a"}, {2, -1, "b"}, {3, 2, "b1"}} << "b";
    }
    void selectedPicksTheNodeAtAbsoluteIndexOne()
    {
        QFETCH(QList<TestDb::Row>, rows);
        QFETCH(QString, expected);
        // init() has already put in its four rows; they must go before this case's own.
        TestDb::resetTable();
        TestDb::insertRows(rows);
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TMainForm form;
        form.show();
        // hasFocus() is false in a window that is not active, so the wait comes before the focus
        // check.
        QVERIFY(QTest::qWaitForWindowActive(&form));
        form.bSelected->click();
        QVERIFY(form.TreeView1->hasFocus());
        QVERIFY(form.TreeView1->Selected());
        QCOMPARE(form.TreeView1->Selected()->Text(), expected);
        QCOMPARE(boxes.count(), 0);
    }

    void selectedRevealsTheNodeWhenItsParentIsCollapsed()
    {
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TMainForm form;
        form.show();
        TTreeNode *first = form.TreeView1->Items()->GetNodeFromIndex(0);
        // Collapsing hides the child but leaves it at absolute index 1, so the button has to open
        // the parent to show what it selects.
        first->setExpanded(false);
        form.bSelected->click();
        TTreeNode *second = form.TreeView1->Items()->GetNodeFromIndex(1);
        QCOMPARE(form.TreeView1->Selected(), second);
        QVERIFY(first->Expanded());
        // Being selected is not enough: the middle of the row must also lie within the visible
        // part of the tree.
        QVERIFY(form.TreeView1->viewport()->rect().contains(form.TreeView1->rowRect(second).center()));
        form.bDelete->click(); // Delete now acts on it
        // Deleting row 2 takes its child 3 along, so 1 and 4 remain.
        QCOMPARE(TestDb::rows().size(), 2);
        QCOMPARE(boxes.count(), 0);
    }

    void theTreeDrawsInItsOwnFontUnderTheStyle()
    {
        QVERIFY(TStyleManager::TrySetStyle("Onyx Blue"));
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TMainForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        TTreeView *tree = form.TreeView1;
        for (int i = 0; i < 3; ++i) {
            tree->setFocus();
            form.bUpdate->setFocus(); // focus in and out again
        }
        QCOMPARE(tree->font().family(), "Tahoma");
        // pixelSize() is -1 for a font sized in points, so this also proves that the size was set
        // in pixels.
        QCOMPARE(tree->font().pixelSize(), 19);
        // font() holds what was asked for, QFontInfo what the system really gives.
        QCOMPARE(QFontInfo(tree->font()).pixelSize(), 19);
        const TTreeNode *a = tree->Items()->GetNodeFromIndex(0);
        const TTreeNode *b = tree->Items()->GetNodeFromIndex(1);
        // Nodes 0 and 1 are neighbouring rows while the tree is expanded; less than 19 pixels
        // between their tops would make the text overlap.
        QVERIFY(tree->rowRect(b).top() - tree->rowRect(a).top() >= 19);
        // The style sheet belongs to the application and would carry over to the windows of later
        // tests.
        qApp->setStyleSheet(QString());
    }

    void selectedWithFewerThanTwoNodesReportsInvalidIndex()
    {
        TestDb::resetTable();
        TestDb::insertRows({{1, -1, "only"}});
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TMainForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        form.bSelected->click();
        // Comparing the whole list checks the text and that there was exactly one box.
        QCOMPARE(boxes.texts(), QStringList{"Invalid index."});
        // This asks for the focus child within the form, which holds even if the box has taken
        // activation from the window.
        QCOMPARE(form.focusWidget(), form.TreeView1);
        QCOMPARE(form.TreeView1->Selected(), nullptr);
    }

    void clearSelectionLeavesNothingSelected()
    {
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TMainForm form;
        form.show();
        form.bClearSelection->click(); // nothing selected: nothing happens
        QCOMPARE(form.TreeView1->Selected(), nullptr);
        // Without a real selection here, the second clear would prove no more than the first.
        form.bSelected->click();
        QVERIFY(form.TreeView1->Selected());
        form.bClearSelection->click();
        QCOMPARE(form.TreeView1->Selected(), nullptr);
        QCOMPARE(boxes.count(), 0);
    }

    void updateAfterAnInPlaceEditShowsTheStoredName()
    {
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TMainForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        TTreeView *tree = form.TreeView1;
        tree->Items()->GetNodeFromIndex(0)->setSelected(true);
        tree->setFocus();
        QTest::keyClick(tree, Qt::Key_F2);
        // The editor exists only during the edit, so it is reached through the focus. If the focus
        // is elsewhere the cast gives null, and the next check ends the test before it is used.
        auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
        QVERIFY(editor);
        editor->selectAll();
        QTest::keyClicks(editor, "renamed on screen");
        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_COMPARE(tree->Items()->GetNodeFromIndex(0)->Text(), "renamed on screen"); // committed later
        QCOMPARE(TestDb::rows()[0].name.toString(), "Projects"); // the table is not written

        // Update reads the table again, so the name that lived only on the screen gives way to the
        // stored one.
        form.bUpdate->click();
        QCOMPARE(tree->Items()->GetNodeFromIndex(0)->Text(), "Projects");
        QCOMPARE(boxes.count(), 0);
    }

    void controlsStandWhereDesignedAndTheTreeKeepsToTheRightEdge()
    {
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TMainForm form;
        form.show();
        QCOMPARE(form.size(), QSize(627, 306));
        const QList<std::tuple<QWidget *, QRect, QString>> designed = {
            {form.bInsert, {24, 24, 249, 41}, "Insert"},
            {form.bEdit, {24, 71, 249, 42}, "Edit"},
            {form.bDelete, {24, 119, 249, 41}, "Delete"},
            {form.bUpdate, {24, 176, 249, 41}, "Update"},
            {form.bSelected, {24, 248, 129, 25}, "Selected"},
            {form.bClearSelection, {175, 248, 98, 25}, "ClearSelection"},
        };
        for (const auto &[widget, rect, caption] : designed) {
            QCOMPARE(widget->geometry(), rect);
            // The cast is unchecked, so the list above may hold only buttons.
            QCOMPARE(static_cast<TButton *>(widget)->text(), caption);
        }
        // 317 + 310 = 627, so the tree ends exactly at the window's right edge.
        QCOMPARE(form.TreeView1->geometry(), QRect(317, 0, 310, 306));
        form.resize(900, 500);
        // The width stays 310, so the left edge moves to 900 - 310 = 590, while the height follows
        // the window to 500.
        QCOMPARE(form.TreeView1->geometry(), QRect(590, 0, 310, 500));
        QCOMPARE(form.bInsert->geometry(), QRect(24, 24, 249, 41));

        // Tab order follows creation: the tree, Insert, Delete, Update, Edit, Selected, ClearSelection.
        QWidget *expected[] = {form.bInsert, form.bDelete,   form.bUpdate,
                               form.bEdit,   form.bSelected, form.bClearSelection};
        QVERIFY(QTest::qWaitForWindowActive(&form));
        form.TreeView1->setFocus();
        for (QWidget *next : expected) {
            // The key goes to whichever widget has the focus now, so each step starts where the
            // last one ended.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
    }

    void tabFollowsTheTabOrderFromEveryPlace_data()
    {
        // The names are object names for findChild(), except "editor", which stands for the tree's
        // in-place editor and must be opened first.
        QTest::addColumn<QString>("from");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("to");
        QTest::newRow("Tab from the tree's editor goes on to Insert") << "editor" << int(Qt::Key_Tab) << "bInsert";
        QTest::newRow("Shift+Tab from the tree's editor goes back to ClearSelection")
            << "editor" << int(Qt::Key_Backtab) << "bClearSelection";
        QTest::newRow("Tab from ClearSelection comes round to the tree")
            << "bClearSelection" << int(Qt::Key_Tab) << "TreeView1";
        QTest::newRow("Shift+Tab from the tree goes back to ClearSelection")
            << "TreeView1" << int(Qt::Key_Backtab) << "bClearSelection";
        QTest::newRow("Shift+Tab from Edit goes back to Update") << "bEdit" << int(Qt::Key_Backtab) << "bUpdate";
    }
    void tabFollowsTheTabOrderFromEveryPlace()
    {
        QFETCH(QString, from);
        QFETCH(int, key);
        QFETCH(QString, to);
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TMainForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        TTreeView *tree = form.TreeView1;
        TTreeNode *node = tree->Items()->GetNodeFromIndex(0);
        if (from == "editor") {
            tree->setFocus();
            node->setSelected(true);
            QTest::keyClick(tree, Qt::Key_F2);
            auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
            QVERIFY(editor);
            editor->selectAll();
            QTest::keyClicks(editor, "typed");
        } else {
            form.findChild<QWidget *>(from)->setFocus();
        }
        // Qt reports Shift+Tab as a key of its own, Key_Backtab, so no modifier is passed.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
        QCOMPARE(QApplication::focusWidget(), form.findChild<QWidget *>(to));
        if (from == "editor") {
            QVERIFY(!tree->isEditing());
            QCOMPARE(node->Text(), "typed"); // leaving the editor keeps what was typed
        }
        QCOMPARE(boxes.count(), 0);
    }

    void aSmallWindowKeepsTheTreeClearOfTheButtons()
    {
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TMainForm form;
        form.show();
        // At 300 wide a tree of 310 kept to the right edge would start at -10, over the buttons.
        // The form holds its designed size instead.
        form.resize(300, 150);
        QCOMPARE(form.size(), QSize(627, 306));
        QVERIFY(!form.TreeView1->geometry().intersects(form.bInsert->geometry()));
        QCOMPARE(form.TreeView1->geometry(), QRect(317, 0, 310, 306));
    }

    void closingEmptiesTheTree()
    {
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        TMainForm form;
        form.show();
        // The count before closing matters: without it an empty tree afterwards could mean that
        // nothing was ever loaded.
        QCOMPARE(form.TreeView1->Items()->Count(), 4);
        QVERIFY(form.close());
        // The form is a local object and outlives close(), so its tree can still be read.
        QCOMPARE(form.TreeView1->Items()->Count(), 0);
        QCOMPARE(boxes.count(), 0);
    }

    void anUnknownStyleIsReportedAndTheLookStaysStandard()
    {
        ModalAnswerer boxes(ModalAnswerer::pressOk());
        QVERIFY(!TStyleManager::TrySetStyle("No Such Style"));
        QCOMPARE(boxes.texts(), QStringList{"Style 'No Such Style' not found."});
        // With false as second argument the failure is only returned, so the count stays at 1.
        QVERIFY(!TStyleManager::TrySetStyle("No Such Style", false));
        QCOMPARE(boxes.count(), 1);
        QVERIFY(TStyleManager::TrySetStyle("Onyx Blue"));
        QVERIFY(qApp->styleSheet().contains("TTreeView"));
    }

    // The rows fit one rule: a period is added when the last character sorts after it. The closing
    // parenthesis (0x29), comma (0x2C) and period itself (0x2E) get none; "x" (0x78) and the
    // Cyrillic "а" (0x430) do.
    void errorBoxText_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("a period is added after a letter") << "Invalid index"
                                                          << "Invalid index.";
        QTest::newRow("none after a period") << "Done."
                                             << "Done.";
        QTest::newRow("none after a closing parenthesis") << "Can't connect (111)"
                                                          << "Can't connect (111)";
        QTest::newRow("none after a comma, which sorts before the period") << "a,"
                                                                           << "a,";
        QTest::newRow("one after a Cyrillic letter") << "Ошибка"
                                                     << "Ошибка.";
        // There is no last character to look at here.
        QTest::newRow("an empty message stays empty") << ""
                                                      << "";
    }
    void errorBoxText()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(ErrorBoxText(message), shown);
    }

    void applicationTitle_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title");
        // The folders are dropped and the first letter keeps its case: it is not raised.
        QTest::newRow("the program's own name") << "/opt/build/nodebank"
                                                << "nodebank";
        // The file name is Node.Bank.exe; cutting at the last dot would leave Node.Bank.
        QTest::newRow("everything from the first dot goes") << "/x/Node.Bank.exe"
                                                            << "Node";
        QTest::newRow("letters after the first are lower case") << "/x/NODEBANK"
                                                                << "Nodebank";
    }
    void applicationTitle()
    {
        QFETCH(QString, path);
        QFETCH(QString, title);
        // The path is passed in, so the result does not depend on what the test program itself is
        // called.
        QCOMPARE(ApplicationTitleFromPath(path), title);
    }
};

// Supplies main() with the QApplication that widgets need. The include after it brings in the moc
// output, required because a Q_OBJECT class is defined in a source file.
QTEST_MAIN(tst_MainForm)
#include "tst_mainform.moc"
