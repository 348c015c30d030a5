#pragma once

#include "core/TKey.h"
#include "tree/TTreeNode.h"

#include <QByteArray>
#include <QString>

#include <deque>
#include <optional>
#include <variant>
#include <vector>

// The rows a Delete removed, exactly as the table held them, and where their nodes stood in the
// tree, so that both can be put back. Rows are kept in the order they were deleted (the deepest
// last child first); put back, they go in the reverse order, each parent before its children.
class TDeletedRows {
public:
    // A column's value as the table gave it: its bytes, or NULL.
    struct Value {
        QByteArrayView bytes;
        bool null = true;
    };
    struct Node {
        TKey Key;
        // The parent among the deleted nodes (a number in deletion order), or -1: the parent is
        // ParentKey's node, which stayed, or none at all (a top-level node).
        qint32 Parent = -1;
        TNodeData ParentKey;
        qint32 Position = 0; // among its siblings
        bool Expanded = false;
    };

    TDeletedRows() = default;
    // Notes where each node of a deletion order stands (see DeleteOrder), before any row goes.
    // The order holds whole subtrees, one after another.
    explicit TDeletedRows(const std::vector<TTreeNode *> &order);

    // Notes the node's row as the table held it, just before it is deleted.
    void SetRow(size_t at, Value idParent, Value name, Value index);
    // How many of the noted nodes were deleted, first to last: the rows of the others stay.
    void SetDeleted(size_t count) { m_deleted = count; }

    size_t Count() const { return m_deleted; }
    const Node &NodeAt(size_t at) const { return m_nodes[at]; }
    // False for a node whose row was gone already when it was deleted.
    bool HasRow(size_t at) const { return m_rows[at].stored; }
    Value IdParent(size_t at) const { return value(at, 0); }
    Value Name(size_t at) const { return value(at, 1); }
    Value Index(size_t at) const { return value(at, 2); }

private:
    // Where the three values of a row are in m_bytes; lengths of -1 are NULL.
    struct Row {
        qsizetype at = 0;
        qint32 lengths[3] = {-1, -1, -1};
        bool stored = false;
    };
    Value value(size_t at, int column) const;

    std::vector<Node> m_nodes;
    std::vector<Row> m_rows;
    QByteArray m_bytes;
    size_t m_deleted = 0;
};

// A row an Insert stored: undone by deleting it, done again by storing it with the same key.
struct TInsertChange {
    TKey Key;
    TKey IdParent;
    TNodeData ParentKey; // none for a top-level node
    QString Name;        // as stored
    qint32 Index = 0;
};

// A name an Edit wrote over another; a NULL old name is nullopt.
struct TEditChange {
    TKey Key;
    std::optional<QString> OldName;
    QString NewName;
};

struct TDeleteChange {
    TDeletedRows Rows;
};

using TChange = std::variant<TInsertChange, TEditChange, TDeleteChange>;

// The changes made in one window, newest last, known by their rows' keys so that they outlive
// an Update. Undo walks back through them and Redo forward again; a new change forgets what
// was undone.
class TUndoHistory {
public:
    // At least this many changes can be undone; older ones are forgotten.
    static constexpr size_t depth = 100;

    void Record(TChange change);

    // The change Undo would take back, or nullptr.
    TChange *NextUndo() { return m_done ? &m_changes[m_done - 1] : nullptr; }
    // The change Redo would make again, or nullptr.
    TChange *NextRedo() { return m_done < m_changes.size() ? &m_changes[m_done] : nullptr; }
    void Undone() { --m_done; }
    void Redone() { ++m_done; }
    // The change could not be undone (or redone) and never will: it leaves the history, so that
    // the next Undo reaches the change before it.
    void DropNextUndo();
    void DropNextRedo();
    // Replaces the change Redo would make again (a Delete done again deletes rows anew).
    void ReplaceNextRedo(TChange change) { m_changes[m_done] = std::move(change); }

private:
    std::deque<TChange> m_changes;
    size_t m_done = 0; // changes before this one are made, those after it undone
};
