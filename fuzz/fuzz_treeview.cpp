// The tree collection in a shown TTreeView, driven by operation sequences (adds, both deletes,
// the Delete command's walk, expand, collapse, "*", select, rename, nested batches, Clear,
// loads with and without expanding everything, keys, clicks, F2 and the in-place editor,
// resizes, scrolling, paints, the accessibility interface) and checked against a plain
// reference tree after each step: parents, sibling order, depth-first order, flags, names,
// keys, visible rows, selection. Inside a batch only what must hold there is checked: the
// count, the selection, and that no row reaches a released node.
//
// Most inputs make trees of a few dozen nodes; one operation grows a deep chain or thousands
// of rows, for the paths that only long lists and deep trees take.

#include "FuzzInput.h"

#include "core/EscapedUtf8.h"
#include "core/Exception.h"
#include "ui/TTreeView.h"

#include <QAccessible>
#include <QApplication>
#include <QHash>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

constexpr int maxNodes = 6000;

// The reference: nodes by id, children in order, flags, and the selection.
struct Tree {
    struct Node {
        int parent = -1; // -1: the top level
        std::vector<int> children;
        bool expanded = false;
        QString text;
        TNodeData data;
        TTreeNode *node = nullptr;
    };
    std::vector<Node> nodes;
    std::vector<int> top;
    QHash<const TTreeNode *, int> ids; // the live nodes
    int selected = -1;

    int count() const { return int(ids.size()); }
    std::vector<int> &siblings(int parent) { return parent < 0 ? top : nodes[size_t(parent)].children; }
    Node &at(int id) { return nodes[size_t(id)]; }

    int add(int parent, TTreeNode *node, const QString &text, TNodeData data)
    {
        const int id = int(nodes.size());
        nodes.push_back({parent, {}, false, text, data, node});
        siblings(parent).push_back(id);
        ids.insert(node, id);
        return id;
    }

    bool holds(int ancestor, int id) const
    {
        for (; id >= 0; id = nodes[size_t(id)].parent) {
            if (id == ancestor)
                return true;
        }
        return false;
    }

    bool shown(int id) const
    {
        for (int p = nodes[size_t(id)].parent; p >= 0; p = nodes[size_t(p)].parent) {
            if (!nodes[size_t(p)].expanded)
                return false;
        }
        return true;
    }

    // The subtree of id, depth first.
    std::vector<int> subtree(int id) const
    {
        std::vector<int> out;
        std::vector<int> stack{id};
        while (!stack.empty()) {
            out.push_back(stack.back());
            stack.pop_back();
            const auto &children = nodes[size_t(out.back())].children;
            stack.insert(stack.end(), children.rbegin(), children.rend());
        }
        return out;
    }

    void remove(int id)
    {
        const int parent = at(id).parent;
        for (const int gone : subtree(id)) {
            ids.remove(at(gone).node);
            if (gone == selected)
                selected = -1;
        }
        auto &list = siblings(parent);
        // From the end: the Delete command takes last children first.
        list.erase(std::next(std::find(list.rbegin(), list.rend(), id)).base());
        if (parent >= 0 && list.empty())
            at(parent).expanded = false; // no children, no expanded state
    }

    void clear()
    {
        nodes.clear();
        top.clear();
        ids.clear();
        selected = -1;
    }

    template <typename Visit> void walk(Visit visit, bool onlyShown) const
    {
        std::vector<int> stack(top.rbegin(), top.rend());
        while (!stack.empty()) {
            const int id = stack.back();
            stack.pop_back();
            visit(id);
            const Node &n = nodes[size_t(id)];
            if (!onlyShown || n.expanded)
                stack.insert(stack.end(), n.children.rbegin(), n.children.rend());
        }
    }
    std::vector<int> order() const
    {
        std::vector<int> out;
        walk([&](int id) { out.push_back(id); }, false);
        return out;
    }
    std::vector<int> rows() const
    {
        std::vector<int> out;
        walk([&](int id) { out.push_back(id); }, true);
        return out;
    }

