// mesh/mesh_new.cpp: mesh_new
//
// An empty store: no slot array until the first vertex is created, and
// max_index -1 so that every user sees zero vertices.
#include "mesh/mesh.h"
#include "main/failure.h"

void mesh_new(mesh *pmesh)
{
    mesh m = (mesh)myMalloc(sizeof(mesh_store *));
    mesh_store *store;
    try {
        store = (mesh_store *)myMalloc(sizeof(mesh_store));
    } catch (...) {  // a failed run leaves nothing behind
        free(m);
        throw;
    }
    store->nbr_alloc = 0;
    store->nbr_inc = MESH_NBR_INC;
    store->max_index = -1;
    store->free_index = 0;
    store->verts = nullptr;
    *m = store;
    *pmesh = m;
}
