/*
 * Keeps the tree of nodes and, beside it, two flat lists derived from it: m_order with every node,
 * rebuilt on demand, and m_visible with the rows the view shows. Outside a batch, a structural or
 * expansion change patches m_visible in place between the matching begin and end row signals, and
 * renumbers the rows after it. Inside BeginUpdate/EndUpdate the first structural change opens a
 * model reset, m_visible is left alone, and the outermost EndUpdate rebuilds it. A node's m_row
 * can therefore be relied on only while the node is visible and no reset is open.
 */
#include "ui/TTreeNodes.h"

#include "db/Exception.h"
#include "ui/TTreeView.h"

TTreeNodes::TTreeNodes(TTreeView *owner) : QAbstractListModel(owner), m_view(owner), m_root(this, nullptr, 0)
{
    m_root.m_expanded = true; // top-level nodes are always shown
}

TTreeNodes::~TTreeNodes() = default;

TTreeNode *TTreeNodes::GetNodeFromIndex(int index)
{
    if (index < 0 || index >= m_count)
        throw Exception(QStringLiteral("Invalid index"));
    if (!m_orderValid)
        rebuildOrder();
    return m_order[size_t(index)];
}

void TTreeNodes::rebuildOrder()
{
    m_order.clear();
    m_order.reserve(size_t(m_count));
    std::vector<const TTreeNode *> stack{&m_root};
    while (!stack.empty()) {
        const TTreeNode *node = stack.back();
        stack.pop_back();
        if (node != &m_root)
            m_order.push_back(const_cast<TTreeNode *>(node));
        // Children are pushed last to first so that the first is popped next: for A with child A1,
        // then B, the order comes out as A, A1, B.
        stack.insert(stack.end(), node->m_children.rbegin(), node->m_children.rend());
    }
    m_orderValid = true;
}

void TTreeNodes::structureChanging()
{
    m_orderValid = false;
    // Only the first change of a batch opens the reset; EndUpdate closes it. Outside a batch the
    // callers announce their own rows.
    if (m_updateCount > 0 && !m_resetting) {
        beginResetModel();
        m_resetting = true;
    }
}

bool TTreeNodes::IsVisible(const TTreeNode *node) const
{
    // The walk ends at the hidden root, whose expanded flag the constructor sets, so a top-level
    // node passes.
    for (const TTreeNode *p = node->m_parent; p; p = p->m_parent) {
        if (!p->m_expanded)
            return false;
    }
    return true;
}

int TTreeNodes::visibleEnd(const TTreeNode *node) const
{
    // Follows last children down through expanded nodes to the lowest row shown. The root has no
    // row, so an empty tree gives 0, the place of the first node.
    const TTreeNode *last = node;
    while (last->m_expanded && last->HasChildren())
        last = last->m_children.back();
    return last == &m_root ? 0 : last->m_row + 1;
}

void TTreeNodes::collectVisible(const TTreeNode *node, std::vector<TTreeNode *> &rows)
{
    std::vector<TTreeNode *> stack(node->m_children.rbegin(), node->m_children.rend());
    while (!stack.empty()) {
        TTreeNode *n = stack.back();
        stack.pop_back();
        rows.push_back(n);
        if (n->m_expanded)
            stack.insert(stack.end(), n->m_children.rbegin(), n->m_children.rend());
    }
}

void TTreeNodes::rebuildVisible()
{
    m_visible.clear();
    collectVisible(&m_root, m_visible);
    renumberFrom(0);
}

void TTreeNodes::renumberFrom(size_t row)
{
    for (size_t i = row; i < m_visible.size(); ++i)
        m_visible[i]->m_row = int(i);
}

