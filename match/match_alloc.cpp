// match/match_alloc.cpp: match_alloc
//
// The term's large arrays (costs, vertex tables, per-pixel records) are read
// and written block after block, the vertex tables in no order: on 2 MB
// pages, where the system grants them on request, a first touch costs one
// fault per 2 MB instead of one per 4 KB and the lookups miss the address
// cache far less. Smaller arrays come from malloc. Released with free().
// The per-pixel arrays come from here too: each is new memory, and its pages
// faulted in 2 MB at a time cost far less time.
#include "match/match.h"
#include "main/failure.h"

#include <cstdlib>
#include <sys/mman.h>

void *match_alloc(size_t size)
{
    const size_t page = (size_t)2 << 20;
    if (size < 2 * page)
        return myMalloc(size > 0 ? size : 1);
    void *block = nullptr;
    if (posix_memalign(&block, page, size) != 0 || block == nullptr)
        memory_error("malloc error in 'myMalloc'", size);
#ifdef MADV_HUGEPAGE
    // A hint: refused, the pages stay small. The tail short of a whole large
    // page stays on small ones, so no more is resident than is used.
    madvise(block, size / page * page, MADV_HUGEPAGE);
#endif
    return block;
}
