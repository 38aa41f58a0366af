// main/memory_large_pages.cpp: memory_large_pages
//
// The stages' big arrays are filled once and read a few times, so the time
// the kernel spends faulting them in 4 KiB at a time is a large part of a
// short run. Asking for large pages over the whole 2 MiB pages inside a block
// cuts the faults by that factor; the contents are unaffected (a fresh page is
// zero either way), and where the system declines nothing changes.
#include "main/failure.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

void memory_large_pages(void *block, size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const uintptr_t large = (uintptr_t)2 << 20;
    const uintptr_t start = ((uintptr_t)block + large - 1) & ~(large - 1);
    const uintptr_t end = ((uintptr_t)block + bytes) & ~(large - 1);
    if (end > start)
        madvise((void *)start, end - start, MADV_HUGEPAGE);
#else
    (void)block, (void)bytes;
#endif
}
