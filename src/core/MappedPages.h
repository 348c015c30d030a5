#pragma once

#include <cstddef>
#include <memory>

// Memory mapped apart from the heap, aligned to its size, zero when fresh, and backed by huge
// pages where the system offers them. For tables that are read at random over many megabytes
// (the nodes, the load's parent index): a huge page covers 2 MiB with one TLB entry where
// small pages need 512, so a random read no longer waits for a page-table walk as well.
namespace MappedPages {

constexpr size_t hugePage = size_t(1) << 21;

// bytes must be a power of two, at least a page; throws std::bad_alloc.
char *map(size_t bytes);
void unmap(char *at, size_t bytes) noexcept;

// A mapping owned like a unique_ptr<T[]>, freed with its size.
struct Unmapper {
    size_t bytes = 0;
    void operator()(void *at) const noexcept { unmap(static_cast<char *>(at), bytes); }
};
template <typename T> using Array = std::unique_ptr<T[], Unmapper>;

template <typename T> Array<T> makeArray(size_t bytes)
{
    return Array<T>(reinterpret_cast<T *>(map(bytes)), Unmapper{bytes});
}

} // namespace MappedPages
