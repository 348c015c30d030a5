#pragma once

// Include tree/TTreeNode.h rather than this file: the two need each other.

#include <QtGlobal>

#include "core/Prefetch.h"
#include "tree/TTreeNode.h"

#include <cstddef>
#include <vector>

class TTreeNode;
class TTreeNodes;

// The memory of one TTreeNodes' nodes, in chunks of 2 MiB that are aligned to their size and
// backed by a huge page where the system allows (see MappedPages). A node finds its chunk's
// header, and so its pool and its collection, from its own address, and holds no pointer to
// either. Nodes refer to each other by number (see TNodeLink): the
// chunk's number and the slot's, 32 bits where a pointer takes 64. Number 0 is no node; the
// next slot holds the hidden root.
//
// Slots are handed out in order, or reused after a release. Nodes are never moved. clear()
// keeps the chunks, emptied, for the nodes that usually follow; trim() returns the unused ones.
class TNodePool {
public:
    using Number = quint32;
    // The number of the first node after the root, taken first after clear().
    static constexpr Number firstNode = 2;

    explicit TNodePool(TTreeNodes *owner);
    ~TNodePool();
    TNodePool(const TNodePool &) = delete;
    TNodePool &operator=(const TNodePool &) = delete;

    TTreeNode *root() const { return at(rootNumber); }

    // The node's number; 0 for nullptr.
    static Number numberOf(const TTreeNode *node)
    {
        if (!node)
            return 0;
        const Header *header = headerOf(node);
        const auto offset =
            size_t(reinterpret_cast<const char *>(node) - reinterpret_cast<const char *>(header));
        return header->number << slotBits | Number((offset - headerBytes) / slotBytes);
    }
    // The node numbered so in the pool of the chunk that holds place; nullptr for 0.
    static TTreeNode *nodeAt(const void *place, Number number)
    {
        return number ? headerOf(place)->pool->at(number) : nullptr;
    }
    static TTreeNodes *ownerOf(const TTreeNode *node) { return headerOf(node)->owner; }
    TTreeNode *at(Number number) const { return slot(m_chunks[number >> slotBits], number & slotMask); }

    // A new node, in a slot released before or else the next one in order.
    TTreeNode *take(TTreeNode *parent);
    // Gives the node's slot back for reuse.
    void release(TTreeNode *node) { m_released.push_back(node); }
    // The number the next slot taken in order gets; the one before is the last taken so.
    Number end() const { return Number(m_chunk << slotBits | m_used); }
    // Every node but the root, gone at once; the chunks stay.
    void clear();
    // Returns the chunks that hold no node.
    void trim();
    // Bytes mapped for chunks: what the nodes take, besides their names.
    size_t bytesMapped() const { return m_chunks.size() * chunkBytes; }

    // Calls f(first, count) for each run of consecutive slots from number `from` up to end(),
    // in order (backwards: the other way), the root excepted. Meant for a pool no release has
    // touched since clear(): then these are every node, each after its parent.
    template <typename F> void forEachRun(F &&f, bool backwards = false, Number from = firstNode) const
    {
        const size_t fromChunk = from >> slotBits;
        for (size_t i = fromChunk; i <= m_chunk; ++i) {
            const size_t c = backwards ? m_chunk - (i - fromChunk) : i;
            const size_t first = c == fromChunk ? (from & slotMask) : 0;
            const size_t end = c == m_chunk ? m_used : slotsPerChunk;
            if (end > first)
                f(slot(m_chunks[c], first), end - first);
            if (betweenRuns)
                betweenRuns();
        }
    }
    // Called after each run of a pass over the pool while set: a pass over ten million nodes
    // takes a second, and whoever runs one may let other work have its turn in between.
    static inline void (*betweenRuns)() = nullptr;
    // Calls f for every node, in order, as forEachRun.
    template <typename F> void forEach(F &&f) const
    {
        forEachRun([&f](TTreeNode *first, size_t count) {
            for (size_t s = 0; s < count; ++s)
                f(first + s);
        });
    }

    // As forEach, asking first for the parent of the node some places ahead: parents lie
    // anywhere in the pool, and asked for early, the waits for them overlap.
    template <typename F> void forEachFetchingParents(F &&f, bool backwards = false) const
    {
        constexpr size_t ahead = 16;
        forEachRun(
            [&f, backwards](TTreeNode *run, size_t count) {
                for (size_t k = 0; k < count; ++k) {
                    const size_t i = backwards ? count - 1 - k : k;
                    if (k + ahead < count)
                        prefetch(static_cast<TTreeNode *>(run[backwards ? i - ahead : i + ahead].m_parent));
                    f(run + i);
                }
            },
            backwards);
    }

private:
    struct Header {
        TNodePool *pool;
        TTreeNodes *owner;
        Number number;
    };
    static constexpr size_t chunkBytes = size_t(1) << 21; // a huge page
    static constexpr size_t headerBytes = 64;
    static constexpr size_t slotBytes = sizeof(TTreeNode);
    static constexpr size_t slotsPerChunk = (chunkBytes - headerBytes) / slotBytes;
    static constexpr unsigned slotBits = 16;
    static constexpr Number slotMask = (Number(1) << slotBits) - 1;
    static constexpr Number rootNumber = 1;

    static const Header *headerOf(const void *place)
    {
        return reinterpret_cast<const Header *>(reinterpret_cast<quintptr>(place) &
                                                ~quintptr(chunkBytes - 1));
    }
    static TTreeNode *slot(char *chunk, size_t index)
    {
        return reinterpret_cast<TTreeNode *>(chunk + headerBytes) + index;
    }
    void addChunk();

    TTreeNodes *m_owner;
    std::vector<char *> m_chunks; // mapped by this pool, chunkBytes each
    size_t m_chunk = 0;           // the chunk being filled
    size_t m_used = 0;            // slots of it in use
    std::vector<TTreeNode *> m_released;
};

inline TNodeLink &TNodeLink::operator=(TTreeNode *node)
{
    m_number = TNodePool::numberOf(node);
    return *this;
}

inline TNodeLink::operator TTreeNode *() const
{
    return TNodePool::nodeAt(this, m_number);
}

inline TTreeNodes *TTreeNode::owner() const
{
    return TNodePool::ownerOf(this);
}
