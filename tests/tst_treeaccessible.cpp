/*
 * Checks what a screen reader can learn of a TTreeView through Qt's accessibility interfaces: row
 * objects, events, states, actions, extents and the cache of row objects. A test builds a Fixture
 * with three collapsed top-level nodes, or a larger view of its own. Rows that may disappear are
 * held by QAccessible::Id, not by pointer, because looking up an Id gives null once its object is
 * gone. listen() copies events into the global g_heard, which init() empties and which the event
 * test empties again between its steps.
 */
#include "ui/TTreeView.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleTableCellInterface>
#include <QAccessibleTableInterface>
#include <QScrollBar>
#include <QTest>

#include <functional>

namespace {

// What a screen reader hears, as the view tells it.
struct Heard {
    // The fields are copies, because the event belongs to its sender and need not outlive the call
    // to the handler.
    QAccessible::Event type;
    QString name; // the row the event is about, or empty for the view itself
    QAccessibleTableModelChangeEvent::ModelChangeType change = QAccessibleTableModelChangeEvent::DataChanged;
    // Stays -1 for events that are not a table model change.
    int first = -1;
    int last = -1;
    // Tells which states flipped, not their new values.
    QAccessible::State changed;
};

// Filled in order of arrival for the whole process, so it must be cleared just before the step to
// be measured.
std::vector<Heard> g_heard;

void listen(QAccessibleEvent *event)
{
    Heard heard{event->type(), {}};
    // The name is read while the event is being delivered, so the record shows the row's text at
    // that moment and a later rename does not alter it.
    if (QAccessibleInterface *iface = event->accessibleInterface(); iface && iface->role() == QAccessible::TreeItem)
        heard.name = iface->text(QAccessible::Name);
    if (event->type() == QAccessible::TableModelChanged) {
        // Qt requires an event of this type to be of this class, so the cast rests on the type
        // check just above.
        const auto *change = static_cast<QAccessibleTableModelChangeEvent *>(event);
        heard.change = change->modelChangeType();
        heard.first = change->firstRow();
        heard.last = change->lastRow();
    }
    if (event->type() == QAccessible::StateChanged)
        heard.changed = static_cast<QAccessibleStateChangeEvent *>(event)->changedStates();
    g_heard.push_back(heard);
}

// Builds, all collapsed
//   A
//   +- A1
//   +- A2
//   B
//   +- B1
//   C
struct Fixture {
    // Members are built in the order they are declared: items needs the view, and a child needs
    // its parent's pointer, so the order of these lines matters.
    TTreeView view;
    TTreeNodes *items = view.Items();
    TTreeNode *a = items->AddChildObject(nullptr, "A", 1);
    TTreeNode *a1 = items->AddChildObject(a, "A1", 2);
    TTreeNode *a2 = items->AddChildObject(a, "A2", 3);
    TTreeNode *b = items->AddChildObject(nullptr, "B", 4);
    TTreeNode *b1 = items->AddChildObject(b, "B1", 5);
    TTreeNode *c = items->AddChildObject(nullptr, "C", 6);

    Fixture()
    {
        view.resize(200, 300);
        view.show();
    }
    QAccessibleInterface *tree() { return QAccessible::queryAccessibleInterface(&view); }
    // The index counts rows on display, not nodes: while all is collapsed row 1 is B, but once A
    // is expanded row 1 is A1 and B is row 3.
    QAccessibleInterface *row(int index) { return tree()->child(index); }
    // An Id can be kept across changes to the tree, whereas the pointer from row() dangles once
    // the row object is deleted.
    QAccessible::Id rowId(int index) { return QAccessible::uniqueId(row(index)); }
    QAccessibleInterface *rowOf(const TTreeNode *node) { return row(items->RowOf(node)); }
};

// Looks the object up afresh on each call, so a deleted row yields "<gone>" without a stale
// pointer being touched.
QString nameOf(QAccessible::Id id)
{
    QAccessibleInterface *iface = QAccessible::accessibleInterface(id);
    return iface ? iface->text(QAccessible::Name) : QStringLiteral("<gone>");
}

// The depth of a row is given in its description, counted from 1 at the top level.
QString levelOf(QAccessibleInterface *row)
{
    return row->text(QAccessible::Description);
}

} // namespace

