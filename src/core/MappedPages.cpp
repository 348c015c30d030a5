#include "core/MappedPages.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace MappedPages {

char *map(size_t bytes)
{
    // Twice the size, then trimmed to the aligned part.
    const size_t span = 2 * bytes;
    void *const mapped = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + bytes - 1) & ~std::uintptr_t(bytes - 1);
    if (aligned > start)
        ::munmap(mapped, aligned - start);
    if (const std::uintptr_t tail = aligned + bytes; tail < start + span)
        ::munmap(reinterpret_cast<void *>(tail), start + span - tail);
    char *const at = reinterpret_cast<char *>(aligned);
#ifdef MADV_HUGEPAGE
    if (bytes >= hugePage)
        ::madvise(at, bytes, MADV_HUGEPAGE); // a hint: without huge pages it works all the same
#endif
    return at;
}

void unmap(char *at, size_t bytes) noexcept
{
    if (at)
        ::munmap(at, bytes);
}

} // namespace MappedPages
