// mesh/mesh.h: the vertex store of the bilateral grid and its hash table.
//
// Both are growable slot arrays: a header of four counters and an array of
// records grown MESH_NBR_INC records at a time, with a free list threaded
// through the (negative) tag of free records. No operation frees a single
// slot, so slots - and vertex numbers - are handed out as 0, 1, 2, ...
// The hash table stores vertex indices only and reads coordinates from the
// store, so every hash-table operation also takes the store.
#ifndef VOREX_MESH_MESH_H
#define VOREX_MESH_MESH_H

#include <memory>

constexpr int MESH_NBR_INC = 100;  // growth step of the store and of each bucket

struct vert {
    int tag;      // 0 in use; a free slot holds ~(index of the next free slot)
    int data[5];  // grid coordinates x, y, red, green, blue
};

struct mesh_store {
    int nbr_alloc;   // slots allocated
    int nbr_inc;     // growth step
    int max_index;   // highest slot handed out; -1 when empty
    int free_index;  // slot the next creation takes
    vert *verts;
};

// A handle is a separately allocated cell referring to the store record.
typedef mesh_store **mesh;

void mesh_new(mesh *pmesh);
void mesh_create_vert(mesh m, const int coordinates[5], int *pindex);
void mesh_vert_get_data(mesh m, int index, int coordinates[5]);
void mesh_free(mesh m);

// A store a procedure makes and hands out only when it succeeds:
//     owned_mesh m;
//     mesh_new(owned_out(m));   (main/owned.h)
// freed by mesh_free on any other way out, handed over with release().
struct mesh_release {
    void operator()(mesh m) const noexcept { mesh_free(m); }
};
typedef std::unique_ptr<mesh_store *, mesh_release> owned_mesh;

struct hash_entry {
    int tag;         // 0 in use; negative when free, as for vert
    int vert_index;  // index of the vertex in the store
};

struct hash_bucket {
    int nbr_alloc;
    int nbr_inc;
    int max_index;   // vertices in the bucket = max_index + 1
    int free_index;
    hash_entry *entries;
};

// An array of buckets; the table does not record its size, callers pass it.
typedef hash_bucket *hash_table;

void hash_table_get_vert(hash_table table, int size, mesh m, const int coordinates[5],
                         int *pindex);
void hash_table_insert_vert(hash_table table, int size, mesh m, int index);

// The buckets a grid of nbr_pixels pixels keeps for a table asked as `size`:
// `size` itself when it holds a quarter of the pixels or more, else the first
// prime (other than 31) from a quarter of the pixels, so that no asked size
// makes the chains as long as the grid. Changes no vertex number: those
// follow creation order.
void hash_table_effective_size(int size, int nbr_pixels, int *peffective);

// Bucket of five coordinates: h = (31 h + c) mod size over x, y, r, g, b.
// Sizes and coordinates are validated by the run driver so that no step
// overflows (31 (size - 1) + largest coordinate <= INT_MAX).
inline int hash_table_bucket(const int coordinates[5], int size)
{
    int h = 0;
    for (int k = 0; k < 5; k++)
        h = (31 * h + coordinates[k]) % size;
    return h;
}

#endif
