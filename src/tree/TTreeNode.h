#pragma once

#include "core/TKey.h"

#include <QString>

#include <optional>

class TTreeNode;
class TTreeNodes;

// A node's payload: the key of the row it shows, or none; used like std::optional<TKey>.
// One byte says both whether there is a key and whether it is unsigned; a node keeps that byte
// and the 64 bits apart, among its other fields.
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
    friend class TTreeNode; // which keeps the key and the state apart, to pack its fields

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

// A link from a node to another node of the same collection, held as the other's number in
// their pool (see TNodePool): half the size of a pointer. It reads and is assigned like a
// pointer. It exists only inside a node, whose address tells which pool the number belongs
// to; so only a node makes one, and it is never copied out, only assigned from one node's field
// to another's: a link made anywhere else would read its pool from a stranger's memory, and
// does not compile.
class TNodeLink {
public:
    TNodeLink(const TNodeLink &) = delete;
    TNodeLink &operator=(const TNodeLink &) = default;
    inline TNodeLink &operator=(TTreeNode *node);
    TNodeLink &operator=(std::nullptr_t)
    {
        m_number = 0;
        return *this;
    }

    inline operator TTreeNode *() const;
    TTreeNode *operator->() const { return *this; }
    explicit operator bool() const { return m_number != 0; }

private:
    friend class TTreeNode;
    TNodeLink() = default;

    quint32 m_number = 0;
};

// One node of a TTreeView. Nodes are created and destroyed only through TTreeNodes, whose
// node store (TNodeStore) keeps them in its pool; children are linked first to last. A node takes 40 bytes: links by
// number, the name by reference into the owner's name store, and the key with its flags packed
// beside the other fields.
class TTreeNode {
public:
    TTreeNode(const TTreeNode &) = delete;
    TTreeNode &operator=(const TTreeNode &) = delete;

    // A copy, made when asked for: nothing holds on to memory that a reload frees.
    QString Text() const;
    // The text's start, at most maxBytes of its UTF-8 (never a character cut in two); *cut
    // says whether anything was left out. A long name costs its start, not its length.
    QString TextStart(qsizetype maxBytes, bool *cut) const;
    void setText(const QString &text);

    TNodeData Data() const
    {
        TNodeData data;
        data.m_bits = m_key;
        data.m_state = m_keyState;
        return data;
    }
    void setData(TNodeData data)
    {
        m_key = data.m_bits;
        m_keyState = data.m_state;
    }

    TTreeNode *Parent() const; // nullptr for a top-level node
    int Index() const;         // position among its siblings
    int Count() const;         // the number of children, counted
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
    friend class TNodePool;
    friend class TNodeStore;
    friend class TTreeIndex;
    friend class TTreeNodes;
    friend class TTreeView;
    friend class TVisibleRows;

    // Only in a slot of a TNodePool.
    explicit TTreeNode(TTreeNode *parent) { m_parent = parent; }
    inline TTreeNodes *owner() const;

    quint64 m_key = 0;
    TNodeLink m_parent; // the hidden root for top-level nodes; none once released
    TNodeLink m_firstChild;
    TNodeLink m_lastChild;
    TNodeLink m_prev;
    TNodeLink m_next;
    // The name as escaped UTF-8 (see EscapedUtf8), in the owner's name store; a text that
    // those bytes would not give back exactly is kept aside by the owner instead.
    quint32 m_name = 0;
    // Nodes in the subtree, this one included, while the owner's index holds the sizes; 0 for a
    // node added in a batch whose count is still to come (see TTreeIndex::m_newSubtrees).
    int m_size = 1;
    TNodeData::State m_keyState = TNodeData::None;
    bool m_expanded = false;
    bool m_textAside = false;
};

#include "tree/TNodePool.h"
#include "tree/TTreeNodes.h"
