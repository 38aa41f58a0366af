// example/consumer/main.c: a whole job through the installed library, in C99.
//
//   vorex_consumer LEFT RIGHT MIN_D MAX_D MAP
//
// Reads the pair, computes the map of LEFT with the matching-cost term over
// MIN_D..MAX_D and writes it under MAP, its format chosen by the name as the
// tool chooses it. A failure is printed as the tool prints it, with its status.
#include <vorex/vorex.h>

#include <stdio.h>
#include <stdlib.h>

static int fail(const vorex_failure *failure)
{
    fprintf(stderr, "error: %s\n", failure->message);
    return failure->status;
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
    vorex_free_image(left);
    vorex_free_image(right);
    if (failure.status != 0)
        return fail(&failure);
    vorex_write_map(argv[5], false, &settings, &result, &failure);
    vorex_free_result(&result);
    if (failure.status != 0)
        return fail(&failure);
    printf("%s: %d x %d, disparities %d..%d\n", argv[5], width, height, settings.min_d1,
           settings.max_d1);
    return 0;
}
