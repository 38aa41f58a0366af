// mesh/mesh_free.cpp: mesh_free
//
// The handle owns the record and the record owns the slot array.
#include "mesh/mesh.h"
#include "main/failure.h"

void mesh_free(mesh m)
{
    free((*m)->verts);
    free(*m);
    free(m);
}
