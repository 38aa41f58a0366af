// stereo/stereo_create_grid.cpp: stereo_create_grid
//
// Splats image 1 onto a sparse 5-D grid over (x, y, red, green, blue). Only
// occupied cells become vertices, found through the 31x hash of the
// cell into hash_table_size buckets (kept as chains, below) that lives for
// this call only, so memory follows the number of pixels, not the product of
// the grid sizes. A table asked far smaller than the image is replaced by
// one of a quarter of its pixels (hash_table_effective_size), so that a
// lookup never scans the whole grid; "Max nbr of verts in hash table" still
// counts the fullest bucket of the table asked, as the classic run has always
// printed it. Vertices are numbered in the order a raster scan first meets
// their cell, whatever the table. The parameters are validated by the run
// driver; width*height may be 0, which gives an empty store.
#include "stereo/stereo.h"
#include "stereo/stereo_rules.h"
#include "main/failure.h"
#include "main/owned.h"
#include "report/report.h"

#include <cstdio>
#include <cstdlib>
#include <limits>

static int min_int(int a, int b)
{
    return a < b ? a : b;
}

// The vertices by bucket of that hash, as chains through the vertex
// numbers: 4 bytes per bucket and per vertex, where a bucket array grown 100
// entries at a time takes 800 bytes for every occupied bucket. A lookup scans
// the same vertices as a bucket scan would; at most one matches.
//
// The hash's five divisions in a row dominated the lookups. With every
// coordinate inside the grid the bucket is the sum of each coordinate's term
// c 31^(4-k) mod size, taken from a table, brought below size by at most four
// subtractions: the same bucket, no division.
struct vert_chains {
    owned<int> head;  // first vertex of each bucket, -1 when empty
    owned<int> next;  // next vertex of the same bucket, -1 at the end
    int nbr_alloc = 0;
    int grid_size[BLUR_DIMS] = {};
    owned<int> term[BLUR_DIMS];  // term[k][c], c inside the grid
};

static void chains_make_terms(vert_chains *chains, int size)
{
    long long weight = 1;  // 31^(4-k) mod size
    for (int k = BLUR_DIMS - 1; k >= 0; k--) {
        const int n = chains->grid_size[k];
        chains->term[k] = owned_malloc<int>(n > 0 ? (size_t)n : 1);
        long long t = 0;
        for (int c = 0; c < n; c++) {
            chains->term[k][c] = (int)t;
            t = (t + weight) % size;
        }
        weight = weight * 31 % size;
    }
}

static int chains_bucket(const vert_chains *chains, int size, const int coordinates[5])
{
    long long b = 0;
    for (int k = 0; k < BLUR_DIMS; k++) {
        const int c = coordinates[k];
        if (c < 0 || c >= chains->grid_size[k]) {
            // Outside the grid (no caller's colours are): the same hash, in
            // 64 bits, as the grown table may be too large for 32.
            long long h = 0;
            for (int j = 0; j < BLUR_DIMS; j++)
                h = ((31 * h + coordinates[j]) % size + size) % size;
            return (int)h;
        }
        b += chains->term[k][c];
    }
    while (b >= size)
        b -= size;
    return (int)b;
}

static int chains_find(const vert_chains *chains, int size, const vert *verts,
                       const int coordinates[5])
{
    const int b = chains_bucket(chains, size, coordinates);
    for (int v = chains->head[b]; v != -1; v = chains->next[v]) {
        const int *c = verts[v].data;
        if (c[0] == coordinates[0] && c[1] == coordinates[1] && c[2] == coordinates[2] &&
            c[3] == coordinates[3] && c[4] == coordinates[4])
            return v;
    }
    return -1;
}

static void chains_add(vert_chains *chains, int size, const int coordinates[5], int v)
{
    if (v == chains->nbr_alloc) {
        chains->nbr_alloc = chains->nbr_alloc > 0 ? 2 * chains->nbr_alloc : 1024;
        owned_realloc(&chains->next, (size_t)chains->nbr_alloc);
    }
    const int b = chains_bucket(chains, size, coordinates);
    chains->next[v] = chains->head[b];
    chains->head[b] = v;
}

