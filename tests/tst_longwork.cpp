// Long work in the window: a big Delete commits in batches, the window answers while the server
// makes it wait, a progress dialog with Cancel appears after a second, and however the work
// ends (Cancel, a lock that times out, a lost connection, the window closed) the tree shows
// exactly the rows the table still holds.
#include "MainUnit.h"
#include "ScopedConfig.h"
#include "TcpProxy.h"
#include "TestDb.h"
#include "uDMDB.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSqlError>
#include <QSqlQuery>
#include <QStyleHints>
#include <QTest>
#include <QTimer>

#include <functional>

using TestDb::Row;

namespace {

// A subtree of n rows under key 1, each row i under row i / 2: deep enough that the order
// matters, wide enough for several batches.
QList<Row> heap(int n)
{
    QList<Row> rows;
    for (int i = 1; i <= n; ++i)
        rows.append({i, i == 1 ? QVariant(-1) : QVariant(i / 2), QStringLiteral("n%1").arg(i), 0});
    return rows;
}

QList<qint64> shownKeys(TTreeView *view)
{
    QList<qint64> keys;
    for (int i = 0; i < view->Items()->Count(); ++i)
        keys << view->Items()->GetNodeFromIndex(i)->Data().value().toSigned();
    std::sort(keys.begin(), keys.end());
    return keys;
}

QList<qint64> storedKeys()
{
    QList<qint64> keys;
    for (const Row &row : TestDb::rows())
        keys << row.id;
    return keys;
}

TTreeNode *nodeWithKey(TTreeView *view, qint64 key)
{
    for (int i = 0; i < view->Items()->Count(); ++i) {
        if (view->Items()->GetNodeFromIndex(i)->Data() == TKey(key))
            return view->Items()->GetNodeFromIndex(i);
    }
    return nullptr;
}

QProgressDialog *visibleProgress()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<QProgressDialog *>(widget); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

// Runs steps from a timer while the code under test works: each step once the one before it
// ran and its condition holds. Presses OK on every message box, and keeps their texts.
class Script : public QObject {
public:
    struct Step {
        std::function<bool()> when;
        std::function<void()> act;
    };
    explicit Script(QList<Step> steps) : m_steps(std::move(steps))
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                box && box->isVisible()) {
                boxes << box->text();
                QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
                return;
            }
            if (m_done < m_steps.size() && m_steps[m_done].when()) {
                m_steps[m_done].act();
                ++m_done;
            }
        });
        m_timer.start(10);
    }
    int done() const { return int(m_done); }
    QStringList boxes;

private:
    QList<Step> m_steps;
    qsizetype m_done = 0;
    QTimer m_timer;
};

bool progressShown()
{
    return visibleProgress() != nullptr;
}

// A lock another client holds until release(): taken by the statements given, let go by the
// last one.
class HeldLock {
public:
    HeldLock(const QStringList &take, QString release)
        : m_query(TestDb::admin()), m_release(std::move(release))
    {
        for (const QString &statement : take) {
            if (!m_query.exec(statement))
                qFatal("could not take the lock: %s", qPrintable(statement));
        }
    }
    ~HeldLock() { release(); }
    void release()
    {
        if (std::exchange(m_held, false))
            m_query.exec(m_release);
    }

private:
    QSqlQuery m_query;
    QString m_release;
    bool m_held = true;
};

// The row of key, locked inside a transaction.
class RowLock : public HeldLock {
public:
    explicit RowLock(qint64 key)
        : HeldLock({"START TRANSACTION",
                    QStringLiteral("SELECT id FROM nodebank.tree WHERE id = %1 FOR UPDATE").arg(key)},
                   "COMMIT")
    {
    }
};

// The whole table (LOCK TABLES ... WRITE): every statement of the program on it waits, reads
// included.
class TableLock : public HeldLock {
public:
    TableLock() : HeldLock({"LOCK TABLES nodebank.tree WRITE"}, "UNLOCK TABLES") {}
};

// The first row Delete reaches under node: the deepest along the last children.
qint64 firstDeleted(TTreeNode *node)
{
    while (node->HasChildren())
        node = node->GetLastChild();
    return node->Data().value().toSigned();
}

