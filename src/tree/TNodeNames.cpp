/*
 * Packs names as length-prefixed bytes into fixed-size blocks and hands out a Ref holding block
 * number and offset. Big names get an allocation of their own, and their Ref is an index marked
 * with largeBit. Names are only appended; clear() rewinds to the first block but keeps the blocks
 * for reuse, and trim() frees those past the current one.
 */
#include "tree/TNodeNames.h"

#include "core/Exception.h"

#include <cstring>
#include <limits>

namespace {

size_t prefixSize(size_t size)
{
    // 254 bytes take a one-byte prefix; 255 take five, the 0xFF mark and then a 32-bit length.
    return size < 0xFF ? 1 : 1 + sizeof(quint32);
}

char *writeName(char *to, QByteArrayView bytes)
{
    const auto size = size_t(bytes.size());
    if (size < 0xFF) {
        *to++ = char(size);
    } else {
        *to++ = char(0xFF);
        const auto length = quint32(size);
        std::memcpy(to, &length, sizeof length);
        to += sizeof length;
    }
    std::memcpy(to, bytes.data(), size);
    return to + size;
}

} // namespace

QByteArrayView TNodeNames::read(const char *at)
{
    const auto first = static_cast<unsigned char>(*at++);
    if (first != longName)
        return {at, qsizetype(first)};
    quint32 length;
    // The length can sit at an odd address, so it is copied out rather than read through a
    // pointer.
    std::memcpy(&length, at, sizeof length);
    return {at + sizeof length, qsizetype(length)};
}

TNodeNames::Ref TNodeNames::add(QByteArrayView bytes)
{
    const auto size = size_t(bytes.size());
    if (size == 0)
        return empty;
    if (size > std::numeric_limits<quint32>::max())
        throw Exception(QStringLiteral("A name is too long to keep (over 4 GiB)"));
    const size_t needed = prefixSize(size) + size;
    // Keeping larger names out of the blocks limits the tail wasted on moving to the next block to
    // under a sixteenth.
    if (needed > blockSize / 16) {
        if (m_large.size() >= largeBit)
            throw Exception(QStringLiteral("Too many long names to keep"));
        m_large.push_back(std::make_unique_for_overwrite<char[]>(needed));
        writeName(m_large.back().get(), bytes);
        return Ref(m_large.size() - 1) | largeBit;
    }
    if (m_blocks.empty() || m_used + needed > blockSize) {
        // Nothing changes until the next block is at hand: a refused name leaves the store as
        // it was, still full, and refusing the names after it too.
        const size_t block = m_blocks.empty() ? m_block : m_block + 1;
        if (block >= maxBlocks)
            throw Exception(QStringLiteral("The names take more than 2 GiB: too many to keep"));
        if (block == m_blocks.size())
            m_blocks.push_back(std::make_unique_for_overwrite<char[]>(blockSize));
        if (block != m_block) {
            m_block = block;
            m_used = 0;
        }
    }
    const Ref ref = Ref(m_block << offsetBits) | Ref(m_used);
    m_used = size_t(writeName(m_blocks[m_block].get() + m_used, bytes) - m_blocks[m_block].get());
    return ref;
}

void TNodeNames::clear()
{
    m_block = 0;
    // Starting at 1 leaves offset 0 of the first block unused, so no stored name gets Ref 0. Refs
    // given out before are void, as new names overwrite their bytes.
    m_used = 1;
    m_large.clear();
}

void TNodeNames::trim()
{
    const size_t inUse = m_blocks.empty() || (m_block == 0 && m_used <= 1) ? 0 : m_block + 1;
    m_blocks.resize(inUse);
    m_blocks.shrink_to_fit();
}
