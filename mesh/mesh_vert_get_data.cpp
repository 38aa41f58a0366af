// mesh/mesh_vert_get_data.cpp: mesh_vert_get_data
//
// Every lookup and insertion reads coordinates through here, so the free-slot
// check guards the hash table as well. An index outside 0..max_index is the
// caller's error and is not checked.
#include "mesh/mesh.h"
#include "main/failure.h"

void mesh_vert_get_data(mesh m, int index, int coordinates[5])
{
    const vert *slot = &(*m)->verts[index];
    if (slot->tag < 0)
        error_handler("mesh_vert_get_data");
    for (int k = 0; k < 5; k++)
        coordinates[k] = slot->data[k];
}