// A second client session of its own (the tests' admin session is shared by RowLock and the checks).
QSqlDatabase otherSession()
{
    const QString name = QStringLiteral("second-session");
    if (QSqlDatabase::contains(name))
        return QSqlDatabase::database(name);
    QSqlDatabase db = QSqlDatabase::cloneDatabase(TestDb::admin(), name);
    if (!db.open())
        qFatal("cannot open a second session");
    return db;
}

// Types text into the input dialog that the next command opens, and presses Enter.
void answerNextInput(const QString &text)
{
    QTimer::singleShot(50, [text] {
        auto *edit = QApplication::activeModalWidget()->findChild<QLineEdit *>();
        edit->setText(text);
        QTest::keyClick(edit, Qt::Key_Return);
    });
}

// The first value of a query as another client sees it: only what the program committed.
QVariant seenByAnotherClient(const QString &sql)
{
    QSqlQuery q(otherSession());
    if (!q.exec(sql) || !q.next())
        qFatal("%s failed", qPrintable(sql));
    return q.value(0);
}

constexpr int subtreeRows = 3000;

} // namespace

class tst_LongWork : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        TestDb::resetTable();
        QList<Row> rows = heap(subtreeRows);
        rows.append({subtreeRows + 1, -1, "other", 0});
        TestDb::insertRows(rows);
    }
    void cleanup() { TestDb::exec("SET GLOBAL innodb_lock_wait_timeout = 50"); }

    void aBigDeleteCommitsInBatchesAndShowsNoDialogWhenQuick()
    {
        TMainForm form;
        form.show();
        nodeWithKey(form.TreeView1, 1)->setSelected(true);
        bool dialogSeen = false;
        QTimer watch;
        connect(&watch, &QTimer::timeout, [&] { dialogSeen = dialogSeen || progressShown(); });
        watch.start(5);
        const qint64 commitsBefore = TestDb::globalStatus("Com_commit");
        form.bDelete->click();
        const qint64 commits = TestDb::globalStatus("Com_commit") - commitsBefore;
        QCOMPARE(storedKeys(), QList<qint64>{subtreeRows + 1});
        QCOMPARE(shownKeys(form.TreeView1), storedKeys());
        QVERIFY2(commits >= 1 && commits <= subtreeRows / 10, qPrintable(QString::number(commits)));
        QVERIFY(!dialogSeen);
        QVERIFY(!form.findChild<QProgressDialog *>());
    }

    // The row of `locked` is held by another client: the Delete waits there with the window
    // answering; Cancel is pressed on the progress dialog and the lock released. The statement
    // that waited completes, the batch is committed and the work stops.
    void cancelStopsADeleteAtAStatementBoundary_data()
    {
        QTest::addColumn<QString>("locked");
        QTest::newRow("before the first commit") << "first";
        QTest::newRow("midway, at the top of the last child's subtree") << "3";
        QTest::newRow("at the last row, the selected node's own") << "1";
    }
    void cancelStopsADeleteAtAStatementBoundary()
    {
        QFETCH(QString, locked);
        TMainForm form;
        form.show();
        TTreeNode *top = nodeWithKey(form.TreeView1, 1);
        const qint64 key = locked == "first" ? firstDeleted(top) : locked.toLongLong();
        top->setSelected(true);
        form.TreeView1->SetFocus();
        RowLock lock(key);
        bool inputIgnored = false;
        Script script({
            {[] { return true; },
             [&] {
                 // Buttons and keys that would start other work are inert meanwhile.
                 QTest::mouseClick(form.bInsert, Qt::LeftButton);
                 QTest::keyClick(form.TreeView1, Qt::Key_Delete);
                 QTest::keyClick(form.TreeView1, Qt::Key_F2);
                 inputIgnored = QApplication::activeModalWidget() == nullptr && !form.TreeView1->isEditing();
             }},
            {progressShown,
             [&] {
                 QTest::mouseClick(visibleProgress()->findChild<QPushButton *>(), Qt::LeftButton);
                 lock.release();
             }},
        });
        form.bDelete->click();
        QCOMPARE(script.done(), 2);
        QVERIFY(inputIgnored);
        QCOMPARE(script.boxes, QStringList());
        const QList<qint64> left = storedKeys();
        QCOMPARE(shownKeys(form.TreeView1), left);
        QVERIFY2(!left.contains(key), "the statement that waited for the lock completes");
        if (key == 1)
            QCOMPARE(left, QList<qint64>{subtreeRows + 1});
        else
            QVERIFY2(left.contains(1) && left.size() > 2, "the work stopped before the end");
        QVERIFY(!visibleProgress());
    }

    // Esc works as Cancel, and a lock that times out fails the statement as it always did:
    // the deletes before it stay done, the locked row and every row after it stay.
    void aLockWaitTimeoutKeepsWhatWasCommittedAndEscCancels()
    {
        TestDb::exec("SET GLOBAL innodb_lock_wait_timeout = 2");
        TMainForm form;
        form.show();
        nodeWithKey(form.TreeView1, 1)->setSelected(true);
        RowLock lock(3);
        Script script(
            {{progressShown, [] { QTest::keyClick(visibleProgress(), Qt::Key_Escape); }},
             {[] { return visibleProgress() && visibleProgress()->labelText().contains("Stopping"); },
              [] {}}});
        form.bDelete->click();
        QCOMPARE(script.done(), 2);
        QVERIFY2(script.boxes.join(' ').contains("Lock wait timeout"), qPrintable(script.boxes.join(' ')));
        const QList<qint64> left = storedKeys();
        QCOMPARE(shownKeys(form.TreeView1), left);
        QVERIFY(left.contains(3) && left.contains(2) && left.contains(1));
        QVERIFY(!left.contains(7)); // under 3: deleted before it
    }

    // The server ends the session while the Delete waits inside a batch: nothing of that batch
    // was committed, so its nodes stay, and the message says so. Another writer's row, added
    // under a node of the subtree meanwhile, is never touched.
    void aConnectionLostMidBatchKeepsTheBatchsNodes()
    {
        TMainForm form;
        form.show();
        nodeWithKey(form.TreeView1, 1)->setSelected(true);
        RowLock lock(3);
        Script script({{progressShown, [&] {
                            QSqlQuery q(TestDb::admin());
                            // The program's statement that waits: the row's read before its delete.
                            q.exec("SELECT ID FROM information_schema.PROCESSLIST WHERE ID <> CONNECTION_ID() "
                                   "AND COMMAND = 'Query' AND (INFO LIKE 'DELETE%' OR INFO LIKE '%FOR UPDATE%')");
                            QVERIFY(q.next());
                            TestDb::exec("KILL CONNECTION " + q.value(0).toString());
                            lock.release();
                            TestDb::exec("INSERT INTO nodebank.tree (id, IdParent, Name, `Index`) "
                                         "VALUES (9000, 2, 'another writer', 0)");
                        }}});
        form.bDelete->click();
        QCOMPARE(script.done(), 1);
        QCOMPARE(script.boxes.size(), 1);
        QVERIFY2(script.boxes.first().contains("nothing it changed since it began is stored"),
                 qPrintable(script.boxes.first()));
        QList<qint64> left = storedKeys();
        QVERIFY(left.removeOne(9000));
        QCOMPARE(shownKeys(form.TreeView1), left);
        QVERIFY(left.contains(3));
        // The next command logs in again and finishes the work.
        nodeWithKey(form.TreeView1, 1)->setSelected(true);
        form.bDelete->click();
        QCOMPARE(storedKeys(), (QList<qint64>{subtreeRows + 1, 9000}));
        QCOMPARE(shownKeys(form.TreeView1), QList<qint64>{subtreeRows + 1});
    }

    // Closing the window while a Delete runs stops it at the next boundary; then the window
    // closes, with no message, and the rows not reached are still in the table.
    void closingTheWindowStopsTheWorkThenCloses()
    {
        TMainForm form;
        form.show();
        nodeWithKey(form.TreeView1, 1)->setSelected(true);
        RowLock lock(3);
        Script script({{progressShown, [&] {
                            form.close();
                            QVERIFY(form.isVisible()); // not while the work runs
                            lock.release();
                        }}});
        form.bDelete->click();
        QCOMPARE(script.done(), 1);
        QTRY_VERIFY(!form.isVisible());
        QCOMPARE(script.boxes, QStringList());
        const QList<qint64> left = storedKeys();
        QVERIFY(!left.contains(3));
        QVERIFY2(left.contains(1) && left.size() > 2, "the work stopped before the end");
    }

    // An Edit of a row another client holds locked waits with the window answering, and
    // stores the name once the lock goes.
    void anEditKeptWaitingByALockShowsTheDialogThenStores()
    {
        TMainForm form;
        form.show();
        nodeWithKey(form.TreeView1, 2)->setSelected(true);
        RowLock lock(2);
        Script script({{progressShown, [&] { lock.release(); }}});
        answerNextInput("renamed while locked");
        form.bEdit->click();
        QCOMPARE(script.done(), 1);
        QCOMPARE(script.boxes, QStringList());
        QCOMPARE(nodeWithKey(form.TreeView1, 2)->Text(), "renamed while locked");
        QCOMPARE(seenByAnotherClient("SELECT Name FROM nodebank.tree WHERE id = 2").toString(),
                 "renamed while locked");
    }

    // An Update kept waiting by the server (a table lock) shows the dialog; Cancel leaves the
    // rows loaded so far and says that the tree is partial; the next Update loads everything.
    void cancelStopsAnUpdateWithAPartialTree()
    {
        TMainForm form;
        form.show();
        TableLock lock;
        Script script({{progressShown, [&] {
                            QTest::mouseClick(visibleProgress()->findChild<QPushButton *>(), Qt::LeftButton);
                            lock.release();
                        }}});
        form.bUpdate->click();
        QCOMPARE(script.done(), 1);
        QCOMPARE(script.boxes.size(), 1);
        QVERIFY2(script.boxes.first().startsWith("Update was stopped"), qPrintable(script.boxes.first()));
        const int shown = form.TreeView1->Items()->Count();
        QVERIFY(shown >= 1 && shown < subtreeRows + 1);
        form.bUpdate->click();
        QCOMPARE(shownKeys(form.TreeView1), storedKeys());
    }

    // The server undoes the Delete's whole transaction (it is the lighter side of a deadlock):
    // the rows of the batch are back, so their nodes must stay too.
    void aDeadlockThatUndoesTheBatchKeepsItsNodes()
    {
        TestDb::exec("CREATE TABLE IF NOT EXISTS nodebank.weight (x INT) ENGINE=InnoDB");
        TMainForm form;
        form.show();
        TTreeNode *top = nodeWithKey(form.TreeView1, 1);
        top->setSelected(true);
        const qint64 first = firstDeleted(top); // 2047, then 2046
        QSqlQuery other(otherSession());
        QVERIFY(other.exec("START TRANSACTION"));
        for (int i = 0; i < 200; ++i) // heavier than the Delete: the server picks the Delete to undo
            QVERIFY(other.exec("INSERT INTO nodebank.weight VALUES (1)"));
        QVERIFY(other.exec(
            QStringLiteral("SELECT id FROM nodebank.tree WHERE id = %1 FOR UPDATE").arg(first - 1)));
        bool otherGotIt = false;
        Script script(
            {{[] {
                  QSqlQuery q(TestDb::admin());
                  q.exec("SELECT COUNT(*) FROM information_schema.INNODB_TRX WHERE trx_state = 'LOCK WAIT'");
                  return q.next() && q.value(0).toInt() > 0;
              },
              [&] {
                  otherGotIt = other.exec(
                      QStringLiteral("SELECT id FROM nodebank.tree WHERE id = %1 FOR UPDATE").arg(first));
                  other.exec("ROLLBACK");
              }}});
        form.bDelete->click();
        TestDb::exec("DROP TABLE nodebank.weight");
        QCOMPARE(script.done(), 1);
        QVERIFY2(otherGotIt, "the other session was not the one the server chose to undo");
        QCOMPARE(script.boxes.size(), 1);
        QVERIFY2(script.boxes.first().contains("Deadlock"), qPrintable(script.boxes.first()));
        QVERIFY(storedKeys().contains(first));
        QCOMPARE(shownKeys(form.TreeView1), storedKeys());
    }

    // A statement fails for a reason other than the connection (a trigger refuses one row): the
    // deletes before it are kept, the refused node and the ones after it stay, and the session is
    // left in autocommit, so an Insert or an Edit right after is stored for other clients.
    void aRefusedRowStopsTheDeleteAndLeavesTheSessionUsable_data()
    {
        QTest::addColumn<QString>("after");
        QTest::newRow("then an Insert is stored") << "insert";
        QTest::newRow("then an Edit is stored") << "edit";
        QTest::newRow("then an Update shows the table") << "update";
    }
    void aRefusedRowStopsTheDeleteAndLeavesTheSessionUsable()
    {
        QFETCH(QString, after);
        TestDb::exec("CREATE TRIGGER nodebank.refuse_row_3 BEFORE DELETE ON nodebank.tree FOR EACH ROW "
                     "BEGIN IF OLD.id = 3 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'row 3 is kept'; "
                     "END IF; END");
        TMainForm form;
        form.show();
        nodeWithKey(form.TreeView1, 1)->setSelected(true);
        Script script({});
        form.bDelete->click();
        QCOMPARE(script.boxes.size(), 1);
        QVERIFY2(script.boxes.first().contains("row 3 is kept"), qPrintable(script.boxes.first()));
        QList<qint64> left = storedKeys();
        QCOMPARE(shownKeys(form.TreeView1), left);
        QVERIFY(left.contains(3) && left.contains(2) && left.contains(1));
        QVERIFY(!left.contains(7));
        if (after == "insert") {
            nodeWithKey(form.TreeView1, 3001)->setSelected(true);
            answerNextInput("added after");
            form.bInsert->click();
            QCOMPARE(
                seenByAnotherClient("SELECT COUNT(*) FROM nodebank.tree WHERE Name = 'added after'").toInt(),
                1);
        } else if (after == "edit") {
            nodeWithKey(form.TreeView1, 3001)->setSelected(true);
            answerNextInput("edited after");
            form.bEdit->click();
            QCOMPARE(seenByAnotherClient("SELECT Name FROM nodebank.tree WHERE id = 3001").toString(),
                     "edited after");
        } else {
            form.bUpdate->click();
            QCOMPARE(shownKeys(form.TreeView1), storedKeys());
        }
        QCOMPARE(script.boxes.size(), 1);
    }

    // Undoing a big Delete is long work too. Another client's lock keeps its first row waiting;
    // Cancel then rolls back whatever was stored, so nothing is restored, and the change stays:
    // the next Ctrl+Z restores every row and node.
    void cancelStopsAnUndoWithNothingRestored()
    {
        TMainForm form;
        form.show();
        const QList<qint64> before = storedKeys();
        nodeWithKey(form.TreeView1, 1)->setSelected(true);
        form.bDelete->click();
        const QList<qint64> deleted = storedKeys();
        QCOMPARE(deleted, QList<qint64>{subtreeRows + 1});
        const auto pressUndo = [&form] {
            form.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&form));
            QTest::keyClick(form.windowHandle(), Qt::Key_Z, Qt::ControlModifier);
        };

        RowLock lock(1); // no such row now: the lock holds the gap where it goes back
        Script script({{progressShown, [&] {
                            QTest::mouseClick(visibleProgress()->findChild<QPushButton *>(), Qt::LeftButton);
                            lock.release();
                        }}});
        pressUndo();
        QCOMPARE(script.done(), 1);
        QCOMPARE(script.boxes.size(), 1);
        QVERIFY2(script.boxes[0].contains("nothing was restored"), qPrintable(script.boxes[0]));
        QCOMPARE(storedKeys(), deleted);
        QCOMPARE(shownKeys(form.TreeView1), deleted);

        pressUndo();
        QCOMPARE(script.boxes.size(), 1);
        QCOMPARE(storedKeys(), before);
        QCOMPARE(shownKeys(form.TreeView1), before);
    }

    // After a cancelled Delete the session must not be left inside a transaction: an Insert
    // right after is seen by other clients.
    void anInsertAfterACancelledDeleteIsStored()
    {
        TMainForm form;
        form.show();
        nodeWithKey(form.TreeView1, 1)->setSelected(true);
        RowLock lock(3);
        Script script({{progressShown, [&] {
                            QTest::mouseClick(visibleProgress()->findChild<QPushButton *>(), Qt::LeftButton);
                            lock.release();
                        }}});
        form.bDelete->click();
        QCOMPARE(script.done(), 1);
        QCOMPARE(shownKeys(form.TreeView1), storedKeys());
        nodeWithKey(form.TreeView1, 3001)->setSelected(true);
        answerNextInput("added after cancel");
        form.bInsert->click();
        QCOMPARE(seenByAnotherClient("SELECT COUNT(*) FROM nodebank.tree WHERE Name = 'added after cancel'")
                     .toInt(),
                 1);
    }

    // The window is closed while its first load waits for the server: the load stops, the
    // window closes, and no message is shown.
    void closingTheWindowDuringTheFirstLoadCloses()
    {
        TableLock lock;
        TMainForm form;
        Script script({{progressShown, [&] {
                            form.close();
                            lock.release();
                        }}});
        form.show();
        lock.release();
        QCOMPARE(script.done(), 1);
        QTRY_VERIFY(!form.isVisible());
        QCOMPARE(script.boxes, QStringList());
    }

    // While a Delete runs, the buttons are pressed the way assistive technology presses them
    // (their accessible action, not a mouse click): no other work may start inside it.
    void accessiblePressesDuringADeleteStartNoOtherWork_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("Update pressed during a Delete") << "bUpdate";
        QTest::newRow("Delete pressed again during a Delete") << "bDelete";
    }
    void accessiblePressesDuringADeleteStartNoOtherWork()
    {
        QFETCH(QString, button);
        TMainForm form;
        form.show();
        nodeWithKey(form.TreeView1, 1)->setSelected(true);
        RowLock lock(3);
        Script script({{progressShown, [&] {
                            QAccessibleInterface *iface =
                                QAccessible::queryAccessibleInterface(form.findChild<QWidget *>(button));
                            QTimer::singleShot(300, [&] { lock.release(); });
                            iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
                        }}});
        // A message box shown meanwhile could not be answered (input and closes are held back
        // while the work runs): it is hidden here, and its text kept.
        QStringList nestedBoxes;
        QTimer boxes;
        connect(&boxes, &QTimer::timeout, [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                nestedBoxes << box->text();
                box->hide(); // its Ok and a close would not end it while the work runs
            }
        });
        boxes.start(100);
        form.bDelete->click();
        lock.release();
        QCOMPARE(script.done(), 1);
        QCOMPARE(nestedBoxes + script.boxes, QStringList());
        QCOMPARE(shownKeys(form.TreeView1), storedKeys());
    }

    // A click on the node that is already selected arms the in-place editor for when the
    // double-click interval is over; a Delete started at once (by a press that moves no focus,
    // as a screen reader's) runs the event loop meanwhile: the editor must not open on a node
    // the work is deleting.
    void aClickToEditArmedBeforeADeleteOpensNoEditorDuringIt()
    {
        TMainForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        TTreeNode *top = nodeWithKey(form.TreeView1, 1);
        top->setSelected(true);
        form.TreeView1->SetFocus();
        QTRY_VERIFY(form.TreeView1->hasFocus());
        const QPoint onLabel(form.TreeView1->viewport()->width() - 5,
                             form.TreeView1->rowRect(top).center().y());
        QTest::mouseClick(form.TreeView1->viewport(), Qt::LeftButton, {}, onLabel);
        QVERIFY(!form.TreeView1->isEditing());
        RowLock lock(3);
        bool editedDuringWork = false;
        QTimer watch;
        connect(&watch, &QTimer::timeout,
                [&] { editedDuringWork = editedDuringWork || form.TreeView1->isEditing(); });
        watch.start(5);
        Script script({{[] { return true; },
                        [&] {
                            QTimer::singleShot(QGuiApplication::styleHints()->mouseDoubleClickInterval() +
                                                   500,
                                               [&] { lock.release(); });
                        }}});
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(form.bDelete);
        iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTRY_VERIFY(storedKeys() == QList<qint64>{subtreeRows + 1});
        QVERIFY2(!editedDuringWork, "the editor opened on a node while the Delete ran");
        QCOMPARE(shownKeys(form.TreeView1), storedKeys());
    }

    // The server is not there at start: the connection's error box shows inside the first
    // load. The window is closed while that box is up: the load stops, the window closes and
    // no further message comes.
    void closingTheWindowDuringAnErrorBoxOfTheFirstLoad()
    {
        TcpProxy proxy(TestDb::admin().hostName(), quint16(TestDb::admin().port()));
        ScopedConfig config(ScopedConfig::forServer("127.0.0.1", proxy.port()));
        proxy.stop();
        TMainForm form;
        QStringList boxes;
        bool closeAsked = false;
        QTimer answer;
        connect(&answer, &QTimer::timeout, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            boxes << box->text();
            if (!std::exchange(closeAsked, true))
                form.close();
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        });
        answer.start(20);
        form.show();
        QTRY_VERIFY(!form.isVisible());
        QTest::qWait(200);
        QVERIFY(closeAsked);
        QVERIFY2(boxes.size() == 1, qPrintable(boxes.join(" | ")));
    }

    // The server ends the session of an Update while it waits for the table: the message
    // comes once, and the next Update logs in again and loads every row.
    void anUpdateWhoseSessionIsKilledRecoversOnTheNextUpdate()
    {
        TMainForm form;
        form.show();
        TableLock lock;
        Script script({{progressShown, [&] {
                            QSqlQuery q(otherSession());
                            q.exec("SELECT ID FROM information_schema.PROCESSLIST WHERE INFO LIKE 'SELECT * "
                                   "FROM nodebank.tree%'");
                            QVERIFY(q.next());
                            QSqlQuery(otherSession()).exec("KILL CONNECTION " + q.value(0).toString());
                            lock.release();
                        }}});
        form.bUpdate->click();
        lock.release();
        QCOMPARE(script.done(), 1);
        QCOMPARE(script.boxes.size(), 1);
        form.bUpdate->click();
        QCOMPARE(script.boxes.size(), 1);
        QCOMPARE(shownKeys(form.TreeView1), storedKeys());
    }

    // The window is closed while an Insert or an Edit waits for a table another client holds:
    // the statement completes, the window closes, and no message is shown.
    void closingTheWindowDuringAWaitingInsertOrEdit_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("an Insert kept waiting") << "insert";
        QTest::newRow("an Edit kept waiting") << "edit";
    }
    void closingTheWindowDuringAWaitingInsertOrEdit()
    {
        QFETCH(QString, command);
        TMainForm form;
        form.show();
        nodeWithKey(form.TreeView1, 2)->setSelected(true);
        TableLock lock;
        Script script({{progressShown, [&] {
                            form.close();
                            lock.release();
                        }}});
        answerNextInput("typed while locked");
        (command == "insert" ? form.bInsert : form.bEdit)->click();
        lock.release();
        QCOMPARE(script.done(), 1);
        QTRY_VERIFY(!form.isVisible());
        QCOMPARE(script.boxes, QStringList());
        QCOMPARE(seenByAnotherClient("SELECT COUNT(*) FROM nodebank.tree WHERE Name = 'typed while locked'")
                     .toInt(),
                 1);
    }

    // The dialog's close box stops an Update as Cancel does, and the dialog goes with the work.
    void theDialogsCloseBoxCancelsAnUpdate()
    {
        TMainForm form;
        form.show();
        TableLock lock;
        Script script({{progressShown, [&] {
                            visibleProgress()->close();
                            QTimer::singleShot(300, [&] { lock.release(); });
                        }}});
        form.bUpdate->click();
        lock.release();
        QCOMPARE(script.done(), 1);
        QCOMPARE(script.boxes.size(), 1);
        QVERIFY2(script.boxes.first().startsWith("Update was stopped"), qPrintable(script.boxes.first()));
        QVERIFY(!visibleProgress());
    }
};

QTEST_MAIN(tst_LongWork)
#include "tst_longwork.moc"
