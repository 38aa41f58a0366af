// mesh/hash_table_insert_vert.cpp: hash_table_insert_vert
//
// Appends vertex `index` to the bucket its coordinates hash to, taking an
// entry by the same slot rule as the store. No duplicate check: callers
// insert only after a failed lookup.
#include "mesh/mesh.h"
#include "main/failure.h"

void hash_table_insert_vert(hash_table table, int size, mesh m, int index)
{
    int coordinates[5];
    mesh_vert_get_data(m, index, coordinates);
    hash_bucket *bucket = &table[hash_table_bucket(coordinates, size)];
    int i = bucket->free_index;
    if (bucket->free_index == bucket->max_index + 1)
        bucket->free_index = bucket->max_index + 2;
    else
        bucket->free_index = ~bucket->entries[i].tag;
    if (i == bucket->nbr_alloc) {
        if (bucket->nbr_alloc == 0)
            bucket->entries = (hash_entry *)myCalloc((size_t)bucket->nbr_inc, sizeof(hash_entry));
        else
            bucket->entries = (hash_entry *)myRealloc(
                bucket->entries,
                ((size_t)bucket->nbr_alloc + (size_t)bucket->nbr_inc) * sizeof(hash_entry));
        bucket->nbr_alloc += bucket->nbr_inc;
    }
    bucket->entries[i].tag = 0;
    bucket->entries[i].vert_index = index;
    if (i > bucket->max_index)
        bucket->max_index = i;
}
