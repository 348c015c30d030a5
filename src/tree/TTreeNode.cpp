/*
 * Answers a node's questions about its text and place from its own links and hands every change to
 * the collection that owns it, which keeps rows, sizes and selection in step. Position, depth and
 * order are worked out by walking links at each call, so their cost grows with the siblings or
 * ancestors passed. Walks along siblings first have the owner make the links a batched load left
 * waiting.
 */
#include "tree/TTreeNode.h"

#include "core/EscapedUtf8.h"
#include "tree/TTreeNodes.h"

#include <vector>

static_assert(sizeof(TNodeData) == sizeof(std::optional<qint64>));

QDebug operator<<(QDebug debug, const TNodeData &data)
{
    if (!data) {
        const QDebugStateSaver saver(debug);
        return debug.noquote() << "none";
    }
    return debug << *data;
}

QString TTreeNode::Text() const
{
    if (m_textAside)
        return owner()->m_store.asideText(this);
    const QByteArrayView bytes = owner()->m_store.nameBytes(this);
    return EscapedUtf8::decode(bytes.data(), bytes.size());
}

QString TTreeNode::TextStart(qsizetype maxBytes, bool *cut) const
{
    if (m_textAside) {
        const QString text = owner()->m_store.asideText(this);
        *cut = text.size() > maxBytes;
        return *cut ? text.left(maxBytes) : text;
    }
    QByteArrayView bytes = owner()->m_store.nameBytes(this);
    *cut = bytes.size() > maxBytes;
    // Here end is below the size, so bytes[end] exists. With the bytes 61 C3 A9 and maxBytes 2,
    // bytes[2] is a continuation byte, so end drops to 1 and only the first character stays.
    if (*cut) {
        qsizetype end = maxBytes;
        // Back to the first byte of a character: continuation bytes are 10xxxxxx.
        for (int back = 0; back < 3 && end > 0 && (quint8(bytes[end]) & 0xC0) == 0x80; ++back)
            --end;
        bytes = bytes.first(end);
    }
    return EscapedUtf8::decode(bytes.data(), bytes.size());
}

void TTreeNode::setText(const QString &text)
{
    owner()->setName(this, text);
    owner()->nodeChanged(this);
}

TTreeNode *TTreeNode::Parent() const
{
    // Only the hidden root has no parent of its own, so a parent without one is that root and is
    // not given out.
    TTreeNode *parent = m_parent;
    return parent && parent->m_parent ? parent : nullptr;
}

int TTreeNode::Index() const
{
    owner()->linkPending();
    int index = 0;
    for (const TTreeNode *n = m_prev; n; n = n->m_prev)
        ++index;
    return index;
}

int TTreeNode::Count() const
{
    owner()->linkPending();
    int count = 0;
    for (const TTreeNode *n = m_firstChild; n; n = n->m_next)
        ++count;
    return count;
}

int TTreeNode::Level() const
{
    int level = 0;
    for (const TTreeNode *p = Parent(); p; p = p->Parent())
        ++level;
    return level;
}

bool TTreeNode::IsBefore(const TTreeNode *other) const
{
    if (this == other)
        return false;
    owner()->linkPending();
    auto chain = [](const TTreeNode *n) {
        std::vector<const TTreeNode *> path;
        for (; n; n = n->m_parent)
            path.push_back(n);
        return path; // from the node up to the hidden root
    };
    const auto a = chain(this);
    const auto b = chain(other);
    // Read from the root down, the chains share their common ancestors; where they part, the two
    // entries are siblings.
    auto ia = a.rbegin();
    auto ib = b.rbegin();
    while (ia != a.rend() && ib != b.rend() && *ia == *ib) {
        ++ia;
        ++ib;
    }
    if (ia == a.rend())
        return true; // this is an ancestor of other
    if (ib == b.rend())
        return false;
    // Siblings: whichever comes first walking forward from the first of them.
    for (const TTreeNode *n = *ia; n; n = n->m_next) {
        if (n == *ib)
            return true;
    }
    return false;
}

void TTreeNode::setExpanded(bool expanded)
{
    if (expanded && !HasChildren())
        return;
    if (m_expanded == expanded)
        return;
    // Set before the owner is told, since it reads the flag; the check above keeps its count of
    // collapsed parents from moving twice.
    m_expanded = expanded;
    owner()->nodeExpandedChanged(this);
}

bool TTreeNode::Selected() const
{
    return owner()->selectedNode() == this;
}

void TTreeNode::setSelected(bool selected)
{
    if (selected)
        owner()->selectNode(this);
    else if (Selected())
        owner()->selectNode(nullptr);
}

void TTreeNode::Delete()
{
    // The node is released in this call; do not touch it afterwards.
    owner()->Delete(this);
}
