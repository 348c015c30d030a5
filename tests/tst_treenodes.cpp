/*
 * Changes trees through a TTreeView's Items() and its nodes, then checks the links, depth-first
 * index, listed rows, selection, in-place editor and painting that come out. Many cases start from
 * Fixture and compare two lists: order(), which holds hidden nodes too, and rows(), which holds
 * what the view lists. Changes made between BeginUpdate and EndUpdate reach the rows when the
 * outermost batch ends, so what is asserted depends on which side of EndUpdate it stands. Cost
 * checks subtract two readings of StepsTaken() instead of measuring time. Cases on focus, hover
 * and tool tips need a shown window and let events run before they look.
 */
#include "ErrorOf.h"
#include "ModalAnswerer.h"
#include "tree/TDeleteOrder.h"
#include "ui/InputQuery.h"
#include "ui/TStyleManager.h"
#include "ui/TTreeView.h"

#include <QAccessible>
#include <QApplication>
#include <QHelpEvent>
#include <QTextDocument>
#include <QToolTip>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QStyleHints>
#include <QTest>
#include <QVBoxLayout>

#include <functional>
#include <random>

namespace {

// Builds
//   A
//   +- A1
//   |  +- A1a
//   +- A2
//   B
struct Fixture {
    // Members are initialised in this order, so the view exists before Items() is asked for, and a
    // parent before its children. The node pointers are plain: after a Delete or Clear that takes
    // their node they dangle, and nothing here resets them.
    TTreeView view;
    TTreeNodes *items = view.Items();
    TTreeNode *a = items->AddChildObject(nullptr, "A", 1);
    TTreeNode *a1 = items->AddChildObject(a, "A1", 2);
    TTreeNode *a1a = items->AddChildObject(a1, "A1a", 3);
    TTreeNode *a2 = items->AddChildObject(a, "A2", 4);
    TTreeNode *b = items->AddChildObject(nullptr, "B", 5);

    // Shows the view at size, active and focused, as a user would find it.
    bool showFocused(QSize size)
    {
        // The focus is asked for after the wait, when the window can hold it. The result is
        // returned for the caller to verify, because QVERIFY leaves its function with a plain
        // return and so cannot stand in one that returns bool.
        view.resize(size);
        view.show();
        view.activateWindow();
        const bool active = QTest::qWaitForWindowActive(&view);
        view.setFocus();
        return active;
    }

    // The rows the view lists, top to bottom.
    QStringList rows()
    {
        // Inside a batch VisibleNode gives nullptr for the row of a node deleted there, which this
        // loop would dereference. Call it in a batch only while no listed node has been deleted.
        QStringList texts;
        for (int row = 0; row < items->VisibleCount(); ++row)
            texts << items->VisibleNode(row)->Text();
        return texts;
    }

    // Lists the whole tree depth first, nodes below collapsed parents included, by asking for
    // consecutive indices from 0 up.
    QStringList order()
    {
        QStringList texts;
        for (int i = 0; i < items->Count(); ++i)
            texts << items->GetNodeFromIndex(i)->Text();
        return texts;
    }
};

// Gives the message of the error the look-up raises; an empty string would mean that the index was
// accepted.
QString invalidIndexMessage(TTreeNodes *items, int index)
{
    return errorOf([&] { items->GetNodeFromIndex(index); });
}

// Appends a chain of length nodes under parent (nullptr: at the top level); returns its top.
TTreeNode *addChain(TTreeNodes *items, TTreeNode *parent, int length, int &key)
{
    // parent moves down to the node just made, so the next one hangs below it, while top keeps the
    // first. key is advanced for the caller: length 3 with key 1 makes 1 > 2 > 3, returns node 1
    // and leaves key at 4. A length of 0 returns nullptr.
    TTreeNode *top = nullptr;
    for (int i = 0; i < length; ++i) {
        parent = items->AddChildObject(parent, QString::number(key), key);
        ++key;
        if (!top)
            top = parent;
    }
    return top;
}

// Walks by index, which works because expanding changes neither the count nor the order. In one
// batch the rows are brought up to date once at the end, and nodes without children ignore the
// call.
void expandAll(TTreeNodes *items)
{
    items->BeginUpdate();
    for (int i = 0; i < items->Count(); ++i)
        items->GetNodeFromIndex(i)->setExpanded(true);
    items->EndUpdate();
}

// Where the focus goes from the tree view.
enum class FocusGoes { ToAButton, ByTab, ToTheInputDialog, ToAnotherWindow, ToTheEditor };

// Which nodes of a tree are expanded before it is changed.
enum class Shown { Everything, Nothing, AllButBelowTheTop };

// Removes the selected node and everything below it one node at a time, in the order the
// Delete command goes in.
void deleteSelectedLeafByLeaf(TTreeView &view, bool inOneBatch)
{
    // Deletes whatever the view has selected, so the caller selects the top first. Without the
    // batch the rows are brought up to date after single deletions; with it, once after the last.
    TTreeNodes *items = view.Items();
    if (inOneBatch)
        items->BeginUpdate();
    for (TTreeNode *node : DeleteOrder(view.Selected(), [] {}))
        node->Delete();
    if (inOneBatch)
        items->EndUpdate();
}

// Where a node is inserted in the Fixture's tree.
enum class Under { TheTopLevel, AnExpandedParent, ACollapsedParent, ANodeWithoutChildren };

// A subtree as the Delete command leaves it to be put back: where its top was, and its nodes
// in depth-first order, each with its parent's place in that list (-1 for the top).
struct SubtreeCopy {
    // Holds values and a place in the list instead of node pointers, since the nodes are gone by
    // the time the copy is used.
    struct Node {
        int parent;
        QString text;
        TNodeData data;
        bool expanded;
    };
    // This one is a live pointer, nullptr for the top level. It lies outside the copied subtree,
    // so deleting the subtree leaves it valid; deleting the parent as well would make the copy
    // unusable.
    TTreeNode *parent;
    int position;
    std::vector<Node> nodes;
};

// Has to run before the deletion, because it reads the links. For A in the Fixture's tree it lists
// A (-1), A1 (0), A1a (1), A2 (0), where the number is the parent's place in the list.
SubtreeCopy copySubtree(TTreeNode *top)
{
    SubtreeCopy copy{top->Parent(), top->Index(), {}};
    // An explicit stack instead of recursion, so a chain a thousand levels deep costs heap memory
    // and no call depth.
    std::vector<std::pair<TTreeNode *, int>> stack{{top, -1}};
    while (!stack.empty()) {
        // The pair is taken by value: pop_back on the next line destroys the element, and a
        // reference to it would dangle.
        const auto [n, parent] = stack.back();
        stack.pop_back();
        // The size before the push is the place this node is about to get, and it is what its
        // children store as their parent.
        const int place = int(copy.nodes.size());
        copy.nodes.push_back({parent, n->Text(), n->Data(), n->Expanded()});
        std::vector<std::pair<TTreeNode *, int>> children;
        for (TTreeNode *c = n->GetFirstChild(); c; c = c->GetNextSibling())
            children.emplace_back(c, place);
        // Children go on in reverse, so the first child is on top and comes off next. That keeps
        // siblings in order and finishes a child's whole subtree before its next sibling.
        stack.insert(stack.end(), children.rbegin(), children.rend());
    }
    return copy;
}

// Puts a deleted subtree back in one batch: its top at its old place, the rest appended in
// depth-first order, then the nodes that were expanded expanded again. Returns the new nodes.
std::vector<TTreeNode *> restoreSubtree(TTreeNodes *items, const SubtreeCopy &copy)
{
    // made runs parallel to copy.nodes: made[i] is the new node for entry i.
    std::vector<TTreeNode *> made;
    items->BeginUpdate();
    for (const SubtreeCopy::Node &n : copy.nodes) {
        // The list is depth first, so a parent's entry is made before any entry that refers to it,
        // and appending siblings in list order restores their order. The top alone needs a
        // position, as it goes back among siblings that stayed.
        made.push_back(n.parent < 0 ? items->InsertChildObject(copy.parent, copy.position, n.text, n.data)
                                    : items->AddChildObject(made[size_t(n.parent)], n.text, n.data));
    }
    // Expanding waits for a second pass because a node without children ignores setExpanded(true):
    // set while the nodes are being made, the flag would be lost.
    for (size_t i = 0; i < made.size(); ++i) {
        if (copy.nodes[i].expanded)
            made[i]->setExpanded(true);
    }
    items->EndUpdate();
    return made;
}

// Compares every index and row look-up with a plain depth-first walk of the links.
void checkAgainstAWalk(Fixture &f, int count)
{
    // walked collects the whole tree and shown the visible part of it, both from the links alone,
    // so neither leans on the index or the row list under test. A failed comparison returns from
    // this function only; a caller that goes on afterwards has to ask currentTestFailed().
    QStringList walked;
    std::vector<const TTreeNode *> stack;
    // Index 0 is invalid in an empty tree, hence the test of Count(). Inserting at the front
    // leaves the first top-level node at the back, where the loop takes from: A and B are stored
    // as B, A.
    for (TTreeNode *c = f.items->Count() ? f.items->GetNodeFromIndex(0) : nullptr; c; c = c->GetNextSibling())
        stack.insert(stack.begin(), c);
    QStringList shown;
    while (!stack.empty()) {
        const TTreeNode *n = stack.back();
        stack.pop_back();
        walked << n->Text();
        // The walk meets nodes in the order the view lists them, so picking out the visible ones
        // gives the expected rows without sorting.
        if (f.items->IsVisible(n))
            shown << n->Text();
        std::vector<const TTreeNode *> children;
        for (const TTreeNode *c = n->GetFirstChild(); c; c = c->GetNextSibling())
            children.push_back(c);
        stack.insert(stack.end(), children.rbegin(), children.rend());
    }
    QCOMPARE(f.items->Count(), count);
    // Random access, then consecutive access, both give the walk's order.
    for (int i = f.items->Count() - 1; i >= 0; i -= 7)
        QCOMPARE(f.items->GetNodeFromIndex(i)->Text(), walked[i]);
    QCOMPARE(f.order(), walked);
    QCOMPARE(f.rows(), shown);
    // RowOf has to be the inverse of VisibleNode for each row, which also catches a row number
    // left behind by an earlier change even where the texts agree.
    for (int row = 0; row < f.items->VisibleCount(); ++row)
        QCOMPARE(f.items->RowOf(f.items->VisibleNode(row)), row);
}

} // namespace

