// match/match.h: the matching-cost term - census and colour costs over a
// block of disparities, aggregated in a bilateral grid of each view's own
// colours, smoothed along four paths, winner-take-all in both views, the
// left-right check, the fill and a colour-weighted median, twice.
//
// Image 1's pixel (x, y) at disparity d meets image 2's pixel (x - d, y).
// Image 2's view is the same computation with the images swapped and the
// disparities negated: its pixel (x, y) at -d meets image 1's (x + d, y),
// and the two terms of a cost do not care which image comes first. Each view
// goes down the image a row of cells at a time: each pixel row's costs at
// every disparity (a byte each, in blocks of MATCH_BLOCK disparities) are
// splatted into the row of cells' vertices; once the rows of cells beside
// it are splatted too, a row's vertices are blurred into their curves (16
// bits a disparity), and its pixels' sliced costs made (each vertex's curve
// plus a share of the pixel's own cost, the costs made for the splat). The
// sliced rows go through in strips, smoothed along four paths, into each
// pixel's winner. Only a few rows of cells are held at a time.
#ifndef VOREX_MATCH_MATCH_H
#define VOREX_MATCH_MATCH_H

#include "report/report.h"
#include "mesh/mesh.h"
#include "stereo/stereo.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

constexpr int MATCH_BLOCK = 16;

// The hot kernels are also built for a wider instruction set, chosen when the
// program loads (an ifunc resolver). ThreadSanitizer's runtime is not yet up
// when resolvers run, and clang wants the attribute on every declaration of
// such a function, so those builds keep the plain kernels.
#if defined(__SANITIZE_THREAD__) || defined(__clang__)
#define MATCH_CLONES(...)
#else
#define MATCH_CLONES(...) __attribute__((target_clones(__VA_ARGS__)))
#endif
// A block's row of costs or floats as one value: the compiler's vector
// extension, in SSE2 registers on x86-64 and plain code elsewhere. Loaded and
// stored through memcpy, so rows need no alignment.
typedef uint8_t match_bytes __attribute__((vector_size(MATCH_BLOCK)));
typedef float match_floats __attribute__((vector_size(4 * MATCH_BLOCK)));
// A cost byte: census and colour terms, 0..MATCH_TERM_MAX each. A match that
// falls outside the other image has no cost.
constexpr int MATCH_TERM_MAX = 127;
constexpr uint8_t MATCH_NO_COST = 255;
// The sliced and smoothed costs are 16-bit: MATCH_SCALE units per cost
// byte, so that a vertex's curve keeps three bits below a byte's step.
constexpr int MATCH_SCALE = 8;
// A pixel's own cost counts (c * MATCH_OWN_Q6) >> 6 beside its vertex's
// curve: 0.3 of it, in MATCH_SCALE units.
constexpr int MATCH_OWN_Q6 = 154;
// A vertex none of whose pixels meets the other image at a disparity: 2.2
// cost units of 127.
constexpr int MATCH_NO_MATCH = 2235;
// A pixel's own share where its match falls outside the other image: as much
// as an own cost of 0.59 cost units (75 of 254) would add. Nothing there
// favoured the disparities that leave the image at its sides.
constexpr int MATCH_OWN_OUTSIDE = 180;
// The path penalties for a step of one disparity and for a larger one, in
// MATCH_SCALE units (0.2 and 1.13 cost units of 127), divided by
// MATCH_EDGE_DIVISOR across a colour edge: a largest channel difference of
// MATCH_EDGE or more between a pixel and the one before it on the path.
constexpr int MATCH_P1 = 203;
constexpr int MATCH_P2 = 1150;
constexpr int MATCH_EDGE = 14;
constexpr int MATCH_EDGE_DIVISOR = 4;
// Rows a strip's vertical paths are restarted after, and the rows they run
// in from either side before they count: a geometry of its own, whatever
// the memory or the threads, so that the map never depends on them. 64 and
// 8 score as 128 and 16 did on every scene, in half the memory at the same
// share of extra rows.
constexpr int MATCH_STRIP_ROWS = 64;
constexpr int MATCH_STRIP_OVERLAP = 8;
// The most rows of costs kept from their splat to their slice: two rows of
// cells. Taller cells have their rows' costs made again for the slice.
constexpr int MATCH_COST_ROWS = 64;
// Never a real smoothed cost: disparities past the range on a path hold it.
// Four paths' sum of the largest costs stays within 16 bits.
constexpr int MATCH_PATH_FAR = 8000;
static_assert(MATCH_OWN_OUTSIDE <= (2 * MATCH_TERM_MAX * MATCH_OWN_Q6) >> 6,
              "the share outside is one an own cost could add");
