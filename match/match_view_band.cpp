// match/match_view_band.cpp: match_view_band
//
// Down the image a row of cells at a time, from the row above the band's
// first (whose sums the blur along y reads) to the row below its last: each
// pixel row's costs made once and splatted, then, once the row of cells
// below is splatted too, its curves made and its pixels sliced from the
// same costs; each strip's paths and winners as soon as its last row is
// sliced. The vertical paths of a strip run in from MATCH_STRIP_OVERLAP
// rows beyond it on either side: the strips are fixed, whichever band or
// worker takes them, and a vertex's curve is the same whoever makes it.
#include "match/match.h"
#include "main/failure.h"
#include "report/report.h"

#include <algorithm>
#include <cstring>
#include <ctime>

// The thread's CPU time: what a stage took on its own worker.
static double now()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

// Each stage's time since the last, added to its entry; nothing untimed.
struct timer {
    double *seconds;
    double last;
    void add(match_stage stage)
    {
        if (seconds == nullptr)
            return;
        const double t = now();
        seconds[stage] += t - last;
        last = t;
    }
};

// Row of cells of pixel row y.
static int cell_row(const match_view *v, int y)
{
    return (int)(std::upper_bound(v->row_first, v->row_first + v->nbr_rows + 1, y) -
                 v->row_first) -
           1;
}

