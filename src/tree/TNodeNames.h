#pragma once

#include <QByteArrayView>
#include <QtGlobal>

#include <memory>
#include <vector>

// The bytes of the nodes' names, packed into large blocks: a load of a million names costs a
// few allocations instead of a million, and no header per name. A node refers to its name by
// a 32-bit number, half a pointer, and the name's length is stored with its bytes (one byte
// for names shorter than 255), so a name costs its node four bytes. A name stays where it was
// put until clear(); a renamed node leaves its old bytes behind until then.
class TNodeNames {
public:
    using Ref = quint32;
    static constexpr Ref empty = 0;

    // Stores a copy of the bytes; throws when the store is full (2 GiB of names).
    Ref add(QByteArrayView bytes);
    QByteArrayView at(Ref ref) const
    {
        if (ref == empty)
            return {};
        const char *at = ref & largeBit ? m_large[ref & ~largeBit].get()
                                        : m_blocks[ref >> offsetBits].get() + (ref & (blockSize - 1));
        return read(at);
    }
    // Forgets every name; the blocks are kept for the names that come next.
    void clear();
    // Frees the blocks that hold no name.
    void trim();

private:
    static constexpr unsigned offsetBits = 20;
    static constexpr size_t blockSize = size_t(1) << offsetBits;
    static constexpr Ref largeBit = Ref(1) << 31;
    static constexpr size_t maxBlocks = largeBit >> offsetBits;
    static constexpr unsigned char longName = 0xFF; // a 4-byte length follows

    static QByteArrayView read(const char *at);

    std::vector<std::unique_ptr<char[]>> m_blocks; // each blockSize bytes
    size_t m_block = 0;                            // the block being filled
    size_t m_used = 1;                             // bytes of it in use; offset 0 of block 0 is never a name
    std::vector<std::unique_ptr<char[]>> m_large;  // names too long to pack, one block each
};