static_assert(MATCH_NO_MATCH + ((2 * MATCH_TERM_MAX * MATCH_OWN_Q6) >> 6) + MATCH_P2 <=
                  MATCH_PATH_FAR,
              "a path's costs stay below its far value");
static_assert(4 * MATCH_PATH_FAR + MATCH_P1 < 32768, "four paths' sum fits in 16 bits");

// 7x7 census of the grey image: bit k set when the k-th neighbour (raster
// order, the centre left out) is darker than the centre; the border repeats.
void match_census(const int *I_arr, int width, int height, uint64_t *census_arr);

// The two terms as bytes: census distance 0..48 and the summed absolute RGB
// difference 0..765, each through 1 - exp(-c / k); beside them what the wide
// kernels look them up in. Made once for a run and only read after, so that
// any number of threads share one.
struct match_tables {
    uint8_t census[64];  // entries past 48 are 0: four rows of 16 for byte shuffles
    uint8_t colour[766];
    int colour_ints[766];  // widened, for gathers
    int colour_flat_from;  // the first entry from which the colour term no longer changes
};
void match_cost_tables(match_tables *tables);

// The widest instructions the block costs may use, where the processor has
// them; every kernel gives the same bytes, and the tests hold each against
// the plain code.
enum match_kernel { MATCH_PLAIN, MATCH_AVX2, MATCH_AVX512 };

// Everything the block costs are made from, for both images: 1 is the view's
// own, 2 the other (swapped for image 2's view).
struct match_images {
    int width;
    int height;
    const uint64_t *census1;
    const uint64_t *census2;
    const uint8_t *rgb1;  // 3 bytes per pixel
    const uint8_t *rgb2;
    const match_tables *tables;
    match_kernel widest;
};

// Image 1's costs for disparities d0 .. d0 + count - 1 (count <= MATCH_BLOCK),
// pixel p's at cost1 + p * pitch (pitch >= MATCH_BLOCK); entries k >= count
// hold MATCH_NO_COST.
void match_block_cost(const match_images *images, int d0, int count, uint8_t *cost1,
                      size_t pitch);

// The same images seen from row y alone: a row's costs by match_block_cost.
inline match_images match_images_row(const match_images *images, int y)
{
    const size_t offset = (size_t)y * images->width;
    match_images row = *images;
    row.height = 1;
    row.census1 += offset;
    row.census2 += offset;
    row.rgb1 += 3 * offset;
    row.rgb2 += 3 * offset;
    return row;
}

// A row's costs at disparities first .. first + count - 1 (the row is
// `images` seen from it, match_images_row), `stride` bytes a pixel: pixel
// x's at cost + x * stride, the entries past count MATCH_NO_COST.
void match_row_costs(const match_images *images, int first, int count, int stride,
                     uint8_t *cost);

// Adds a row's costs (match_row_costs's over `count` disparities, `stride`
// a pixel) into their vertices' rows of `table`, `stride` floats a vertex,
// vertex v at (v - vert0) * stride; a missing cost adds nothing. pixel_vert
// holds the row's vertices.
void match_splat(const int *pixel_vert, int width, int vert0, const uint8_t *cost, int count,
                 int stride, float *table);

// Where image 1's matches can fall outside image 2: columns near the sides,
// whose vertices lie in the first and last cells along x. Every other vertex
// counts all its pixels at every disparity.
struct match_border {
    float *size;         // pixels of each vertex, blurred as the counts are
    int *column_cell;    // cell along x of each column
    int *vert_column;    // cell along x of each vertex
    int nbr_cells;
};

// A view's grid: the vertex of every pixel, each vertex's two neighbours
// along each of the five dimensions (lower, upper; -1 where the grid has
// none) and its border. The vertices of each row of cells are numbered
// together: row r's from row_start[r] up to row_start[r + 1], its
// neighbours along y in the rows beside it, all others in the row itself;
// its pixels are the pixel rows row_first[r] .. row_first[r + 1] - 1.
struct match_grid {
    int nbr_verts;
    const int *pixel_vert;
    int *const *neighbours;
    const match_border *border;
    const int *row_start;
    const int *row_first;
    int nbr_rows;
};