    // What setExpanded does: nothing for a node without children; a collapse outside a batch
    // moves a selection it hides up to the node.
    void setExpanded(int id, bool expanded, bool inBatch)
    {
        Node &n = at(id);
        if (n.children.empty() || n.expanded == expanded)
            return;
        n.expanded = expanded;
        if (!expanded && !inBatch && selected >= 0 && selected != id && holds(id, selected) && shown(id))
            selected = id;
    }
    // Selecting reveals the node: every ancestor expanded.
    void select(int id)
    {
        for (int p = at(id).parent; p >= 0; p = at(p).parent)
            at(p).expanded = true;
        selected = id;
    }
    // "*": the node and every node below it that has children, expanded.
    void expandSubtree(int id)
    {
        for (const int n : subtree(id)) {
            if (!at(n).children.empty())
                at(n).expanded = true;
        }
    }
};

// A name as a message can show it: control characters (a NUL ends the message) as U+00B7.
QString printable(QString text)
{
    for (QChar &c : text) {
        if (c.unicode() < 0x20)
            c = QChar(0xB7);
    }
    return text;
}

QString describeRows(const Tree &tree, TTreeNodes *items)
{
    QStringList want;
    for (const int id : tree.rows())
        want << printable(tree.nodes[size_t(id)].text);
    QStringList got;
    for (int r = 0; r < items->VisibleCount(); ++r)
        got << (items->VisibleNode(r) ? printable(items->VisibleNode(r)->Text()) : QStringLiteral("(none)"));
    return QStringLiteral("rows     [%1]\nexpected [%2]").arg(got.join(u','), want.join(u','));
}

QWidget *window = nullptr;
// NODEBANK_FUZZ_TRACE=1 prints each step and the rows after it, to read what an input does.
const bool trace = qEnvironmentVariableIntValue("NODEBANK_FUZZ_TRACE") != 0;


