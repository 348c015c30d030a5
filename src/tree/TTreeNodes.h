#pragma once

#include "tree/TNodeNames.h"
#include "tree/TTreeNode.h"
#include "tree/TTreeNodesObserver.h"

#include <QHash>
#include <QObject>

#include <optional>
#include <vector>

// The nodes of a tree view, and the list of rows the view shows; the view learns of changes
// through its TTreeNodesObserver.
//
// The rows are the visible nodes (every top-level node, and the children of every visible
// expanded node) in depth-first order, kept in one array. A change outside a batch costs the
// rows it adds or removes plus one move of the array, never a walk over the tree. Between
// BeginUpdate and EndUpdate nothing is shown: additions and expansions are applied in one
// depth-first pass at the outermost EndUpdate; deletions only blank their rows, which that
// EndUpdate closes up.
//
// Absolute indices number every node in depth-first order. Each node knows the size of its
// subtree, so GetNodeFromIndex descends from the top in O(depth x siblings passed); a walk by
// consecutive indices steps from the node returned last, one step per index. Right after a
// load into an empty tree the whole order is at hand in an array (see orderFreshLoad).
class TTreeNodes : public QObject {
    Q_OBJECT
public:
    TTreeNodes(QObject *owner, TTreeNodesObserver *view);
    ~TTreeNodes() override;

    int Count() const { return m_count; }
    // Throws "Invalid index" outside 0..Count()-1.
    TTreeNode *GetNodeFromIndex(int index);

    // Appends a node as the last child of parent, or as the last top-level node when parent
    // is nullptr. Neither selects nor expands anything.
    TTreeNode *AddChildObject(TTreeNode *parent, const QString &text, TNodeData data);
    // The same, with the name as escaped UTF-8 bytes (as a text column delivers them).
    TTreeNode *AddChildObject(TTreeNode *parent, TNodeName name, TNodeData data);
    // Links a new node in as child number position of parent (clamped to 0..its child count), or
    // among the top-level nodes when parent is nullptr. Neither selects nor expands anything.
    TTreeNode *InsertChildObject(TTreeNode *parent, int position, TNodeName name, TNodeData data);
    TTreeNode *InsertChildObject(TTreeNode *parent, int position, const QString &text, TNodeData data);
    void Delete(TTreeNode *node);
    void Clear();

    void BeginUpdate();
    void EndUpdate();
    bool Updating() const { return m_updateCount > 0; }

    // True when every ancestor of the node is expanded.
    bool IsVisible(const TTreeNode *node) const;

    // The rows the view shows. Inside a batch a row may be empty (nullptr): its node was
    // deleted. A row that still lists a node released in the batch reads as empty too, so
    // nothing (a paint, a click, a key, a tool tip, a screen reader) reaches a released node.
    int VisibleCount() const { return int(m_visible.size()); }
    TTreeNode *VisibleNode(int row) const
    {
        TTreeNode *node = rowNode(m_visible[size_t(row)]);
        return node && node->m_parent ? node : nullptr; // released nodes have no parent
    }
    // The node's row, or -1 while it is hidden.
    int RowOf(const TTreeNode *node) const;

    // How many nodes the walks over the structure have stepped over so far (up to parents,
    // down to children, across siblings). Tests read it to check that a change costs what it
    // touches, not the size or the depth of the tree, without timing anything.
    quint64 StepsTaken() const { return m_steps; }
    // The memory the nodes take, mapped apart from the heap (their names are on the heap).
    size_t PoolBytes() const { return m_pool.bytesMapped(); }

private:
    friend class TTreeNode;
    friend class TTreeView;

    // A row, or an entry of the depth-first order: the node's number in the pool, half a
    // pointer; 0 for a row blanked inside a batch.
    using Row = TNodePool::Number;
    TTreeNode *rowNode(Row row) const { return row ? m_pool.at(row) : nullptr; }