// The border of a grid over a width x height image, given each vertex's
// cell along x; its arrays are released with free().
void match_border_index(const int *vert_column, int width, int height, const int *pixel_vert,
                        int nbr_verts, int *const *neighbours, match_border *border);

// A view's grid as the grid stage (stereo_create_grid) makes it over the
// colours of I_arr (0..255), and reports it on `sink`: each pixel's vertex,
// numbered as that stage numbers them, each vertex's lower and upper
// neighbour along each dimension (-1 for none: the stage names the vertex
// itself), the border, and where each row of cells begins among the
// vertices (*pnbr_rows + 1 entries, the last nbr_verts) and among the pixel
// rows (as many, the last height). The arrays are released with free().
void match_create_grid(const int *I_arr, int width, int height, int sample_rate_spatial,
                       int sample_rate_range, int hash_table_size, int *pixel_vert,
                       int *pnbr_verts, int *neighbours[BLUR_DIMS], match_border *border,
                       int **prow_start, int **prow_first, int *pnbr_rows,
                       const vorex_sink *sink);

// Where some match of disparities d0 .. d0 + count - 1 falls outside the
// other image of a `width` wide pair: the columns [0, *pleft) and [*pright,
// width); the vertices whose count of matches can fall short of their size
// are those of the cells along x below *phead and from *ptail on (within a
// cell of those columns).
void match_border_set(const match_border *border, int width, int d0, int count, int *pleft,
                      int *pright, int *phead, int *ptail);

// A row of cells' vertices in rows of `stride` floats, one disparity each:
// vertex v of row r at base + (v - row_start[r]) * stride, or, with
// `place`, at base + place[v - row_start[r]] * stride (-1: none there).
struct match_cells {
    float *base;
    int start;
    const int *place;
};

// What a row's aggregation works in. A row's vertices' sums (match_splat's)
// go through `x` (the pass along x) and `third` back to the sums; the
// vertices whose counts can fall short (`verts`, nbr_missing of them, in
// `x_missing`'s and `third_missing`'s places as `missing` gives them) have
// their missing matches counted in `missing`, blurred alongside.
struct match_row_work {
    match_cells sums, x[3];  // x: the rows r - 1, r, r + 1 (absent ones unread)
    float *third;
    const int *verts;
    int nbr_missing;
    match_cells missing, x_missing[3];
    float *third_missing;
};

// The pass along x of row r's sums into x[1], and of its missing counts
// into x_missing[1]: [1 2 1] over the vertices that exist, a neighbour the
// grid lacks adding nothing.
void match_blur_x(const match_grid *grid, int r, int stride, const match_row_work *work);

// The rest of row r's aggregation, once the rows beside it had their pass
// along x: along y, then the three colours, for its sums and its missing
// counts alike, and the quotient of the sums by the count of matches (the
// vertex's blurred size less its blurred missing ones; infinity where none
// counted, and at disparities from `count` on) in place of the sums.
void match_aggregate(const match_grid *grid, int r, int count, int stride,
                     const match_row_work *work);

// `nbr_verts` vertices' quotients (`stride` floats each, as match_aggregate
// leaves them) into their curves, `stride` entries each: MATCH_SCALE units
// rounded half up, MATCH_NO_MATCH where no match counted.
void match_curves(const float *table, int nbr_verts, int stride, int16_t *curves);

// A row's sliced costs, in the view's order of disparities first .. first +
// count - 1, from its costs (match_row_costs's): each pixel's vertex's curve
// (vertex v's at curves + (v - vert0) * stride) plus its own cost's share
// (MATCH_OWN_OUTSIDE where its match falls outside the other image),
// `stride` 16-bit entries per pixel (count rounded up to MATCH_BLOCK; the
// entries past count are not costs).
void match_sliced_costs(const int *pixel_vert, int width, const int16_t *curves, int vert0,
                        const uint8_t *cost, int count, int stride, int16_t *sliced);

// What the winner-take-all finds for each pixel; beside it, in an array of
// its own, the pixel's second: the lowest cost two or more disparities away
// from the best.
struct match_wta {
    float best;   // lowest cost
    float below;  // cost one disparity below the best (infinity: none)
    float above;  // cost one disparity above it
    int best_d;   // disparity of the best (the first, in the view's order)
};