class Harness {
public:
    Harness(QWidget *window, FuzzInput &input) : m_input(input)
    {
        m_view = std::make_unique<TTreeView>(window);
        m_items = m_view->Items();
        static const int heights[] = {200, 200, 200, 0, 30, 90};
        m_view->setGeometry(0, 0, 200, heights[input.byte() % 6]);
        m_view->show();
        m_view->setFocus();
    }
    ~Harness()
    {
        m_view.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void run()
    {
        for (m_step = 0; !m_input.atEnd() && m_step < 200; ++m_step) {
            const uint8_t op = m_input.byte();
            m_last = QStringLiteral("step %1, operation %2").arg(m_step).arg(op % 24);
            perform(op % 24);
            if (trace)
                std::fprintf(stderr, "%s: %d nodes, batch %d, viewport %dx%d%s\n%s\n", qPrintable(m_last), m_tree.count(),
                             m_batch, m_view->viewport()->width(), m_view->viewport()->height(),
                             m_view->isEditing() ? ", editing" : "",
                             qPrintable(describeRows(m_tree, m_items)));
            if (m_batch == 0)
                checkAll();
            else
                checkInBatch();
        }
        while (m_batch > 0) {
            m_items->EndUpdate();
            --m_batch;
        }
        checkAll();
    }

private:
    bool inBatch() const { return m_batch > 0; }

    // A live node by the input's choice, or -1 (the top level, or none) for one choice more.
    int pick()
    {
        const std::vector<int> order = m_tree.order();
        const size_t choice = m_input.below(order.size() + 1);
        return choice < order.size() ? order[choice] : -1;
    }
    TTreeNode *nodeOf(int id) { return id < 0 ? nullptr : m_tree.at(id).node; }

    QString textFrom()
    {
        const uint8_t kind = m_input.byte();
        const int length = kind % 10;
        if (kind & 0x80) {
            // Any UTF-16, lone surrogates too: what a user may type.
            QString text;
            for (int i = 0; i < length; ++i)
                text += QChar(char16_t(m_input.u16()));
            return text;
        }
        return QString::fromUtf8(m_input.bytes(size_t(length)));
    }
    TNodeData dataFrom()
    {
        const uint8_t kind = m_input.byte();
        if (kind < 16)
            return std::nullopt;
        if (kind < 32)
            return TKey(quint64(0xFFFFFFFFFFFFFF00ull) | kind);
        return TNodeData(qint64(m_tree.nodes.size()) - kind);
    }

    // Adds a node as the program does: a typed name, or the bytes a table delivers.
    int add(int parent)
    {
        const TNodeData data = dataFrom();
        if (m_input.byte() % 2) {
            const QByteArray bytes = m_input.shortBytes();
            TTreeNode *node = m_items->AddChildObject(nodeOf(parent), TNodeName{bytes}, data);
            return m_tree.add(parent, node, EscapedUtf8::decode(bytes.constData(), bytes.size()), data);
        }
        const QString text = textFrom();
        TTreeNode *node = m_items->AddChildObject(nodeOf(parent), text, data);
        return m_tree.add(parent, node, text, data);
    }

    void deleteNode(int id, bool throughTheCollection)
    {
        TTreeNode *node = nodeOf(id);
        m_tree.remove(id);
        if (throughTheCollection)
            m_items->Delete(node);
        else
            node->Delete();
    }

    // The Delete command: the subtree's depth-first order backwards, in batches of a few
    // nodes; perhaps stopped (cancelled) after some batches.
    void deleteWalk(int id)
    {
        std::vector<int> order = m_tree.subtree(id);
        std::reverse(order.begin(), order.end());
        const size_t batch = 1 + m_input.byte() % 6;
        const size_t stopAfter = m_input.byte() < 200 ? order.size() : batch * (1 + m_input.byte() % 3);
        for (size_t done = 0; done < order.size() && done < stopAfter; done += batch) {
            m_items->BeginUpdate();
            for (size_t i = done; i < std::min(order.size(), done + batch); ++i)
                deleteNode(order[i], false);
            m_items->EndUpdate();
        }
    }

    // Update: a load into a cleared tree, each row under one loaded before it or at the top
    // level, then every node expanded in one batch (or some of them).
    void reload()
    {
        m_items->BeginUpdate();
        m_items->Clear();
        m_tree.clear();
        const int rows = m_input.byte() % 40;
        for (int i = 0; i < rows; ++i) {
            const size_t choice = m_input.below(size_t(i) + 2);
            const int parent = choice < size_t(i) ? int(choice) : -1;
            const QByteArray bytes = m_input.shortBytes();
            TTreeNode *node = m_items->AddChildObject(nodeOf(parent), TNodeName{bytes}, TNodeData(i));
            m_tree.add(parent, node, EscapedUtf8::decode(bytes.constData(), bytes.size()), TNodeData(i));
        }
        m_items->EndUpdate();
        const uint8_t expand = m_input.byte();
        if (expand % 3 == 0)
            return;
        m_items->BeginUpdate();
        const std::vector<int> order = m_tree.order();
        for (int i = 0; i < m_items->Count(); ++i) {
            if (expand % 3 == 1 || m_input.byte() % 2) {
                m_items->GetNodeFromIndex(i)->setExpanded(true);
                m_tree.setExpanded(order[size_t(i)], true, true);
            }
        }
        m_items->EndUpdate();
    }

    // A deep chain or a long list, beyond the distances the collection looks around.
    void grow()
    {
        const uint8_t kind = m_input.byte();
        int parent = pick();
        if (kind < 128) {
            const int length = 60 + kind;
            for (int i = 0; i < length && m_tree.count() < maxNodes; ++i) {
                TTreeNode *node = m_items->AddChildObject(nodeOf(parent), QString::number(i), TNodeData(i));
                const int id = m_tree.add(parent, node, QString::number(i), TNodeData(i));
                if (parent >= 0) {
                    m_tree.setExpanded(parent, true, inBatch());
                    nodeOf(parent)->setExpanded(true);
                }
                parent = id;
            }
            return;
        }
        const int length = 4000 + (kind - 128) * 10;
        m_items->BeginUpdate();
        for (int i = 0; i < length && m_tree.count() < maxNodes; ++i) {
            TTreeNode *node = m_items->AddChildObject(nodeOf(parent), QString::number(i), TNodeData(i));
            m_tree.add(parent, node, QString::number(i), TNodeData(i));
        }
        m_items->EndUpdate();
    }

    void pressKey()
    {
        static const int keys[] = {Qt::Key_Up,   Qt::Key_Down,  Qt::Key_PageUp, Qt::Key_PageDown,
                                   Qt::Key_Home, Qt::Key_End,   Qt::Key_Left,   Qt::Key_Right,
                                   Qt::Key_Plus, Qt::Key_Minus, Qt::Key_Asterisk, Qt::Key_F2};
        const int key = keys[m_input.byte() % std::size(keys)];
        // Keys reach the view between commands, never inside a batch.
        if (inBatch())
            return;
        const bool wasEditing = m_view->isEditing();
        if (!wasEditing)
            expectKey(key); // while editing, keys belong to the edit
        QKeyEvent press(QEvent::KeyPress, key, key == Qt::Key_Asterisk ? Qt::KeypadModifier : Qt::NoModifier,
                        key == Qt::Key_Asterisk ? QStringLiteral("*") : QString());
        QApplication::sendEvent(m_view.get(), &press);
        if (key == Qt::Key_F2 && !wasEditing && m_view->isEditing())
            m_editing = m_tree.selected;
    }

    void expectKey(int key)
    {
        const std::vector<int> rows = m_tree.rows();
        const int sel = m_tree.selected;
        const auto found = std::find(rows.begin(), rows.end(), sel);
        const int row = sel < 0 || found == rows.end() ? -1 : int(found - rows.begin());
        const int page = std::max(1, m_view->viewport()->height() / m_view->rowHeight());
        const auto moveToRow = [&](int r) {
            if (!rows.empty())
                m_tree.select(rows[size_t(std::clamp(r, 0, int(rows.size()) - 1))]);
        };
        const bool hasChildren = sel >= 0 && !m_tree.at(sel).children.empty();
        switch (key) {
        case Qt::Key_Up:
            moveToRow(row < 0 ? 0 : row - 1);
            break;
        case Qt::Key_Down:
            moveToRow(row + 1);
            break;
        case Qt::Key_PageUp:
            moveToRow(row - page);
            break;
        case Qt::Key_PageDown:
            moveToRow(row < 0 ? 0 : row + page);
            break;
        case Qt::Key_Home:
            moveToRow(0);
            break;
        case Qt::Key_End:
            moveToRow(int(rows.size()) - 1);
            break;
        case Qt::Key_Right:
            if (hasChildren && !m_tree.at(sel).expanded)
                m_tree.setExpanded(sel, true, false);
            else if (hasChildren)
                m_tree.select(m_tree.at(sel).children.front());
            break;
        case Qt::Key_Left:
            if (sel >= 0 && m_tree.at(sel).expanded)
                m_tree.setExpanded(sel, false, false);
            else if (sel >= 0 && m_tree.at(sel).parent >= 0)
                m_tree.select(m_tree.at(sel).parent);
            break;
        case Qt::Key_Plus:
        case Qt::Key_Minus:
            if (sel >= 0)
                m_tree.setExpanded(sel, key == Qt::Key_Plus, false);
            break;
        case Qt::Key_Asterisk:
            if (sel >= 0)
                m_tree.expandSubtree(sel);
            break;
        default:
            break;
        }
    }

    // A click on a row in sight: on its +/- box it expands or collapses, on its label it selects.
    void click()
    {
        const bool onBox = m_input.byte() % 2;
        const int id = pick();
        if (id < 0 || inBatch() || m_view->isEditing())
            return;
        const QRect row = m_view->rowRect(nodeOf(id));
        if (row.isEmpty() || row.center().y() < 0 || row.center().y() >= m_view->viewport()->height())
            return;
        TTreeNode *node = nodeOf(id);
        const int boxLeft = row.left() + node->Level() * m_view->indentation();
        const QPoint at(onBox ? boxLeft + m_view->indentation() / 2 : row.left() + m_view->labelOffset(node) + 2,
                        row.center().y());
        if (onBox && !m_tree.at(id).children.empty())
            m_tree.setExpanded(id, !m_tree.at(id).expanded, false);
        else
            m_tree.select(id);
        QMouseEvent press(QEvent::MouseButtonPress, at, m_view->viewport()->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(m_view->viewport(), &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, m_view->viewport()->mapToGlobal(at), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(m_view->viewport(), &release);
    }

    // Types a new label into an open editor and presses Return: the node shows it.
    void commitEdit()
    {
        auto *editor = m_view->viewport()->findChild<QLineEdit *>(QStringLiteral("TreeViewEditor"));
        if (!m_view->isEditing() || !editor)
            return;
        FUZZ_CHECK(m_editing >= 0 && m_tree.ids.contains(m_tree.at(m_editing).node), m_last + QStringLiteral(": an editor for no live node"));
        editor->setText(textFrom());
        m_tree.at(m_editing).text = editor->text();
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QApplication::sendEvent(editor, &enter);
        FUZZ_CHECK(!m_view->isEditing(), m_last + QStringLiteral(": Return left the editor open"));
    }

    void perform(int op)
    {
        switch (op) {
        case 0:
        case 1:
            if (m_tree.count() < maxNodes)
                add(pick());
            break;
        case 2: { // a few children under one node
            const int parent = pick();
            for (int i = m_input.byte() % 8; i >= 0 && m_tree.count() < maxNodes; --i)
                add(parent);
            break;
        }
        case 3:
            if (const int id = pick(); id >= 0)
                deleteNode(id, m_input.byte() % 2);
            break;
        case 4:
            if (const int id = pick(); id >= 0)
                deleteWalk(id);
            break;
        case 5:
        case 6:
            if (const int id = pick(); id >= 0) {
                const bool expanded = op == 5;
                m_tree.setExpanded(id, expanded, inBatch());
                nodeOf(id)->setExpanded(expanded);
            }
            break;
        case 7:
            if (const int id = pick(); id >= 0) {
                m_tree.select(id);
                nodeOf(id)->setSelected(true);
            } else if (m_tree.selected >= 0) {
                nodeOf(m_tree.selected)->setSelected(false);
                m_tree.selected = -1;
            }
            break;
        case 8:
            if (const int id = pick(); id >= 0) {
                const QString text = textFrom();
                nodeOf(id)->setText(text);
                m_tree.at(id).text = text;
            }
            break;
        case 9:
            if (m_batch < 3) {
                m_items->BeginUpdate();
                ++m_batch;
            }
            break;
        case 10:
            // One EndUpdate too many does nothing.
            m_items->EndUpdate();
            m_batch = std::max(0, m_batch - 1);
            break;
        case 11:
            m_items->Clear();
            m_tree.clear();
            break;
        case 12:
            reload();
            break;
        case 13:
        case 14:
        case 15:
            pressKey();
            break;
        case 16: { // a resize, down to nothing
            static const int heights[] = {0, 1, 19, 40, 90, 200, 400};
            m_view->resize(200, heights[m_input.byte() % std::size(heights)]);
            break;
        }
        case 17:
            m_view->verticalScrollBar()->setValue(int(m_input.below(size_t(m_items->VisibleCount()) + 1)));
            break;
        case 18:
            m_view->viewport()->repaint();
            break;
        case 19:
            if (!inBatch())
                checkAccessibility();
            break;
        case 20:
            commitEdit();
            break;
        case 21:
            click();
            break;
        case 22:
            if (inBatch())
                checkStructure(); // the links a load leaves for later, made now
            break;
        case 23:
            if (m_input.byte() >= 0xF0)
                grow();
            break;
        }
    }

    void checkInBatch()
    {
        FUZZ_CHECK(m_items->Count() == m_tree.count(), m_last + QStringLiteral(": %1 nodes, expected %2").arg(m_items->Count()).arg(m_tree.count()));
        FUZZ_CHECK(m_view->Selected() == nodeOf(m_tree.selected), m_last + QStringLiteral(": the selection"));
        for (int r = 0; r < m_items->VisibleCount(); ++r) {
            const TTreeNode *node = m_items->VisibleNode(r);
            FUZZ_CHECK(!node || m_tree.ids.contains(node), m_last + QStringLiteral(": row %1 reaches a released node").arg(r));
        }
    }

    void checkStructure()
    {
        const std::vector<int> order = m_tree.order();
        FUZZ_CHECK(m_items->Count() == int(order.size()), m_last + QStringLiteral(": %1 nodes, expected %2").arg(m_items->Count()).arg(order.size()));
        for (int i = 0; i < int(order.size()); ++i)
            FUZZ_CHECK(m_items->GetNodeFromIndex(i) == nodeOf(order[size_t(i)]), m_last + QStringLiteral(": index %1").arg(i));
        for (const int index : {-1, int(order.size())}) {
            bool thrown = false;
            try {
                m_items->GetNodeFromIndex(index);
            } catch (const Exception &) {
                thrown = true;
            }
            FUZZ_CHECK(thrown, m_last + QStringLiteral(": index %1 is no error").arg(index));
        }
        // Every node's links and flags, list of siblings by list; in big trees a sample, and the
        // counts that walk siblings only in small ones.
        const bool small = order.size() <= 300;
        const size_t stride = small ? 1 : 1 + order.size() / 300;
        size_t seen = 0;
        const auto checkChildren = [&](int parent) {
            const std::vector<int> &siblings = m_tree.siblings(parent);
            for (size_t index = 0; index < siblings.size(); ++index) {
                if (seen++ % stride)
                    continue;
                const int id = siblings[index];
                const Tree::Node &n = m_tree.at(id);
                TTreeNode *node = n.node;
                const auto what = [&] { return m_last + QStringLiteral(": node \"%1\"").arg(printable(n.text)); };
                FUZZ_CHECK(node->Parent() == nodeOf(parent), what() + QStringLiteral(": its parent"));
                FUZZ_CHECK(node->GetFirstChild() == (n.children.empty() ? nullptr : nodeOf(n.children.front())), what());
                FUZZ_CHECK(node->GetLastChild() == (n.children.empty() ? nullptr : nodeOf(n.children.back())), what());
                FUZZ_CHECK(node->GetPrevSibling() == (index == 0 ? nullptr : nodeOf(siblings[index - 1])), what());
                FUZZ_CHECK(node->GetNextSibling() == (index + 1 == siblings.size() ? nullptr : nodeOf(siblings[index + 1])), what());
                FUZZ_CHECK(node->HasChildren() == !n.children.empty(), what());
                FUZZ_CHECK(node->Expanded() == n.expanded, what() + QStringLiteral(": expanded %1").arg(node->Expanded()));
                FUZZ_CHECK(node->Text() == n.text, what() + QStringLiteral(": named \"%1\"").arg(printable(node->Text())));
                FUZZ_CHECK(node->Data() == n.data, what() + QStringLiteral(": its key"));
                FUZZ_CHECK(node->Selected() == (id == m_tree.selected), what() + QStringLiteral(": selected"));
                if (small) {
                    FUZZ_CHECK(node->Index() == int(index), what());
                    FUZZ_CHECK(node->Count() == int(n.children.size()), what());
                }
            }
        };
        checkChildren(-1);
        for (const int id : order)
            checkChildren(id);
        // Depth-first comparison, for a few pairs.
        for (size_t k = 0; k < 3 && !order.empty(); ++k) {
            const size_t a = (size_t(m_step) * 7919 + k * 104729) % order.size();
            const size_t b = (size_t(m_step) * 131 + k * 65537 + 1) % order.size();
            FUZZ_CHECK(nodeOf(order[a])->IsBefore(nodeOf(order[b])) == (a < b), m_last + QStringLiteral(": IsBefore"));
        }
    }

    void checkAll()
    {
        // The store's own caches first: a stale one shows here before it misleads a look-up.
        try {
            m_items->checkInvariants();
        } catch (const Exception &e) {
            FUZZ_CHECK(false, m_last + QStringLiteral(": ") + e.Message());
        }
        checkStructure();
        const std::vector<int> rows = m_tree.rows();
        FUZZ_CHECK(m_items->VisibleCount() == int(rows.size()), m_last + u'\n' + describeRows(m_tree, m_items));
        for (int r = 0; r < int(rows.size()); ++r) {
            FUZZ_CHECK(m_items->VisibleNode(r) == nodeOf(rows[size_t(r)]), m_last + QStringLiteral(": row %1\n").arg(r) + describeRows(m_tree, m_items));
            FUZZ_CHECK(m_items->RowOf(nodeOf(rows[size_t(r)])) == r, m_last + QStringLiteral(": the row of row %1").arg(r));
        }
        FUZZ_CHECK(m_view->Selected() == nodeOf(m_tree.selected), m_last + QStringLiteral(": the selection"));
        if (m_tree.selected >= 0) {
            const bool shown = m_tree.shown(m_tree.selected);
            FUZZ_CHECK(m_items->IsVisible(nodeOf(m_tree.selected)) == shown, m_last);
            if (!shown)
                FUZZ_CHECK(m_items->RowOf(nodeOf(m_tree.selected)) == -1, m_last + QStringLiteral(": a hidden node has a row"));
        }
        // An open editor is over the row of its node, in sight.
        if (m_view->isEditing() && m_editing >= 0) {
            FUZZ_CHECK(m_tree.ids.contains(m_tree.at(m_editing).node), m_last + QStringLiteral(": an editor outlives its node"));
            FUZZ_CHECK(m_view->rowRect(nodeOf(m_editing)).intersects(m_view->viewport()->rect()),
                       m_last + QStringLiteral(": an editor over a row out of sight"));
        }
    }

    // A screen reader sees one row per visible node, named as the row shows it.
    void checkAccessibility()
    {
        QAccessibleInterface *tree = QAccessible::queryAccessibleInterface(m_view.get());
        FUZZ_CHECK(tree && tree->childCount() == m_items->VisibleCount(), m_last + QStringLiteral(": accessible rows"));
        const int rows = tree->childCount();
        for (int r = 0; r < std::min(rows, 60); ++r) {
            QAccessibleInterface *row = tree->child(r);
            const TTreeNode *node = m_items->VisibleNode(r);
            FUZZ_CHECK(row && row->text(QAccessible::Name) == TTreeView::shownText(node),
                       m_last + QStringLiteral(": accessible row %1").arg(r));
            FUZZ_CHECK(tree->indexOfChild(row) == r, m_last + QStringLiteral(": accessible row %1 says %2").arg(r).arg(tree->indexOfChild(row)));
        }
    }

    FuzzInput &m_input;
    std::unique_ptr<TTreeView> m_view;
    TTreeNodes *m_items = nullptr;
    Tree m_tree;
    int m_batch = 0;
    int m_editing = -1; // the node F2 opened the editor on
    int m_step = 0;
    QString m_last;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt keeps what it is given here for the life of the process.
    new QApplication(*argc, *argv);
    window = new QWidget;
    window->resize(220, 420);
    window->show();
    window->activateWindow();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    Harness harness(window, input);
    harness.run();
    return 0;
}
