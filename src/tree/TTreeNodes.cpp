#include "tree/TTreeNodes.h"

#include "core/Exception.h"

#include <QScopeGuard>

namespace {

// The pool calls a plain function between its runs: this one lets the view of the batch under
// way answer.
TTreeNodesObserver *idleView = nullptr;
void idleBetweenRuns()
{
    if (idleView)
        idleView->idle();
}

} // namespace

TTreeNodes::TTreeNodes(QObject *owner, TTreeNodesObserver *view)
    : QObject(owner), m_view(view), m_store(this, m_steps), m_index(m_store, m_steps), m_rows(m_store, view, m_steps)
{
}

TTreeNodes::~TTreeNodes() = default;

TTreeNode *TTreeNodes::GetNodeFromIndex(int index)
{
    if (index < 0 || index >= Count())
        throw Exception(QStringLiteral("Invalid index"));
    m_store.linkPending();
    return m_index.nodeAt(index);
}

// The name is stored before the node takes its slot: a name the store refuses leaves no
// half-made node in the pool, where a load's linking pass would find it.
TTreeNode *TTreeNodes::AddChildObject(TTreeNode *parent, const QString &text, TNodeData data)
{
    return addNode(parent ? parent : m_store.root(), nullptr, m_store.storeText(text), text, data);
}

TTreeNode *TTreeNodes::AddChildObject(TTreeNode *parent, TNodeName name, TNodeData data)
{
    return addNode(parent ? parent : m_store.root(), nullptr, m_store.storeBytes(name.bytes), {}, data);
}

TTreeNode *TTreeNodes::InsertChildObject(TTreeNode *parent, int position, TNodeName name, TNodeData data)
{
    const TNodeNames::Ref ref = m_store.storeBytes(name.bytes);
    return addNode(parent ? parent : m_store.root(), childAt(parent, position), ref, {}, data);
}

TTreeNode *TTreeNodes::InsertChildObject(TTreeNode *parent, int position, const QString &text, TNodeData data)
{
    const std::optional<TNodeNames::Ref> name = m_store.storeText(text);
    return addNode(parent ? parent : m_store.root(), childAt(parent, position), name, text, data);
}

TTreeNode *TTreeNodes::addNode(TTreeNode *owner, TTreeNode *before, std::optional<TNodeNames::Ref> name,
                               const QString &text, TNodeData data)
{
    TTreeNode *node = m_store.take(owner);
    m_store.setName(node, name, text);
    node->setData(data);
    const bool inBatch = Updating();
    m_rows.nodeAdding(inBatch);
    // Into a tree that shows nothing yet, inside a batch, straight from the end of the pool:
    // the links can wait (see TNodeStore::linkPending).
    if (inBatch && !before && m_rows.count() == 0 && m_store.lastInPool(node)) {
        m_store.deferLinks(node);
        m_index.nodeAddedUnlinked();
        return node;
    }
    m_store.linkPending();
    const int row = inBatch ? -1 : m_rows.rowForNew(owner, before);
    TNodeStore::insertChild(owner, node, before);
    m_index.nodeLinked(node, inBatch, !before);
    if (row >= 0)
        m_rows.insertRow(row, node);
    else if (!inBatch && owner->m_firstChild == node && owner->m_lastChild == node)
        nodeChanged(owner); // it now has an expand button
    return node;
}

void TTreeNodes::Delete(TTreeNode *node)
{
    if (!node || node == m_store.root())
        return;
    m_store.linkPending();
    m_index.subtreeDeleting();
    if (m_selected && (m_selected == node || (node->m_firstChild && m_store.subtreeHolds(node, m_selected))))
        m_selected = nullptr;
    TTreeNode *owner = node->m_parent;
    const bool shown = m_rows.nodeDeleting(node);
    if (Updating() && m_view)
        m_view->nodesReleasing();
    m_rows.removeSubtreeRows(node, shown, Updating());
    TNodeStore::unlink(node);
    const int removed = m_store.releaseSubtree(node, [this, owner](const TTreeNode *n) {
        m_index.nodeReleasing(n, owner);
        m_rows.nodeReleasing(n);
    });
    if (m_view)
        m_view->nodesDeleted();
    m_index.subtreeDeleted(owner, removed);
    if (owner != m_store.root() && !owner->m_firstChild) {
        // Its expand button goes. Expanded over a hidden node, it is hidden too: no need to
        // look for its row.
        const bool ownerMayShow = shown || !owner->m_expanded;
        owner->m_expanded = false;
        if (ownerMayShow)
            nodeChanged(owner);
    }
}

void TTreeNodes::Clear()
{
    if (m_view)
        m_view->nodesReleasing();
    m_store.clear();
    if (!Updating())
        m_store.releaseSpare();
    m_rows.cleared();
    m_index.cleared();
    m_selected = nullptr;
    if (m_view)
        m_view->nodesCleared();
    if (m_view && !Updating())
        m_view->rowsReset();
}

void TTreeNodes::BeginUpdate()
{
    if (m_updateCount++ == 0)
        m_rows.batchBegun();
}

