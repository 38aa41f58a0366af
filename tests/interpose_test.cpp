// tests/interpose_test.cpp: a program with a function of its own under the
// name and parameters of one of the library's inner procedures, linked to
// the installed library (static or shared). The library must keep calling
// its own: reading a missing PNG fails the call with the library's message,
// and the program's file_error, which ends the process with status 3, is
// never reached. Its own call of it still reaches it.
//
//   interpose_test MISSING_PNG
#include <vorex/vorex.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

void file_error(const char *filename, const char *problem)
{
    printf("the program's file_error: %s: %s\n", filename, problem);
    exit(3);
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s MISSING_PNG\n", argv[0]);
        return 2;
    }
    vorex_failure failure;
    int width = 0, height = 0;
    int *image_arr = nullptr;
    vorex_read_image(argv[1], &width, &height, &image_arr, &failure);
    if (failure.status != 1 || failure.kind != VOREX_FAILURE_FILE ||
        strstr(failure.message, argv[1]) == nullptr || image_arr != nullptr) {
        printf("unexpected: status %d, kind %d, \"%s\"\n", failure.status, failure.kind,
               failure.message);
        return 1;
    }
    printf("the library's failure: %s\n", failure.message);
    file_error(argv[1], "called by the program");
}
