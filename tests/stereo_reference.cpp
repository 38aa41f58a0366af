// tests/stereo_reference.cpp: the straightforward formulation (see the header).
// Written for clarity, not speed: every pixel is looked up in the bucket hash
// table, the pixel records are sorted with qsort, the blur runs table by
// table, and the optimisation evaluates the objective that visits every pixel
// twice per evaluation and allocates its vectors each time.
#include "tests/stereo_reference.h"

#include "image/image.h"
#include "main/failure.h"
#include "report/report.h"

#include <lbfgs.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

// qsort comparator ordering records by vertex index, then by pixel index. Every pixel index occurs
// once, so no two records compare equal, and the unstable qsort still yields one fixed order.
static int compare_vert_pixel(const void *a, const void *b)
{
    const vert_pixel *pa = (const vert_pixel *)a;
    const vert_pixel *pb = (const vert_pixel *)b;
    if (pa->vert_index != pb->vert_index)
        return pa->vert_index < pb->vert_index ? -1 : 1;
    if (pa->pixel_index != pb->pixel_index)
        return pa->pixel_index < pb->pixel_index ? -1 : 1;
    return 0;
}

// Builds the bilateral grid. Each pixel goes to the cell given by its position and its three
// colour channels, with one mesh vertex per occupied cell. The sorted records then give the splat
// matrix, and each of the BLUR_DIMS axes gets a table of neighbour triples. The mesh, splat matrix
// and blur tables pass to the caller, who releases them together with stereo_free_verts.
void reference_create_verts(const int *I1_arr, int width, int height, int sample_rate_spatial,
                            int sample_rate_range, int hash_table_size, mesh *pmesh,
                            splat_matrix **psplat_matrix, int *blur_matrix[BLUR_DIMS],
                            const vorex_sink *sink)
{
    const int nbr_pixels = width * height;
    vert_pixel *vp_arr = (vert_pixel *)myCalloc((size_t)nbr_pixels + 1, sizeof(vert_pixel));
    hash_table table = (hash_table)myCalloc((size_t)hash_table_size, sizeof(hash_bucket));
    // A max_index of -1 marks an empty bucket; the occupancy report below reads max_index + 1 as
    // the bucket's count.
    for (int b = 0; b < hash_table_size; b++) {
        table[b].nbr_inc = MESH_NBR_INC;
        table[b].max_index = -1;
    }
    mesh m;
    mesh_new(&m);

    int grid_size[BLUR_DIMS];
    // Cells per axis are rounded to nearest: 40 pixels at rate 4 give 10 cells, and 17 at rate 3
    // give 6. The three colour axes share one size, so rate 32 gives 256 / 32 = 8 bins.
    grid_size[0] = (int)((double)width / (double)sample_rate_spatial + 0.5);
    grid_size[1] = (int)((double)height / (double)sample_rate_spatial + 0.5);
    grid_size[2] = grid_size[3] = grid_size[4] = (int)(256.0 / (double)sample_rate_range + 0.5);
    // Cell widths are derived back from the rounded counts, so they need not equal the rate: 17
    // rows over 6 cells gives about 2.83 rows per cell.
    const double step_x = (double)width / (double)grid_size[0];
    const double step_y = (double)height / (double)grid_size[1];
    const double step_c = 256.0 / (double)grid_size[2];
    report_line(sink, "Size of bilateral grid = %d x %d x %d x %d x %d\n", grid_size[0],
                grid_size[1], grid_size[2], grid_size[3], grid_size[4]);

    int nbr_verts = 0;
    for (int j = 0; j < height; j++)
        for (int i = 0; i < width; i++) {
            const int p = j * width + i;
            int c[5];
            // With 8 colour bins of 32, colour 255 maps to 7. The clamp to grid_size - 1 keeps a
            // quotient that reaches the count itself inside the grid.
            c[0] = std::min((int)((double)i / step_x), grid_size[0] - 1);
            c[1] = std::min((int)((double)j / step_y), grid_size[1] - 1);
            for (int k = 0; k < 3; k++)
                c[2 + k] = std::min((int)((double)I1_arr[3 * p + k] / step_c), grid_size[2] - 1);
            int index;
            // A lookup reports -1 when the cell has no vertex yet. The new vertex is inserted at
            // once so later pixels of the same cell find it, and vertices appear in row-major
            // order of their first pixel.
            hash_table_get_vert(table, hash_table_size, m, c, &index);
            if (index == -1) {
                mesh_create_vert(m, c, &index);
                hash_table_insert_vert(table, hash_table_size, m, index);
                nbr_verts++;
            }
            // vp_arr is filled in pixel order; the sort below regroups it by vertex.
            vp_arr[p].vert_index = index;
            vp_arr[p].pixel_index = p;
        }

    // Largest bucket occupancy, used only for the report.
    int max_bucket = 0;
    for (int b = 0; b < hash_table_size; b++)
        max_bucket = std::max(max_bucket, table[b].max_index + 1);
    report_line(sink, "Nbr of pixels = %d\n", nbr_pixels);
    report_line(sink, "Nbr of verts = %d\n", nbr_verts);
    // With no vertices (zero pixels) the ratio is reported as NaN instead of dividing by zero.
    report_line(sink, "Ratio of pixels to verts = %f\n",
                nbr_verts > 0 ? (double)nbr_pixels / nbr_verts
                              : std::numeric_limits<double>::quiet_NaN());
    report_line(sink, "Max nbr of verts in hash table = %d\n", max_bucket);

    qsort(vp_arr, (size_t)nbr_pixels, sizeof(vert_pixel), compare_vert_pixel);
    splat_matrix *splat = (splat_matrix *)myMalloc(sizeof(splat_matrix));
    splat->nbr_pixels = nbr_pixels;
    splat->nbr_verts = nbr_verts;
    splat->weight_arr = (int *)myCalloc((size_t)nbr_pixels, sizeof(int));
    splat->pixel_arr = (int *)myCalloc((size_t)nbr_pixels, sizeof(int));
    splat->offset_arr = (int *)myCalloc((size_t)nbr_verts + 1, sizeof(int));
    // The sorted records give a compressed layout. pixel_arr lists pixels grouped by vertex,
    // offset_arr[v] is where vertex v's run begins, and each pixel weighs 1. Example: records
    // (0,0),(0,1),(1,2) give pixel_arr 0,1,2 and offsets 0,2, closed by the sentinel 3 that is set
    // after the loop.
    for (int i = 0; i < nbr_pixels; i++) {
        splat->weight_arr[i] = 1;
        splat->pixel_arr[i] = vp_arr[i].pixel_index;
        if (i == 0 || vp_arr[i].vert_index != vp_arr[i - 1].vert_index)
            splat->offset_arr[vp_arr[i].vert_index] = i;
    }
    splat->offset_arr[nbr_verts] = nbr_pixels;

    // Each table holds three indices per vertex: the neighbour one cell lower on axis d, the
    // vertex itself, and the neighbour one cell higher.
    for (int d = 0; d < BLUR_DIMS; d++)
        blur_matrix[d] = (int *)myCalloc(3 * (size_t)nbr_verts, sizeof(int));
    for (int v = 0; v < nbr_verts; v++) {
        int c[5];
        mesh_vert_get_data(m, v, c);
        for (int d = 0; d < BLUR_DIMS; d++) {
            const int own = c[d];
            int *triple = blur_matrix[d] + 3 * (size_t)v;
            triple[1] = v;
            int nbr;
            // At the grid border the neighbouring coordinate clamps to the vertex's own, so the
            // lookup finds the vertex itself. An unoccupied neighbour cell also falls back to v,
            // so every triple entry is a valid vertex index.
            c[d] = std::max(own - 1, 0);
            hash_table_get_vert(table, hash_table_size, m, c, &nbr);
            triple[0] = nbr == -1 ? v : nbr;
            c[d] = std::min(own + 1, grid_size[d] - 1);
            hash_table_get_vert(table, hash_table_size, m, c, &nbr);
            triple[2] = nbr == -1 ? v : nbr;
            // Restoring the coordinate before the next axis keeps each table's neighbours
            // different from the vertex on one axis only.
            c[d] = own;
        }
    }
    // The hash table served only the lookups; everything the caller needs is now in the mesh,
    // splat matrix and tables.
    free(vp_arr);
    for (int b = 0; b < hash_table_size; b++)
        free(table[b].entries);
    free(table);
    *pmesh = m;
    *psplat_matrix = splat;
}

