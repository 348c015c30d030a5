#pragma once

#include "tree/TNodeNames.h"
#include "tree/TTreeNode.h"
#include "tree/TTreeNodesObserver.h"
#include "tree/TNodeStore.h"
#include "tree/TTreeIndex.h"
#include "tree/TVisibleRows.h"

#include <QObject>

#include <optional>

// The nodes of a tree view, and the list of rows the view shows; the view learns of changes
// through its TTreeNodesObserver.
//
// Three parts keep what the tree needs, each the one owner of its caches: the node store (the
// nodes, their names and links), the index (depth-first numbering: subtree sizes, the cursor,
// the order after a load) and the visible rows. This class only tells each part what changed.
//
// Between BeginUpdate and EndUpdate nothing is shown: additions and expansions are applied in
// one depth-first pass at the outermost EndUpdate; deletions only blank their rows, which that
// EndUpdate closes up.
class TTreeNodes : public QObject {
    Q_OBJECT
public:
    TTreeNodes(QObject *owner, TTreeNodesObserver *view);
    ~TTreeNodes() override;

    int Count() const { return m_store.count(); }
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
    bool IsVisible(const TTreeNode *node) const { return m_rows.isVisible(node); }

    // The rows the view shows. Inside a batch a row may be empty (nullptr): its node was
    // deleted or released.
    int VisibleCount() const { return m_rows.count(); }
    TTreeNode *VisibleNode(int row) const { return m_rows.node(row); }
    // The node's row, or -1 while it is hidden.
    int RowOf(const TTreeNode *node) const { return m_rows.rowOf(node); }

    // How many nodes the walks over the structure have stepped over so far (up to parents,
    // down to children, across siblings). Tests read it to check that a change costs what it
    // touches, not the size or the depth of the tree, without timing anything.
    quint64 StepsTaken() const { return m_steps; }
    // The memory the nodes take, mapped apart from the heap (their names are on the heap).
    size_t PoolBytes() const { return m_store.pool().bytesMapped(); }

    // For tests: checks each part's caches, and the selection, against a plain walk of the
    // tree; throws an Exception naming the first that does not hold. It walks the whole tree.
    void checkInvariants() const;

private:
    friend class TTreeNode;
    friend class TTreeView;

    const TTreeNode *root() const { return m_store.root(); }
    void nodeChanged(TTreeNode *node);
    // The work of the outermost EndUpdate: links, order, rows.
    void finishBatch();
    void linkPending() { m_store.linkPending(); }
    void setName(TTreeNode *node, const QString &text) { m_store.setName(node, m_store.storeText(text), text); }
    void nodeExpandedChanged(TTreeNode *node, bool knownVisible = false);
    // Expands the node and every node below it that has children.
    void expandSubtree(TTreeNode *node);
    TTreeNode *selectedNode() const { return m_selected; }
    void selectNode(TTreeNode *node);
    // A new node under owner, before the child before (nullptr: as the last child), named by
    // name or else by text (see TNodeStore::setName).
    TTreeNode *addNode(TTreeNode *owner, TTreeNode *before, std::optional<TNodeNames::Ref> name,
                       const QString &text, TNodeData data);
    TTreeNode *childAt(TTreeNode *parent, int position)
    {
        m_store.linkPending();
        return m_store.childAt(parent ? parent : m_store.root(), position);
    }

    TTreeNodesObserver *m_view;
    mutable quint64 m_steps = 0;
    TNodeStore m_store;
    TTreeIndex m_index;
    TVisibleRows m_rows;
    int m_updateCount = 0;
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
