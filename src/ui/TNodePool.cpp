/*
 * Hands out tree nodes from large memory-mapped chunks, each starting with a header. take()
 * prefers a released node, then the next slot of the current chunk, then a further chunk, mapped
 * only when none is left from before a clear(). Chunks are aligned to their own size, so clearing
 * the low bits of an address inside one gives its header.
 */
#include "ui/TTreeNode.h"

#include <sys/mman.h>

#include <limits>
#include <new>

namespace {

// chunkBytes of fresh memory aligned to chunkBytes: a mapping twice as large, trimmed.
char *mapAligned(size_t chunkBytes)
{
    const size_t span = 2 * chunkBytes;
    void *const mapped = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    const auto start = reinterpret_cast<quintptr>(mapped);
    // Rounds up, which needs chunkBytes to be a power of two. With 0x10000 and a start of 0x18000,
    // the chunk is 0x20000 to 0x30000, and the pieces before and after it are unmapped.
    const quintptr aligned = (start + chunkBytes - 1) & ~quintptr(chunkBytes - 1);
    if (aligned > start)
        ::munmap(mapped, aligned - start);
    if (const quintptr tail = aligned + chunkBytes; tail < start + span)
        ::munmap(reinterpret_cast<void *>(tail), start + span - tail);
    return reinterpret_cast<char *>(aligned);
}

} // namespace

TNodePool::TNodePool(TTreeNodes *owner) : m_owner(owner)
{
    static_assert(sizeof(TTreeNode) == 40, "a node's fields are packed to 40 bytes");
    static_assert(sizeof(Header) <= headerBytes);
    static_assert(slotsPerChunk <= slotMask + 1);
    static_assert(alignof(TTreeNode) <= headerBytes && sizeof(TTreeNode) % alignof(TTreeNode) == 0);
    addChunk();
    m_used = firstNode;
    new (slot(m_chunks[0], rootNumber)) TTreeNode(nullptr);
}

TNodePool::~TNodePool()
{
    for (char *chunk : m_chunks)
        ::munmap(chunk, chunkBytes);
}

void TNodePool::addChunk()
{
    if (m_chunks.size() > (std::numeric_limits<Number>::max() >> slotBits))
        throw std::bad_alloc();
    // Reserved before mapping, so that push_back cannot throw and leak the chunk.
    m_chunks.reserve(m_chunks.size() + 1);
    char *const chunk = mapAligned(chunkBytes);
    new (chunk) Header{this, m_owner, Number(m_chunks.size())};
    m_chunks.push_back(chunk);
}

TTreeNode *TNodePool::take(TTreeNode *parent)
{
    if (!m_released.empty()) {
        TTreeNode *node = m_released.back();
        m_released.pop_back();
        // Only the parent is set; the other fields stay as the release left them.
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
    // Starts past the root's slot, so the root outlives a clear().
    m_used = firstNode;
    m_released = {};
}

void TNodePool::trim()
{
    const size_t inUse = m_chunk + 1;
    for (size_t c = inUse; c < m_chunks.size(); ++c)
        ::munmap(m_chunks[c], chunkBytes);
    m_chunks.resize(inUse);
    m_chunks.shrink_to_fit();
}