// t = B c, table by table.
static void reference_blur(int *const blur_matrix[BLUR_DIMS], int n, const double *c, double *t)
{
    for (int v = 0; v < n; v++)
        t[v] = 0.0;
    // Each table adds its own 1/4, 1/2, 1/4 filter of the same c to t, so t is a sum of filters,
    // not their composition; with c all 1, t[v] becomes BLUR_DIMS. The parenthesised order of
    // additions is fixed, since a faster form matches bit for bit only if it rounds in the same
    // sequence.
    for (int d = 0; d < BLUR_DIMS; d++)
        for (int v = 0; v < n; v++) {
            const int *triple = blur_matrix[d] + 3 * (size_t)v;
            t[v] = ((t[v] + 0.25 * c[triple[0]]) + 0.5 * c[triple[1]]) + 0.25 * c[triple[2]];
        }
}

// Bistochastization by fixed point. mass[v] is the pixel count of vertex v, and c starts at 1 and
// is replaced by sqrt(mass * c / (B c)) until no entry moves by 1e-6 or more. The do-while runs at
// least once, so an "iter = 1" line is always reported. c becomes Cn and mass becomes Cs, both for
// the caller to free.
void reference_build_Cn_Cs_matrix(mesh m, const splat_matrix *splat,
                                  int *const blur_matrix[BLUR_DIMS], double **pCn, int **pCs,
                                  const vorex_sink *sink)
{
    const int n = (*m)->max_index + 1;
    int *mass = (int *)myCalloc((size_t)n + 1, sizeof(int));
    double *c = (double *)myCalloc((size_t)n + 1, sizeof(double));
    double *t = (double *)myCalloc((size_t)n + 1, sizeof(double));
    double *next = (double *)myCalloc((size_t)n + 1, sizeof(double));
    for (int v = 0; v < n; v++) {
        // The pixel count of a vertex is the length of its run in the splat offsets.
        mass[v] = std::max(splat->offset_arr[v + 1] - splat->offset_arr[v], 0);
        c[v] = 1.0;
    }
    int iter = 0;
    double max_norm;
    do {
        iter++;
        reference_blur(blur_matrix, n, c, t);
        // First sweep example: with c all 1, t[v] equals BLUR_DIMS, so a vertex whose mass is 4 *
        // BLUR_DIMS gets sqrt(4) = 2.
        for (int v = 0; v < n; v++)
            next[v] = sqrt((double)mass[v] * c[v] / t[v]);
        max_norm = 0.0;
        for (int v = 0; v < n; v++) {
            double change = fabs(next[v] - c[v]);
            if (change > max_norm)
                max_norm = change;
        }
        // All of next is computed from the old c before copying, so every vertex in a sweep sees
        // the same previous values.
        memcpy(c, next, (size_t)n * sizeof(double));
        report_line(sink, "iter = %d max_norm= %lg\n", iter, max_norm);
    } while (max_norm >= 1e-6);
    free(t);
    free(next);
    *pCn = c;
    *pCs = mass;
}

