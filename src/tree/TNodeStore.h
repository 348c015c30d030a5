#pragma once

// Include tree/TTreeNodes.h rather than this file: the nodes and their collection need each other.

#include "tree/TNodeNames.h"
#include "tree/TNodePool.h"

#include <QHash>
#include <QString>

#include <optional>

// The nodes of one TTreeNodes and nothing derived from them: their memory, their names and
// their links. The index and the rows keep what follows from the links; whoever changes a link
// here tells them.
class TNodeStore {
public:
    TNodeStore(TTreeNodes *owner, quint64 &steps);

    TTreeNode *root() const { return m_root; } // hidden, in the pool; the top-level nodes are its children
    int count() const { return m_count; }
    const TNodePool &pool() const { return m_pool; }
    TTreeNode *at(TNodePool::Number number) const { return m_pool.at(number); }

    // A new node under owner, not linked in yet.
    TTreeNode *take(TTreeNode *owner)
    {
        TTreeNode *node = m_pool.take(owner);
        ++m_count;
        return node;
    }
    // Whether node is the last one taken in the pool's order (not a reused slot).
    bool lastInPool(const TTreeNode *node) const { return TNodePool::numberOf(node) + 1 == m_pool.end(); }

    // The links of the nodes a load adds into an empty tree are made only when something needs
    // them: then, in one pass over the pool, whose accesses to parents overlap, rather than one
    // wait for a parent per node while rows arrive.
    void linkPending()
    {
        if (m_pendingLinks)
            linkPendingNodes();
    }
    // Leaves the links of node, the last in the pool, for later, with those of the nodes after it.
    void deferLinks(const TTreeNode *node);
    // Whether no node is linked to its parent yet; takeLinks hands that work to the caller, who
    // links every node in the pool's order (see TTreeIndex::orderFreshLoad).
    bool linksPending() const { return m_pendingLinks; }
    bool allLinksPending() const { return m_pendingLinks && m_pendingFrom == TNodePool::firstNode; }
    bool takeLinks() { return std::exchange(m_pendingLinks, false); }

    // Puts the text's bytes in the name store; none for a text they would not give back exactly.
    std::optional<TNodeNames::Ref> storeText(const QString &text);
    TNodeNames::Ref storeBytes(QByteArrayView bytes) { return m_names.add(bytes); }
    // Gives the node the stored name, or else keeps the text aside for it.
    void setName(TTreeNode *node, std::optional<TNodeNames::Ref> name, const QString &text);
    QByteArrayView nameBytes(const TTreeNode *node) const { return m_names.at(node->m_name); }
    QString asideText(const TTreeNode *node) const { return m_asideTexts.value(node); }

    // The next node in depth-first order, or nullptr after the last.
    static TTreeNode *next(const TTreeNode *node);
    // Links node in as the last child of owner.
    static void appendChild(TTreeNode *owner, TTreeNode *node);
    // Links node in before the child before of owner; as the last child when before is nullptr.
    static void insertChild(TTreeNode *owner, TTreeNode *node, TTreeNode *before);
    static void unlink(TTreeNode *node);
    // The child at position (clamped to 0 and up), or nullptr past the last one.
    TTreeNode *childAt(const TTreeNode *owner, int position) const;
    bool subtreeHolds(const TTreeNode *top, const TTreeNode *node) const;
    // Returns the unlinked node and its subtree to the pool, telling releasing(n) of each node
    // first; returns how many nodes that was.
    template <typename Releasing> int releaseSubtree(TTreeNode *node, Releasing &&releasing);
    // Every node gone at once: no walk over them. The pool's chunks and the name blocks stay
    // for the load that usually follows; releaseSpare frees those still unused.
    void clear();
    void releaseSpare();

    // Checks the links (each child's parent, siblings both ways, first and last children), the
    // count of nodes and the texts kept aside against a walk of the tree; throws on a mismatch.
    void checkInvariants() const;

private:
    void linkPendingNodes();

    quint64 &m_steps;
    // Nodes live in chunks of tens of thousands, and removed nodes are reused: a load of a
    // million rows costs tens of allocations instead of a million. Clear keeps the chunks,
    // emptied, for the load that usually follows: no fresh pages to fault in; those still
    // empty at the end of the batch are freed.
    TNodePool m_pool;
    TTreeNode *m_root;
    TNodeNames m_names;
    QHash<const TTreeNode *, QString> m_asideTexts;
    int m_count = 0;
    // Nodes from this place in the pool onwards are not linked to their parents yet.
    bool m_pendingLinks = false;
    TNodePool::Number m_pendingFrom = 0;
};

template <typename Releasing> int TNodeStore::releaseSubtree(TTreeNode *node, Releasing &&releasing)
{
    int count = 0;
    std::vector<TTreeNode *> stack{node};
    while (!stack.empty()) {
        TTreeNode *n = stack.back();
        stack.pop_back();
        for (TTreeNode *c = n->m_firstChild; c; c = c->m_next)
            stack.push_back(c);
        releasing(n);
        n->m_firstChild = n->m_lastChild = n->m_prev = n->m_next = nullptr;
        n->m_parent = nullptr;
        n->m_size = 1;
        n->m_name = TNodeNames::empty;
        if (std::exchange(n->m_textAside, false))
            m_asideTexts.remove(n);
        n->setData(std::nullopt);
        n->m_expanded = false;
        m_pool.release(n);
        ++count;
        ++m_steps;
    }
    m_count -= count;
    return count;
}
