// run/data_extension_table.cpp: DATA_EXTENSIONS
#include "run/vorex_internal.h"

// Maps each non-image extension, in lower and upper case, to its data format.
const data_extension DATA_EXTENSIONS[DATA_EXTENSION_COUNT] = {
    {"pfm", DATA_PFM}, {"PFM", DATA_PFM}, {"npy", DATA_NPY},
    {"NPY", DATA_NPY}, {"ply", DATA_PLY}, {"PLY", DATA_PLY},
};