// The problem of the reference optimisation, handed to liblbfgs as its instance.
struct reference_problem {
    mesh m;
    const splat_matrix *splat;
    // blur points to the BLUR_DIMS neighbour tables; lower and upper are the per-pixel disparity
    // bounds.
    int *const *blur;
    const double *Cn;
    const int *Cs;
    double lambda;
    const int *lower, *upper;
};

// One evaluation by the library's plain objective, which allocates its gradient.
static lbfgsfloatval_t reference_evaluate(void *instance, const lbfgsfloatval_t *x,
                                          lbfgsfloatval_t *g, const int n, const lbfgsfloatval_t)
{
    const reference_problem *pb = (const reference_problem *)instance;
    double fx;
    double *gradient;
    // The image, its size and the disparity range go in as null and zeros. The grid, Cn, Cs,
    // lambda and the per-pixel bounds are what this call is given.
    stereo_compute_cost(nullptr, 0, 0, 0, 0, pb->m, pb->splat, pb->blur, pb->Cn, pb->Cs,
                        pb->lambda, x, pb->lower, pb->upper, &fx, &gradient);
    // The gradient is copied into liblbfgs's buffer of n values, and the buffer allocated by
    // stereo_compute_cost is freed on every evaluation. The step argument is ignored.
    memcpy(g, gradient, (size_t)n * sizeof(double));
    free(gradient);
    return fx;
}

// Returning 0 lets liblbfgs continue, so a run ends only by the library's own tests or by
// max_iterations.
static int reference_progress(void *, const lbfgsfloatval_t *, const lbfgsfloatval_t *,
                              const lbfgsfloatval_t, const lbfgsfloatval_t,
                              const lbfgsfloatval_t, const lbfgsfloatval_t, int, int, int)
{
    return 0;
}

// Maps go out only when a sink with a diagnostic callback is given, so a null sink silences them.
static void reference_diagnostic(const vorex_sink *sink, const char *name, int width, int height,
                                 const int *image_arr)
{
    if (sink != nullptr && sink->diagnostic != nullptr)
        sink->diagnostic(sink->context, name, width, height, image_arr);
}

