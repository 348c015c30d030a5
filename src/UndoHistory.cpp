#include "UndoHistory.h"

TDeletedRows::TDeletedRows(const std::vector<TTreeNode *> &order) : m_nodes(order.size()), m_rows(order.size())
{
    // One pass in depth-first order (the deletion order backwards), with the path to the node
    // on a stack.
    struct Open {
        qint32 at;
        qint32 children = 0;
    };
    std::vector<Open> path;
    // Tops that are siblings come one after another (a Delete made again after one that stopped
    // midway): each one's place is counted on from the one before, not from the first sibling.
    const TTreeNode *lastTop = nullptr;
    qint32 lastTopPosition = 0;
    for (size_t i = order.size(); i-- > 0;) {
        const TTreeNode *node = order[i];
        Node &noted = m_nodes[i];
        noted.Key = node->Data().value();
        noted.Expanded = node->Expanded();
        while (!path.empty() && order[size_t(path.back().at)] != node->Parent())
            path.pop_back();
        if (path.empty()) {
            if (const TTreeNode *parent = node->Parent())
                noted.ParentKey = parent->Data();
            noted.Position =
                lastTop && node->GetPrevSibling() == lastTop ? lastTopPosition + 1 : node->Index();
            lastTop = node;
            lastTopPosition = noted.Position;
        } else {
            noted.Parent = path.back().at;
            noted.Position = path.back().children++;
        }
        path.push_back({qint32(i)});
    }
}

void TDeletedRows::SetRow(size_t at, Value idParent, Value name, Value index)
{
    Row &row = m_rows[at];
    row.at = m_bytes.size();
    row.stored = true;
    const Value values[] = {idParent, name, index};
    for (int column = 0; column < 3; ++column) {
        if (values[column].null)
            continue;
        row.lengths[column] = qint32(values[column].bytes.size());
        m_bytes.append(values[column].bytes);
    }
}

TDeletedRows::Value TDeletedRows::value(size_t at, int column) const
{
    const Row &row = m_rows[at];
    qsizetype from = row.at;
    for (int before = 0; before < column; ++before)
        from += std::max(row.lengths[before], 0);
    if (row.lengths[column] < 0)
        return {};
    return {QByteArrayView(m_bytes).sliced(from, row.lengths[column]), false};
}

void TUndoHistory::Record(TChange change)
{
    m_changes.erase(m_changes.begin() + qsizetype(m_done), m_changes.end());
    m_changes.push_back(std::move(change));
    if (m_changes.size() > depth)
        m_changes.pop_front();
    m_done = m_changes.size();
}

void TUndoHistory::DropNextUndo()
{
    m_changes.erase(m_changes.begin() + qsizetype(m_done - 1));
    --m_done;
}

void TUndoHistory::DropNextRedo()
{
    m_changes.erase(m_changes.begin() + qsizetype(m_done));
}
