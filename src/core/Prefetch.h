#pragma once

// Asks the processor for the cache line at p, to be read soon; p must not be null. GCC 12
// drops a __builtin_prefetch whose address is loaded inside a branch, so on x86 the
// instruction is spelled out.
inline void prefetch(const void *p)
{
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char *>(p)));
#else
    __builtin_prefetch(p);
#endif
}
