#pragma once

// Asks the processor for the cache line at p, to be read or written soon. A prefetch never
// faults, so p may be null or point anywhere. GCC 12 drops a __builtin_prefetch whose address
// is loaded inside a branch, so on x86 the instruction is spelled out; it is the one GCC emits
// for a prefetch meant for writing too, unless told the processor has PREFETCHW.
inline void prefetch(const void *p)
{
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("prefetcht0 (%0)" : : "r"(p));
#else
    __builtin_prefetch(p);
#endif
}