    const TTreeNode *root() const { return m_root; }
    void nodeChanged(TTreeNode *node);
    // The work of the outermost EndUpdate: links, order, rows.
    void finishBatch();
    // The links of the nodes added since the batch began on an empty tree are made only when
    // something needs them: then, in one pass over the pool, whose accesses to parents overlap,
    // rather than one wait for a parent per node while rows arrive.
    void linkPending()
    {
        if (m_pendingLinks)
            linkPendingNodes();
    }
    void linkPendingNodes();
    void setName(TTreeNode *node, const QString &text) { setName(node, storeText(text), text); }
    // Puts the text's bytes in the name store; none for a text they would not give back exactly.
    std::optional<TNodeNames::Ref> storeText(const QString &text);
    // Gives the node the stored name, or else keeps the text aside for it.
    void setName(TTreeNode *node, std::optional<TNodeNames::Ref> name, const QString &text);
    QString asideText(const TTreeNode *node) const { return m_asideTexts.value(node); }
    void nodeExpandedChanged(TTreeNode *node, bool knownVisible = false);
    // Expands the node and every node below it that has children.
    void expandSubtree(TTreeNode *node);
    TTreeNode *selectedNode() const { return m_selected; }
    void selectNode(TTreeNode *node);
    // A new node under owner, before the child before (nullptr: as the last child), named by
    // name or else by text (see setName).
    TTreeNode *addNode(TTreeNode *owner, TTreeNode *before, std::optional<TNodeNames::Ref> name,
                       const QString &text, TNodeData data);
    // The child at position (clamped), or nullptr past the last one.
    TTreeNode *childAt(TTreeNode *owner, int position);
    // Links an added node in among its parent's children, and says so to the view.
    TTreeNode *added(TTreeNode *node, TTreeNode *before);
    // Frees the pool's chunks and the name blocks that a Clear left unused.
    void releaseSpare();
    bool subtreeHolds(const TTreeNode *top, const TTreeNode *node) const;
    // Returns the node and its subtree to the pool; returns how many nodes that was.
    int releaseSubtree(TTreeNode *node);
    // Whether a node about to be deleted is shown (every ancestor expanded). Deleted in the
    // Delete command's order, the deepest last child first, each answer starts from those
    // before it (see m_shownPath): a subtree costs its size, not its depth for every node.
    bool shownBeforeDelete(const TTreeNode *node);
    void unlink(TTreeNode *node);
    // Links node in as the last child of owner.
    static void appendChild(TTreeNode *owner, TTreeNode *node);
    // Links node in before the child before of owner; as the last child when before is nullptr.
    static void insertChild(TTreeNode *owner, TTreeNode *node, TTreeNode *before);

    // The next node in depth-first order, or nullptr after the last.
    static TTreeNode *next(const TTreeNode *node);
    // The last visible node of the subtree shown under node (node itself when collapsed).
    const TTreeNode *lastVisible(const TTreeNode *node) const;
    // Adds delta to the subtree sizes of from and its ancestors, at once or when next needed
    // (see m_sizeDebtNode).
    void addToSizes(TTreeNode *from, int delta);
    void paySizeDebt();
    // The sizes no longer hold; they are counted again in one pass when next needed.
    void forgetSizes();
    void countSizes();
    // Counts the size of every node of the subtree under top, top included.
    void countSubtree(TTreeNode *top);
    // A node added in a batch while the sizes hold: its size is counted later (see m_newSubtrees).
    void countLater(TTreeNode *node);
    void countNewSubtrees();
    // Any change to the structure: the cursor and the depth-first order no longer hold.
    void forgetCursor()
    {
        m_cursorNode = nullptr;
        if (m_orderValid) {
            m_orderValid = false;
            m_order = {};
        }
    }
    // After a load into an empty tree: the depth-first order of every node and every subtree
    // size, from passes over the pool in order. The expansion that follows a load then reads
    // its nodes from an array, and when it has expanded them all, the order is the rows.
    // link: no node is linked to its parent yet; it links them all, in the pool's order.
    void orderFreshLoad(bool link);
    // The row that holds node, searched near the row found last, then everywhere; -1 when
    // none does. findRowNear searches only near.
    int findRow(const TTreeNode *node) const;
    int findRowNear(const TTreeNode *node) const;