void TTreeNodes::EndUpdate()
{
    if (m_updateCount == 0 || --m_updateCount > 0)
        return;
    // The passes below may let the event loop run between runs of the pool (long work): the
    // batch lasts until the rows are whole, so that nothing reads them half made.
    ++m_updateCount;
    {
        const auto endBatch = qScopeGuard([this] { --m_updateCount; });
        const auto previousView = std::exchange(idleView, m_view);
        const auto previous = std::exchange(TNodePool::betweenRuns, &idleBetweenRuns);
        const auto restore = qScopeGuard([previous, previousView] {
            TNodePool::betweenRuns = previous;
            idleView = previousView;
        });
        finishBatch();
    }
    if (m_view)
        m_view->rowsReset();
    // A selection made inside the batch shows now, scrolled into sight.
    if (std::exchange(m_selectionPending, false) && m_view)
        m_view->selectionChanged();
}

void TTreeNodes::finishBatch()
{
    const bool ordering = m_rows.rebuildPending() && m_index.ordersFreshLoad();
    // A load that nothing asked about links its nodes while ordering them.
    const bool linkWhileOrdering = ordering && m_store.allLinksPending();
    if (!linkWhileOrdering)
        m_store.linkPending();
    m_index.countNewSubtrees();
    m_store.releaseSpare();
    m_rows.forgetHiddenRows();
    if (ordering)
        m_index.orderFreshLoad(linkWhileOrdering);
    if (std::vector<TVisibleRows::Row> order; m_index.takeOrderIfAllShown(order)) {
        m_rows.adopt(std::move(order)); // every node is shown: the rows are the depth-first order itself
    } else if (!m_rows.rebuildPending()) {
        m_rows.closeBlanks();
    } else if (m_index.sizesValid()) {
        m_rows.rebuild([](TTreeNode *, bool) {});
    } else {
        // The walk counts the subtree sizes too; they hold when it reached every node.
        m_rows.rebuild(&TTreeIndex::countOnWalk);
        if (m_rows.count() == Count())
            m_index.sizesCounted();
    }
}

void TTreeNodes::nodeChanged(TTreeNode *node)
{
    if (!Updating() && m_view)
        m_view->nodeChanged(node);
}

void TTreeNodes::nodeExpandedChanged(TTreeNode *node, bool knownVisible)
{
    m_index.expandedChanged(node->m_expanded);
    if (!m_rows.expandedChanged(node, knownVisible, Updating()))
        return;
    if (!node->m_expanded) {
        bool hidesSelection = false;
        for (const TTreeNode *p = m_selected ? static_cast<TTreeNode *>(m_selected->m_parent) : nullptr; p && !hidesSelection; p = p->m_parent) {
            hidesSelection = p == node;
            ++m_steps;
        }
        if (hidesSelection)
            selectNode(node); // the selection moves up to the node that hides it
    }
    nodeChanged(node);
}

void TTreeNodes::expandSubtree(TTreeNode *node)
{
    m_store.linkPending();
    if (!node->m_firstChild)
        return;
    // The flags below change while the node is collapsed, so that its rows then come in once,
    // in one piece.
    if (node->m_expanded) {
        node->m_expanded = false;
        nodeExpandedChanged(node);
    }
    TTreeNode *n = node->m_firstChild;
    while (n) {
        ++m_steps;
        if (n->m_firstChild) {
            if (!n->m_expanded) {
                n->m_expanded = true;
                m_index.expandedChanged(true);
                // Rows kept aside by a collapse (that of node just now, say) list the subtree
                // as it was shown: with a flag changed below, they would stand for other nodes.
                m_rows.forgetHiddenRows();
            }
            n = n->m_firstChild;
            continue;
        }
        while (n != node && !n->m_next)
            n = n->m_parent;
        n = n == node ? nullptr : static_cast<TTreeNode *>(n->m_next);
    }
    node->m_expanded = true;
    nodeExpandedChanged(node);
}

void TTreeNodes::selectNode(TTreeNode *node)
{
    if (node) {
        // Reveal it: every ancestor expanded, from the top down; the node itself stays as it is.
        std::vector<TTreeNode *> ancestors;
        for (TTreeNode *p = node->m_parent; p && p != m_store.root(); p = p->m_parent)
            ancestors.push_back(p);
        m_steps += ancestors.size();
        // From the top down each one is shown once its parent is expanded: no walk up to find out.
        for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
            if (!(*it)->m_expanded) {
                (*it)->m_expanded = true;
                nodeExpandedChanged(*it, true);
            }
        }
    }
    m_selected = node;
    if (Updating())
        m_selectionPending = true;
    else if (m_view)
        m_view->selectionChanged();
}

void TTreeNodes::checkInvariants() const
{
    m_store.checkInvariants();
    m_index.checkInvariants();
    m_rows.checkInvariants();
    if (m_selected && !m_selected->m_parent)
        throw Exception(QStringLiteral("TTreeNodes: the selected node is gone"));
}
