// match/match_create_grid.cpp: match_create_grid
//
// The grid stage's vertices and neighbours (stereo_create_grid), made for
// the cost term alone, which reads only each pixel's vertex, each vertex's
// neighbours and its column of cells. The grid stage finds a cell through a
// hash of all five coordinates into a table of a quarter of the pixels: a
// cache miss a lookup, and five more for each vertex's neighbours. Here a
// cell is looked up among the vertices of its own row of cells only, a
// table a few thousand entries wide that stays in cache; a vertex's
// neighbours along x and the colours are in that row too, those along y in
// the next. Vertices are numbered in the order a raster scan first meets
// their cell, as the grid stage numbers them, and the lines it reports are
// the same.
#include "match/match.h"
#include "main/failure.h"
#include "main/owned.h"
#include "report/report.h"
#include "stereo/stereo_rules.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// A row of cells' vertices by (column of cells, colour cell): open
// addressing, grown by doubling past half full.
struct row_table {
    owned<uint64_t> keys;  // EMPTY where free
    owned<int> verts;
    uint64_t mask = 0;
    int used = 0;
    static constexpr uint64_t EMPTY = ~(uint64_t)0;

    void make(size_t capacity)
    {
        keys = owned_malloc<uint64_t>(capacity);
        verts = owned_malloc<int>(capacity);
        mask = capacity - 1;
        clear();
    }
    void clear()
    {
        std::fill(keys.get(), keys.get() + mask + 1, EMPTY);
        used = 0;
    }
    size_t slot_of(uint64_t key) const
    {
        size_t s = (size_t)((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
        while (keys[s] != key && keys[s] != EMPTY)
            s = (s + 1) & mask;
        return s;
    }
    int find(uint64_t key) const
    {
        const size_t s = slot_of(key);
        return keys[s] == key ? verts[s] : -1;
    }
    void insert(uint64_t key, int v)
    {
        if (2 * (size_t)(used + 1) > mask + 1) {
            row_table bigger;
            bigger.make(2 * (mask + 1));
            for (size_t s = 0; s <= mask; s++)
                if (keys[s] != EMPTY)
                    bigger.insert(keys[s], verts[s]);
            *this = std::move(bigger);
        }
        const size_t s = slot_of(key);
        keys[s] = key;
        verts[s] = v;
        used++;
    }
};

}  // namespace

void match_create_grid(const int *I_arr, int width, int height, int sample_rate_spatial,
                       int sample_rate_range, int hash_table_size, int *pixel_vert,
                       int *pnbr_verts, int *neighbours[BLUR_DIMS], match_border *border,
                       int **prow_start, int **prow_first, int *pnbr_rows,
                       const vorex_sink *sink)
{
    const size_t n = (size_t)width * height;
    int grid_size[BLUR_DIMS];
    stereo_grid_size(width, height, sample_rate_spatial, sample_rate_range, grid_size);
    // The same divisions as the grid stage's, in double.
    const double step_x = (double)width / (double)grid_size[0];
    const double step_y = (double)height / (double)grid_size[1];
    const double step_c = 256.0 / (double)grid_size[2];
    report_line(sink, "Size of bilateral grid = %d x %d x %d x %d x %d\n", grid_size[0],
                grid_size[1], grid_size[2], grid_size[3], grid_size[4]);
    const int levels = grid_size[2];
    const uint64_t colours = (uint64_t)levels * levels * levels;
    owned<int> column_cell = owned_malloc<int>((size_t)width + 1);
    for (int i = 0; i < width; i++)
        column_cell[i] = std::min((int)((double)i / step_x), grid_size[0] - 1);
    int level_cell[256];
    for (int c = 0; c < 256; c++)
        level_cell[c] = std::min((int)((double)c / step_c), levels - 1);
    auto level_of = [&](int c) {
        if (c >= 0 && c <= 255)
            return level_cell[c];
        const int l = std::min((int)((double)c / step_c), levels - 1);
        if (l < 0)  // the entry points take colours 0..255 alone
            error_handler("match_create_grid");
        return l;
    };

    // At most a vertex a pixel: each vertex's column of cells and colour
    // cell, and where each row of cells met begins among the vertices.
    owned<int> vert_column = owned_malloc<int>(n + 1), vert_colour = owned_malloc<int>(n + 1);
    owned<int> row_start = owned_malloc<int>((size_t)grid_size[1] + 2),
               row_first = owned_malloc<int>((size_t)grid_size[1] + 2),
               row_cell = owned_malloc<int>((size_t)grid_size[1] + 1);
    int nbr_rows = 0, nbr_verts = 0;
    row_table table;
    table.make(4096);
    for (int j = 0; j < height; j++) {
        // A large pair's grid takes a while: a request to stop is heard
        // every few rows.
        if (j % 32 == 0 && report_cancelled(sink))
            cancel_error();
        const int y = std::min((int)((double)j / step_y), grid_size[1] - 1);
        if (nbr_rows == 0 || row_cell[nbr_rows - 1] != y) {
            table.clear();
            row_cell[nbr_rows] = y;
            row_first[nbr_rows] = j;
            row_start[nbr_rows++] = nbr_verts;
        }
        uint64_t last = row_table::EMPTY;  // the pixel before's cell, often the same
        int last_vert = -1;
        const int *rgb = I_arr + 3 * (size_t)j * width;
        for (int i = 0; i < width; i++, rgb += 3) {
            const int colour = (level_of(rgb[0]) * levels + level_of(rgb[1])) * levels +
                               level_of(rgb[2]);
            const uint64_t key = (uint64_t)column_cell[i] * colours + (uint64_t)colour;
            if (key != last) {
                last = key;
                last_vert = table.find(key);
                if (last_vert < 0) {
                    last_vert = nbr_verts++;
                    vert_column[last_vert] = column_cell[i];
                    vert_colour[last_vert] = colour;
                    table.insert(key, last_vert);
                }
            }
            pixel_vert[(size_t)j * width + i] = last_vert;
        }
    }
    row_start[nbr_rows] = nbr_verts;
    row_first[nbr_rows] = height;
    column_cell.reset();

    if (sink != nullptr && sink->report != nullptr) {
        // The fullest bucket of the table asked, as the grid stage counts it.
        int max_bucket = 0;
        if (hash_table_size > 0) {
            owned<int> load = owned_calloc<int>((size_t)hash_table_size);
            for (int r = 0; r < nbr_rows; r++)
                for (int v = row_start[r]; v < row_start[r + 1]; v++) {
                    const int c = vert_colour[v];
                    const int coordinates[5] = {vert_column[v], row_cell[r], c / levels / levels,
                                                c / levels % levels, c % levels};
                    const int b = hash_table_bucket(coordinates, hash_table_size);
                    max_bucket = std::max(max_bucket, ++load[b]);
                }
        }
        const double ratio = nbr_verts > 0 ? (double)n / (double)nbr_verts
                                           : std::numeric_limits<double>::quiet_NaN();
        report_line(sink, "Nbr of pixels = %d\n", (int)n);
        report_line(sink, "Nbr of verts = %d\n", nbr_verts);
        report_line(sink, "Ratio of pixels to verts = %f\n", ratio);
        report_line(sink, "Max nbr of verts in hash table = %d\n", max_bucket);
    }

    // Each vertex's upper neighbour along a dimension, looked up in its row
    // of cells or (along y) the next one, names the vertex as its lower.
    owned<int> pairs[BLUR_DIMS];
    for (int d = 0; d < BLUR_DIMS; d++) {
        pairs[d] = owned_malloc<int>(2 * ((size_t)nbr_verts + 1));
        std::fill(pairs[d].get(), pairs[d].get() + 2 * ((size_t)nbr_verts + 1), -1);
    }
    auto link = [&](int d, int v, int upper) {
        if (upper >= 0) {
            pairs[d][2 * (size_t)v + 1] = upper;
            pairs[d][2 * (size_t)upper] = v;
        }
    };
    const uint64_t colour_step[3] = {(uint64_t)levels * levels, (uint64_t)levels, 1};
    for (int r = 0; r < nbr_rows; r++) {
        table.clear();
        for (int v = row_start[r]; v < row_start[r + 1]; v++)
            table.insert((uint64_t)vert_column[v] * colours + (uint64_t)vert_colour[v], v);
        for (int v = row_start[r]; v < row_start[r + 1]; v++) {
            const uint64_t key = (uint64_t)vert_column[v] * colours + (uint64_t)vert_colour[v];
            if (vert_column[v] + 1 <= grid_size[0] - 1)
                link(0, v, table.find(key + colours));
            const int c = vert_colour[v];
            const int level[3] = {c / levels / levels, c / levels % levels, c % levels};
            for (int k = 0; k < 3; k++)
                if (level[k] + 1 <= levels - 1)
                    link(2 + k, v, table.find(key + colour_step[k]));
        }
        if (r > 0 && row_cell[r - 1] + 1 == row_cell[r])
            for (int v = row_start[r - 1]; v < row_start[r]; v++)
                link(1, v,
                     table.find((uint64_t)vert_column[v] * colours + (uint64_t)vert_colour[v]));
    }

    int *raw[BLUR_DIMS];
    for (int d = 0; d < BLUR_DIMS; d++)
        raw[d] = pairs[d].get();
    *border = match_border{};
    match_border_index(vert_column.get(), width, height, pixel_vert, nbr_verts, raw, border);
    for (int d = 0; d < BLUR_DIMS; d++)
        neighbours[d] = pairs[d].release();
    *pnbr_verts = nbr_verts;
    *prow_start = row_start.release();
    *prow_first = row_first.release();
    *pnbr_rows = nbr_rows;
}
