#include "ui/TTreeNodes.h"

#include "db/Exception.h"
#include "ui/TTreeView.h"

TTreeNodes::TTreeNodes(TTreeView *owner) : QAbstractItemModel(owner), m_view(owner), m_root(this, nullptr, 0)
{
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
        stack.insert(stack.end(), node->m_children.rbegin(), node->m_children.rend());
    }
    m_orderValid = true;
}

void TTreeNodes::structureChanging()
{
    m_orderValid = false;
    if (m_updateCount > 0 && !m_resetting) {
        beginResetModel();
        m_resetting = true;
    }
}

TTreeNode *TTreeNodes::AddChildObject(TTreeNode *parent, const QString &text, TNodeData data)
{
    TTreeNode *owner = parent ? parent : &m_root;
    const int row = owner->Count();
    structureChanging();
    if (!m_resetting)
        beginInsertRows(indexOf(parent), row, row);
    TTreeNode *added = newNode(owner, row);
    added->m_text = text;
    added->m_data = data;
    owner->m_children.push_back(added);
    ++m_count;
    if (!m_resetting)
        endInsertRows();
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
        m_pool.back().reserve(chunkSize);
    }
    return &m_pool.back().emplace_back(this, parent, index);
}

int TTreeNodes::releaseSubtree(TTreeNode *node)
{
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
        m_free.push_back(n);
        ++count;
    }
    return count;
}

void TTreeNodes::Delete(TTreeNode *node)
{
    if (!node || node == &m_root)
        return;
    for (const TTreeNode *p = m_selected; p; p = p->m_parent) {
        if (p == node) {
            m_selected = nullptr;
            break;
        }
    }
    TTreeNode *owner = node->m_parent;
    const int row = node->m_index;
    structureChanging();
    if (!m_resetting)
        beginRemoveRows(indexOf(owner), row, row);
    auto &siblings = owner->m_children;
    siblings.erase(siblings.begin() + row);
    for (size_t i = size_t(row); i < siblings.size(); ++i)
        siblings[i]->m_index = int(i);
    m_count -= releaseSubtree(node);
    if (!m_resetting)
        endRemoveRows();
    if (owner != &m_root && !owner->HasChildren())
        owner->m_expanded = false;
}

void TTreeNodes::Clear()
{
    structureChanging();
    if (!m_resetting)
        beginResetModel();
    m_root.m_children.clear();
    m_pool.clear();
    m_free.clear();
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
    if (m_updateCount == 0 || --m_updateCount > 0)
        return;
    if (!m_resetting && !m_expandedDirty)
        return;
    if (m_view)
        m_view->beginRestore();
    if (!m_resetting)
        beginResetModel();
    endResetModel();
    m_resetting = false;
    m_expandedDirty = false;
    if (m_view)
        m_view->endRestore(m_selected);
}

void TTreeNodes::nodeChanged(TTreeNode *node)
{
    if (m_updateCount == 0) {
        const QModelIndex idx = indexOf(node);
        Q_EMIT dataChanged(idx, idx);
    }
}

void TTreeNodes::nodeExpandedChanged(TTreeNode *node)
{
    if (m_updateCount > 0)
        m_expandedDirty = true;
    else if (m_view)
        m_view->showExpanded(node);
}

void TTreeNodes::selectNode(TTreeNode *node)
{
    m_selected = node;
    if (m_updateCount == 0 && m_view)
        m_view->showSelection(node);
}

QModelIndex TTreeNodes::indexOf(const TTreeNode *node) const
{
    if (!node || node == &m_root)
        return {};
    return createIndex(node->m_index, 0, const_cast<TTreeNode *>(node));
}

TTreeNode *TTreeNodes::nodeAt(const QModelIndex &index) const
{
    return index.isValid() ? static_cast<TTreeNode *>(index.internalPointer()) : nullptr;
}

QModelIndex TTreeNodes::index(int row, int column, const QModelIndex &parent) const
{
    const TTreeNode *owner = parent.isValid() ? nodeAt(parent) : &m_root;
    if (column != 0 || row < 0 || row >= owner->Count())
        return {};
    return createIndex(row, 0, owner->m_children[size_t(row)]);
}

QModelIndex TTreeNodes::parent(const QModelIndex &child) const
{
    const TTreeNode *node = nodeAt(child);
    if (!node || node->m_parent == &m_root)
        return {};
    return indexOf(node->m_parent);
}

int TTreeNodes::rowCount(const QModelIndex &parent) const
{
    if (parent.column() > 0)
        return 0;
    const TTreeNode *owner = parent.isValid() ? nodeAt(parent) : &m_root;
    return owner->Count();
}

int TTreeNodes::columnCount(const QModelIndex &) const
{
    return 1;
}

bool TTreeNodes::hasChildren(const QModelIndex &parent) const
{
    return rowCount(parent) > 0;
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
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}
