#pragma once

#include "core/TKey.h"

#include <QString>

#include <optional>

class TTreeNodes;

// A node's payload: the key of the row it shows, or none; used like std::optional<TKey>.
// Every node holds one, so it stays the size of an optional 64-bit integer: one byte says
// both whether there is a key and whether it is unsigned.
class TNodeData {
public:
    constexpr TNodeData() noexcept = default;
    constexpr TNodeData(std::nullopt_t) noexcept {}
    constexpr TNodeData(TKey key) noexcept : m_bits(key.m_bits), m_state(key.m_unsigned ? Unsigned : Signed)
    {
    }
    template <std::integral T>
    requires(!std::same_as<T, bool>) constexpr TNodeData(T key) noexcept : TNodeData(TKey(key)) {}

    constexpr bool has_value() const noexcept { return m_state != None; }
    constexpr explicit operator bool() const noexcept { return has_value(); }
    // The key; only when there is one.
    constexpr TKey operator*() const noexcept { return TKey(m_bits, m_state == Unsigned); }
    // The key; throws std::bad_optional_access when there is none.
    TKey value() const
    {
        if (!has_value())
            throw std::bad_optional_access();
        return **this;
    }
    constexpr void reset() noexcept { *this = TNodeData(); }

    // Equal when both hold the same key or both hold none.
    friend constexpr bool operator==(const TNodeData &, const TNodeData &) noexcept = default;

private:
    enum State : quint8 { None, Signed, Unsigned };
    quint64 m_bits = 0;
    State m_state = None;
};

QDebug operator<<(QDebug debug, const TNodeData &data);

// A name as the bytes a text column delivers them: UTF-8 that need not be valid (see
// EscapedUtf8). Spelled out, so that a literal is never taken for bytes.
struct TNodeName {
    QByteArrayView bytes;
};

// One node of a TTreeView. Nodes are created and destroyed only through TTreeNodes, which
// keeps them in a pool; children are linked first to last. The name is kept as the bytes it
// was read as, in the owner's name store, so a node costs no allocation of its own.
class TTreeNode {
public:
    TTreeNode(TTreeNodes *owner, TTreeNode *parent);
    TTreeNode(const TTreeNode &) = delete;
    TTreeNode &operator=(const TTreeNode &) = delete;
    // Only for the pool's storage, which reserves its chunks and so never actually moves a node.
    TTreeNode(TTreeNode &&) = default;

    // A copy, made when asked for: nothing holds on to memory that a reload frees.
    QString Text() const;
    void setText(const QString &text);

    TNodeData &Data() { return m_data; }
    const TNodeData &Data() const { return m_data; }

    TTreeNode *Parent() const;     // nullptr for a top-level node
    int Index() const;             // position among its siblings
    int Count() const; // the number of children, counted
    // Defined with TTreeNodes, which may still owe the links of the nodes a load added.
    inline bool HasChildren() const;
    inline TTreeNode *GetFirstChild() const;
    inline TTreeNode *GetLastChild() const;
    inline TTreeNode *GetNextSibling() const;
    inline TTreeNode *GetPrevSibling() const;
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
    // The name as escaped UTF-8 (see EscapedUtf8), in the owner's name store; a text that
    // those bytes would not give back exactly is kept aside by the owner instead.
    const char *m_name = nullptr;
    quint32 m_nameSize = 0;
    int m_size = 1; // nodes in the subtree, this one included, while the owner's sizes are valid
    TNodeData m_data;
    bool m_expanded = false;
    bool m_textAside = false;
};

#include "ui/TTreeNodes.h"
