// stereo/stereo_build_data_cost.cpp: stereo_build_data_cost
//
// Made once per optimisation so that an evaluation reads D(v, m) and
// D(v, m + 1) without visiting pixels. A table is filled from a histogram of
// the vertex's bounds in time k + span: stepping d to d + 1 changes D by the
// number of upper bounds <= d less the number of lower bounds > d. The form of
// each vertex (stereo/stereo.h) keeps memory linear in pixels whatever the
// disparity range.
#include "main/failure.h"
#include "main/owned.h"
#include "stereo/stereo.h"

#include <climits>

void stereo_build_data_cost(const splat_matrix *splat, const int *disp_lower_bound,
                            const int *disp_upper_bound, stereo_data_cost **pdata_cost)
{
    const int n = splat->nbr_verts;
    const int *offset = splat->offset_arr;
    const int *pixel = splat->pixel_arr;
    owned<stereo_data_cost_vert> verts = owned_calloc<stereo_data_cost_vert>(n > 0 ? (size_t)n : 1);

    // First pass: the form and the place of every vertex.
    long long table_size = 0, pair_count = 0, max_span = 0;
    for (int v = 0; v < n; v++) {
        stereo_data_cost_vert *r = &verts[v];
        const int count = offset[v + 1] - offset[v] > 0 ? offset[v + 1] - offset[v] : 0;
        long long lo = LLONG_MAX, hi = LLONG_MIN;
        for (int k = offset[v]; k < offset[v] + count; k++) {
            const int p = pixel[k];
            const int a = disp_lower_bound[p], b = disp_upper_bound[p];
            lo = a < lo ? a : lo;
            lo = b < lo ? b : lo;
            hi = a > hi ? a : hi;
            hi = b > hi ? b : hi;
        }
        const long long span = count > 0 ? hi - lo + 1 : 0;
        // Every table entry is at most count * (hi - lo), so it fits an int.
        if (count > 0 && span <= (long long)STEREO_TABLE_PER_PIXEL * count &&
            span * count <= INT_MAX) {
            r->lo = (int)lo;
            r->span = (int)span;
            r->start = table_size;
            table_size += span;
            max_span = span > max_span ? span : max_span;
        } else {
            r->lo = 0;
            r->span = 0;
            r->start = pair_count;
            pair_count += count;
        }
    }

    owned<int> table_arr = owned_malloc<int>((size_t)(table_size > 0 ? table_size : 1));
    owned<int> pair_arr = owned_malloc<int>((size_t)(pair_count > 0 ? 2 * pair_count : 1));
    const owned<int> below = owned_calloc<int>((size_t)max_span + 1);  // lower bounds at lo + i
    const owned<int> upto = owned_calloc<int>((size_t)max_span + 1);   // upper bounds at lo + i
    owned_record<stereo_data_cost> data_cost = owned_record_malloc<stereo_data_cost>();

    for (int v = 0; v < n; v++) {
        const stereo_data_cost_vert *r = &verts[v];
        const int count = offset[v + 1] - offset[v] > 0 ? offset[v + 1] - offset[v] : 0;
        const int first = offset[v], end = offset[v] + count;
        if (r->span == 0) {
            int *pair = pair_arr.get() + 2 * r->start;
            for (int k = first; k < end; k++, pair += 2) {
                pair[0] = disp_lower_bound[pixel[k]];
                pair[1] = disp_upper_bound[pixel[k]];
            }
            continue;
        }
        long long cost = 0;  // D(v, lo): every bound is >= lo, so only lower bounds count
        for (int k = first; k < end; k++) {
            const int p = pixel[k];
            below[disp_lower_bound[p] - r->lo]++;
            upto[disp_upper_bound[p] - r->lo]++;
            cost += (long long)disp_lower_bound[p] - r->lo;
        }
        int *t = table_arr.get() + r->start;
        long long lower_le = 0, upper_le = 0;
        for (int i = 0; i < r->span; i++) {
            t[i] = (int)cost;
            lower_le += below[i];
            upper_le += upto[i];
            cost += upper_le - (count - lower_le);
            below[i] = 0;
            upto[i] = 0;
        }
    }

    data_cost->nbr_verts = n;
    data_cost->offset_arr = offset;
    data_cost->verts = verts.release();
    data_cost->table_arr = table_arr.release();
    data_cost->pair_arr = pair_arr.release();
    *pdata_cost = data_cost.release();
}
