#pragma once

// Include tree/TTreeNodes.h rather than this file: the nodes and their collection need each other.

#include "tree/TNodeStore.h"

#include <vector>

// The absolute index: every node numbered in depth-first order. Each node knows the size of its
// subtree, so a look-up descends from the top in O(depth x siblings passed); a walk by
// consecutive indices steps from the node returned last, one step per index. Right after a load
// into an empty tree the whole order is at hand in an array (see orderFreshLoad).
//
// It owns the subtree sizes with their pending delta, the cursor, and that order; the
// collection tells it of every change to the links.
class TTreeIndex {
public:
    // An entry of the depth-first order: the node's number in the pool, half a pointer.
    using Entry = TNodePool::Number;

    TTreeIndex(TNodeStore &store, quint64 &steps);

    // The node at index, 0 <= index < count, with every link made.
    TTreeNode *nodeAt(int index);

    // A node was linked in under its parent: outside a batch its ancestors' sizes grow at once;
    // inside, its subtree is counted when next needed. inOrder: it went after its siblings.
    void nodeLinked(TTreeNode *node, bool inBatch, bool inOrder);
    // A node was added whose links wait: the sizes are counted again in one pass, not once
    // per node up the tree.
    void nodeAddedUnlinked();
    // A subtree is about to go: the sizes are made whole first, since they will lose what
    // the subtree counts.
    void subtreeDeleting();
    void nodeReleasing(const TTreeNode *node, TTreeNode *owner)
    {
        if (node == m_sizeDebtNode)
            m_sizeDebtNode = owner; // what it owed above the subtree is owed from there
    }
    void subtreeDeleted(TTreeNode *owner, int removed) { addToSizes(owner, -removed); }
    void cleared();
    // A node with children was expanded or collapsed.
    void expandedChanged(bool expanded) { m_collapsedParents += expanded ? -1 : 1; }

    bool sizesValid() const { return m_sizesValid; }
    // Counts the subtree sizes along a walk of every node (see TVisibleRows::rebuild):
    // visit(node, false) as the walk reaches a node, visit(node, true) as it leaves it.
    static void countOnWalk(TTreeNode *node, bool leaving)
    {
        if (!leaving)
            node->m_size = 1;
        else
            node->m_parent->m_size += node->m_size;
    }
    // Such a walk reached every node: the sizes hold.
    void sizesCounted() { m_sizesValid = true; }
    void forgetSizes();

    // Whether the end of a batch that lists its rows again orders the nodes from the pool: the
    // pool holds every node after its parent, and the order is not at hand yet.
    bool ordersFreshLoad() const { return m_freshLoad && !m_orderValid && m_store.count() > 0; }
    // After a load into an empty tree: the depth-first order of every node and every subtree
    // size, from passes over the pool in order. The expansion that follows a load then reads
    // its nodes from an array, and when it has expanded them all, the order is the rows.
    // link: no node is linked to its parent yet; it links them all, in the pool's order.
    void orderFreshLoad(bool link);
    // When every node is shown, the order is the rows: hands it over and forgets it.
    bool takeOrderIfAllShown(std::vector<Entry> &rows);
    // Counts the subtrees of the nodes added in the batch under counted nodes.
    void countNewSubtrees();

    // Checks the sizes, the cursor, the order and the fresh-load flag against a walk of the
    // tree; throws on a mismatch.
    void checkInvariants() const;

private:
    // Adds delta to the subtree sizes of from and its ancestors, at once or when next needed
    // (see m_sizeDebtNode).
    void addToSizes(TTreeNode *from, int delta);
    void paySizeDebt();
    void countSizes();
    // Counts the size of every node of the subtree under top, top included.
    void countSubtree(TTreeNode *top);
    // Any change to the structure: the cursor and the depth-first order no longer hold.
    void forgetCursor()
    {
        m_cursorNode = nullptr;
        if (m_orderValid) {
            m_orderValid = false;
            m_order = {};
        }
    }

    TNodeStore &m_store;
    quint64 &m_steps;
    bool m_sizesValid = true;
    // While the sizes are valid: this node and every ancestor still lack m_sizeDebt.
    TTreeNode *m_sizeDebtNode = nullptr;
    int m_sizeDebt = 0;
    // While the sizes are valid inside a batch: nodes added under a counted node, whose
    // subtrees (size 0: not counted yet) are counted once and given to their ancestors as one
    // change when the sizes are next needed. A subtree put back node by node then costs its
    // size, not a walk up the tree per node, nor a count of the whole tree afterwards.
    std::vector<TTreeNode *> m_newSubtrees;
    // The node nodeAt returned last, and its index.
    TTreeNode *m_cursorNode = nullptr;
    int m_cursorIndex = -1;
    // Every node in depth-first order, while valid; and how many nodes with children are
    // collapsed meanwhile.
    std::vector<Entry> m_order;
    bool m_orderValid = false;
    int m_collapsedParents = 0;
    bool m_freshLoad = true; // the pool holds every node after its parent, siblings in order
};
