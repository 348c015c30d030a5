#pragma once

#include <QString>

#include <optional>
#include <vector>

class TTreeNodes;

// A node's payload: the key of the row it shows. Owned by the node; empty means none.
using TNodeData = std::optional<qint64>;

// One node of a TTreeView. Nodes are created and destroyed only through TTreeNodes.
class TTreeNode {
public:
    TTreeNode(TTreeNodes *owner, TTreeNode *parent, int index);
    TTreeNode(const TTreeNode &) = delete;
    TTreeNode &operator=(const TTreeNode &) = delete;
    // Only for the pool's storage, which reserves its chunks and so never actually moves a node.
    TTreeNode(TTreeNode &&) = default;

    const QString &Text() const { return m_text; }
    void setText(const QString &text);

    TNodeData &Data() { return m_data; }
    const TNodeData &Data() const { return m_data; }

    TTreeNode *Parent() const;            // nullptr for a top-level node
    int Index() const { return m_index; } // position among its siblings
    int Count() const { return int(m_children.size()); }
    bool HasChildren() const { return !m_children.empty(); }
    TTreeNode *GetLastChild() const { return HasChildren() ? m_children.back() : nullptr; }
    int Level() const;
    // True when this node comes before other in depth-first order.
    bool IsBefore(const TTreeNode *other) const;

    bool Expanded() const { return m_expanded; }
    // Shows or hides the children; no effect on a node without children.
    void setExpanded(bool expanded);

    bool Selected() const;
    // True selects this node alone; false leaves nothing selected.
    void setSelected(bool selected);

    // Removes the node and its subtree from the view.
    void Delete();

private:
    friend class TTreeNodes;
    friend class TTreeView;

    TTreeNodes *m_owner;
    TTreeNode *m_parent; // the hidden root for top-level nodes
    int m_index;
    int m_row = -1; // position among the visible rows, while the node is visible
    bool m_expanded = false;
    TNodeData m_data;
    QString m_text;
    std::vector<TTreeNode *> m_children; // stored in the pool of TTreeNodes
};
