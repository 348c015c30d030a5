/*
 * Keeps a tree's parent, child and sibling links consistent, along with the names its nodes refer
 * to. A node is taken with its parent already set, then either linked at once or deferred;
 * deferred nodes form one tail of the pool, which a single forward pass links later. Until that
 * pass runs, walks such as next() and childAt() do not reach those nodes. A text that cannot be
 * stored as bytes goes to a hash keyed by the node's address, and m_textAside must agree with that
 * hash.
 */
#include "tree/TTreeNodes.h"

#include "core/EscapedUtf8.h"
#include "core/Exception.h"
#include "core/Prefetch.h"

namespace {

void check(bool holds, const QString &what)
{
    if (!holds)
        throw Exception(QStringLiteral("TNodeStore: ") + what);
}

} // namespace

// m_root is read from m_pool, so m_pool must stay declared before it.
TNodeStore::TNodeStore(TTreeNodes *owner, quint64 &steps) : m_steps(steps), m_pool(owner), m_root(m_pool.root())
{
    m_root->m_expanded = true; // top-level nodes are always shown
}

void TNodeStore::deferLinks(const TTreeNode *node)
{
    // Only the first deferred node sets the start: those taken after it lie further on in the pool
    // and are covered by the same range.
    if (!m_pendingLinks) {
        m_pendingLinks = true;
        m_pendingFrom = TNodePool::numberOf(node);
    }
}

void TNodeStore::linkPendingNodes()
{
    m_pendingLinks = false;
    // Parents lie anywhere in the pool: fetch each one some nodes ahead, then its last child.
    constexpr size_t parentAhead = 16;
    constexpr size_t lastChildAhead = 8;
    // Going forwards through the pool appends siblings in the order they were taken.
    m_pool.forEachRun(
        [](TTreeNode *run, size_t count) {
            for (size_t i = 0; i < count; ++i) {
                if (i + parentAhead < count)
                    prefetch(static_cast<TTreeNode *>(run[i + parentAhead].m_parent));
                // The parent was asked for eight nodes earlier, so reading its m_lastChild here
                // should seldom wait. appendChild writes to that last child, which is why it is
                // fetched too.
                if (i + lastChildAhead < count)
                    prefetch(static_cast<TTreeNode *>(run[i + lastChildAhead].m_parent->m_lastChild));
                appendChild(run[i].m_parent, &run[i]);
            }
        },
        false, m_pendingFrom);
}

std::optional<TNodeNames::Ref> TNodeStore::storeText(const QString &text)
{
    // Text typed by hand may hold what no bytes decode to (a lone surrogate): it is kept whole.
    const QByteArray bytes = EscapedUtf8::encode(text);
    if (EscapedUtf8::decode(bytes.constData(), bytes.size()) != text)
        return std::nullopt;
    return m_names.add(bytes);
}

// Keeps m_textAside true exactly while m_asideTexts has an entry for the node, whichever way the
// name changes.
void TNodeStore::setName(TTreeNode *node, std::optional<TNodeNames::Ref> name, const QString &text)
{
    if (!name) {
        node->m_name = TNodeNames::empty;
        node->m_textAside = true;
        m_asideTexts.insert(node, text);
        return;
    }
    node->m_name = *name;
    if (node->m_textAside) {
        m_asideTexts.remove(node);
        node->m_textAside = false;
    }
}

TTreeNode *TNodeStore::next(const TTreeNode *node)
{
    if (node->m_firstChild)
        return node->m_firstChild;
    // Without children, the next node is the nearest following sibling of the node or of an
    // ancestor. The root has no parent, so the climb ends there.
    for (; node->m_parent; node = node->m_parent) {
        if (node->m_next)
            return node->m_next;
    }
    return nullptr;
}

// Does not write node's m_next, which must already be null, nor its m_parent, which was set when
// the node was taken.
void TNodeStore::appendChild(TTreeNode *owner, TTreeNode *node)
{
    node->m_prev = owner->m_lastChild;
    if (owner->m_lastChild)
        owner->m_lastChild->m_next = node;
    else
        owner->m_firstChild = node;
    owner->m_lastChild = node;
}

void TNodeStore::insertChild(TTreeNode *owner, TTreeNode *node, TTreeNode *before)
{
    if (!before) {
        appendChild(owner, node);
        return;
    }
    node->m_next = before;
    // Read before->m_prev before it is overwritten below, or node would become its own previous
    // sibling.
    node->m_prev = before->m_prev;
    (before->m_prev ? before->m_prev->m_next : owner->m_firstChild) = node;
    before->m_prev = node;
}

