// run/settings_check_for_image.cpp: settings_check_for_image
//
// Limits that depend on the image size, checked once the pair is read and
// before any heavy work: every grid dimension must hold one cell at least,
// the hash of the largest grid coordinate must not overflow, and the range
// must lie within what the pair can match. A disparity of the image's width
// or more shifts every pixel of image 1 off image 2: it compares the same
// clamped edge column as the last disparity within reach, so it adds a pass
// and a line of output and nothing else - and a range near 2^30 would run for
// hours.
#include "run/settings.h"
#include "stereo/stereo_rules.h"

#include <climits>
#include <cstdio>

void settings_check_for_image(const vorex_settings *s, int width, int height, int *pfield,
                              char *problem, size_t size)
{
    *pfield = -1;
    problem[0] = '\0';
    int grid_size[5];
    stereo_grid_size(width, height, s->sample_rate_spatial, s->sample_rate_range, grid_size);
    const int nx = grid_size[0], ny = grid_size[1], nc = grid_size[2];
    if (nx < 1 || ny < 1) {
        *pfield = FIELD_SAMPLE_RATE_SPATIAL;
        snprintf(problem, size,
                 "%d leaves no grid cell across a %d x %d image (at most twice the shorter side, %d)",
                 s->sample_rate_spatial, width, height, 2 * (width < height ? width : height));
        return;
    }
    int largest = nx > ny ? nx : ny;
    largest = (largest > nc ? largest : nc) - 1;
    const long long max_size = (INT_MAX - (long long)largest) / 31 + 1;
    if (s->hash_table_size > max_size) {
        *pfield = FIELD_HASH_TABLE_SIZE;
        snprintf(problem, size, "%d is too large for this grid (at most %lld)",
                 s->hash_table_size, max_size);
        return;
    }
    const long long reach = (long long)width - 1;
    const int fields[2] = {FIELD_MIN_D1, FIELD_MAX_D1};
    const int values[2] = {s->min_d1, s->max_d1};
    for (int i = 0; i < 2; i++) {
        if (values[i] < -reach || values[i] > reach) {
            *pfield = fields[i];
            snprintf(problem, size,
                     "%d lies beyond the image, %d pixels wide: only disparities from %lld to "
                     "%lld can match", values[i], width, -reach, reach);
            return;
        }
    }
}
