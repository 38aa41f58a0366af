// example/consumer/main.c: a whole job through the installed library, in C99.
//
//   vorex_consumer LEFT RIGHT MIN_D MAX_D MAP
//
// Reads the pair, computes the map of LEFT with the matching-cost term over
// MIN_D..MAX_D and writes it under MAP, its format chosen by the name as the
// tool chooses it; then the map again, twice, through a matcher of two threads,
// as a program computing pair after pair would: the same bytes, the second
// time in the first one's arrays. A failure is printed as the tool prints it,
// with its status.
#include <vorex/vorex.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int fail(const vorex_failure *failure)
{
    fprintf(stderr, "error: %s\n", failure->message);
    return failure->status;
}

// The map through a matcher kept for two pairs (here the same pair twice):
// 0 when both are `expected`'s bytes and the second filled the first's arrays.
static int through_matcher(const vorex_settings *settings, int width, int height,
                           const int *left, const int *right, const vorex_result *expected,
                           vorex_failure *failure)
{
    vorex_matcher *matcher = NULL;
    vorex_matcher_create(settings, 2, &matcher, failure);
    if (failure->status != 0)
        return failure->status;
    vorex_result result = {0};   /* zeroed before the first call */
    const int *first = NULL;
    const size_t n = (size_t)width * height;
    int status = 0;
    for (int pair = 0; pair < 2 && status == 0; pair++) {
        vorex_matcher_compute(matcher, width, height, left, right, NULL, &result, failure);
        if (failure->status != 0) {
            status = failure->status;
        } else if (memcmp(result.disp_arr, expected->disp_arr, n * sizeof(int)) != 0 ||
                   memcmp(result.disp_float_arr, expected->disp_float_arr,
                          n * sizeof(float)) != 0) {
            fprintf(stderr, "error: the matcher's map differs from vorex_compute's\n");
            status = 1;
        } else if (pair == 1 && result.disp_arr != first) {
            fprintf(stderr, "error: the matcher made new arrays for a pair of the same size\n");
            status = 1;
        }
        first = result.disp_arr;
    }
    vorex_free_result(&result);
    vorex_matcher_free(matcher);
    return status;
}

static void print_line(void *context, const char *line)
{
    (void)context;
    fputs(line, stdout);
}

int main(int argc, char **argv)
{
    if (argc != 6) {
        fprintf(stderr, "usage: %s LEFT RIGHT MIN_D MAX_D MAP\n", argv[0]);
        return 2;
    }
    vorex_failure failure;
    int width = 0, height = 0;
    int *left = NULL, *right = NULL;
    vorex_read_pair(argv[1], argv[2], &width, &height, &left, &right, &failure);
    if (failure.status != 0)
        return fail(&failure);

    vorex_settings settings;
    vorex_default_settings(&settings);
    settings.data_term = VOREX_DATA_COST;
    settings.min_d1 = atoi(argv[3]);
    settings.max_d1 = atoi(argv[4]);
    vorex_default_hash_table_size(width, height, &settings.hash_table_size);

    const vorex_sink sink = {NULL, print_line, NULL, NULL, NULL, NULL};
    vorex_result result;
    vorex_compute(&settings, width, height, left, right, &sink, &result, &failure);
    if (failure.status != 0) {
        vorex_free_image(left);
        vorex_free_image(right);
        return fail(&failure);
    }
    failure.status = 0;
    const int matched = through_matcher(&settings, width, height, left, right, &result, &failure);
    vorex_free_image(left);
    vorex_free_image(right);
    if (matched != 0) {
        vorex_free_result(&result);
        return failure.status != 0 ? fail(&failure) : matched;
    }
    vorex_write_map(argv[5], false, &settings, &result, &failure);
    vorex_free_result(&result);
    if (failure.status != 0)
        return fail(&failure);
    printf("%s: %d x %d, disparities %d..%d; a matcher gave the same map twice\n", argv[5],
           width, height, settings.min_d1, settings.max_d1);
    return 0;
}