// The node keeps its own m_prev, m_next and m_parent; only its neighbours and owner forget it.
// releaseSubtree resets them, and follows only child lists, so it never strays to the old
// siblings.
void TNodeStore::unlink(TTreeNode *node)
{
    TTreeNode *owner = node->m_parent;
    (node->m_prev ? node->m_prev->m_next : owner->m_firstChild) = node->m_next;
    (node->m_next ? node->m_next->m_prev : owner->m_lastChild) = node->m_prev;
}

TTreeNode *TNodeStore::childAt(const TTreeNode *owner, int position) const
{
    TTreeNode *child = owner->m_firstChild;
    // With two children, position 1 takes one step to the second, position 2 takes two and gives
    // nullptr, and a negative position gives the first.
    for (int i = 0; child && i < position; ++i, ++m_steps)
        child = child->m_next;
    return child;
}

bool TNodeStore::subtreeHolds(const TTreeNode *top, const TTreeNode *node) const
{
    // Down the subtree rather than up from node: the cost is the subtree's, whatever its depth.
    for (const TTreeNode *n = top; n;) {
        ++m_steps;
        if (n == node)
            return true;
        if (n->m_firstChild) {
            n = n->m_firstChild;
            continue;
        }
        // Stops at top without looking at its m_next, so the siblings of top are never searched.
        while (n != top && !n->m_next)
            n = n->m_parent;
        n = n == top ? nullptr : static_cast<TTreeNode *>(n->m_next);
    }
    return false;
}

void TNodeStore::clear()
{
    // The root's slot survives the pool's clear(), so its links to the vanished children must be
    // cut here.
    m_root->m_firstChild = m_root->m_lastChild = nullptr;
    // The pool goes in one piece: no walk over the nodes.
    m_pool.clear();
    m_pendingLinks = false;
    m_names.clear();
    // Keyed by address: an old entry would otherwise match a new node in the same slot.
    m_asideTexts.clear();
    m_count = 0;
}

void TNodeStore::releaseSpare()
{
    m_pool.trim();
    m_names.trim();
}

void TNodeStore::checkInvariants() const
{
    check(!m_root->m_parent && m_root->m_expanded, QStringLiteral("the hidden root has a parent or is collapsed"));
    int linked = 0;
    int aside = 0;
    std::vector<const TTreeNode *> stack{m_root};
    while (!stack.empty()) {
        const TTreeNode *n = stack.back();
        stack.pop_back();
        const TTreeNode *previous = nullptr;
        for (const TTreeNode *c = n->m_firstChild; c; c = c->m_next) {
            const QString name = QStringLiteral("node %1").arg(TNodePool::numberOf(c));
            check(c->m_parent == n, name + QStringLiteral(" does not name its parent"));
            check(c->m_prev == previous, name + QStringLiteral(" does not name its previous sibling"));
            check(c->m_next || n->m_lastChild == c, name + QStringLiteral(" ends the children but is not the last"));
            check(c->m_textAside == m_asideTexts.contains(c), name + QStringLiteral(" and the texts kept aside disagree"));
            aside += c->m_textAside;
            previous = c;
            stack.push_back(c);
            // Checked at each node, so links that loop end in an exception instead of an endless
            // walk.
            check(++linked <= m_count, QStringLiteral("more nodes are linked than counted, or the links loop"));
        }
        check(n->m_lastChild == previous, QStringLiteral("a last child is not the end of the children"));
    }
    int pending = 0;
    if (m_pendingLinks) {
        m_pool.forEachRun(
            [&](TTreeNode *run, size_t count) {
                for (size_t i = 0; i < count; ++i) {
                    // Deferred nodes already know their parent; a released slot in this range
                    // would fail here, having none.
                    check(run[i].m_parent, QStringLiteral("a node waiting for its links has no parent"));
                    aside += run[i].m_textAside;
                }
                pending += int(count);
            },
            false, m_pendingFrom);
    }
    check(linked + pending == m_count, QStringLiteral("%1 nodes counted, %2 linked and %3 waiting for their links")
                                           .arg(m_count)
                                           .arg(linked)
                                           .arg(pending));
    // Each flagged node added one, so an entry left behind by a released node makes the hash
    // larger than the sum.
    check(aside == m_asideTexts.size(), QStringLiteral("texts kept aside for nodes that are gone"));
}