// A strip's sliced costs and where its four paths count.
struct match_strip {
    const int16_t *sliced;  // rows x width pixels, stride entries each (see ring)
    const uint8_t *rgb;     // the view's colours of those rows, 3 bytes a pixel
    int width;
    int rows;
    int out_first;  // the rows whose sums are wanted: out_first ..
    int out_rows;   // out_first + out_rows - 1
    int count;      // disparities
    int stride;     // entries per pixel, count rounded up to MATCH_BLOCK
    // Given, each wanted row's winners as match_sum_wta finds them over
    // disparities first .. first + count - 1, as soon as the row's sums are
    // whole (while they are in cache): out_rows x width of them, and the
    // seconds too where `second` is given.
    int first;
    match_wta *wta;
    float *second;
    // With ring > 0, `sliced` holds a ring of that many rows (at least
    // `rows`), the strip's row r in ring row (ring_first + r) % ring: the
    // rows two strips share stay where the first left them.
    int ring;
    int ring_first;
};

// Smooths a strip along +x, -x, +y and -y: a path's cost at pixel p and d is
// the sliced cost plus the least of its cost at the pixel before at d, at
// d +- 1 plus P1 and at its lowest plus P2, less that lowest (the sliced cost
// alone at the path's first pixel); the penalties are divided across a
// colour edge. The vertical paths start at the strip's first and last rows,
// the horizontal ones run along the wanted rows alone. Without winners
// asked for, `sum` gets the four paths' sum over the wanted rows (out_rows x
// width x stride; past count entries are meaningless); with them, it holds
// the paths' work. `work` holds (2 * width + 1) * (stride + 2 * MATCH_BLOCK)
// + 2 * width + (width + 1) * stride entries.
void match_paths(const match_strip *strip, int16_t *work, int16_t *sum);

// The winners of `nbr_pixels` pixels' summed costs, `stride` entries each
// over disparities first .. first + count - 1. `second` may be null.
void match_sum_wta(const int16_t *sum, size_t nbr_pixels, int count, int stride, int first,
                   match_wta *wta, float *second);

// The sub-pixel disparity of each pixel (two lines of opposite slopes through
// the best and its neighbours, the steeper one's slope: within half a
// disparity) and, given the seconds, its distinctiveness 0..1 (how far the
// best lies below its second). A pixel with no cost at all takes the middle
// of the range and 0. `second` and `distinct` may be null together.
void match_wta_result(size_t nbr_pixels, const match_wta *wta, const float *second, int min_d,
                      int max_d, float *disp, float *distinct);

// Left-right check and fill, in place on image 1's map: a pixel whose
// disparity differs by more than 1 from image 2's at the pixel it meets is
// unreliable (reliable_arr 0, else 1) and takes the smaller of the nearest
// reliable disparities to its left and right in its row.
void match_left_right(int width, int height, const float *disp2, float *disp1,
                      uint8_t *reliable_arr);

// The pixels of each row left of its first reliable one, in place on image
// 1's map filled by match_left_right (x0 of them): where the least-squares
// line through that pixel and the max(MATCH_BORDER_RUN, x0 / 2) pixels after
// it, all reliable, rises towards the left, they take the line's value at
// their column, the rise at most MATCH_BORDER_RISE a pixel; elsewhere they
// are left as they are. Each row alone.
constexpr int MATCH_BORDER_RUN = 12;
constexpr float MATCH_BORDER_RISE = 0.5f;
void match_left_border(int width, int height, const uint8_t *reliable_arr, float *disp1);

// Colour-weighted 5x5 median (the window cut at the border) of a map into
// `out`: each pixel q of p's window votes with round(1024 * exp(-c / 20)),
// c the largest channel difference |I(q) - I(p)| of image 1's colours `rgb`
// (3 bytes a pixel); the output is the smallest value whose cumulative
// weight reaches half the window's. Only rows row0 .. row1 - 1 of `out`
// are written, so that bands of rows may go to threads of their own.
void match_weighted_median(int width, int height, const float *in, const uint8_t *rgb,
                           int row0, int row1, float *out);

// A block of memory kept from one use to the next.
struct match_room {
    void *block;
    size_t size;
};

// room's block with room for `bytes`, made anew (its contents lost) when it
// has less; kept otherwise, contents and all.
void *match_room_get(match_room *room, size_t bytes);