    // One depth-first pass: the rows, every row hint and every subtree size.
    void rebuild();
    // Closes up the rows blanked inside a batch.
    void compactRows();
    void insertRows(int row, const std::vector<Row> &nodes);
    // Removes the rows of a node being collapsed, from first to end.
    void hideRows(TTreeNode *node, int first, int end);
    // Forgets the rows kept by hideRows: the tree changed.
    void dropHiddenRows();
    void removeRows(int first, int end);
    // Appends the visible descendants of node, depth first, to rows; with countSizes, also
    // counts the subtree size of every node it passes.
    static void collectVisible(TTreeNode *node, std::vector<Row> &rows, bool countSizes);

    TTreeNodesObserver *m_view;
    // Nodes live in chunks of tens of thousands, and removed nodes are reused: a load of a
    // million rows costs tens of allocations instead of a million. Clear keeps the chunks,
    // emptied, for the load that usually follows: no fresh pages to fault in; those still
    // empty at the end of the batch are freed.
    TNodePool m_pool;
    TTreeNode *m_root; // hidden, in the pool; the top-level nodes are its children
    mutable quint64 m_steps = 0;
    TNodeNames m_names;
    QHash<const TTreeNode *, QString> m_asideTexts;
    // Nodes from this place in the pool onwards are not linked to their parents yet.
    bool m_pendingLinks = false;
    TNodePool::Number m_pendingFrom = 0;
    int m_count = 0;
    std::vector<Row> m_visible;
    // The rows as they were before m_hiddenBy was collapsed, its rows from m_hiddenFrom on,
    // while nothing else changed.
    std::vector<Row> m_hiddenRows;
    TTreeNode *m_hiddenBy = nullptr;
    int m_hiddenFrom = -1;
    mutable int m_rowHint = 0; // the row found last
    mutable bool m_sizesValid = true;
    // While the sizes are valid: this node and every ancestor still lack m_sizeDebt.
    TTreeNode *m_sizeDebtNode = nullptr;
    int m_sizeDebt = 0;
    // While the sizes are valid inside a batch: nodes added under a counted node, whose
    // subtrees (size 0: not counted yet) are counted once and given to their ancestors as one
    // change when the sizes are next needed. A subtree put back node by node then costs its
    // size, not a walk up the tree per node, nor a count of the whole tree afterwards.
    std::vector<TTreeNode *> m_newSubtrees;
    // The node GetNodeFromIndex returned last, and its index.
    TTreeNode *m_cursorNode = nullptr;
    int m_cursorIndex = -1;
    // Every node in depth-first order, while valid; and how many nodes with children are
    // collapsed meanwhile.
    std::vector<Row> m_order;
    bool m_orderValid = false;
    int m_collapsedParents = 0;
    bool m_freshLoad = true; // the pool holds every node after its parent
    int m_updateCount = 0;
    bool m_rebuildPending = false;  // additions or expansions in this batch
    int m_firstBlankRow = -1;       // rows blanked in this batch start here
    bool m_searchedAllRows = false; // a delete in this batch looked through every row
    // Nodes whose visibility a delete found out, each the parent of the next, with that
    // visibility; valid until a node is expanded or collapsed.
    std::vector<std::pair<const TTreeNode *, bool>> m_shownPath;
    TTreeNode *m_selected = nullptr;
    bool m_selectionPending = false; // selected inside a batch
};

inline bool TTreeNode::HasChildren() const
{
    owner()->linkPending();
    return m_firstChild != nullptr;
}

inline TTreeNode *TTreeNode::GetFirstChild() const
{
    owner()->linkPending();
    return m_firstChild;
}

inline TTreeNode *TTreeNode::GetLastChild() const
{
    owner()->linkPending();
    return m_lastChild;
}

inline TTreeNode *TTreeNode::GetNextSibling() const
{
    owner()->linkPending();
    return m_next;
}

inline TTreeNode *TTreeNode::GetPrevSibling() const
{
    owner()->linkPending();
    return m_prev;
}
