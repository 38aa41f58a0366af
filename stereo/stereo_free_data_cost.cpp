// stereo/stereo_free_data_cost.cpp: stereo_free_data_cost
#include "stereo/stereo.h"

#include <cstdlib>

// Frees the record's three arrays, then the record itself; data_cost must not be null.
void stereo_free_data_cost(stereo_data_cost *data_cost)
{
    free(data_cost->verts);
    free(data_cost->table_arr);
    free(data_cost->pair_arr);
    free(data_cost);
}