class tst_TreeAccessible : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        g_heard.clear();
        QAccessible::installUpdateHandler(listen);
    }
    // A null handler ends the recording, so events sent between tests do not reach listen().
    void cleanup() { QAccessible::installUpdateHandler(nullptr); }

    // A row object is tied to its node, not to a row number. B starts at row 1, moves to 3 when A
    // opens, returns to 1 when A closes and ends at 0 when A is deleted, and the one Id must name
    // B throughout.
    void aRowObjectFollowsItsNode()
    {
        Fixture f;
        const QAccessible::Id b = f.rowId(1);
        QCOMPARE(nameOf(b), "B");
        f.a->setExpanded(true); // A1 and A2 now stand above B
        QCOMPARE(nameOf(b), "B");
        QAccessibleInterface *row = QAccessible::accessibleInterface(b);
        QCOMPARE(f.tree()->indexOfChild(row), 3);
        QVERIFY(row->tableCellInterface());
        QCOMPARE(row->tableCellInterface()->rowIndex(), 3);
        QCOMPARE(f.row(3), row); // asking by row finds the same object
        QCOMPARE(f.row(1)->text(QAccessible::Name), "A1");

        f.a->setExpanded(false);
        QCOMPARE(nameOf(b), "B");
        QCOMPARE(f.tree()->indexOfChild(row), 1);
        f.items->Delete(f.a);
        QCOMPARE(nameOf(b), "B");
        QCOMPARE(f.tree()->indexOfChild(row), 0);
    }

    // The change to make is itself a data column; the other column tells whether the row object of
    // B1 must outlive it.
    void aRowObjectGoesWithItsNode_data()
    {
        QTest::addColumn<std::function<void(Fixture &)>>("change");
        QTest::addColumn<bool>("stays");
        using F = std::function<void(Fixture &)>;
        QTest::newRow("deleting the node") << F([](Fixture &f) { f.items->Delete(f.b1); }) << false;
        QTest::newRow("deleting its parent") << F([](Fixture &f) { f.items->Delete(f.b); }) << false;
        QTest::newRow("collapsing its parent hides it") << F([](Fixture &f) { f.b->setExpanded(false); }) << false;
        QTest::newRow("Clear") << F([](Fixture &f) { f.items->Clear(); }) << false;
        // The batch is left open, so the test body looks at the Id once while Updating() is true
        // and again after ending the batch itself.
        QTest::newRow("Clear inside a batch") << F([](Fixture &f) {
            f.items->BeginUpdate();
            f.items->Clear();
            f.items->AddChildObject(nullptr, "new", 9);
        }) << false;
        // The freed slot is handed to the next node: the object must not read it.
        QTest::newRow("deleting inside a batch, then adding") << F([](Fixture &f) {
            f.items->BeginUpdate();
            f.items->Delete(f.b1);
            f.items->AddChildObject(f.c, "new", 9);
        }) << false;
        // The new B1 is made with the same arguments but is another node, so the old Id must not
        // come to stand for it.
        QTest::newRow("a reload") << F([](Fixture &f) {
            f.items->BeginUpdate();
            f.items->Clear();
            TTreeNode *b = f.items->AddChildObject(nullptr, "B", 4);
            f.items->AddChildObject(b, "B1", 5);
            b->setExpanded(true);
            f.items->EndUpdate();
        }) << false;
        // B1 is at row 2 here. Deleting A moves it to row 1 and expanding A moves it to row 4; a
        // mere change of position must keep the object.
        QTest::newRow("deleting a node above it") << F([](Fixture &f) { f.items->Delete(f.a); }) << true;
        QTest::newRow("expanding a node above it") << F([](Fixture &f) { f.a->setExpanded(true); }) << true;
        QTest::newRow("adding a node after it") << F([](Fixture &f) { f.items->AddChildObject(f.b, "B2", 7); }) << true;
        QTest::newRow("renaming another node") << F([](Fixture &f) { f.a->setText("A'"); }) << true;
    }

    void aRowObjectGoesWithItsNode()
    {
        QFETCH(std::function<void(Fixture &)>, change);
        QFETCH(bool, stays);
        Fixture f;
        // B has to be open, or B1 would have no row to take an object from.
        f.b->setExpanded(true);
        const QAccessible::Id b1 = QAccessible::uniqueId(f.rowOf(f.b1));
        QCOMPARE(nameOf(b1), "B1");
        change(f);
        // Checked before the batch ends, because a reader may ask at any moment and must not reach
        // a deleted node.
        QCOMPARE(nameOf(b1), stays ? "B1" : "<gone>");
        if (f.items->Updating())
            f.items->EndUpdate();
        QCOMPARE(nameOf(b1), stays ? "B1" : "<gone>");
    }

    // One long sequence on a single fixture: the row numbers expected in a step depend on the
    // steps before it, so moving or removing one changes those that follow.
    void eventsTellWhatChanged()
    {
        // Qt hands events on only while a screen reader's bridge is active.
        QTRY_VERIFY2(QAccessible::isActive(), "run this under tests/atspi_session.sh");
        Fixture f;
        QVERIFY(QTest::qWaitForWindowExposed(&f.view));
        f.view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&f.view));
        // Focus events are expected further down, so the view takes the focus first. The events
        // this causes are dropped by the clear() that comes before the first step.
        f.view.SetFocus();
        QTRY_VERIFY(f.view.hasFocus());
        QAccessibleInterface *a = f.row(0); // a screen reader holds A's row
        Q_UNUSED(a);
        g_heard.clear();

        // The two children of A become rows 1 and 2, so the reported range includes both ends. The
        // row event must come before the state event of A.
        f.a->setExpanded(true);
        QCOMPARE(g_heard.size(), 2u);
        QCOMPARE(g_heard[0].type, QAccessible::TableModelChanged);
        QCOMPARE(g_heard[0].change, QAccessibleTableModelChangeEvent::RowsInserted);
        QCOMPARE(g_heard[0].first, 1);
        QCOMPARE(g_heard[0].last, 2);
        QCOMPARE(g_heard[1].type, QAccessible::StateChanged);
        QCOMPARE(g_heard[1].name, "A");
        // Both flags are set because both states flipped: expanded went on and collapsed went off.
        QVERIFY(g_heard[1].changed.expanded && g_heard[1].changed.collapsed);
        g_heard.clear();

        f.a->setExpanded(false);
        QCOMPARE(g_heard.size(), 2u);
        QCOMPARE(g_heard[0].change, QAccessibleTableModelChangeEvent::RowsRemoved);
        QCOMPARE(g_heard[0].first, 1);
        QCOMPARE(g_heard[0].last, 2);
        QCOMPARE(g_heard[1].type, QAccessible::StateChanged);
        QVERIFY(g_heard[1].changed.expanded);
        g_heard.clear();

        // A, B and C are rows 0 to 2, so D arrives as row 3.
        f.items->AddChildObject(nullptr, "D", 7);
        QCOMPARE(g_heard.size(), 1u);
        QCOMPARE(g_heard[0].change, QAccessibleTableModelChangeEvent::RowsInserted);
        QCOMPARE(g_heard[0].first, 3);
        QCOMPARE(g_heard[0].last, 3);
        g_heard.clear();

        // B is collapsed, so B1 has no row and only row 1 is reported as removed.
        f.items->Delete(f.b);
        QCOMPARE(g_heard.size(), 1u);
        QCOMPARE(g_heard[0].change, QAccessibleTableModelChangeEvent::RowsRemoved);
        QCOMPARE(g_heard[0].first, 1);
        QCOMPARE(g_heard[0].last, 1);
        g_heard.clear();

        // Hearing the new name shows that the text is changed before the event is sent.
        f.a->setText("Alpha");
        QCOMPARE(g_heard.size(), 1u);
        QCOMPARE(g_heard[0].type, QAccessible::NameChanged);
        QCOMPARE(g_heard[0].name, "Alpha");
        g_heard.clear();

        // The selection moves: the old row leaves it, the new one joins it and has the focus.
        f.a->setSelected(true);
        f.c->setSelected(true);
        // Two events for choosing Alpha, then three for the move to C, with the removal ahead of
        // the addition.
        QCOMPARE(g_heard.size(), 5u);
        QCOMPARE(g_heard[0].type, QAccessible::SelectionAdd);
        QCOMPARE(g_heard[0].name, "Alpha");
        QCOMPARE(g_heard[1].type, QAccessible::Focus);
        QCOMPARE(g_heard[1].name, "Alpha");
        QCOMPARE(g_heard[2].type, QAccessible::SelectionRemove);
        QCOMPARE(g_heard[2].name, "Alpha");
        QCOMPARE(g_heard[3].type, QAccessible::SelectionAdd);
        QCOMPARE(g_heard[3].name, "C");
        QCOMPARE(g_heard[4].type, QAccessible::Focus);
        QCOMPARE(g_heard[4].name, "C");
        g_heard.clear();
        // No other row takes over, so the removal comes without a focus event.
        f.c->setSelected(false);
        QCOMPARE(g_heard.size(), 1u);
        QCOMPARE(g_heard[0].type, QAccessible::SelectionRemove);
        QCOMPARE(g_heard[0].name, "C");
        g_heard.clear();

        f.items->BeginUpdate();
        f.a->setExpanded(true);
        f.items->AddChildObject(f.a, "A3", 8);
        QVERIFY(g_heard.empty()); // nothing to read until the batch ends
        f.items->EndUpdate();
        // A single reset stands for both the expansion and the new child; a reader is expected to
        // read the rows again.
        QCOMPARE(g_heard.size(), 1u);
        QCOMPARE(g_heard[0].change, QAccessibleTableModelChangeEvent::ModelReset);
        g_heard.clear();

        f.items->Clear();
        QCOMPARE(g_heard.size(), 1u);
        QCOMPARE(g_heard[0].change, QAccessibleTableModelChangeEvent::ModelReset);
    }

    void aRowReadsItsLevelStatesAndActions()
    {
        Fixture f;
        QAccessibleInterface *tree = f.tree();
        QCOMPARE(tree->role(), QAccessible::Tree);
        QVERIFY(tree->tableInterface());
        QCOMPARE(tree->tableInterface()->rowCount(), 3);
        QCOMPARE(tree->tableInterface()->columnCount(), 1);

        QAccessibleInterface *a = f.row(0);
        QCOMPARE(a->role(), QAccessible::TreeItem);
        QCOMPARE(a->text(QAccessible::Name), "A");
        QCOMPARE(levelOf(a), "level 1");
        QVERIFY(a->state().expandable);
        QVERIFY(a->state().collapsed);
        QVERIFY(!a->state().expanded);
        QAccessibleActionInterface *actions = a->actionInterface();
        QVERIFY(actions);
        // The comparison includes the order of the names. A leaf such as A1 offers only the focus
        // action, as checked below.
        QCOMPARE(actions->actionNames(), (QStringList{QAccessibleActionInterface::toggleAction(), "expand", "collapse",
                                                      QAccessibleActionInterface::setFocusAction()}));
        QVERIFY(!actions->localizedActionName("expand").isEmpty());
        QVERIFY(!actions->localizedActionDescription("collapse").isEmpty());

        actions->doAction(QAccessibleActionInterface::toggleAction());
        QVERIFY(f.a->Expanded());
        QVERIFY(a->state().expanded);
        QVERIFY(!a->state().collapsed);
        // Three top-level rows plus A1 and A2.
        QCOMPARE(tree->childCount(), 5);
        QAccessibleInterface *a1 = f.row(1);
        QCOMPARE(a1->text(QAccessible::Name), "A1");
        QCOMPARE(levelOf(a1), "level 2");
        QVERIFY(!a1->state().expandable);
        QCOMPARE(a1->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::setFocusAction()});
        actions->doAction("collapse");
        QVERIFY(!f.a->Expanded());
        // Unlike the toggle, this action names the state to reach, so repeating it must leave A
        // closed.
        actions->doAction("collapse");
        QVERIFY(!f.a->Expanded());
        // A stays open from here on, which makes B row 3 and C row 4 in the selection checks.
        actions->doAction("expand");
        QVERIFY(f.a->Expanded());

        // Selecting through the row and through the table.
        f.row(3)->actionInterface()->doAction(QAccessibleActionInterface::setFocusAction());
        QCOMPARE(f.view.Selected(), f.b);
        QAccessibleInterface *b = f.row(3);
        QVERIFY(b->state().selected);
        QVERIFY(b->tableCellInterface()->isSelected());
        QCOMPARE(tree->tableInterface()->selectedRows(), QList<int>{3});
        QCOMPARE(tree->tableInterface()->selectedCells(), QList<QAccessibleInterface *>{b});
        QVERIFY(tree->tableInterface()->selectRow(4));
        QCOMPARE(f.view.Selected(), f.c);
        // Selecting C has to drop B, as the view holds one selected node at a time.
        QVERIFY(!b->state().selected);
        QVERIFY(tree->tableInterface()->unselectRow(4));
        QCOMPARE(f.view.Selected(), nullptr);
        QCOMPARE(tree->tableInterface()->selectedRowCount(), 0);
    }

    // As item views report their items: a row's extents start where its indented label
    // starts, so that a child lies right of its parent.
    void aRowsExtentsStartAtItsLabel()
    {
        Fixture f;
        QVERIFY(QTest::qWaitForWindowExposed(&f.view));
        f.a->setExpanded(true);
        for (const TTreeNode *node : {f.a, f.a1, f.b}) {
            QAccessibleInterface *row = f.rowOf(node);
            const QRect shown = f.view.rowRect(node);
            // Row rectangles are relative to the viewport while accessible ones are in screen
            // coordinates, hence mapToGlobal. The label offset moves only the left edge.
            const QPoint labelStart =
                f.view.viewport()->mapToGlobal(QPoint(shown.left() + f.view.labelOffset(node), shown.top()));
            QCOMPARE(row->rect().topLeft(), labelStart);
            QCOMPARE(row->rect().height(), shown.height());
            QVERIFY(row->rect().width() > 0);
        }
        // Depth shows in x: A1 lies right of A, and its sibling A2 starts where A1 does.
        QVERIFY(f.rowOf(f.a1)->rect().x() > f.rowOf(f.a)->rect().x());
        QCOMPARE(f.rowOf(f.a2)->rect().x(), f.rowOf(f.a1)->rect().x());
        QCOMPARE(levelOf(f.rowOf(f.a1)), "level 2");
    }

    // Asks for all 5000 rows so that each gets an object, moves the selection far down, then
    // counts the objects that are left.
    void theCacheKeepsRowsInSightOnly()
    {
        TTreeView view;
        view.resize(200, 200);
        view.show();
        const int count = 5000;
        for (int i = 0; i < count; ++i)
            view.Items()->AddChildObject(nullptr, QString::number(i), i);
        QAccessibleInterface *tree = QAccessible::queryAccessibleInterface(&view);
        std::vector<QAccessible::Id> ids;
        for (int i = 0; i < count; ++i)
            ids.push_back(QAccessible::uniqueId(tree->child(i)));
        view.Items()->VisibleNode(4000)->setSelected(true);
        // Lets work that the selection has posted run before anything is counted.
        QCoreApplication::processEvents();

        const int top = view.verticalScrollBar()->value();
        int alive = 0;
        for (int i = 0; i < count; ++i) {
            // Looking up an Id does not create an object, while tree->child(i) would, so counting
            // does not disturb the cache.
            if (QAccessible::accessibleInterface(ids[size_t(i)]))
                ++alive;
        }
        // A view 200 pixels high shows far fewer rows than 300. The bound leaves room for some
        // spare objects but fails if the cache keeps growing with the rows asked for.
        QVERIFY2(alive <= 300, qPrintable(QString::number(alive)));
        for (int i = top; i < top + 5; ++i)
            QCOMPARE(nameOf(ids[size_t(i)]), QString::number(i)); // rows in sight stay
        QCOMPARE(nameOf(ids[4000]), "4000");
        QCOMPARE(tree->child(0)->text(QAccessible::Name), "0"); // one scrolled away comes back anew
    }
};

QTEST_MAIN(tst_TreeAccessible)
#include "tst_treeaccessible.moc"
