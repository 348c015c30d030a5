#pragma once

// Include tree/TTreeNodes.h rather than this file: the nodes and their collection need each other.

#include "tree/TNodeStore.h"
#include "tree/TTreeNodesObserver.h"

#include <utility>
#include <vector>

// The rows a view shows: the visible nodes (every top-level node, and the children of every
// visible expanded node) in depth-first order, kept in one array. A change outside a batch
// costs the rows it adds or removes plus one move of the array, never a walk over the tree,
// and is told to the view. Inside a batch additions and expansions only mark the rows to be
// listed again at its end; deletions blank their rows, which the end closes up.
//
// It owns the rows, the rows kept aside by a collapse, the blanks of a batch, the row found
// last, and the visibility of the nodes a delete asked about.
class TVisibleRows {
public:
    // A row: the node's number in the pool, half a pointer; 0 for a row blanked inside a batch.
    using Row = TNodePool::Number;

    TVisibleRows(TNodeStore &store, TTreeNodesObserver *view, quint64 &steps);

    int count() const { return int(m_visible.size()); }
    // A row that still lists a node released in the batch reads as empty, so nothing (a paint,
    // a click, a key, a tool tip, a screen reader) reaches a released node.
    TTreeNode *node(int row) const
    {
        TTreeNode *node = rowNode(m_visible[size_t(row)]);
        return node && node->m_parent ? node : nullptr; // released nodes have no parent
    }
    // The node's row, or -1 while it is hidden or the rows are to be listed again.
    int rowOf(const TTreeNode *node) const;
    // True when every ancestor of the node is expanded.
    bool isVisible(const TTreeNode *node) const;
    // Additions or expansions in this batch: the rows are listed again at its end.
    bool rebuildPending() const { return m_rebuildPending; }

    void batchBegun() { m_searchedAllRows = false; }
    // A node is about to be added.
    void nodeAdding(bool inBatch)
    {
        forgetHiddenRows();
        if (inBatch)
            m_rebuildPending = true;
    }
    // Outside a batch, the row of a node about to be linked in under owner before the child
    // before (nullptr: as the last child); -1 when it will not be shown. Asked before the
    // node is linked: in the place of before, or else after the owner's shown subtree.
    int rowForNew(const TTreeNode *owner, const TTreeNode *before) const;
    void insertRow(int row, const TTreeNode *node) { insertRows(row, {TNodePool::numberOf(node)}); }
    // Whether a node about to be deleted is shown (every ancestor expanded). Deleted in the
    // Delete command's order, the deepest last child first, each answer starts from those
    // before it (see m_shownPath): a subtree costs its size, not its depth for every node.
    bool nodeDeleting(const TTreeNode *node);
    // The rows of a subtree about to be released: removed, or blanked inside a batch.
    void removeSubtreeRows(const TTreeNode *node, bool shown, bool inBatch);
    void nodeReleasing(const TTreeNode *node)
    {
        if (!m_shownPath.empty() && node == m_shownPath.back().first)
            m_shownPath.clear(); // the path ends below every node on it
    }
    void cleared();
    // The node was expanded or collapsed. Outside a batch its rows come or go, and true says
    // that they did (the node is shown); inside, the rows are listed again at its end.
    bool expandedChanged(TTreeNode *node, bool knownVisible, bool inBatch);
    // Forgets the rows kept by a collapse: the tree changed.
    void forgetHiddenRows();

    // The end of a batch: the rows are these (every node shown, in order) ...
    void adopt(std::vector<Row> &&rows);
    // ... or are listed again in one depth-first pass, in which onWalk(node, leaving) sees each
    // node listed as the pass reaches it and leaves it, the root as it starts ...
    template <typename OnWalk> void rebuild(OnWalk &&onWalk);
    // ... or lose the rows blanked in the batch.
    void closeBlanks();

    // Checks the rows, the rows kept aside, the blanks, the row found last and the visibility
    // kept for deletes against a walk of the tree; throws on a mismatch.
    void checkInvariants() const;

private:
    TTreeNode *rowNode(Row row) const { return row ? m_store.at(row) : nullptr; }
    // The last visible node of the subtree shown under node (node itself when collapsed).
    const TTreeNode *lastVisible(const TTreeNode *node) const;
    // The row that holds node, searched near the row found last, then everywhere; -1 when
    // none does. findRowNear searches only near.
    int findRow(const TTreeNode *node) const;
    int findRowNear(const TTreeNode *node) const;
    void insertRows(int row, const std::vector<Row> &nodes);
    void removeRows(int first, int end);
    // Removes the rows of a node being collapsed, from first to end.
    void hideRows(TTreeNode *node, int first, int end);
    // Appends the visible descendants of node, depth first, to rows (see rebuild for onWalk).
    template <typename OnWalk> static void collectVisible(TTreeNode *node, std::vector<Row> &rows, OnWalk &&onWalk);

    TNodeStore &m_store;
    TTreeNodesObserver *m_view;
    quint64 &m_steps;
    std::vector<Row> m_visible;
    // The rows as they were before m_hiddenBy was collapsed, its rows from m_hiddenFrom on,
    // while nothing else changed.
    std::vector<Row> m_hiddenRows;
    TTreeNode *m_hiddenBy = nullptr;
    int m_hiddenFrom = -1;
    mutable int m_rowHint = 0;      // the row found last
    bool m_rebuildPending = false;  // additions or expansions in this batch
    int m_firstBlankRow = -1;       // rows blanked in this batch start here
    bool m_searchedAllRows = false; // a delete in this batch looked through every row
    // Nodes whose visibility a delete found out, each the parent of the next, with that
    // visibility; valid until a node is expanded or collapsed.
    std::vector<std::pair<const TTreeNode *, bool>> m_shownPath;
};

template <typename OnWalk> void TVisibleRows::rebuild(OnWalk &&onWalk)
{
    m_visible.clear();
    collectVisible(m_store.root(), m_visible, onWalk);
    m_steps += m_visible.size();
    m_rebuildPending = false;
    m_firstBlankRow = -1;
}

template <typename OnWalk>
void TVisibleRows::collectVisible(TTreeNode *node, std::vector<Row> &rows, OnWalk &&onWalk)
{
    onWalk(node, false);
    if (!node->m_expanded || !node->m_firstChild)
        return;
    // Depth first through expanded nodes only, without a stack: climb back by the parent links.
    TTreeNode *n = node->m_firstChild;
    while (n) {
        rows.push_back(TNodePool::numberOf(n));
        onWalk(n, false);
        if (n->m_expanded && n->m_firstChild) {
            n = n->m_firstChild;
            continue;
        }
        while (true) {
            onWalk(n, true);
            if (n->m_next) {
                n = n->m_next;
                break;
            }
            n = n->m_parent;
            if (n == node) {
                n = nullptr;
                break;
            }
        }
    }
}