// Pipeline: per-pixel disparity bounds, then the unsmoothed map and the confidence map as
// diagnostics, then the grid, bistochastization, L-BFGS over one disparity per vertex, and finally
// each vertex's rounded value written back to its pixels.
void reference_compute_disparity_map(int width, int height, const int *I1_arr, const int *I2_arr,
                                     int min_d1, int max_d1, int sample_rate_spatial,
                                     int sample_rate_range, int radius, int epsilon,
                                     double lambda, int max_iterations, int hash_table_size,
                                     int *disp1_arr, const vorex_sink *sink)
{
    const size_t nbr_pixels = (size_t)width * height;
    int *lower, *upper;
    report_line(sink, "Computing the disparity lower and upper bounds ...\n");
    stereo_compute_disparity_bounds(I1_arr, I2_arr, width, height, min_d1, max_d1, radius, epsilon,
                                    &lower, &upper, sink);
    report_line(sink, "Computing the disparity lower and upper bounds ... done.\n");
    // unsmoothed is reused: the confidence map overwrites it after the normalized disparity map
    // has been emitted. The disparity map must therefore be reported first, which also fixes the
    // order in which the sink receives the maps.
    int *unsmoothed = (int *)myCalloc(nbr_pixels + 1, sizeof(int));
    int *normalized = (int *)myCalloc(nbr_pixels + 1, sizeof(int));
    stereo_compute_disparity_map_unsmoothed(width, height, lower, upper, unsmoothed);
    image_normalize(unsmoothed, normalized, width * height, min_d1, max_d1);
    reference_diagnostic(sink, "duh_disp.tiff", width, height, normalized);
    stereo_compute_confidence_map(width, height, min_d1, max_d1, lower, upper, unsmoothed);
    reference_diagnostic(sink, "duh_conf.tiff", width, height, unsmoothed);
    free(unsmoothed);
    free(normalized);

    mesh m;
    splat_matrix *splat;
    int *blur[BLUR_DIMS];
    report_line(sink, "Creating the bilateral space verts ...\n");
    reference_create_verts(I1_arr, width, height, sample_rate_spatial, sample_rate_range,
                           hash_table_size, &m, &splat, blur, sink);
    report_line(sink, "Creating the bilateral space verts ... done.\n");
    double *Cn;
    int *Cs;
    report_line(sink, "Building the Cn and Cs matrix ...\n");
    reference_build_Cn_Cs_matrix(m, splat, blur, &Cn, &Cs, sink);
    report_line(sink, "Building the Cn and Cs matrix ... done.\n");

    report_line(sink, "Performing the L-BFGS optimization ...\n");
    const int n = (*m)->max_index + 1;
    reference_problem pb = {m, splat, blur, Cn, Cs, lambda, lower, upper};
    lbfgsfloatval_t *x = lbfgs_malloc(n);
    // Every vertex starts at mid-range: the range -8..7 gives -0.5.
    for (int v = 0; v < n; v++)
        x[v] = (double)(min_d1 + max_d1) * 0.5;
    lbfgs_parameter_t parameters;
    lbfgs_parameter_init(&parameters);
    parameters.max_iterations = max_iterations;
    lbfgsfloatval_t fx = 0;
    // The status and the final fx are only reported; x is used whatever the status.
    int status = lbfgs(n, x, &fx, reference_evaluate, reference_progress, &pb, &parameters);
    report_line(sink, "L-BFGS optimization terminated with status code = %d\n", status);
    report_line(sink, "  fx = %f\n", fx);
    report_line(sink, "Performing the L-BFGS optimization ... done.\n");

    report_line(sink, "Transfering the disparities to pixel-space ...\n");
    // Each vertex's value goes to every pixel in its run. It is rounded half away from zero, so
    // 2.5 gives 3 and -0.5 gives -1, then clamped. The test !(r >= min_d1) also sends NaN to
    // min_d1. With the reversed range 10..3, every value ends at 3: anything below 10 is raised to
    // 10, then anything above 3 drops to 3.
    for (int v = 0; v < n; v++)
        for (int k = splat->offset_arr[v]; k < splat->offset_arr[v + 1]; k++) {
            double r = x[v] >= 0 ? std::trunc(x[v] + 0.5) : std::trunc(x[v] - 0.5);
            if (!(r >= min_d1))
                r = min_d1;
            if (r > max_d1)
                r = max_d1;
            disp1_arr[splat->pixel_arr[k]] = (int)r;
        }
    report_line(sink, "Transfering the disparities to pixel-space ... done.\n");

    lbfgs_free(x);
    stereo_free_verts(m, splat, blur);
    free(Cn);
    free(Cs);
    free(lower);
    free(upper);
}
