// main/read_parameter_file.cpp: read_parameter_file
//
// Fields are whitespace-separated tokens, so they may be spread over one line
// or many. Each token is read into a bounded buffer and converted as a whole:
// "12abc" is refused rather than read as 12, an over-long file name is refused
// rather than overrunning its buffer, and a number out of range is refused
// rather than wrapped. Every setting is echoed right after it is read, so the
// user sees how far the file got when a later field is refused.
//
// Refused here, because the run could not go on safely with them: disparities
// beyond +-(2^30 - 1) (their sentinels, widths and sums must fit 32 bits), an
// empty range (min_d1 == max_d1 divides by zero), sample_rate_range outside
// 1..512 (no colour bins), hash_table_size below 1, a negative max_iterations
// and a lambda that is negative or not finite. Limits that depend on the image
// size are checked by the run driver once the images are read.
#include "main/main.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>

static const char *const kFieldNames[12] = {
    "image 1 file name", "image 2 file name", "min_d1", "max_d1",
    "sample_rate_spatial", "sample_rate_range", "radius", "lambda",
    "max_iterations", "hash_table_size", "epsilon", "disparity map file name",
};

// The open parameter file and its name, for the messages.
struct parameter_reader {
    FILE *file;
    const char *path;
};

[[noreturn]] static void refuse(parameter_reader *r, int field, const char *problem)
{
    fclose(r->file);
    char message[256];
    snprintf(message, sizeof message, "%s (field %d): %s", kFieldNames[field], field + 1, problem);
    file_error(r->path, message);
}

// No token where a field should be. Either the file ends too soon, or it
// cannot be read at all (a directory named like the parameter file, an I/O
// error), and then that is what the user needs to hear.
[[noreturn]] static void refuse_missing(parameter_reader *r, int field)
{
    if (ferror(r->file)) {
        int err = errno;   // still the failed read's: nothing has run since
        fclose(r->file);
        char problem[160];
        snprintf(problem, sizeof problem, "cannot read the parameter file: %s", strerror(err));
        file_error(r->path, problem);
    }
    refuse(r, field, "missing");
}

// Next whitespace-delimited token into token[0..size-1]. Returns its length,
// 0 at end of file, size when the token does not fit (the rest of it is left
// unread; the caller refuses it), or ZERO_BYTE when it holds a zero byte,
// which would silently cut a name short or end a number early.
constexpr int ZERO_BYTE = -1;
static int next_token(FILE *file, char *token, int size)
{
    int c;
    do
        c = getc(file);
    while (c != EOF && isspace(c));
    int n = 0;
    bool zero = false;
    while (c != EOF && !isspace(c)) {
        if (n == size - 1)
            return size;
        zero |= c == '\0';
        token[n++] = (char)c;
        c = getc(file);
    }
    token[n] = '\0';
    return zero ? ZERO_BYTE : n;
}

static void read_name(parameter_reader *r, int field, char *name)
{
    int n = next_token(r->file, name, FILENAME_SIZE);
    if (n == 0)
        refuse_missing(r, field);
    if (n == ZERO_BYTE)
        refuse(r, field, "holds a zero byte");
    if (n == FILENAME_SIZE)
        refuse(r, field, "longer than 79 characters");
}

static int read_int(parameter_reader *r, int field, long long lo, long long hi)
{
    char token[64];
    int n = next_token(r->file, token, sizeof token);
    if (n == 0)
        refuse_missing(r, field);
    if (n == ZERO_BYTE)
        refuse(r, field, "holds a zero byte");
    char *end = nullptr;
    errno = 0;
    long long value = strtoll(token, &end, 10);
    if (n == (int)sizeof token || end == token || *end != '\0')
        refuse(r, field, "not a whole number");
    if (errno == ERANGE || value < lo || value > hi) {
        char problem[128];
        snprintf(problem, sizeof problem, "%s is outside %lld..%lld", token, lo, hi);
        refuse(r, field, problem);
    }
    return (int)value;
}

static double read_double(parameter_reader *r, int field)
{
    char token[64];
    int n = next_token(r->file, token, sizeof token);
    if (n == 0)
        refuse_missing(r, field);
    if (n == ZERO_BYTE)
        refuse(r, field, "holds a zero byte");
    char *end = nullptr;
    double value = strtod(token, &end);
    if (n == (int)sizeof token || end == token || *end != '\0')
        refuse(r, field, "not a number");
    if (!std::isfinite(value) || value < 0.0)
        refuse(r, field, "must be a finite number of at least 0");
    return value;
}

void read_parameter_file(const char *path, vorex_parameters *params)
{
    FILE *file = fopen(path, "r");
    if (file == nullptr) {
        char problem[160];
        snprintf(problem, sizeof problem, "cannot open the parameter file: %s", strerror(errno));
        file_error(path, problem);
    }
    parameter_reader r = {file, path};
    const long long kIntMax = 2147483647LL;
    vorex_parameters p;

    read_name(&r, 0, p.filename1);
    printf("image 1 = %s\n", p.filename1);
    read_name(&r, 1, p.filename2);
    printf("image 2 = %s\n", p.filename2);
    p.min_d1 = read_int(&r, 2, -DISPARITY_LIMIT, DISPARITY_LIMIT);
    printf("min disparity for image 1 = %d\n", p.min_d1);
    p.max_d1 = read_int(&r, 3, -DISPARITY_LIMIT, DISPARITY_LIMIT);
    printf("max disparity for image 1 = %d\n", p.max_d1);
    if (p.max_d1 == p.min_d1)
        refuse(&r, 3, "equals min_d1; the search range needs two disparities at least");
    p.sample_rate_spatial = read_int(&r, 4, 1, kIntMax);
    printf("sample_rate_spatial = %d\n", p.sample_rate_spatial);
    p.sample_rate_range = read_int(&r, 5, 1, 512);
    printf("sample_rate_range = %d\n", p.sample_rate_range);
    p.radius = read_int(&r, 6, -kIntMax - 1, kIntMax);
    printf("radius = %d\n", p.radius);
    if (p.radius != 12 && p.radius != 7 && p.radius != 4 && p.radius != 2 && p.radius != 0) {
        printf("Patch radius is not recognized!\n");
        printf("Supported: 0, 2, 4, 7, 12\n");
    }
    p.lambda = read_double(&r, 7);
    printf("lambda = %g\n", p.lambda);
    p.max_iterations = read_int(&r, 8, 0, kIntMax);
    printf("max_iterations = %d\n", p.max_iterations);
    p.hash_table_size = read_int(&r, 9, 1, kIntMax);
    printf("hash_table_size = %d\n", p.hash_table_size);
    p.epsilon = read_int(&r, 10, -kIntMax - 1, kIntMax);
    printf("epsilon = %d\n", p.epsilon);
    read_name(&r, 11, p.filename_disp1);
    printf("disparity map for image 1 = %s\n", p.filename_disp1);

    fclose(file);
    *params = p;
}
