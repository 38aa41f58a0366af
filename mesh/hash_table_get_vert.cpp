// mesh/hash_table_get_vert.cpp: hash_table_get_vert
//
// -1 when no vertex has these coordinates. The scan runs to the end of the
// bucket, so were a tuple ever inserted twice the last entry would win;
// insertion only follows a failed lookup, so at most one entry matches.
#include "mesh/mesh.h"

void hash_table_get_vert(hash_table table, int size, mesh m, const int coordinates[5],
                         int *pindex)
{
    *pindex = -1;
    const hash_bucket *bucket = &table[hash_table_bucket(coordinates, size)];
    for (int e = 0; e <= bucket->max_index; e++) {
        const hash_entry *entry = &bucket->entries[e];
        if (entry->tag < 0)
            continue;
        int stored[5];
        mesh_vert_get_data(m, entry->vert_index, stored);
        if (stored[0] == coordinates[0] && stored[1] == coordinates[1] &&
            stored[2] == coordinates[2] && stored[3] == coordinates[3] &&
            stored[4] == coordinates[4])
            *pindex = entry->vert_index;
    }
}