void stereo_create_grid(const int *I1_arr, int width, int height, int sample_rate_spatial,
                        int sample_rate_range, int hash_table_size, mesh *pmesh, int *pixel_vert,
                        int *pnbr_verts, int *blur_matrix[BLUR_DIMS], int *plongest_chain,
                        const vorex_sink *sink)
{
    const int nbr_pixels = width * height;
    int buckets = hash_table_size;
    hash_table_effective_size(hash_table_size, nbr_pixels, &buckets);
    // The chains live for this call; the store and the tables are handed
    // out only when the grid is made.
    vert_chains chains;
    owned_mesh m;
    owned<int> blur[BLUR_DIMS];
    int nbr_verts = 0, longest_chain = 0;
    for (int d = 0; d < BLUR_DIMS; d++)
        blur_matrix[d] = nullptr;
    chains.head = owned_malloc<int>((size_t)buckets);
    for (int b = 0; b < buckets; b++)
        chains.head[b] = -1;
    mesh_new(owned_out(m));

    int grid_size[BLUR_DIMS];
    stereo_grid_size(width, height, sample_rate_spatial, sample_rate_range, grid_size);
    for (int k = 0; k < BLUR_DIMS; k++)
        chains.grid_size[k] = grid_size[k];
    chains_make_terms(&chains, buckets);
    const double step_x = (double)width / (double)grid_size[0];
    const double step_y = (double)height / (double)grid_size[1];
    const double step_c = 256.0 / (double)grid_size[2];
    report_line(sink, "Size of bilateral grid = %d x %d x %d x %d x %d\n", grid_size[0],
                grid_size[1], grid_size[2], grid_size[3], grid_size[4]);

    // The cell of every column and of every colour level, by the same
    // divisions the splat makes, made once instead of once per pixel.
    owned<int> column_cell = owned_malloc<int>(width > 0 ? (size_t)width : 1);
    for (int i = 0; i < width; i++)
        column_cell[i] = min_int((int)((double)i / step_x), grid_size[0] - 1);
    int level_cell[256];
    for (int c = 0; c < 256; c++)
        level_cell[c] = min_int((int)((double)c / step_c), grid_size[2] - 1);

    nbr_verts = 0;
    int last[5] = {-1, -1, -1, -1, -1};  // cell of the previous pixel, often the same
    int last_index = -1;
    for (int j = 0; j < height; j++) {
        // A large pair's grid takes seconds: a request to stop is heard
        // every few rows.
        if (j % 32 == 0 && report_cancelled(sink))
            cancel_error();
        const int y = min_int((int)((double)j / step_y), grid_size[1] - 1);
        for (int i = 0; i < width; i++) {
            const int p = j * width + i;
            const int *rgb = I1_arr + 3 * (size_t)p;
            int coordinates[5];
            coordinates[0] = column_cell[i];
            coordinates[1] = y;
            for (int k = 0; k < 3; k++)
                coordinates[2 + k] =
                    rgb[k] >= 0 && rgb[k] <= 255
                        ? level_cell[rgb[k]]
                        : min_int((int)((double)rgb[k] / step_c), grid_size[2 + k] - 1);
            int index;
            if (coordinates[0] == last[0] && coordinates[1] == last[1] &&
                coordinates[2] == last[2] && coordinates[3] == last[3] &&
                coordinates[4] == last[4]) {
                index = last_index;
            } else {
                // The pixel above is the next likeliest to share the cell,
                // and its vertex is at hand where a lookup misses the cache.
                index = -1;
                if (j > 0) {
                    const int above = pixel_vert[p - width];
                    const int *c = (*m)->verts[above].data;
                    if (c[0] == coordinates[0] && c[1] == coordinates[1] &&
                        c[2] == coordinates[2] && c[3] == coordinates[3] &&
                        c[4] == coordinates[4])
                        index = above;
                }
                if (index == -1)
                    index = chains_find(&chains, buckets, (*m)->verts, coordinates);
                if (index == -1) {
                    mesh_create_vert(m.get(), coordinates, &index);
                    chains_add(&chains, buckets, coordinates, index);
                    nbr_verts++;
                }
                for (int k = 0; k < 5; k++)
                    last[k] = coordinates[k];
                last_index = index;
            }
            pixel_vert[p] = index;
        }
    }
    column_cell.reset();

    for (int b = 0; b < buckets; b++) {
        int length = 0;
        for (int v = chains.head[b]; v != -1; v = chains.next[v])
            length++;
        longest_chain = length > longest_chain ? length : longest_chain;
    }
    int max_bucket = longest_chain;
    if (buckets != hash_table_size) {
        // The table asked, counted: smaller than the one made, and done once.
        owned<int> load = owned_calloc<int>((size_t)hash_table_size);
        max_bucket = 0;
        for (int v = 0; v < nbr_verts; v++) {
            const int b = hash_table_bucket((*m)->verts[v].data, hash_table_size);
            load[b]++;
            max_bucket = load[b] > max_bucket ? load[b] : max_bucket;
        }
    }
    // An empty image has no vertices; print NaN rather than divide by zero.
    const double ratio = nbr_verts > 0 ? (double)nbr_pixels / (double)nbr_verts
                                       : std::numeric_limits<double>::quiet_NaN();
    report_line(sink, "Nbr of pixels = %d\n", nbr_pixels);
    report_line(sink, "Nbr of verts = %d\n", nbr_verts);
    report_line(sink, "Ratio of pixels to verts = %f\n", ratio);
    report_line(sink, "Max nbr of verts in hash table = %d\n", max_bucket);

    // Each vertex's lower neighbour along d is the one whose upper neighbour
    // it is, so only the upper ones are looked up; a vertex nobody names
    // (or at the grid's bottom, where the clamped cell is its own) is its
    // own lower neighbour.
    for (int d = 0; d < BLUR_DIMS; d++) {
        const size_t n = nbr_verts > 0 ? (size_t)nbr_verts : 1;
        blur[d] = owned_calloc<int>(3 * n);
        for (int v = 0; v < nbr_verts; v++)
            blur[d][3 * (size_t)v] = v;
    }
    for (int v = 0; v <= (*m)->max_index; v++) {
        int coordinates[5];
        mesh_vert_get_data(m.get(), v, coordinates);
        for (int d = 0; d < BLUR_DIMS; d++) {
            const int c = coordinates[d];
            if (c < 0 || c > grid_size[d] - 1)
                error_handler("stereo_create_verts");
            int *triple = blur[d].get() + 3 * (size_t)v;
            triple[1] = v;
            int nbr = -1;
            if (c + 1 <= grid_size[d] - 1) {
                coordinates[d] = c + 1;
                nbr = chains_find(&chains, buckets, (*m)->verts, coordinates);
                coordinates[d] = c;
            }
            if (nbr == -1) {
                triple[2] = v;
            } else {
                triple[2] = nbr;
                blur[d][3 * (size_t)nbr] = v;
            }
        }
    }

    for (int d = 0; d < BLUR_DIMS; d++)
        blur_matrix[d] = blur[d].release();
    *pmesh = m.release();
    *pnbr_verts = nbr_verts;
    if (plongest_chain != nullptr)
        *plongest_chain = longest_chain;
}
