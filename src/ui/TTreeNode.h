#pragma once

#include <QString>

#include <optional>

class TTreeNodes;

// A node's payload: the key of the row it shows. Owned by the node; empty means none.
using TNodeData = std::optional<qint64>;

// One node of a TTreeView. Nodes are created and destroyed only through TTreeNodes, which
// keeps them in a pool; children are linked first to last, so a node costs no allocation of
// its own beyond its text.
class TTreeNode {
public:
    TTreeNode(TTreeNodes *owner, TTreeNode *parent);
    TTreeNode(const TTreeNode &) = delete;
    TTreeNode &operator=(const TTreeNode &) = delete;
    // Only for the pool's storage, which reserves its chunks and so never actually moves a node.
    TTreeNode(TTreeNode &&) = default;

    const QString &Text() const { return m_text; }
    void setText(const QString &text);

    TNodeData &Data() { return m_data; }
    const TNodeData &Data() const { return m_data; }

    TTreeNode *Parent() const;     // nullptr for a top-level node
    int Index() const;             // position among its siblings
    int Count() const; // the number of children, counted
    bool HasChildren() const { return m_firstChild != nullptr; }
    TTreeNode *GetFirstChild() const { return m_firstChild; }
    TTreeNode *GetLastChild() const { return m_lastChild; }
    TTreeNode *GetNextSibling() const { return m_next; }
    TTreeNode *GetPrevSibling() const { return m_prev; }
    int Level() const;
    // True when this node comes before other in depth-first order.
    bool IsBefore(const TTreeNode *other) const;

    bool Expanded() const { return m_expanded; }
    // Shows or hides the children; no effect on a node without children.
    void setExpanded(bool expanded);

    bool Selected() const;
    // True selects this node alone, revealing it (its ancestors are expanded, not the node
    // itself); false leaves nothing selected.
    void setSelected(bool selected);

    // Removes the node and its subtree from the view.
    void Delete();

private:
    friend class TTreeNodes;
    friend class TTreeView;

    TTreeNodes *m_owner;
    TTreeNode *m_parent; // the hidden root for top-level nodes
    TTreeNode *m_firstChild = nullptr;
    TTreeNode *m_lastChild = nullptr;
    TTreeNode *m_prev = nullptr;
    TTreeNode *m_next = nullptr;
    QString m_text;
    TNodeData m_data;
    int m_size = 1; // nodes in the subtree, this one included, while the owner's sizes are valid
    bool m_expanded = false;
};