// QTest runs the private slots in the order they are declared. A slot whose name ends in _data is
// not a case itself: it fills the table for the slot of the same name, which then runs once per
// row. The cases build their own views, so trees do not carry over from one to the next; an
// application-wide style has to be reset by the case that sets it.
class tst_TreeNodes : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void absoluteIndexIsDepthFirst()
    {
        Fixture f;
        QCOMPARE(f.items->Count(), 5);
        QCOMPARE(f.order(), (QStringList{"A", "A1", "A1a", "A2", "B"}));
        // Appending to an earlier node lands in the middle of the order.
        f.items->AddChildObject(f.a1, "A1b", 6);
        // A1b takes index 3, after A (0), A1 (1) and A1a (2), and pushes A2 and B one place on.
        // The data read back through that index shows that the node itself moved in, not just its
        // text.
        QCOMPARE(f.order(), (QStringList{"A", "A1", "A1a", "A1b", "A2", "B"}));
        QCOMPARE(*f.items->GetNodeFromIndex(3)->Data(), 6);
    }

    void indexOutsideTheRangeIsInvalid_data()
    {
        // With the Fixture's five nodes the valid indices are 0 to 4, so -1 and 5 are the nearest
        // misses on either side.
        QTest::addColumn<int>("index");
        QTest::newRow("below zero") << -1;
        QTest::newRow("at the count") << 5;
        QTest::newRow("far beyond") << 1000;
    }
    void indexOutsideTheRangeIsInvalid()
    {
        QFETCH(int, index);
        Fixture f;
        QCOMPARE(invalidIndexMessage(f.items, index), "Invalid index");
    }

    void emptyTreeHasNoValidIndex()
    {
        TTreeView view;
        QCOMPARE(view.Items()->Count(), 0);
        // With a count of 0 even index 0 is outside the range; code that starts a walk from index
        // 0 has to check the count first.
        QCOMPARE(invalidIndexMessage(view.Items(), 0), "Invalid index");
    }

    void appendAddsLastChildAndNeitherSelectsNorExpands()
    {
        Fixture f;
        TTreeNode *top = f.items->AddChildObject(nullptr, "C", 7);
        QCOMPARE(top->Parent(), nullptr);
        // A and B hold positions 0 and 1 at the top level, so the appended node is at 2.
        QCOMPARE(top->Index(), 2);
        TTreeNode *child = f.items->AddChildObject(f.a, "A3", 8);
        QCOMPARE(f.a->GetLastChild(), child);
        QCOMPARE(child->Parent(), f.a);
        QCOMPARE(f.view.Selected(), nullptr);
        QVERIFY(!f.a->Expanded());
        QCOMPARE(f.items->RowOf(child), -1); // A is collapsed: its children are not listed
    }

    // Deletes through the node and through the list, and checks that the later siblings move up
    // each time. After A is gone, a2 has gone with it, so only b is still used.
    void deleteRemovesTheSubtree()
    {
        Fixture f;
        f.a1->Delete();
        QCOMPARE(f.order(), (QStringList{"A", "A2", "B"}));
        QCOMPARE(f.a2->Index(), 0);
        f.items->Delete(f.a);
        QCOMPARE(f.order(), QStringList{"B"});
        QCOMPARE(f.b->Index(), 0);
        f.items->Clear();
        QCOMPARE(f.items->Count(), 0);
        QCOMPARE(f.items->VisibleCount(), 0);
    }

    // Two BeginUpdate calls need two EndUpdate calls: the inner one leaves the batch open, and the
    // rows stay as they were. B is expanded after it gets B1, since a node without children would
    // ignore that.
    void nestedBatchShowsItsChangesOnceAtTheOuterEnd()
    {
        Fixture f;
        f.items->BeginUpdate();
        f.items->BeginUpdate();
        f.items->AddChildObject(f.b, "B1", 9);
        f.b->setExpanded(true);
        f.a1a->Delete();
        f.items->EndUpdate();
        QCOMPARE(f.rows(), (QStringList{"A", "B"})); // nothing shown yet
        f.items->AddChildObject(nullptr, "C", 10);
        f.items->EndUpdate();
        QCOMPARE(f.rows(), (QStringList{"A", "B", "B1", "C"}));
        QCOMPARE(f.order(), (QStringList{"A", "A1", "A2", "B", "B1", "C"}));
        // An unbalanced EndUpdate is harmless.
        f.items->EndUpdate();
        QCOMPARE(f.rows(), (QStringList{"A", "B", "B1", "C"}));
    }

    // The rows start as A, A1, A1a, A2, B. Both deleted nodes leave a blank row, so A2 stays at
    // row 3, one for A plus two blanks, until the end of the batch moves it to row 1 and B to row
    // 2.
    void deletionsInABatchCloseUpTheirRowsAtItsEnd()
    {
        Fixture f;
        f.a->setExpanded(true);
        f.a1->setExpanded(true);
        f.items->BeginUpdate();
        f.a1a->Delete();
        f.a1->Delete();
        QCOMPARE(f.items->RowOf(f.a2), 1 + 2); // the blanked rows stay until the batch ends
        f.items->EndUpdate();
        QCOMPARE(f.rows(), (QStringList{"A", "A2", "B"}));
        QCOMPARE(f.items->RowOf(f.b), 2);
        QCOMPARE(f.order(), (QStringList{"A", "A2", "B"}));
    }

    // The absolute index must agree with a plain depth-first walk after any mix of changes,
    // with and without batches, at any depth, whatever the order of the calls.
    void absoluteIndexFollowsEveryChange()
    {
        Fixture f;
        // The seed is fixed and the generator's sequence is laid down by the C++ standard, so the
        // step and action named in a failure come up again on the next run.
        std::mt19937 random(7);
        // Mirrors the set of live nodes, in no particular order. Each branch below has to keep it
        // exact, because later steps pick nodes from it and the walk compares its size with
        // Count().
        std::vector<TTreeNode *> nodes{f.a, f.a1, f.a1a, f.a2, f.b};
        int key = 10;
        // Forgets a node and everything below it, before it is deleted.
        const auto forget = [&nodes](TTreeNode *top) {
            std::vector<TTreeNode *> stack{top};
            while (!stack.empty()) {
                TTreeNode *n = stack.back();
                stack.pop_back();
                nodes.erase(std::find(nodes.begin(), nodes.end(), n));
                for (TTreeNode *c = n->GetFirstChild(); c; c = c->GetNextSibling())
                    stack.push_back(c);
            }
        };
        for (int step = 0; step < 3000; ++step) {
            // Actions 0 to 4 add a node, 5 and 6 toggle one, 7 selects, 8 deletes leaves in a
            // batch, 9 deletes a small subtree, 10 expands the tree, 11 reloads it, and 12 to 17
            // are the branches tested first. With no nodes left, nearly all of them come down to
            // adding one at the top level, which gets the run going again.
            const int action = int(random() % 18);
            TTreeNode *node = nodes.empty() ? nullptr : nodes[random() % nodes.size()];
            if (action == 12 && node) {
                // A chain deeper than any walk up the tree is allowed to go, in a batch or not.
                const bool batch = random() % 2;
                if (batch)
                    f.items->BeginUpdate();
                TTreeNode *parent = node;
                // Makes 65 to 144 links. The assignment inside push_back makes the new node the
                // parent of the next one.
                for (int length = 65 + int(random() % 80); length > 0; --length, ++key)
                    nodes.push_back(parent = f.items->AddChildObject(parent, QString::number(key), key));
                if (batch)
                    f.items->EndUpdate();
            } else if (action == 13 && node) {
                // Additions and deletions mixed in one batch.
                f.items->BeginUpdate();
                // The list is tested in each round because a deletion may have emptied it, and the
                // remainder by a size of 0 is undefined.
                for (int i = 0; i < 4 && !nodes.empty(); ++i) {
                    TTreeNode *n = nodes[random() % nodes.size()];
                    if (random() % 2) {
                        nodes.push_back(f.items->AddChildObject(n, QString::number(key), key));
                        ++key;
                    } else {
                        // forget comes first here too: after Delete the links it follows are gone.
                        forget(n);
                        n->Delete();
                    }
                }
                f.items->EndUpdate();
            } else if (action == 14 && node) {
                // The Delete command: the selected subtree leaf by leaf, collapsed below or not.
                if (TTreeNode *below = node->GetFirstChild(); below && random() % 2)
                    below->setExpanded(false);
                // The helper deletes the view's selection, so the node has to be selected before
                // the call. Selecting also expands the parents above it, so the deletion starts
                // from a listed top.
                node->setSelected(true);
                forget(node);
                deleteSelectedLeafByLeaf(f.view, random() % 2);
            } else if (action == 16) {
                // A node inserted anywhere among its siblings, past either end too.
                const bool batch = random() % 2;
                TTreeNode *parent = random() % 4 == 0 ? nullptr : node;
                // Gives -1 to 4, so a parent with few children gets positions before its first and
                // past its last. The parent is nullptr one time in four, and also when the tree is
                // empty, which makes this action usable without any node.
                const int position = int(random() % 6) - 1;
                if (batch)
                    f.items->BeginUpdate();
                nodes.push_back(f.items->InsertChildObject(parent, position, QString::number(key), key));
                ++key;
                if (batch)
                    f.items->EndUpdate();
            } else if (action == 17 && node) {
                // A subtree deleted and put back where it was.
                const SubtreeCopy copy = copySubtree(node);
                forget(node);
                node->Delete();
                for (TTreeNode *n : restoreSubtree(f.items, copy))
                    nodes.push_back(n);
            } else if (action == 15 && random() % 8 == 0) {
                f.items->Clear();
                nodes.clear();
            } else if (action < 5 || !node || action >= 12) {
                // Besides actions 0 to 4 this takes action 15 in the seven of eight times it does
                // not clear the tree, and actions that found no node. node is nullptr in that last
                // case, which adds at the top level.
                nodes.push_back(f.items->AddChildObject(action == 0 ? nullptr : node, QString::number(key), key));
                ++key;
            } else if (action < 7) {
                node->setExpanded(!node->Expanded());
            } else if (action < 8) {
                node->setSelected(true);
            } else if (action < 9) {
                f.items->BeginUpdate();
                // Deletes up to three leaves. Going down by last children from a random node ends
                // at one without children, so a single erase from the list is enough.
                for (int i = 0; i < 3 && !nodes.empty(); ++i) {
                    TTreeNode *leaf = nodes[random() % nodes.size()];
                    while (leaf->HasChildren())
                        leaf = leaf->GetLastChild();
                    nodes.erase(std::find(nodes.begin(), nodes.end(), leaf));
                    leaf->Delete();
                }
                f.items->EndUpdate();
            } else if (action == 11) {
                // A load: the tree emptied and filled again in one batch, every node after
                // its parent, then everything expanded as the Update command does.
                f.items->BeginUpdate();
                // The list is emptied together with the tree, since Clear releases all nodes it
                // points to.
                f.items->Clear();
                nodes.clear();
                // The size runs from 0 to 299, so a load that leaves the tree empty is among them.
                // Parents are drawn from nodes made earlier in the same load, and about one node
                // in five goes to the top level.
                const int size = int(random() % 300);
                for (int i = 0; i < size; ++i) {
                    TTreeNode *parent = nodes.empty() || random() % 5 == 0 ? nullptr : nodes[random() % nodes.size()];
                    nodes.push_back(f.items->AddChildObject(parent, QString::number(key), key));
                    ++key;
                }
                f.items->EndUpdate();
                // Half of the loads are expanded completely; in the others a node is left
                // collapsed one time in eight, which hides expanded nodes below collapsed ones.
                const bool all = random() % 2;
                f.items->BeginUpdate();
                for (int i = 0; i < f.items->Count(); ++i)
                    f.items->GetNodeFromIndex(i)->setExpanded(all || random() % 8 != 0);
                f.items->EndUpdate();
            } else if (action == 10) {
                // The expansion after a load: every node by consecutive indices, in one batch.
                const bool all = random() % 2;
                f.items->BeginUpdate();
                for (int i = 0; i < f.items->Count(); ++i)
                    f.items->GetNodeFromIndex(i)->setExpanded(all || random() % 4 != 0);
                f.items->EndUpdate();
            } else if (node->Count() < 3) {
                // Reached with action 9 for nodes of fewer than three children. Bushier nodes are
                // left alone by this branch, which keeps the tree from being cut down too fast.
                forget(node);
                node->Delete();
            }
            // Every cache of every part, after every step.
            const QString fault = errorOf([&] { f.items->checkInvariants(); });
            QVERIFY2(fault.isEmpty(), qPrintable(QStringLiteral("step %1, action %2: %3").arg(step).arg(action).arg(fault)));
            // The full walk runs at steps 0, 97, 194 and so on up to 2910, and once after the last
            // step, while the invariants are checked after all 3000.
            if (step % 97 == 0 || step == 2999) {
                checkAgainstAWalk(f, int(nodes.size()));
                // A failed comparison inside the helper returned from the helper alone; without
                // this the loop would go on changing a tree already known to be wrong.
                if (QTest::currentTestFailed())
                    return;
            }
        }
    }

    // Two lists are expected per row, the whole tree and the listed part. Position 1 under the
    // expanded A puts N between A1 and A2: in the whole order it follows A1a, since A1's subtree
    // comes first, while the rows leave A1a out because A1 is collapsed.
    void insertingPutsTheNodeAtItsPlace_data()
    {
        QTest::addColumn<Under>("under");
        QTest::addColumn<int>("position");
        QTest::addColumn<bool>("inABatch");
        QTest::addColumn<QStringList>("order");
        QTest::addColumn<QStringList>("rows");
        // Shared by the rows in which N ends up below the collapsed A: the tree changes and what
        // the view lists does not.
        const QStringList collapsedRows{"A", "B"};
        QTest::newRow("first under an expanded parent")
            << Under::AnExpandedParent << 0 << false << QStringList{"A", "N", "A1", "A1a", "A2", "B"}
            << QStringList{"A", "N", "A1", "A2", "B"};
        QTest::newRow("a position below zero counts as the first")
            << Under::AnExpandedParent << -3 << true << QStringList{"A", "N", "A1", "A1a", "A2", "B"}
            << QStringList{"A", "N", "A1", "A2", "B"};
        QTest::newRow("in the middle under an expanded parent, in a batch")
            << Under::AnExpandedParent << 1 << true << QStringList{"A", "A1", "A1a", "N", "A2", "B"}
            << QStringList{"A", "A1", "N", "A2", "B"};
        QTest::newRow("in the middle under an expanded parent")
            << Under::AnExpandedParent << 1 << false << QStringList{"A", "A1", "A1a", "N", "A2", "B"}
            << QStringList{"A", "A1", "N", "A2", "B"};
        QTest::newRow("last under an expanded parent")
            << Under::AnExpandedParent << 2 << false << QStringList{"A", "A1", "A1a", "A2", "N", "B"}
            << QStringList{"A", "A1", "A2", "N", "B"};
        QTest::newRow("first under a collapsed parent")
            << Under::ACollapsedParent << 0 << false << QStringList{"A", "N", "A1", "A1a", "A2", "B"} << collapsedRows;
        QTest::newRow("a position past the last counts as the last, in a batch")
            << Under::ACollapsedParent << 99 << true << QStringList{"A", "A1", "A1a", "A2", "N", "B"} << collapsedRows;
        QTest::newRow("under a node without children")
            << Under::ANodeWithoutChildren << 5 << false << QStringList{"A", "A1", "A1a", "N", "A2", "B"}
            << collapsedRows;
        QTest::newRow("first at the top level")
            << Under::TheTopLevel << 0 << false << QStringList{"N", "A", "A1", "A1a", "A2", "B"}
            << QStringList{"N", "A", "B"};
        QTest::newRow("between the top-level nodes, in a batch")
            << Under::TheTopLevel << 1 << true << QStringList{"A", "A1", "A1a", "A2", "N", "B"}
            << QStringList{"A", "N", "B"};
        QTest::newRow("last at the top level")
            << Under::TheTopLevel << 2 << false << QStringList{"A", "A1", "A1a", "A2", "B", "N"}
            << QStringList{"A", "B", "N"};
    }
    void insertingPutsTheNodeAtItsPlace()
    {
        QFETCH(Under, under);
        QFETCH(int, position);
        QFETCH(bool, inABatch);
        QFETCH(QStringList, order);
        QFETCH(QStringList, rows);
        Fixture f;
        f.a->setExpanded(under == Under::AnExpandedParent);
        TTreeNode *parent = under == Under::TheTopLevel            ? nullptr
                            : under == Under::ANodeWithoutChildren ? f.a1a
                                                                   : f.a;
        // Counted before the insertion, as this is the highest position the new node can take. The
        // top level has no parent to ask; the Fixture has two nodes there.
        const int children = parent ? parent->Count() : 2;
        f.items->GetNodeFromIndex(4); // a cursor and sizes to keep right
        if (inABatch)
            f.items->BeginUpdate();
        TTreeNode *node = f.items->InsertChildObject(parent, position, "N", 9);
        if (inABatch) {
            QCOMPARE(errorOf([&] { f.items->checkInvariants(); }), QString());
            // A position outside the range is pulled to its nearer end: -3 gives 0, 99 among two
            // children gives 2, and 5 under A1a, which has none, gives 0.
            QCOMPARE(node->Index(), std::clamp(position, 0, children)); // answers before the batch ends
            f.items->EndUpdate();
        }
        QCOMPARE(errorOf([&] { f.items->checkInvariants(); }), QString());
        QCOMPARE(node->Parent(), parent);
        QCOMPARE(node->Index(), std::clamp(position, 0, children));
        QCOMPARE(*node->Data(), 9);
        QVERIFY(!node->Expanded());
        QCOMPARE(f.view.Selected(), nullptr);
        QCOMPARE(f.order(), order);
        QCOMPARE(f.rows(), rows);
        // Six nodes: the Fixture's five and N.
        checkAgainstAWalk(f, 6);
    }

    void puttingBackADeletedSubtreeCostsItsSizeAndTheRows_data()
    {
        QTest::addColumn<bool>("parentExpanded");
        QTest::newRow("under an expanded node") << true;
        QTest::newRow("under a collapsed node") << false;
    }
    // The whole tree has 100 + 100,000 + 2,000 = 102,100 nodes. Putting the subtree back may cost
    // in proportion to the 2,001 nodes copied and the rows listed, and the limit is small enough
    // that counting the whole tree once would break it.
    void puttingBackADeletedSubtreeCostsItsSizeAndTheRows()
    {
        QFETCH(bool, parentExpanded);
        // 100 top-level nodes of 1000 children each; under the middle one, among its children,
        // a subtree of 2000 nodes: a chain 1000 deep, each link with a leaf, all expanded.
        Fixture f;
        // Only the Fixture's view and its helpers are used from here on; its node pointers are
        // dead after this.
        f.items->Clear();
        int key = 1;
        TTreeNode *parent = nullptr;
        TTreeNode *top = nullptr;
        for (int t = 0; t < 100; ++t) {
            TTreeNode *n = f.items->AddChildObject(nullptr, QString::number(key), key);
            ++key;
            for (int c = 0; c < 1000; ++c, ++key) {
                TTreeNode *child = f.items->AddChildObject(n, QString::number(key), key);
                if (t == 50 && c == 500) {
                    parent = n;
                    top = child;
                    TTreeNode *link = child;
                    // Each link gets its leaf first and the next link second, so the next link is
                    // its last child. The loop that expands the chain relies on this by following
                    // GetLastChild.
                    for (int d = 0; d < 1000; ++d, ++key) {
                        f.items->AddChildObject(link, QStringLiteral("leaf %1").arg(key), key);
                        link = f.items->AddChildObject(link, QStringLiteral("link %1").arg(key), -key);
                    }
                }
            }
        }
        for (TTreeNode *n = top; n; n = n->GetLastChild())
            n->setExpanded(true);
        // Decides whether the subtree is listed. With the parent expanded there are 100 + 1,000 +
        // 2,000 = 3,100 rows, with it collapsed 100; the flags inside the subtree stay set either
        // way.
        parent->setExpanded(parentExpanded);
        const QStringList before = f.order();
        const QStringList rowsBefore = f.rows();
        const SubtreeCopy copy = copySubtree(top);
        top->Delete();

        // StepsTaken is a running count, so a cost is the difference between two readings, and
        // nothing unrelated may run between them.
        const quint64 stepsBefore = f.items->StepsTaken();
        restoreSubtree(f.items, copy);
        const quint64 steps = f.items->StepsTaken() - stepsBefore;
        // With the parent expanded this is 2,001 + 3,100 = 5,101, which allows 21,404 steps; with
        // it collapsed it is 2,101, which allows 9,404. Both are far below the 102,100 nodes of
        // the tree.
        const quint64 touched = copy.nodes.size() + quint64(f.items->VisibleCount());
        QVERIFY2(steps <= 4 * touched + 1000,
                 qPrintable(QStringLiteral("%1 steps for %2 nodes and rows").arg(steps).arg(touched)));
        // The sizes hold: a look-up far away costs its path, not a count of the tree.
        const quint64 lookUpBefore = f.items->StepsTaken();
        QCOMPARE(f.items->GetNodeFromIndex(f.items->Count() - 1)->Text(), before.last());
        // A tenth of the count is 10,210 steps. Had the batch thrown away the subtree sizes, this
        // look-up would have to count them again and go over it.
        QVERIFY2(f.items->StepsTaken() - lookUpBefore < quint64(f.items->Count() / 10),
                 qPrintable(QString::number(f.items->StepsTaken() - lookUpBefore)));
        QCOMPARE(errorOf([&] { f.items->checkInvariants(); }), QString());
        QCOMPARE(f.order(), before);
        QCOMPARE(f.rows(), rowsBefore);
        for (int row = 0; row < f.items->VisibleCount(); ++row)
            QCOMPARE(f.items->RowOf(f.items->VisibleNode(row)), row);
    }

    // Links, positions and indices have to be right while the batch is still open, although the
    // rows are not built yet. The additions jump back to A after B was made, so nodes are not
    // added in depth-first order.
    void aLoadBatchAnswersForItsNodesBeforeItEnds()
    {
        TTreeView view;
        TTreeNodes *items = view.Items();
        items->AddChildObject(nullptr, "old", 1);
        items->BeginUpdate();
        items->Clear();
        TTreeNode *a = items->AddChildObject(nullptr, "A", 2);
        TTreeNode *a1 = items->AddChildObject(a, "A1", 3);
        TTreeNode *b = items->AddChildObject(nullptr, "B", 4);
        QVERIFY(a->HasChildren());
        QCOMPARE(a->GetLastChild(), a1);
        QCOMPARE(b->GetPrevSibling(), a);
        QCOMPARE(b->Index(), 1);
        TTreeNode *a2 = items->AddChildObject(a, "A2", 5);
        QCOMPARE(a1->GetNextSibling(), a2);
        // The order at this moment is A, A1, A2, B, so A2 is at index 2 although it was added
        // after B.
        QCOMPARE(items->GetNodeFromIndex(2), a2);
        // Deletes a node made in the same batch and then goes on adding, so the end of the batch
        // has to leave out a node that was among its own additions.
        a1->Delete();
        TTreeNode *c = items->AddChildObject(b, "C", 6);
        items->AddChildObject(nullptr, "D", 7);
        QCOMPARE(b->GetFirstChild(), c);
        items->EndUpdate();
        QStringList order;
        for (int i = 0; i < items->Count(); ++i)
            order << items->GetNodeFromIndex(i)->Text();
        QCOMPARE(order, (QStringList{"A", "A2", "B", "C", "D"}));
    }

    void collapsingAndExpandingABigNodeAgainShowsItsRowsAsTheyAreNow_data()
    {
        using Change = std::function<void(Fixture &)>;
        QTest::addColumn<Change>("change");
        QTest::addColumn<QStringList>("rows");
        const QStringList all{"A", "A1", "A1a", "A2", "B"};
        QTest::newRow("nothing in between") << Change([](Fixture &) {}) << all;
        QTest::newRow("a node added under a hidden one")
            << Change([](Fixture &f) { f.items->AddChildObject(f.a1, "A1b", 6); })
            << QStringList{"A", "A1", "A1a", "A1b", "A2", "B"};
        // A1a is A1's one child, so A1 loses its expanded state along with it and comes back as a
        // plain row.
        QTest::newRow("a hidden node deleted") << Change([](Fixture &f) { f.a1a->Delete(); })
                                               << QStringList{"A", "A1", "A2", "B"};
        QTest::newRow("a hidden node collapsed") << Change([](Fixture &f) { f.a1->setExpanded(false); })
                                                 << QStringList{"A", "A1", "A2", "B"};
        QTest::newRow("a node added elsewhere")
            << Change([](Fixture &f) {
                   // B has no children yet, so this has no effect, and B stays collapsed when B1
                   // arrives. That is why B1 is missing from the expected rows.
                   f.b->setExpanded(true);
                   f.items->AddChildObject(f.b, "B1", 6);
               })
            << QStringList{"A", "A1", "A1a", "A2", "B"};
        QTest::newRow("a reload in between")
            << Change([](Fixture &f) {
                   f.items->BeginUpdate();
                   f.items->Clear();
                   // The case expands f.a after the change. Clear released the old A, so the
                   // member has to be pointed at a node of the new tree.
                   f.a = f.items->AddChildObject(nullptr, "C", 7);
                   f.items->AddChildObject(f.a, "C1", 8);
                   f.items->EndUpdate();
               })
            << QStringList{"C", "C1"};
    }
    void collapsingAndExpandingABigNodeAgainShowsItsRowsAsTheyAreNow()
    {
        // Written out because the alias Change is local to the _data function; QFETCH needs the
        // same type the column was added with.
        QFETCH(std::function<void(Fixture &)>, change);
        QFETCH(QStringList, rows);
        Fixture f;
        expandAll(f.items);
        // Collapsing A takes A1, A1a and A2 off the list, three of its five rows. The change then
        // happens while they are hidden, and expanding has to show the tree as changed and not the
        // rows as they were.
        f.a->setExpanded(false); // A shows most of the rows
        QCOMPARE(f.rows(), (QStringList{"A", "B"}));
        change(f);
        f.a->setExpanded(true);
        QCOMPARE(f.rows(), rows);
        for (int row = 0; row < f.items->VisibleCount(); ++row)
            QCOMPARE(f.items->RowOf(f.items->VisibleNode(row)), row);
    }

    void aNodeGivesBackItsTextExactly_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << QStringLiteral("Node 1");
        QTest::newRow("empty") << QString();
        // The literal is split after the byte order mark because a hex escape takes in all hex
        // digits that follow: joined, the letter a would become part of the last escape.
        QTest::newRow("beyond U+FFFF and a byte order mark")
            << QString::fromUtf8("\xEF\xBB\xBF" "a \xF0\x9F\x8C\xB3 \xD0\xB4");
        QTest::newRow("an escaped byte") << (QStringLiteral("a") + QChar(0xDCFF) + QStringLiteral("b"));
        QTest::newRow("a lone surrogate that is no escaped byte") << (QStringLiteral("x") + QChar(0xD800));
        QTest::newRow("a NUL inside") << QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b"));
        // Lengths either side of where the store writes a name's length in more bytes, and of
        // where a name gets a block of its own.
        for (const int length : {254, 255, 256, 65530, 70000})
            QTest::newRow(qPrintable(QStringLiteral("%1 bytes").arg(length))) << QString(length, u'x');
    }
    void aNodeGivesBackItsTextExactly()
    {
        QFETCH(QString, text);
        TTreeView view;
        TTreeNode *added = view.Items()->AddChildObject(nullptr, text, 1);
        QCOMPARE(added->Text(), text);
        // The text goes through both ways of setting a name, at creation and by renaming, and is
        // then replaced by a short one, so a long name giving way to a short one is covered as
        // well.
        TTreeNode *renamed = view.Items()->AddChildObject(nullptr, "before", 2);
        renamed->setText(text);
        QCOMPARE(renamed->Text(), text);
        renamed->setText("after");
        QCOMPARE(renamed->Text(), "after");
    }

    void namesKeepTheirBytesAcrossBlocksAndReloads()
    {
        // Over a block's worth of names of every length class, twice: the second time into the
        // store that Clear emptied.
        TTreeView view;
        TTreeNodes *items = view.Items();
        // Derived from i alone, so the expected text can be built again from the data stored with
        // a node. Multiples of 7 give 40,000 characters and more, the others i characters: name(0)
        // has 40,000, name(1) one.
        const auto name = [](int i) { return QString(i % 7 == 0 ? 40000 + i : i % 300, QChar(u'a' + i % 26)); };
        for (int round = 0; round < 2; ++round) {
            items->BeginUpdate();
            items->Clear();
            TTreeNode *parent = nullptr;
            // Starts a new top-level node at each multiple of 3 and hangs the next two below it,
            // as in 0 > 1 > 2 and 3 > 4 > 5, so the nodes are spread over three levels.
            for (int i = 0; i < 200; ++i)
                parent = items->AddChildObject(i % 3 ? parent : nullptr, TNodeName{name(i).toUtf8()}, i);
            items->EndUpdate();
            QCOMPARE(items->Count(), 200);
            for (int i = 0; i < 200; ++i) {
                const TTreeNode *node = items->GetNodeFromIndex(i);
                QCOMPARE(node->Text(), name(int(node->Data().value().toSigned())));
            }
        }
    }

    void namesPastTheStoresLimitAreRefusedAndLeaveTheTreeAsItWas()
    {
        // Names just short of getting a block of their own pack sixteen to a block, so the
        // store ends up exactly full at its 2 GiB; from then on it refuses every name, long or
        // short, added or renamed, and the nodes it refused never show up.
        TTreeView view;
        TTreeNodes *items = view.Items();
        const QByteArray name(65531, 'n');
        items->BeginUpdate();
        items->Clear();
        QString error;
        int added = 0;
        // 2 GiB holds at most 32,770 names of 65,531 bytes, so the store has to refuse before the
        // bound of 40,000. The break skips the increment, which leaves added at the number of
        // names accepted.
        for (; added < 40000; ++added) {
            error = errorOf([&] { items->AddChildObject(nullptr, TNodeName{name}, added); });
            if (!error.isEmpty())
                break;
        }
        QCOMPARE(error, "The names take more than 2 GiB: too many to keep");
        // The name is tried both as bytes and as a QString. A single byte has to be refused as
        // well: the limit holds for the store and not just for names too long for what is left.
        QCOMPARE(errorOf([&] { items->AddChildObject(nullptr, TNodeName{QByteArrayView("x")}, -1); }), error);
        QCOMPARE(errorOf([&] { items->AddChildObject(nullptr, "x", -1); }), error);
        items->EndUpdate();
        QCOMPARE(items->Count(), added);
        TTreeNode *last = items->GetNodeFromIndex(added - 1);
        // The last accepted node holds added - 1 and has no next sibling, so the refused additions
        // left no half-linked node behind it.
        QCOMPARE(last->Data(), TNodeData(added - 1));
        QCOMPARE(last->GetNextSibling(), nullptr);
        QCOMPARE(items->VisibleCount(), added);
        QCOMPARE(errorOf([&] { last->setText("renamed"); }), error);
        QCOMPARE(last->Text(), QString::fromLatin1(name));
        // Clearing has to give the space back, otherwise the store would stay full for good.
        items->Clear();
        TTreeNode *again = items->AddChildObject(nullptr, "again", 1);
        QCOMPARE(again->Text(), "again");
    }

    void twoViewsKeepTheirNodesApart()
    {
        // Enough nodes for several chunks of the node store in each view, added in turns, then
        // subtrees deleted and their places reused: every link stays within its own view.
        TTreeView views[2];
        std::mt19937 random(15);
        std::vector<TTreeNode *> nodes[2];
        // Nodes go to the two views in turn and carry their view's number as text and data, so a
        // link that strays into the other view turns up as a wrong number. About one node in fifty
        // starts at the top level.
        const auto grow = [&](int count) {
            for (int i = 0; i < count; ++i) {
                const int v = i % 2;
                std::vector<TTreeNode *> &mine = nodes[v];
                TTreeNode *parent = mine.empty() || random() % 50 == 0 ? nullptr : mine[random() % mine.size()];
                mine.push_back(views[v].Items()->AddChildObject(parent, QString::number(v), v));
            }
        };
        // Walks the view's tree by its links, checking each, and lists its nodes afresh.
        const auto walk = [&](int v) {
            std::vector<TTreeNode *> &mine = nodes[v];
            mine.clear();
            std::vector<std::pair<TTreeNode *, TTreeNode *>> stack; // a node and its parent
            for (TTreeNode *top = views[v].Items()->GetNodeFromIndex(0); top; top = top->GetNextSibling())
                stack.emplace_back(top, nullptr);
            while (!stack.empty()) {
                const auto [node, parent] = stack.back();
                stack.pop_back();
                if (node->Parent() != parent || node->Data() != TNodeData(v) || node->Text() != QString::number(v))
                    return false;
                mine.push_back(node);
                for (TTreeNode *child = node->GetFirstChild(); child; child = child->GetNextSibling())
                    stack.emplace_back(child, node);
            }
            return int(mine.size()) == views[v].Items()->Count();
        };
        // Gives each view 60,000 nodes.
        grow(120000);
        for (int round = 0; round < 20; ++round) {
            for (int v = 0; v < 2; ++v) {
                QVERIFY(walk(v));
                // The list still holds pointers into the deleted subtree after this. The walk that
                // follows has to come before the next grow, which picks parents from the list.
                nodes[v][random() % nodes[v].size()]->Delete();
                QVERIFY(walk(v));
            }
            grow(2000);
        }
        QVERIFY(walk(0) && walk(1));
    }

    void aNameReadAsBytesKeepsItsInvalidBytes()
    {
        TTreeView view;
        // The byte FF cannot occur in UTF-8 and comes back as U+DCFF, 0xDC00 plus the byte. C3 A9
        // is a valid pair and becomes the single character U+00E9.
        TTreeNode *node = view.Items()->AddChildObject(nullptr, TNodeName{QByteArrayView("a\xFF\xC3\xA9")}, 1);
        QCOMPARE(node->Text(), QStringLiteral("a") + QChar(0xDCFF) + QChar(0xE9));
    }

    void deletingASubtreeCostsItsSizeAtAnyDepth_data()
    {
        QTest::addColumn<bool>("inOneBatch");
        QTest::addColumn<Shown>("shown");
        QTest::newRow("in one batch, every node expanded") << true << Shown::Everything;
        QTest::newRow("one node at a time, every node expanded") << false << Shown::Everything;
        QTest::newRow("one node at a time, the subtree collapsed") << false << Shown::Nothing;
        QTest::newRow("in one batch, the subtree collapsed") << true << Shown::Nothing;
        // Expanded nodes below a collapsed one are hidden all the same.
        QTest::newRow("one node at a time, expanded below a collapsed child of the top")
            << false << Shown::AllButBelowTheTop;
        QTest::newRow("in one batch, expanded below a collapsed child of the top") << true << Shown::AllButBelowTheTop;
    }
    void deletingASubtreeCostsItsSizeAtAnyDepth()
    {
        QFETCH(bool, inOneBatch);
        QFETCH(Shown, shown);
        // A chain of 2000 nodes, selected at its top and deleted leaf by leaf, once at the
        // top level and once under a chain of 3000 more: the work must not grow with the depth.
        const auto stepsAtDepth = [&](int depth) {
            TTreeView view;
            TTreeNodes *items = view.Items();
            int key = 1;
            TTreeNode *above = depth ? addChain(items, nullptr, depth, key) : nullptr;
            // addChain returns the top of the chain, and the subtree has to hang from its bottom.
            // With depth 0 above is nullptr, and the subtree goes to the top level.
            while (above && above->HasChildren())
                above = above->GetLastChild();
            TTreeNode *top = addChain(items, above, 2000, key);
            if (shown != Shown::Nothing)
                expandAll(items);
            // Hides what is below that child but leaves the expanded flags further down set.
            if (shown == Shown::AllButBelowTheTop)
                top->GetFirstChild()->setExpanded(false);
            // Selecting a hidden node expands the parents above it, which costs steps according to
            // the depth. It is done before the first reading so that the deletion alone is
            // counted.
            top->setSelected(true);
            const quint64 before = items->StepsTaken();
            deleteSelectedLeafByLeaf(view, inOneBatch);
            const quint64 steps = items->StepsTaken() - before;
            // The lambda returns a number, so QVERIFY cannot be used in it. Without the check a
            // deletion that did nothing would pass as a cheap one.
            if (items->Count() != depth)
                qFatal("the subtree was not deleted");
            return steps;
        };
        const quint64 shallow = stepsAtDepth(0);
        const quint64 deep = stepsAtDepth(3000);
        // Allows half as much again plus 100: 10,000 steps at the top level permit 15,100 under
        // the chain. One climb through 3,000 parents for each node would come to 6,000,000.
        QVERIFY2(deep <= shallow + shallow / 2 + 100,
                 qPrintable(QStringLiteral("%1 steps at depth 0, %2 at depth 3000").arg(shallow).arg(deep)));
        // Bounds the shallow run itself, at 20 steps a node or 40,000 in all; comparing two
        // equally slow runs would show nothing.
        QVERIFY2(shallow <= 20 * 2000, qPrintable(QString::number(shallow)));
    }

    // The tree has 100 + 1 + 100 + 10,000 = 10,201 nodes, and a round of change and look-ups has
    // to stay under about 1,020 steps.
    void aChangeDeepDownLeavesIndexLookUpsCheap()
    {
        // A chain 100 levels deep beside a bushy subtree of 10^4 nodes.
        TTreeView view;
        TTreeNodes *items = view.Items();
        int key = 1;
        TTreeNode *deep = addChain(items, nullptr, 100, key);
        while (deep->HasChildren())
            deep = deep->GetLastChild();
        TTreeNode *bush = items->AddChildObject(nullptr, "bush", key++);
        for (int i = 0; i < 100; ++i) {
            TTreeNode *branch = items->AddChildObject(bush, QString::number(key), key);
            ++key;
            for (int j = 0; j < 100; ++j, ++key)
                items->AddChildObject(branch, QString::number(key), key);
        }
        const TTreeNode *bushLast = items->GetNodeFromIndex(items->Count() - 1);
        // Each round changes the deep end and then looks up two indices: the work must stay
        // far below a count of the whole tree.
        for (int round = 0; round < 20; ++round) {
            const quint64 before = items->StepsTaken();
            TTreeNode *added = items->AddChildObject(deep, QStringLiteral("added %1").arg(round), key++);
            // The chain takes indices 0 to 99 with deep at 99. Its children are leaves and follow
            // directly, so the last of them is at 99 plus their number: 100 in the first round.
            QCOMPARE(items->GetNodeFromIndex(99 + deep->Count()), added);
            QCOMPARE(items->GetNodeFromIndex(items->Count() - 1), bushLast);
            // Odd rounds take their node away again and even rounds keep it, so both an addition
            // that stays and one that is undone come before the next round's look-ups. The
            // deletion counts towards this round's steps.
            if (round % 2)
                added->Delete();
            const quint64 steps = items->StepsTaken() - before;
            QVERIFY2(steps < quint64(items->Count() / 10),
                     qPrintable(QStringLiteral("round %1: %2 steps for %3 nodes").arg(round).arg(steps).arg(items->Count())));
        }
    }

    void theViewListsTheNodesOfExpandedParents()
    {
        Fixture f;
        QCOMPARE(f.rows(), (QStringList{"A", "B"}));
        f.a1a->setExpanded(true); // no children: no effect
        QVERIFY(!f.a1a->Expanded());

        f.a->setExpanded(true);
        QCOMPARE(f.rows(), (QStringList{"A", "A1", "A2", "B"}));

        // In a batch, flags are applied when the batch ends.
        f.items->BeginUpdate();
        for (int i = 0; i < f.items->Count(); ++i)
            f.items->GetNodeFromIndex(i)->setExpanded(true);
        f.items->EndUpdate();
        QCOMPARE(f.rows(), (QStringList{"A", "A1", "A1a", "A2", "B"}));

        // Nodes added and removed outside a batch land in their place among the rows.
        TTreeNode *a1b = f.items->AddChildObject(f.a1, "A1b", 6);
        QCOMPARE(f.rows(), (QStringList{"A", "A1", "A1a", "A1b", "A2", "B"}));
        f.items->AddChildObject(nullptr, "C", 7);
        a1b->Delete();
        f.a2->Delete();
        QCOMPARE(f.rows(), (QStringList{"A", "A1", "A1a", "B", "C"}));

        // A collapsed node remembers what was expanded below it.
        f.items->BeginUpdate();
        f.a->setExpanded(false);
        f.items->AddChildObject(f.b, "B1", 9);
        f.items->EndUpdate();
        QCOMPARE(f.rows(), (QStringList{"A", "B", "C"}));
        QVERIFY(f.a1->Expanded());
        // B got its first child inside the batch, and that alone does not expand it.
        QVERIFY(!f.b->Expanded());
        f.a->setExpanded(true);
        QCOMPARE(f.rows(), (QStringList{"A", "A1", "A1a", "B", "C"}));

        // A node that loses its last child is no longer expanded.
        f.a1a->Delete();
        QVERIFY(!f.a1->Expanded());
    }

    void theUserExpandsAndCollapsesWithKeysAndTheBox()
    {
        Fixture f;
        f.view.resize(300, 300);
        f.a->setSelected(true);
        // The key goes straight to the view, so no focus is needed here; what it acts on is the
        // selected node.
        QTest::keyClick(&f.view, Qt::Key_Right);
        QVERIFY(f.a->Expanded());
        QTest::keyClick(&f.view, Qt::Key_Right); // already expanded: down to the first child
        QCOMPARE(f.view.Selected(), f.a1);
        QTest::keyClick(&f.view, Qt::Key_Right);
        QCOMPARE(f.rows(), (QStringList{"A", "A1", "A1a", "A2", "B"}));
        QTest::keyClick(&f.view, Qt::Key_Left);
        QVERIFY(!f.a1->Expanded());
        QTest::keyClick(&f.view, Qt::Key_Left); // collapsed: up to the parent
        QCOMPARE(f.view.Selected(), f.a);

        // A click on the +/- box toggles without selecting.
        f.b->setSelected(true);
        const QRect row = f.view.rowRect(f.a);
        // At the top level the box is centred half an indentation from the row's left edge; a
        // deeper node has it one further indentation to the right for each level.
        const QPoint box(row.left() + f.view.indentation() / 2, row.center().y());
        QTest::mouseClick(f.view.viewport(), Qt::LeftButton, {}, box);
        QVERIFY(!f.a->Expanded());
        QCOMPARE(f.view.Selected(), f.b);

        // Collapsing the parent of the selected node moves the selection up to it.
        f.a->setExpanded(true);
        // A2 is selected while it is listed, and collapsing A then takes its row away. The
        // selection may not stay on a hidden row, so it moves to the nearest node still listed.
        f.a2->setSelected(true);
        f.a->setExpanded(false);
        QCOMPARE(f.view.Selected(), f.a);
    }

    void atMostOneNodeIsSelected()
    {
        Fixture f;
        f.a1->setSelected(true);
        QCOMPARE(f.view.Selected(), f.a1);
        f.b->setSelected(true);
        QCOMPARE(f.view.Selected(), f.b);
        QVERIFY(!f.a1->Selected());
        f.b->setSelected(false);
        QCOMPARE(f.view.Selected(), nullptr);
    }

    void selectingAHiddenNodeRevealsItButDoesNotExpandIt()
    {
        Fixture f;
        f.view.resize(200, 60); // room for two rows
        f.view.show();
        for (int i = 0; i < 30; ++i)
            f.items->AddChildObject(f.a1, QStringLiteral("filler %1").arg(i), 100 + i);
        TTreeNode *deep = f.a1->GetLastChild();
        // Gives the selected node a child. Without one it could not be expanded at all, and the
        // check that it stays collapsed would prove nothing.
        f.items->AddChildObject(deep, "below", 200);
        deep->setSelected(true);
        QCOMPARE(f.view.Selected(), deep);
        QVERIFY(f.a->Expanded());
        QVERIFY(f.a1->Expanded());
        QVERIFY(!deep->Expanded());
        QVERIFY(f.view.viewport()->rect().contains(f.view.rowRect(deep).center())); // scrolled to it
    }

    void selectionSurvivesABatchUnlessItsNodeGoes()
    {
        Fixture f;
        f.a2->setSelected(true);
        f.items->BeginUpdate();
        // Removes the sibling above the selected node, so A2's place among its siblings changes
        // while the selection has to stay with the node.
        f.a1->Delete();
        f.items->EndUpdate();
        QCOMPARE(f.view.Selected(), f.a2);

        f.a->Delete(); // the selection's ancestor
        QCOMPARE(f.view.Selected(), nullptr);
    }

    // Mouse and keys go through the view's own event handling, and Selected() has to follow them
    // just as it follows setSelected.
    void theUserSelectingInTheViewIsSeen()
    {
        Fixture f;
        f.view.resize(200, 200);
        f.view.show();
        QTest::mouseClick(f.view.viewport(), Qt::LeftButton, {}, f.view.rowRect(f.b).center());
        QCOMPARE(f.view.Selected(), f.b);
        QTest::keyClick(&f.view, Qt::Key_Up);
        QCOMPARE(f.view.Selected(), f.a);
        QTest::keyClick(&f.view, Qt::Key_End);
        QCOMPARE(f.view.Selected(), f.b);
        // A right click does not select.
        QTest::mouseClick(f.view.viewport(), Qt::RightButton, {}, f.view.rowRect(f.a).center());
        QCOMPARE(f.view.Selected(), f.b);
    }

    void aSelectionMadeInABatchShowsWhenItEnds()
    {
        Fixture f;
        for (int i = 0; i < 200; ++i)
            f.items->AddChildObject(nullptr, QStringLiteral("row %1").arg(i), 100 + i);
        TTreeNode *far = f.items->GetNodeFromIndex(f.items->Count() - 1);
        // The window is active so that the highlight is painted in the colour the palette gives
        // below; a palette may hold another one for inactive windows.
        QVERIFY(f.showFocused({200, 100}));
        f.items->BeginUpdate();
        far->setSelected(true);
        f.items->EndUpdate();
        const QRect row = f.view.rowRect(far);
        QVERIFY(f.view.viewport()->rect().contains(row.center()));
        const QImage shot = f.view.viewport()->grab().toImage();
        // A point one pixel inside the label. labelOffset counts from the row's left edge, so both
        // are added to get a viewport position.
        const QPoint inLabel(row.left() + f.view.labelOffset(far) + 1, row.center().y());
        QCOMPARE(shot.pixelColor(inLabel), f.view.palette().color(QPalette::Highlight));
    }

    void inPlaceEditChangesOnlyTheText()
    {
        Fixture f;
        f.view.resize(200, 200);
        f.view.show();
        f.a->setExpanded(true);
        f.a1->setSelected(true);
        f.view.setFocus();
        QTest::keyClick(&f.view, Qt::Key_F2);
        QVERIFY(f.view.isEditing());
        auto *editor = f.view.viewport()->findChild<QLineEdit *>();
        QVERIFY(editor);
        // The old text is selected so that typing replaces it instead of adding to it.
        editor->selectAll();
        QTest::keyClicks(editor, "edited");
        QTest::keyClick(editor, Qt::Key_Return);
        QCOMPARE(f.a1->Text(), "edited");
        QCOMPARE(*f.a1->Data(), 2);

        QTest::keyClick(&f.view, Qt::Key_F2);
        editor = f.view.viewport()->findChild<QLineEdit *>("TreeViewEditor");
        // This text is dropped with Escape, so the node has to keep the name from the first edit.
        // Return and Escape are the two ways out compared here.
        QTest::keyClicks(editor, "dropped");
        QTest::keyClick(editor, Qt::Key_Escape);
        QVERIFY(!f.view.isEditing());
        QCOMPARE(f.a1->Text(), "edited");
    }

    void keysTheEditorLeavesDoNotReachTheView_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Down") << int(Qt::Key_Down);
        QTest::newRow("Up") << int(Qt::Key_Up);
        QTest::newRow("Page Down") << int(Qt::Key_PageDown);
        QTest::newRow("F2") << int(Qt::Key_F2);
    }
    void keysTheEditorLeavesDoNotReachTheView()
    {
        // Keys the line edit has no use for go on to its parents; the view under it must not
        // move the selection away from the node being edited, nor start over.
        Fixture f;
        f.a->setExpanded(true); // rows: A, A1, A2, B
        QVERIFY(f.showFocused({200, 200}));
        f.a1->setSelected(true);
        QTest::keyClick(&f.view, Qt::Key_F2);
        // Taken from the application's focus, which also shows that the editor and not the view
        // gets what is typed next.
        auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
        QVERIFY(editor);
        // Serves as a mark: if the view took the key and began a new edit, the field would no
        // longer hold this text.
        QTest::keyClicks(editor, "typed");
        QFETCH(int, key);
        QTest::keyClick(editor, Qt::Key(key));
        QCOMPARE(f.view.Selected(), f.a1);
        QVERIFY(f.view.isEditing());
        QCOMPARE(QApplication::focusWidget(), editor);
        QCOMPARE(editor->text(), "typed");
        QTest::keyClick(editor, Qt::Key_Return);
        QCOMPARE(f.a1->Text(), "typed");
    }

    void aClickToEditEndsWhenTheViewLosesTheFocus_data()
    {
        QTest::addColumn<FocusGoes>("focusGoes");
        QTest::newRow("to a button") << FocusGoes::ToAButton;
        QTest::newRow("on with Tab") << FocusGoes::ByTab;
        QTest::newRow("to the input dialog") << FocusGoes::ToTheInputDialog;
        QTest::newRow("to another window") << FocusGoes::ToAnotherWindow;
        QTest::newRow("to the editor, closed again") << FocusGoes::ToTheEditor;
    }
    void aClickToEditEndsWhenTheViewLosesTheFocus()
    {
        QFETCH(FocusGoes, focusGoes);
        // A click on the selected node, then at once the focus elsewhere: the edit it would open
        // after the double-click interval must not come, behind whatever took the focus.
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *view = new TTreeView;
        auto *button = new QPushButton("elsewhere");
        layout->addWidget(view);
        layout->addWidget(button);
        // The node is selected before the click because the edit is opened by a click on a node
        // that is selected already.
        TTreeNode *node = view->Items()->AddChildObject(nullptr, "node", 1);
        window.resize(300, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        view->setFocus();
        node->setSelected(true);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->rowRect(node).center());
        const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
        // Declared outside the switch because a case label may not jump past its initialisation,
        // and because the window has to stay open during the wait after the switch.
        QWidget other;
        switch (focusGoes) {
        case FocusGoes::ToAButton:
            button->setFocus(Qt::MouseFocusReason);
            break;
        case FocusGoes::ByTab:
            QTest::keyClick(view, Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), button);
            break;
        case FocusGoes::ToTheInputDialog: {
            // The dialog stays open past the interval.
            ModalAnswerer answerer([&](QWidget *dialog) {
                QTest::qWait(interval + 100);
                QVERIFY(!view->isEditing());
                QTest::keyClick(dialog, Qt::Key_Escape);
            });
            QString value;
            QVERIFY(!InputQuery("caption", "prompt", value));
            QCOMPARE(answerer.count(), 1);
            break;
        }
        case FocusGoes::ToAnotherWindow:
            other.show();
            other.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&other));
            break;
        case FocusGoes::ToTheEditor:
            // Opening the editor moves the focus off the view as well, and Escape closes it again.
            // The click from before must not open a second edit afterwards.
            QTest::keyClick(view, Qt::Key_F2);
            QVERIFY(view->isEditing());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            QVERIFY(!view->isEditing());
            break;
        }
        // Waits past the double-click interval, the moment at which a click still pending would
        // open the editor.
        QTest::qWait(interval + 100);
        QVERIFY(!view->isEditing());

        // With the focus kept, the same click still edits.
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        view->setFocus();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->rowRect(node).center());
        QTRY_VERIFY(view->isEditing());
    }

    void clearInABatchEndsTheEditAndThePendingClick()
    {
        Fixture f;
        QVERIFY(f.showFocused({200, 200}));
        f.a->setSelected(true);
        QTest::keyClick(&f.view, Qt::Key_F2);
        QVERIFY(f.view.isEditing());
        f.items->BeginUpdate();
        f.items->Clear();
        // Checked before EndUpdate: the edited node is released by Clear, so the editor may not
        // wait for the end of the batch.
        QVERIFY(!f.view.isEditing());
        f.items->EndUpdate();

        // A click waiting to edit the selected node: the node goes with Clear, and a node
        // added in its place is not edited by it.
        TTreeNode *first = f.items->AddChildObject(nullptr, "first", 1);
        first->setSelected(true);
        // The focus was with the editor that Clear closed; the click is to find the view focused,
        // as it would be in use.
        f.view.setFocus();
        QTest::mouseClick(f.view.viewport(), Qt::LeftButton, {}, f.view.rowRect(first).center());
        f.items->BeginUpdate();
        f.items->Clear();
        TTreeNode *again = f.items->AddChildObject(nullptr, "again", 2);
        again->setSelected(true);
        f.items->EndUpdate();
        // A click that remembered a row or an address instead of its node could now open an editor
        // on the new node.
        QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 100);
        QVERIFY(!f.view.isEditing());
    }

    void nothingReachesANodeReleasedInABatch()
    {
        Fixture f;
        f.a->setExpanded(true); // rows: A, A1, A2, B
        QVERIFY(f.showFocused({200, 200}));
        f.items->BeginUpdate();
        f.items->AddChildObject(f.b, "B1", 9); // the rows are built again at the end...
        f.a1->Delete();                        // ...so A1's row is not closed up before then
        QCOMPARE(f.items->VisibleNode(1), nullptr);
        // The middle of row 1, worked out from the row height: there is no node left in that row
        // to ask rowRect about. It counts on the view being scrolled to the top.
        const QPoint inRowOne(30, f.view.rowHeight() + f.view.rowHeight() / 2);
        QTest::mouseClick(f.view.viewport(), Qt::LeftButton, {}, inRowOne);
        QCOMPARE(f.view.Selected(), nullptr);
        QHelpEvent help(QEvent::ToolTip, inRowOne, f.view.viewport()->mapToGlobal(inRowOne));
        QApplication::sendEvent(f.view.viewport(), &help);
        // The accessible child may be missing or nameless for a blanked row, and both are
        // accepted. What matters is that the click, the tool tip and this query do not reach for
        // the released node.
        QAccessibleInterface *row = QAccessible::queryAccessibleInterface(&f.view)->child(1);
        QVERIFY(!row || row->text(QAccessible::Name).isEmpty());
        f.items->EndUpdate();
        QCOMPARE(f.rows(), (QStringList{"A", "A2", "B"}));
    }

    void aClosedEditorGoesWithTheView()
    {
        // A QPointer turns null when its object is destroyed, which lets the last line ask about
        // the editor after the view is gone.
        QPointer<QLineEdit> editor;
        {
            Fixture f;
            f.view.resize(200, 200);
            f.view.show();
            f.a->setSelected(true);
            f.view.editNode(f.a);
            editor = f.view.viewport()->findChild<QLineEdit *>("TreeViewEditor");
            QVERIFY(editor);
            QTest::keyClick(editor, Qt::Key_Escape);
            QVERIFY(!f.view.isEditing());
            QVERIFY(!f.view.viewport()->findChild<QLineEdit *>()); // gone from the view at once
        }
        // The view went before the event loop ran again: the editor must not outlive it.
        QVERIFY(editor.isNull());
    }

    void typingMovesToTheNextNodeThatStartsWithTheLetters()
    {
        Fixture f;
        f.a->setExpanded(true); // rows: A, A1, A2, B
        TTreeNode *bee = f.items->AddChildObject(nullptr, "Bee", 6);
        f.view.resize(200, 200);
        f.view.show();
        f.view.setFocus();
        QTest::keyClicks(&f.view, "b");
        QCOMPARE(f.view.Selected(), f.b);
        QTest::keyClicks(&f.view, "e"); // "be", looked for from the current node on
        QCOMPARE(f.view.Selected(), bee);
        // Letters typed within the input interval are joined to one search text. The wait lets it
        // lapse, so the next letter begins a new search.
        QTest::qWait(QApplication::keyboardInputInterval() + 100);
        QTest::keyClicks(&f.view, "a"); // a new search, after the current node, round to the top
        QCOMPARE(f.view.Selected(), f.a);
        QTest::keyClicks(&f.view, "a"); // the same letter again: the next match
        QCOMPARE(f.view.Selected(), f.a1);
        QTest::keyClicks(&f.view, "a");
        QCOMPARE(f.view.Selected(), f.a2);
        QTest::qWait(QApplication::keyboardInputInterval() + 100);
        // Typed from A2: "a" goes round to A, "a1" moves on to A1, and "a1a" would match A1a,
        // which is not listed, so the selection stays on A1.
        QTest::keyClicks(&f.view, "a1a"); // hidden: A1 is collapsed
        QCOMPARE(f.view.Selected(), f.a1);
        QTest::qWait(QApplication::keyboardInputInterval() + 100);
        QTest::keyClicks(&f.view, "zz"); // no match: the selection stays
        QCOMPARE(f.view.Selected(), f.a1);
    }

    void asteriskExpandsTheCurrentNodeAndEverythingBelowIt_data()
    {
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::newRow("the keypad's *") << Qt::KeyboardModifiers(Qt::KeypadModifier);
        QTest::newRow("* typed with Shift") << Qt::KeyboardModifiers(Qt::ShiftModifier);
    }
    void asteriskExpandsTheCurrentNodeAndEverythingBelowIt()
    {
        QFETCH(Qt::KeyboardModifiers, modifiers);
        Fixture f;
        f.items->AddChildObject(f.a1a, "A1a1", 7);
        // B gets a child so that it could be expanded. It has to stay collapsed, as the key works
        // on the current node's subtree alone.
        f.items->AddChildObject(f.b, "B1", 8);
        f.view.resize(200, 200);
        f.view.show();
        f.view.setFocus();
        f.a->setSelected(true);
        QTest::keyClick(&f.view, Qt::Key_Asterisk, modifiers);
        QCOMPARE(f.rows(), (QStringList{"A", "A1", "A1a", "A1a1", "A2", "B"}));
        // Already expanded, with a collapsed node further down.
        f.a1->setExpanded(false);
        QTest::keyClick(&f.view, Qt::Key_Asterisk, modifiers);
        // Pressing the key on a node that is expanded already still has to reach the collapsed A1
        // further down.
        QCOMPARE(f.rows(), (QStringList{"A", "A1", "A1a", "A1a1", "A2", "B"}));
        QCOMPARE(f.view.Selected(), f.a);
        QCOMPARE(f.order(), (QStringList{"A", "A1", "A1a", "A1a1", "A2", "B", "B1"}));
    }

    void asteriskOnAnExpandedNodeShowsEveryRowBelowItAsItIsNow_data()
    {
        using Change = std::function<void(Fixture &)>;
        QTest::addColumn<Change>("collapse");
        QTest::newRow("a child of it collapsed") << Change([](Fixture &f) { f.a1->setExpanded(false); });
        QTest::newRow("nothing below it collapsed") << Change([](Fixture &) {});
    }
    void asteriskOnAnExpandedNodeShowsEveryRowBelowItAsItIsNow()
    {
        // A shows most of the rows, so "*" collapsing it first keeps the list aside: what comes
        // back must be the rows of the flags as "*" left them, each row standing for its node.
        QFETCH(std::function<void(Fixture &)>, collapse);
        Fixture f;
        TTreeNode *a3 = f.items->AddChildObject(f.a, "A3", 6);
        expandAll(f.items);
        QVERIFY(f.showFocused({200, 200}));
        // Runs before A is selected, so the key finds A expanded and, in one of the two data rows,
        // A1 collapsed below it.
        collapse(f);
        f.a->setSelected(true);
        QTest::keyClick(&f.view, Qt::Key_Asterisk);
        QCOMPARE(f.rows(), (QStringList{"A", "A1", "A1a", "A2", "A3", "B"}));
        f.a1->setSelected(true);
        // Changing a row after the key shows that the list that came back is tied to the nodes; a
        // list with the right texts but the wrong nodes would go wrong here.
        QTest::keyClick(&f.view, Qt::Key_Left);
        QCOMPARE(f.rows(), (QStringList{"A", "A1", "A2", "A3", "B"}));
        for (int row = 0; row < f.items->VisibleCount(); ++row)
            QCOMPARE(f.items->RowOf(f.items->VisibleNode(row)), row);
        // A node added now shows under its own parent.
        f.items->AddChildObject(a3, "A3a", 7);
        a3->setExpanded(true);
        QCOMPARE(f.rows(), (QStringList{"A", "A1", "A2", "A3", "A3a", "B"}));
        // Row 4 follows A, A1, A2 and A3. Comparing the parent shows that the row is the new node
        // and not another with the same text.
        QCOMPARE(f.items->VisibleNode(4)->Parent(), a3);
    }

    void aRowThatCannotBeScrolledIntoSightOpensNoEditor_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("shown");
        QTest::newRow("a viewport 0 px high") << QSize(200, 0) << true;
        QTest::newRow("a view never shown, its scroll range not yet set") << QSize(200, 60) << false;
    }
    void aRowThatCannotBeScrolledIntoSightOpensNoEditor()
    {
        QFETCH(QSize, size);
        QFETCH(bool, shown);
        Fixture f;
        for (int i = 0; i < 40; ++i)
            f.items->AddChildObject(nullptr, QStringLiteral("row %1").arg(i), 100 + i);
        TTreeNode *last = f.items->GetNodeFromIndex(f.items->Count() - 1);
        // The first view is laid out at a normal size and then squeezed to no height; the second
        // keeps the state of a view that has not been shown.
        if (shown) {
            QVERIFY(f.showFocused({200, 200}));
            f.view.resize(size);
        } else {
            f.view.resize(size);
        }
        last->setSelected(true);
        QTest::keyClick(&f.view, Qt::Key_F2);
        f.view.editNode(last);
        // Both outcomes are allowed: no editor, or an editor whose row can be seen. An edit opened
        // out of sight would take the user's keys unnoticed.
        if (f.view.isEditing()) // then its row is in sight, under the editor
            QVERIFY(f.view.rowRect(last).intersects(f.view.viewport()->rect()));
        QCOMPARE(last->Text(), "row 39");
    }

    void theRowUnderTheMouseShowsTheHoverLook()
    {
        QVERIFY(TStyleManager::TrySetStyle("Onyx Blue"));
        // The style is set for the whole application. The guard takes it off however the function
        // is left, a failed check included, so later cases paint without it.
        const auto resetStyle = qScopeGuard([] { qApp->setStyleSheet(QString()); });
        Fixture f;
        f.view.resize(200, 200);
        f.view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.view));
        const QColor hover("#2a3745");
        // Samples near the top left corner of the label, one pixel in from either edge, where the
        // row's background shows.
        const auto colourIn = [&](const TTreeNode *node) {
            const QRect row = f.view.rowRect(node);
            const QImage shot = f.view.viewport()->grab().toImage();
            return shot.pixelColor(row.left() + f.view.labelOffset(node) + 1, row.top() + 1);
        };
        QVERIFY(colourIn(f.b) != hover);
        QTest::mouseMove(f.view.viewport(), f.view.rowRect(f.b).center());
        // Tried repeatedly because the move and the repaint arrive through events.
        QTRY_COMPARE(colourIn(f.b), hover);
        QTest::mouseMove(f.view.viewport(), f.view.rowRect(f.a).center());
        QTRY_COMPARE(colourIn(f.a), hover);
        QVERIFY(colourIn(f.b) != hover);
    }

    // The band goes under the +/- box and the lines, as the style's own tree view paints
    // it: the box reads the same, hovered or not.
    void theHoverBandLeavesTheBoxOnTop_data()
    {
        QTest::addColumn<QString>("hovered");
        QTest::newRow("a collapsed row at the top level") << "B";
        QTest::newRow("an expanded row at the top level") << "A";
        QTest::newRow("a collapsed row one level down") << "A1";
    }
    void theHoverBandLeavesTheBoxOnTop()
    {
        QFETCH(QString, hovered);
        QVERIFY(TStyleManager::TrySetStyle("Onyx Blue"));
        const auto resetStyle = qScopeGuard([] { qApp->setStyleSheet(QString()); });
        Fixture f;
        // B gets a child because a node without children has no box to compare.
        f.items->AddChildObject(f.b, "B1", 6);
        f.a->setExpanded(true);
        f.view.resize(200, 200);
        f.view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.view));
        TTreeNode *node = nullptr;
        for (int row = 0; row < f.items->VisibleCount(); ++row) {
            if (f.items->VisibleNode(row)->Text() == hovered)
                node = f.items->VisibleNode(row);
        }
        QVERIFY(node && node->HasChildren());
        const QRect row = f.view.rowRect(node);
        // The box's centre: one indentation per level plus half of one. For A1 at level 1 that is
        // one and a half indentations from the left edge.
        const int cx = row.left() + node->Level() * f.view.indentation() + f.view.indentation() / 2;
        const QRect inside(cx - 3, row.center().y() - 3, 7, 7); // within the box's frame
        const auto box = [&] { return f.view.viewport()->grab().toImage().copy(inside); };
        // Taken before the mouse moves, as the picture to compare the hovered row with.
        const QImage plain = box();
        QTest::mouseMove(f.view.viewport(),
                         QPoint(row.left() + f.view.labelOffset(node) + 2, row.center().y()));
        const QColor hover("#2a3745");
        // The box is compared only after the band has shown up beside it; an earlier look could
        // find the row not hovered yet and pass.
        QTRY_COMPARE(f.view.viewport()->grab().toImage().pixelColor(row.left() + f.view.labelOffset(node) + 1,
                                                                    row.top() + 1),
                     hover);
        QCOMPARE(box(), plain);
        // The dotted line from the box to the label shows through the band too.
        const QImage shot = f.view.viewport()->grab().toImage();
        // Counts the pixels between the box and the label that do not have the band's colour, a
        // bool adding 0 or 1. A band painted over the line would leave none.
        int dots = 0;
        for (int x = cx + 5; x < row.left() + f.view.labelOffset(node); ++x)
            dots += shot.pixelColor(x, row.center().y()) != hover;
        QVERIFY(dots > 0);
    }

    // A selection deep down scrolls sideways to its label, and back again on the way up, so
    // that the highlight is in sight after every move.
    void theSelectedLabelIsAlwaysInSight_data()
    {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<int>("level"); // of the node selected at the end
        // The chain has 100 nodes at levels 0 to 99, so its last row is at level 99.
        QTest::newRow("End selects the deepest row") << QList<int>{Qt::Key_End} << 99;
        QTest::newRow("Home after End comes back to the top") << QList<int>{Qt::Key_End, Qt::Key_Home} << 0;
        QTest::newRow("Up from the deepest row") << QList<int>{Qt::Key_End, Qt::Key_Up} << 98;
        QTest::newRow("Left from the deepest row goes to its parent")
            << QList<int>{Qt::Key_End, Qt::Key_Left} << 98;
        // 99 presses lead from level 0 to level 99, with the label checked after each one, so
        // every depth in between is covered.
        QTest::newRow("Down one row at a time") << QList<int>(99, Qt::Key_Down) << 99;
        QTest::newRow("selected from code, no key") << QList<int>{} << 99;
    }
    void theSelectedLabelIsAlwaysInSight()
    {
        QFETCH(QList<int>, keys);
        QFETCH(int, level);
        TTreeView view;
        TTreeNodes *items = view.Items();
        int key = 1;
        TTreeNode *top = addChain(items, nullptr, 100, key);
        expandAll(items);
        // The rows first in sight fit: the horizontal bar comes with the first deep selection.
        view.resize(300, 160);
        view.show();
        view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        view.setFocus();
        QTRY_VERIFY(view.hasFocus());
        // Checked once the bars are laid out, which Qt does when control returns.
        const auto highlightShows = [&view] {
            QCoreApplication::processEvents();
            const TTreeNode *selected = view.Selected();
            const QRect row = view.rowRect(selected);
            // A strip one pixel wide at the start of the label. All of its height has to lie in
            // the viewport, and its middle has to have the highlight's colour, so a label scrolled
            // half out of sight fails.
            const QRect labelStart(row.left() + view.labelOffset(selected) + 1, row.top(), 1, row.height());
            return view.viewport()->rect().contains(labelStart) &&
                   view.viewport()->grab().toImage().pixelColor(labelStart.center()) ==
                       view.palette().color(QPalette::Highlight);
        };
        // Starts at the top, where nothing has to scroll, so a later failure is down to the keys.
        top->setSelected(true);
        QVERIFY(highlightShows());
        if (keys.isEmpty())
            items->VisibleNode(99)->setSelected(true);
        for (int i = 0; i < keys.size(); ++i) {
            QTest::keyClick(&view, Qt::Key(keys[i]));
            QVERIFY2(highlightShows(),
                     qPrintable(QStringLiteral("after key %1 the highlight at level %2 is out of sight")
                                    .arg(i + 1)
                                    .arg(view.Selected()->Level())));
        }
        QCOMPARE(view.Selected()->Level(), level);
        QVERIFY(highlightShows());
    }

    void theHorizontalRangeFollowsTheRows()
    {
        TTreeView view;
        TTreeNodes *items = view.Items();
        view.resize(150, 150);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // 80 wide letters do not fit in 150 pixels, which makes this row alone responsible for the
        // horizontal range.
        TTreeNode *wide = items->AddChildObject(nullptr, QString(80, u'w'), 1);
        items->AddChildObject(nullptr, "short", 2);
        view.viewport()->repaint();
        QTRY_VERIFY(view.horizontalScrollBar()->maximum() > 0);
        wide->Delete();
        view.viewport()->repaint();
        // Deleting the widest row has to take the range back to 0; one that only ever grew would
        // leave the view scrolling into empty space.
        QTRY_COMPARE(view.horizontalScrollBar()->maximum(), 0);

        // A load of narrower names, as Update does it.
        items->AddChildObject(nullptr, QString(80, u'w'), 3);
        view.viewport()->repaint();
        QTRY_VERIFY(view.horizontalScrollBar()->maximum() > 0);
        // The same has to hold when the wide row goes by Clear and narrower ones replace it within
        // one batch.
        items->BeginUpdate();
        items->Clear();
        items->AddChildObject(nullptr, "narrow", 4);
        items->AddChildObject(nullptr, "names", 5);
        items->EndUpdate();
        view.viewport()->repaint();
        QTRY_COMPARE(view.horizontalScrollBar()->maximum(), 0);
    }

    void theEditorStaysOverItsRowWhenTheViewScrolls()
    {
        Fixture f;
        for (int i = 0; i < 50; ++i)
            f.items->AddChildObject(nullptr, QStringLiteral("row %1").arg(i), 100 + i);
        QVERIFY(f.showFocused({200, 150}));
        f.b->setSelected(true);
        QTest::keyClick(&f.view, Qt::Key_F2);
        auto *editor = f.view.viewport()->findChild<QLineEdit *>("TreeViewEditor");
        QVERIFY(editor);
        // Left unfinished on purpose of the check: a scroll that ended the edit by saving would
        // put this half word into the node.
        QTest::keyClicks(editor, "half typ");
        f.view.verticalScrollBar()->setValue(1);
        QCOMPARE(f.b->Text(), "B"); // no commit of half-typed text
        // Scrolling may end the edit or keep it. If it is kept, the editor has to move with its
        // row and go on taking keys, so that "ed" completes the text typed before.
        if (f.view.isEditing()) {
            QCOMPARE(editor->geometry().top(), f.view.rowRect(f.b).top());
            QVERIFY(editor->isVisible());
            QTest::keyClicks(editor, "ed");
            QTest::keyClick(editor, Qt::Key_Return);
            QCOMPARE(f.b->Text(), "half typed");
        }
    }

    void toolTipsShowCutOffLabelsAsPlainText_data()
    {
        QTest::addColumn<QString>("name");
        // Makes the label wider than the view's 120 pixels, so it is cut off and has a tool tip to
        // show.
        const QString padding(60, u'x');
        QTest::newRow("a heading") << "<h1>big</h1>" + padding;
        QTest::newRow("an image read from a pipe") << "<img src=\"/dev/stdin\">" + padding;
        QTest::newRow("entities and a line break") << "a &amp; b\n<i>" + padding;
    }
    void toolTipsShowCutOffLabelsAsPlainText()
    {
        QFETCH(QString, name);
        TTreeView view;
        view.resize(120, 100);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        TTreeNode *node = view.Items()->AddChildObject(nullptr, name, 1);
        const QPoint at = view.rowRect(node).center();
        QHelpEvent help(QEvent::ToolTip, at, view.viewport()->mapToGlobal(at));
        QApplication::sendEvent(view.viewport(), &help);
        QTRY_VERIFY(QToolTip::isVisible());
        QTextDocument shown;
        // Reads the tip the way rich text is read and turns it back into plain text. Equality with
        // the name means that tags, entities and the line break were escaped and not interpreted.
        shown.setHtml(QToolTip::text());
        QCOMPARE(shown.toPlainText(), name);
        // Each data row waits for a visible tip; one left open here could be taken for the next
        // one's.
        QToolTip::hideText();
    }

    // A row lays out and draws only the start of a long name; the name itself, its tool tip
    // and what a screen reader reads stay whole.
    void aLongNameIsDrawnByItsStartOnly_data()
    {
        // The cut is at 4,096 bytes of the name and moves back to the start of a character. 4,095
        // letters and a two-byte character would end at 4,097, so 4,095 letters stay; 4,094 and a
        // four-byte character would end at 4,098, so 4,094 stay.
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("label");
        const QByteArray a4095(4095, 'a');
        QTest::newRow("a name of the label's length is drawn whole") << QByteArray(4096, 'a') << QString(4096, u'a');
        QTest::newRow("a longer one is cut, with an ellipsis")
            << QByteArray(1 << 20, 'b') << QString(4096, u'b') + u'…';
        QTest::newRow("never in the middle of a character")
            << a4095 + "\xC3\xA9" + QByteArray(100, 'c') << QString(4095, u'a') + u'…';
        QTest::newRow("nor of a character of four bytes")
            << QByteArray(4094, 'a') + "\xF0\x9F\x8C\xB3" + "d" << QString(4094, u'a') + u'…';
    }
    void aLongNameIsDrawnByItsStartOnly()
    {
        QFETCH(QByteArray, name);
        QFETCH(QString, label);
        TTreeView view;
        TTreeNode *node = view.Items()->AddChildObject(nullptr, TNodeName{name}, 1);
        // The three texts differ in what is cut: labelText is the shortened one used for drawing,
        // while Text and shownText have to give the name in full.
        QCOMPARE(TTreeView::labelText(node), label);
        QCOMPARE(node->Text(), QString::fromUtf8(name));
        QCOMPARE(TTreeView::shownText(node), QString::fromUtf8(name));
    }

    void strayBytesOfANameShowAsReplacementCharacters()
    {
        // A name read from bytes that are not UTF-8 holds each such byte as U+DC80..U+DCFF.
        const QString padding(60, u'x');
        // Holds the stray bytes 80 and FF. On screen each becomes one replacement character, so
        // the expected text has the same length.
        const QString held = QStringLiteral("a") + QChar(0xDC80) + QChar(0xDCFF) + "b" + padding;
        const QString shown = QStringLiteral("a\uFFFD\uFFFD"
                                             "b") +
                              padding;
        TTreeView view;
        view.resize(120, 100);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        TTreeNode *node = view.Items()->AddChildObject(nullptr, held, 1);
        // A second view of the same size is given the replacement characters directly. Equal
        // pictures then show how the first one draws its stray bytes, without depending on a font.
        TTreeView same;
        same.resize(120, 100);
        same.show();
        QVERIFY(QTest::qWaitForWindowExposed(&same));
        same.Items()->AddChildObject(nullptr, shown, 1);
        QCOMPARE(view.grab().toImage(), same.grab().toImage());

        QAccessibleInterface *row = QAccessible::queryAccessibleInterface(&view)->child(0);
        QCOMPARE(row->text(QAccessible::Name), shown);

        const QPoint at = view.rowRect(node).center();
        QHelpEvent help(QEvent::ToolTip, at, view.viewport()->mapToGlobal(at));
        QApplication::sendEvent(view.viewport(), &help);
        QTRY_VERIFY(QToolTip::isVisible());
        QTextDocument tip;
        tip.setHtml(QToolTip::text());
        QCOMPARE(tip.toPlainText(), shown);
        QToolTip::hideText();
        QCOMPARE(node->Text(), held); // only the screen differs
    }

    void depthFirstComparison()
    {
        Fixture f;
        // Written out by hand in depth-first order, so a node's place in the list decides the
        // expected answer: a parent comes before its children, and A2 after A1's whole subtree.
        const QList<TTreeNode *> order{f.a, f.a1, f.a1a, f.a2, f.b};
        for (int i = 0; i < order.size(); ++i) {
            // Tries all 25 ordered pairs. That includes a node with itself, which has to give
            // false, as the comparison is strict.
            for (int j = 0; j < order.size(); ++j)
                QCOMPARE(order[i]->IsBefore(order[j]), i < j);
        }
    }
};

// Supplies main() with the application object that widgets need. The .moc include has to follow
// the class, because a class with Q_OBJECT in a .cpp file gets its generated code from there.
QTEST_MAIN(tst_TreeNodes)
#include "tst_treenodes.moc"