void match_view_band(const match_view_job *job, int s0, int s1, match_worker *k,
                     const match_sizes *sizes, std::atomic<int> *strips_done,
                     int strips_total, double *seconds, const vorex_sink *sink)
{
    const match_sizes &z = *sizes;
    timer clock = {seconds, seconds != nullptr ? now() : 0.0};
    const match_view *v = job->v;
    const match_grid grid = {v->nbr_verts, (const int *)v->pixel_vert.block, v->neighbours,
                             &v->border,   v->row_start,  v->row_first, v->nbr_rows};
    const int width = job->pair.width, height = job->pair.height, stride = job->stride;
    const int count = job->last - job->first + 1;
    const size_t row_entries = (size_t)width * stride;
    const int y_lo = std::max(0, s0 * MATCH_STRIP_ROWS - MATCH_STRIP_OVERLAP);
    const int y_hi = std::min(height, s1 * MATCH_STRIP_ROWS + MATCH_STRIP_OVERLAP);
    const int c_lo = cell_row(v, y_lo), c_hi = cell_row(v, y_hi - 1);
    const int c_from = std::max(0, c_lo - 1), c_to = std::min(v->nbr_rows - 1, c_hi + 1);

    // The worker's arrays, carved from its rooms.
    const size_t slot = (size_t)z.row_verts * stride, missing_slot = (size_t)z.row_missing * stride;
    float *tables = (float *)k->tables.block;
    float *sums_slot[2] = {tables, tables + slot};
    float *x_slot[3] = {tables + 2 * slot, tables + 3 * slot, tables + 4 * slot};
    float *third = tables + 5 * slot;
    float *missing_tables = tables + 6 * slot;
    float *raw = missing_tables;
    float *x_missing_slot[3] = {missing_tables + missing_slot, missing_tables + 2 * missing_slot,
                                missing_tables + 3 * missing_slot};
    float *third_missing = missing_tables + 4 * missing_slot;
    int *place_slot[3], *verts_slot[3], nbr_missing[3] = {0, 0, 0};
    for (int i = 0; i < 3; i++) {
        place_slot[i] = (int *)k->places.block + (size_t)i * z.row_verts;
        verts_slot[i] = (int *)k->verts.block + (size_t)i * z.row_missing;
    }
    int16_t *curves = (int16_t *)k->curves.block;
    uint8_t *costs = (uint8_t *)k->costs.block;
    int16_t *sliced = (int16_t *)k->volume.block;
    match_wta *wta = (match_wta *)k->wta.block;
    float *second = (float *)k->second.block;
    auto cost_row = [&](int y) { return costs + (size_t)(y % z.cost_rows) * row_entries; };

    auto run_strip = [&](int s) {
        const int y0 = s * MATCH_STRIP_ROWS, y1 = std::min(height, y0 + MATCH_STRIP_ROWS);
        const int r0 = std::max(0, y0 - MATCH_STRIP_OVERLAP);
        const int r1 = std::min(height, y1 + MATCH_STRIP_OVERLAP);
        const match_strip strip = {sliced,     job->rgb + 3 * (size_t)r0 * width,
                                   width,      r1 - r0,
                                   y0 - r0,    y1 - y0,
                                   count,      stride,
                                   job->first, wta,
                                   job->distinct != nullptr ? second : nullptr,
                                   z.ring_rows, r0 % z.ring_rows};
        clock.add(MATCH_STAGE_OTHER);
        match_paths(&strip, (int16_t *)k->path_work.block, (int16_t *)k->sums.block);
        const size_t pixels = (size_t)(y1 - y0) * width, at = (size_t)y0 * width;
        if (job->image1)
            match_wta_result(pixels, wta, job->distinct != nullptr ? second : nullptr,
                             job->first, job->last, job->disp + at,
                             job->distinct != nullptr ? job->distinct + at : nullptr);
        else
            for (size_t p = 0; p < pixels; p++)
                job->disp[at + p] = (float)-wta[p].best_d;
        clock.add(MATCH_STAGE_PATHS);
        report_step(sink, ++*strips_done, strips_total);
        // A large pair's strip is long.
        if (report_cancelled(sink))
            cancel_error();
    };
    int next_strip = s0;
    auto strip_end = [&](int s) {
        return std::min(height, (s + 1) * MATCH_STRIP_ROWS + MATCH_STRIP_OVERLAP);
    };

    // Row r's aggregation into its curves, then its pixel rows of the band
    // sliced, each strip run once its last row is.
    auto finish = [&](int r) {
        const int above = (r + 2) % 3, here = r % 3, below = (r + 1) % 3;
        const int start = v->row_start[r];
        const int start_above = r > 0 ? v->row_start[r - 1] : 0;
        const int start_below = r + 1 < v->nbr_rows ? v->row_start[r + 1] : 0;
        const match_row_work work = {
            {sums_slot[r % 2], start, nullptr},
            {{x_slot[above], start_above, nullptr},
             {x_slot[here], start, nullptr},
             {x_slot[below], start_below, nullptr}},
            third,
            verts_slot[here],
            nbr_missing[here],
            {raw, start, place_slot[here]},
            {{x_missing_slot[above], start_above, place_slot[above]},
             {x_missing_slot[here], start, place_slot[here]},
             {x_missing_slot[below], start_below, place_slot[below]}},
            third_missing};
        clock.add(MATCH_STAGE_OTHER);
        match_aggregate(&grid, r, count, stride, &work);
        match_curves(sums_slot[r % 2], v->row_start[r + 1] - start, stride, curves);
        clock.add(MATCH_STAGE_AGGREGATE);
        const int ya = std::max(y_lo, v->row_first[r]), yb = std::min(y_hi, v->row_first[r + 1]);
        for (int y = ya; y < yb; y++) {
            while (next_strip < s1 && strip_end(next_strip) <= y)
                run_strip(next_strip++);
            const uint8_t *cost = cost_row(y);
            if (z.cost_rows == 1) {  // not kept: made again
                const match_images row = match_images_row(&job->pair, y);
                clock.add(MATCH_STAGE_OTHER);
                match_row_costs(&row, job->first, count, stride, costs);
                clock.add(MATCH_STAGE_COST);
            }
            match_sliced_costs(grid.pixel_vert + (size_t)y * width, width, curves, start, cost,
                               count, stride, sliced + (size_t)(y % z.ring_rows) * row_entries);
            clock.add(MATCH_STAGE_SLICE);
        }
    };

    for (int c = c_from; c <= c_to; c++) {
        if (report_cancelled(sink))
            cancel_error();
        const int here = c % 3, start = v->row_start[c], nbr = v->row_start[c + 1] - start;
        // The vertices whose counts can fall short, and their places.
        int *place = place_slot[here], *verts = verts_slot[here], m = 0;
        for (int j = 0; j < nbr; j++) {
            const int column = v->border.vert_column[start + j];
            place[j] = -1;
            if (column < job->head || column >= job->tail) {
                place[j] = m;
                verts[m++] = start + j;
            }
        }
        nbr_missing[here] = m;
        float *sums = sums_slot[c % 2];
        std::fill(sums, sums + (size_t)nbr * stride, 0.0f);
        std::fill(raw, raw + (size_t)m * stride, 0.0f);
        for (int y = v->row_first[c]; y < v->row_first[c + 1]; y++) {
            uint8_t *cost = cost_row(y);
            const match_images row = match_images_row(&job->pair, y);
            match_row_costs(&row, job->first, count, stride, cost);
            clock.add(MATCH_STAGE_COST);
            const int *row_vert = grid.pixel_vert + (size_t)y * width;
            match_splat(row_vert, width, start, cost, count, stride, sums);
            // The matches each vertex misses, a run of disparities on
            // either side of those that meet the other image: each counts 1.
            for (int x = 0; x < width; x++) {
                if (x == job->left)
                    x = std::max(job->left, job->right);
                if (x >= width)
                    break;
                float *lost = raw + (size_t)place[row_vert[x] - start] * stride;
                // Entry k meets column x - first - k: inside from k_in on,
                // and up to k_out.
                const int k_in = std::clamp(x - job->first - width + 1, 0, count);
                const int k_out = std::clamp(x - job->first, k_in - 1, count - 1);
                for (int e = 0; e < k_in; e++)
                    lost[e] += 1.0f;
                for (int e = k_out + 1; e < count; e++)
                    lost[e] += 1.0f;
            }
            clock.add(MATCH_STAGE_SPLAT);
        }
        const match_row_work work = {{sums, start, nullptr},
                                     {{nullptr, 0, nullptr}, {x_slot[here], start, nullptr}, {nullptr, 0, nullptr}},
                                     nullptr,
                                     verts,
                                     m,
                                     {raw, start, place},
                                     {{nullptr, 0, nullptr}, {x_missing_slot[here], start, place}, {nullptr, 0, nullptr}},
                                     nullptr};
        clock.add(MATCH_STAGE_OTHER);
        match_blur_x(&grid, c, stride, &work);
        clock.add(MATCH_STAGE_AGGREGATE);
        if (c - 1 >= c_lo)
            finish(c - 1);
    }
    if (c_to == c_hi)  // the last row of cells: none below it
        finish(c_hi);
    while (next_strip < s1)
        run_strip(next_strip++);
    clock.add(MATCH_STAGE_OTHER);
}

