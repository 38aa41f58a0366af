// run/vorex_default_hash_table_size.cpp: vorex_default_hash_table_size
//
// The table's size changes no result, only the length of the buckets: the
// grid has at most one vertex per pixel and, with the default cells, about a
// third to a tenth of that, so a quarter of the pixel count keeps the buckets
// short without a table larger than the grid. A prime spreads the hash's
// multiples of 31.
#include "vorex.h"

static bool is_prime(long long n)
{
    if (n < 2)
        return false;
    for (long long k = 2; k * k <= n; k++)
        if (n % k == 0)
            return false;
    return true;
}

void vorex_default_hash_table_size(int width, int height, int *psize)
{
    if (psize == nullptr)
        return;
    // No pair has more pixels than VOREX_MAX_PIXELS (nor fewer than none),
    // and beyond it the search for a prime would run for minutes.
    long long pixels = width > 0 && height > 0 ? (long long)width * height : 0;
    if (pixels > VOREX_MAX_PIXELS)
        pixels = VOREX_MAX_PIXELS;
    long long n = pixels / 4;
    if (n < 1009)
        n = 1009;
    while (!is_prime(n))
        n++;
    *psize = (int)n;
}
