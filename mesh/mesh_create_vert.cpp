// mesh/mesh_create_vert.cpp: mesh_create_vert
//
// Takes the slot at the head of the free list. Nothing ever frees a slot, so
// the free list is always empty and slots come out as 0, 1, 2, ...; the
// complement rule is kept so that the store stays a proper free-list array.
// The caller looks the coordinates up first: no duplicate check here.
#include "mesh/mesh.h"
#include "main/failure.h"

void mesh_create_vert(mesh m, const int coordinates[5], int *pindex)
{
    mesh_store *store = *m;
    int i = store->free_index;
    if (store->free_index == store->max_index + 1)
        store->free_index = store->max_index + 2;
    else
        store->free_index = ~store->verts[i].tag;
    if (i == store->nbr_alloc) {
        // Grown slots past the new one stay uninitialised: they are only read
        // once handed out, and handing out writes them first.
        if (store->nbr_alloc == 0)
            store->verts = (vert *)myCalloc((size_t)store->nbr_inc, sizeof(vert));
        else
            store->verts = (vert *)myRealloc(
                store->verts, ((size_t)store->nbr_alloc + (size_t)store->nbr_inc) * sizeof(vert));
        store->nbr_alloc += store->nbr_inc;
    }
    vert *slot = &store->verts[i];
    slot->tag = 0;
    for (int k = 0; k < 5; k++)
        slot->data[k] = coordinates[k];
    if (i > store->max_index)
        store->max_index = i;
    *pindex = i;
}
