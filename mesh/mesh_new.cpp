// mesh/mesh_new.cpp: mesh_new
//
// An empty store: no slot array until the first vertex is created, and
// max_index -1 so that every user sees zero vertices.
#include "mesh/mesh.h"
#include "main/failure.h"
#include "main/owned.h"

void mesh_new(mesh *pmesh)
{
    owned<mesh_store *> m = owned_malloc<mesh_store *>(1);
    owned_record<mesh_store> store = owned_record_malloc<mesh_store>();
    store->nbr_alloc = 0;
    store->nbr_inc = MESH_NBR_INC;
    store->max_index = -1;
    store->free_index = 0;
    store->verts = nullptr;
    m[0] = store.release();
    *pmesh = m.release();
}
