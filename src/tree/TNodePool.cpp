/*
 * Fills mapped chunks with nodes slot by slot and maps another only when no kept chunk is left.
 * take() prefers released slots, so pool order matches the order of creation only until one is
 * reused. clear() just rewinds to the slot after the root, which leaves later chunks as spares
 * until trim() unmaps them.
 */
#include "tree/TTreeNode.h"

#include "core/MappedPages.h"

#include <limits>
#include <new>

TNodePool::TNodePool(TTreeNodes *owner) : m_owner(owner)
{
    static_assert(sizeof(TTreeNode) == 40, "a node's fields are packed to 40 bytes");
    static_assert(sizeof(Header) <= headerBytes);
    // A chunk holds (2097152 - 64) / 40 = 52427 slots, within the 65536 that 16 bits can number.
    static_assert(slotsPerChunk <= slotMask + 1);
    static_assert(alignof(TTreeNode) <= headerBytes && sizeof(TTreeNode) % alignof(TTreeNode) == 0);
    addChunk();
    m_used = firstNode;
    new (slot(m_chunks[0], rootNumber)) TTreeNode(nullptr);
}

TNodePool::~TNodePool()
{
    for (char *chunk : m_chunks)
        MappedPages::unmap(chunk, chunkBytes);
}

void TNodePool::addChunk()
{
    if (m_chunks.size() > (std::numeric_limits<Number>::max() >> slotBits))
        throw std::bad_alloc();
    // Reserved before mapping, so that push_back cannot throw and leak the chunk.
    m_chunks.reserve(m_chunks.size() + 1);
    char *const chunk = MappedPages::map(chunkBytes);
    new (chunk) Header{this, m_owner, Number(m_chunks.size())};
    m_chunks.push_back(chunk);
}

TTreeNode *TNodePool::take(TTreeNode *parent)
{
    if (!m_released.empty()) {
        TTreeNode *node = m_released.back();
        m_released.pop_back();
        // A reused slot is not constructed again: TNodeStore::releaseSubtree has already reset its
        // other fields.
        node->m_parent = parent;
        return node;
    }
    if (m_used == slotsPerChunk) {
        if (m_chunk + 1 == m_chunks.size())
            addChunk();
        ++m_chunk;
        m_used = 0;
    }
    return new (slot(m_chunks[m_chunk], m_used++)) TTreeNode(parent);
}

void TNodePool::clear()
{
    m_chunk = 0;
    m_used = firstNode;
    // These slots are handed out in order again; left here, they would go out twice.
    m_released = {};
}

void TNodePool::trim()
{
    const size_t inUse = m_chunk + 1;
    for (size_t c = inUse; c < m_chunks.size(); ++c)
        MappedPages::unmap(m_chunks[c], chunkBytes);
    m_chunks.resize(inUse);
    m_chunks.shrink_to_fit();
}