TTreeNode *TTreeNodes::AddChildObject(TTreeNode *parent, const QString &text, TNodeData data)
{
    TTreeNode *owner = parent ? parent : &m_root;
    structureChanging();
    TTreeNode *added = newNode(owner, owner->Count());
    added->m_text = text;
    added->m_data = data;
    const bool shown = !m_resetting && owner->m_expanded && IsVisible(owner);
    // Worked out before the node is linked in: afterwards visibleEnd would descend to the new
    // node, which has no row yet.
    const int row = shown ? visibleEnd(owner) : -1;
    if (shown)
        beginInsertRows({}, row, row);
    owner->m_children.push_back(added);
    ++m_count;
    if (shown) {
        m_visible.insert(m_visible.begin() + row, added);
        // Rows must be right before endInsertRows, since the view may query the model from there.
        renumberFrom(size_t(row));
        endInsertRows();
    } else if (owner->Count() == 1) {
        nodeChanged(owner); // it now has an expand button
    }
    return added;
}

TTreeNode *TTreeNodes::newNode(TTreeNode *parent, int index)
{
    constexpr size_t chunkSize = 4096;
    if (!m_free.empty()) {
        TTreeNode *node = m_free.back();
        m_free.pop_back();
        node->m_parent = parent;
        node->m_index = index;
        return node;
    }
    if (m_pool.empty() || m_pool.back().size() == chunkSize) {
        m_pool.emplace_back();
        // Reserving the full chunk keeps it from reallocating, so pointers to its nodes stay
        // valid; node 4097 starts a second chunk. Growing m_pool itself moves only the inner
        // vectors, not their nodes.
        m_pool.back().reserve(chunkSize);
    }
    return &m_pool.back().emplace_back(this, parent, index);
}

int TTreeNodes::releaseSubtree(TTreeNode *node)
{
    // Resets each node to a blank state, because newNode sets only parent and index on a reused
    // one. The explicit stack keeps deep trees from exhausting the call stack.
    int count = 0;
    std::vector<TTreeNode *> stack{node};
    while (!stack.empty()) {
        TTreeNode *n = stack.back();
        stack.pop_back();
        stack.insert(stack.end(), n->m_children.begin(), n->m_children.end());
        n->m_children.clear();
        n->m_text = QString();
        n->m_data.reset();
        n->m_expanded = false;
        n->m_row = -1;
        m_free.push_back(n);
        ++count;
    }
    return count;
}

void TTreeNodes::Delete(TTreeNode *node)
{
    if (!node || node == &m_root)
        return;
    // Walks up from the selection, which is dropped if it is the node or lies anywhere below it;
    // its storage may soon serve another node.
    for (const TTreeNode *p = m_selected; p; p = p->m_parent) {
        if (p == node) {
            m_selected = nullptr;
            break;
        }
    }
    TTreeNode *owner = node->m_parent;
    const int index = node->m_index;
    structureChanging();
    const bool shown = !m_resetting && IsVisible(node);
    const int first = shown ? node->m_row : -1;
    // Taken while the subtree is still linked. A node at row 3 with two visible descendants gives
    // end 6, so rows 3 to 5 go.
    const int end = shown ? visibleEnd(node) : -1;
    if (shown)
        beginRemoveRows({}, first, end - 1);
    auto &siblings = owner->m_children;
    siblings.erase(siblings.begin() + index);
    for (size_t i = size_t(index); i < siblings.size(); ++i)
        siblings[i]->m_index = int(i);
    if (shown) {
        m_visible.erase(m_visible.begin() + first, m_visible.begin() + end);
        renumberFrom(size_t(first));
    }
    // Counts hidden descendants too, unlike the rows removed above.
    m_count -= releaseSubtree(node);
    if (shown)
        endRemoveRows();
    if (owner != &m_root && !owner->HasChildren()) {
        // A childless node must not stay expanded: collapsing and visibleEnd's callers work on the
        // flag, and a child added later starts out hidden.
        owner->m_expanded = false;
        nodeChanged(owner); // its expand button goes
    }
}

void TTreeNodes::Clear()
{
    // In a batch this has already opened the reset, so Clear neither begins nor ends one of its
    // own.
    structureChanging();
    if (!m_resetting)
        beginResetModel();
    m_root.m_children.clear();
    // Destroys the nodes themselves, so every pointer to one is invalid from here on; the root is
    // a member and stays.
    m_pool.clear();
    m_free.clear();
    m_visible.clear();
    m_count = 0;
    m_selected = nullptr;
    m_order.clear();
    m_orderValid = true;
    if (!m_resetting)
        endResetModel();
}

