#pragma once

#include <QByteArrayView>

#include <memory>
#include <vector>

// The bytes of the nodes' names, packed into large blocks: a load of a million names costs a
// few allocations instead of a million, and no header per name. A name stays where it was
// put until clear(), so a node can hold a plain pointer to it; a renamed node leaves its old
// bytes behind until then.
class TNodeNames {
public:
    // A copy of the bytes, valid until clear().
    QByteArrayView add(QByteArrayView bytes);
    // Forgets every name; the blocks are kept for the names that come next.
    void clear();
    // Frees the blocks that hold no name.
    void trim();

private:
    static constexpr size_t blockSize = size_t(1) << 20;

    std::vector<std::unique_ptr<char[]>> m_blocks; // each blockSize bytes
    size_t m_block = 0;                            // the block being filled
    size_t m_used = 0;                             // bytes of it in use
    std::vector<std::unique_ptr<char[]>> m_large;  // names too long to pack
};
