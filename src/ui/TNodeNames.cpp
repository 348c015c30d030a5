/*
 * Copies name bytes into 1 MiB blocks filled front to back; a name over 64 KiB gets an allocation
 * of its own.
 */
#include "ui/TNodeNames.h"

#include <cstring>

QByteArrayView TNodeNames::add(QByteArrayView bytes)
{
    const auto size = size_t(bytes.size());
    if (size == 0)
        return {};
    if (size > blockSize / 16) {
        m_large.push_back(std::make_unique_for_overwrite<char[]>(size));
        std::memcpy(m_large.back().get(), bytes.data(), size);
        return {m_large.back().get(), bytes.size()};
    }
    // The unused end of a block is given up; the next block may be one kept by clear().
    if (m_blocks.empty() || m_used + size > blockSize) {
        if (!m_blocks.empty())
            ++m_block;
        if (m_block == m_blocks.size())
            m_blocks.push_back(std::make_unique_for_overwrite<char[]>(blockSize));
        m_used = 0;
    }
    char *to = m_blocks[m_block].get() + m_used;
    std::memcpy(to, bytes.data(), size);
    m_used += size;
    return {to, bytes.size()};
}

void TNodeNames::clear()
{
    m_block = 0;
    m_used = 0;
    m_large.clear();
}

void TNodeNames::trim()
{
    // Block 0 with nothing used counts as free, so trim() straight after clear() releases them
    // all.
    const size_t inUse = m_blocks.empty() || (m_block == 0 && m_used == 0) ? 0 : m_block + 1;
    m_blocks.resize(inUse);
    m_blocks.shrink_to_fit();
}
