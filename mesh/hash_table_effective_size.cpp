// mesh/hash_table_effective_size.cpp: hash_table_effective_size
//
// A table asked far smaller than the grid it indexes would make each lookup
// scan a chain as long as the grid (hash_table_size 1 holds every vertex in
// one bucket): the time grows with the square of the vertices. Below a
// quarter of the pixels, as many as the default size gives, the grid keeps a
// table of the first prime from there instead, which the grid, at most one
// vertex per pixel, fills a few vertices deep. Splitting each asked bucket
// would not do: the hash's multiplier 31 in an asked size (31, 62, ...) leaves
// most of its buckets empty, and the split ones long. 31 itself is passed
// over for that reason. A table asked with a quarter of the pixels or more is
// used as asked.
#include "mesh/mesh.h"

static bool usable_size(long long n)
{
    if (n < 2 || n == 31)
        return false;
    for (long long d = 2; d * d <= n; d++)
        if (n % d == 0)
            return false;
    return true;
}

void hash_table_effective_size(int size, int nbr_pixels, int *peffective)
{
    const long long wanted = nbr_pixels > 0 ? ((long long)nbr_pixels + 3) / 4 : 0;
    long long n = size;
    if (size < wanted) {
        n = wanted;
        while (!usable_size(n))
            n++;
    }
    *peffective = (int)n;
}