// What one worker works in, going down a view: `costs` a ring of rows'
// costs (or one row's), `tables` the rows of cells' sums, passes and
// missing counts, `places` and `verts` the missing counts' places and
// vertices for three rows of cells, `curves` a row of cells' curves,
// `volume` a ring of rows of sliced costs, `sums` a strip's four paths'
// sums, then the paths' slots and a strip's winners and seconds.
struct match_worker {
    match_room costs, tables, places, verts, curves, volume, sums, path_work, wta, second;
};

// A view's grid: each pixel's vertex, each vertex's neighbours, its border.
struct match_view {
    int nbr_verts;
    match_room pixel_vert;
    int *neighbours[BLUR_DIMS];
    match_border border;
    int *row_start;
    int *row_first;
    int nbr_rows;
};

// What a view's bands read and write.
struct match_view_job {
    match_images pair;
    const uint8_t *rgb;  // the view's colours
    int first, last, stride;
    match_view *v;
    float *disp;
    bool image1;      // image 1's view: sub-pixel disparities
    float *distinct;  // and, where given, their distinctiveness
    int head, tail, left, right;  // match_border_set's over the whole range
};

// The sizes a worker's arrays are made for, over the views it may take.
struct match_sizes {
    int ring_rows;    // rows of sliced costs held: a strip's with its overlap
    int cost_rows;    // rows of costs held (1: a row's, made again for the slice)
    int row_verts;    // the most vertices in a row of cells
    int row_missing;  // the most of them whose counts can fall short
};

// The sizes of `nbr_jobs` views' bands (a pair's), each job's border set
// (over its whole range) filled in on the way.
void match_band_sizes(match_view_job *jobs, int nbr_jobs, match_sizes *sizes);

// A worker's arrays for bands of `sizes` over a width x height pair,
// `stride` entries a pixel.
void match_worker_rooms(match_worker *k, const match_sizes *sizes, int width, int height,
                        int stride);

// Where a band's time goes, for the stage benchmark.
enum match_stage {
    MATCH_STAGE_COST,       // the costs, once a row (again for the slice of tall cells)
    MATCH_STAGE_SPLAT,      // into the rows of cells, and the matches missed
    MATCH_STAGE_AGGREGATE,  // the blur, the counts, the quotients and curves
    MATCH_STAGE_SLICE,      // the sliced costs
    MATCH_STAGE_PATHS,      // the four paths, the winners and their disparities
    MATCH_STAGE_OTHER,      // the rest: setting out, the fills
    MATCH_STAGES
};

// The strips s0 .. s1 - 1 of a view on worker k (its arrays made by
// match_worker_rooms): each pixel's winner into job->disp, and for image
// 1's view its sub-pixel step (and the distinctiveness, given
// job->distinct). Each strip adds one
// to *strips_done and reports it to the sink as a step of strips_total; a
// cancel request is heard between rows of cells and strips. `seconds`
// (MATCH_STAGES entries, null: not timed) gains each stage's thread time.
void match_view_band(const match_view_job *job, int s0, int s1, match_worker *k,
                     const match_sizes *sizes, std::atomic<int> *strips_done,
                     int strips_total, double *seconds, const vorex_sink *sink);

// What the term keeps from one pair to the next: every array it works in,
// grown only when a pair needs more, so that a pair no larger than the one
// before it faults in no fresh page for them.
struct match_context {
    match_room census[2], rgb[2], disp[2], distinct, reliable, grey;
    match_view view[2];
    match_worker *workers;
    int nbr_workers;
};

// Frees a view's grid (its pixels' vertices excepted, kept for the next
// pair) and leaves it empty.
void match_view_clear(match_view *v);

void match_context_create(match_context **pcontext);
void match_context_free(match_context *context);

// The whole term for image 1: disp1_arr rounded half away from zero,
// disp_float_arr (may be null) before rounding, both within the range; a
// confidence 0..255 per pixel goes to the sink as "duh_conf.tiff" and the
// map before the left-right check as "duh_disp.tiff". The median runs once
// with median_passes 1, else twice. The work is spread over `threads` threads;
// the maps are the same for any count. `context` holds the arrays worked in
// (null: made and freed in this call).
void match_compute_disparity_map(int width, int height, const int *I1_arr, const int *I2_arr,
                                 int min_d1, int max_d1, int sample_rate_spatial,
                                 int sample_rate_range, int hash_table_size, int median_passes,
                                 int threads,
                                 match_context *context, int *disp1_arr, float *disp_float_arr,
                                 int *pnbr_verts, const vorex_sink *sink);

#endif