void TTreeNodes::BeginUpdate()
{
    ++m_updateCount;
}

void TTreeNodes::EndUpdate()
{
    // Inner calls only count down, and a call without a matching BeginUpdate does nothing.
    if (m_updateCount == 0 || --m_updateCount > 0)
        return;
    if (!m_resetting && !m_expandedDirty)
        return;
    if (m_view)
        m_view->beginRestore();
    // A batch that only changed expanded flags has no reset open yet.
    if (!m_resetting)
        beginResetModel();
    rebuildVisible();
    endResetModel();
    // Cleared before endRestore, because indexOf finds no row while it is set.
    m_resetting = false;
    m_expandedDirty = false;
    if (m_view)
        m_view->endRestore(m_selected);
}

void TTreeNodes::nodeChanged(TTreeNode *node)
{
    if (m_updateCount > 0)
        return;
    if (const QModelIndex idx = indexOf(node); idx.isValid())
        Q_EMIT dataChanged(idx, idx);
}

void TTreeNodes::nodeExpandedChanged(TTreeNode *node)
{
    if (m_updateCount > 0) {
        m_expandedDirty = true;
        return;
    }
    if (!IsVisible(node))
        return;
    // The first child's row. A node without children must not get here: the insert range would be
    // empty and back() below undefined.
    const int row = node->m_row + 1;
    if (node->m_expanded) {
        std::vector<TTreeNode *> rows;
        collectVisible(node, rows);
        beginInsertRows({}, row, row + int(rows.size()) - 1);
        m_visible.insert(m_visible.begin() + row, rows.begin(), rows.end());
        renumberFrom(size_t(row));
        endInsertRows();
    } else {
        // The rows below are still those of the expanded node: find their end as it was.
        const TTreeNode *last = node->m_children.back();
        while (last->m_expanded && last->HasChildren())
            last = last->m_children.back();
        const int end = last->m_row + 1;
        // A hidden selection may carry an old row number that falls in this range, so the row must
        // also still hold that very node.
        const bool hidesSelection = m_selected && m_selected->m_row >= row && m_selected->m_row < end &&
                                    m_visible[size_t(m_selected->m_row)] == m_selected;
        beginRemoveRows({}, row, end - 1);
        m_visible.erase(m_visible.begin() + row, m_visible.begin() + end);
        renumberFrom(size_t(row));
        endRemoveRows();
        if (hidesSelection)
            selectNode(node); // the selection moves up to the node that hides it
    }
    nodeChanged(node);
}

void TTreeNodes::selectNode(TTreeNode *node)
{
    m_selected = node;
    if (m_updateCount == 0 && m_view)
        m_view->showSelection(node);
}

QModelIndex TTreeNodes::indexOf(const TTreeNode *node) const
{
    // The visibility test comes before m_row is used, since a hidden node can keep the number of a
    // row now held by another.
    if (!node || node == &m_root || m_resetting || !IsVisible(node))
        return {};
    return index(node->m_row);
}

TTreeNode *TTreeNodes::nodeAt(const QModelIndex &index) const
{
    if (!index.isValid() || index.row() >= int(m_visible.size()))
        return nullptr;
    return m_visible[size_t(index.row())];
}

int TTreeNodes::rowCount(const QModelIndex &parent) const
{
    // The model is a flat list: rows have no child rows, and the tree's depth is not exposed
    // through it.
    return parent.isValid() ? 0 : int(m_visible.size());
}

QVariant TTreeNodes::data(const QModelIndex &index, int role) const
{
    const TTreeNode *node = nodeAt(index);
    if (!node)
        return {};
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return node->m_text;
    return {};
}

bool TTreeNodes::setData(const QModelIndex &index, const QVariant &value, int role)
{
    TTreeNode *node = nodeAt(index);
    if (!node || role != Qt::EditRole)
        return false;
    node->m_text = value.toString();
    Q_EMIT dataChanged(index, index);
    return true;
}

Qt::ItemFlags TTreeNodes::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemNeverHasChildren;
}
