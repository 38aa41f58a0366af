// fuzz/fuzz_read_parameter_file.cpp: LLVMFuzzerTestOneInput over read_parameter_file
//
// Whatever the file holds, either every setting comes back within the limits
// the run relies on, or the file is refused and the record is left untouched.
#include "fuzz/fuzz.h"
#include "main/main.h"

#include <cmath>
#include <cstring>

static bool is_name(const char *name)
{
    size_t n = strnlen(name, FILENAME_SIZE);
    return n > 0 && n < FILENAME_SIZE;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *path = fuzz_input_path(data, size);
    vorex_parameters p, before;
    memset(&p, 0xA5, sizeof p);
    before = p;
    try {
        read_parameter_file(path, &p);
    } catch (const run_ended &) {
        if (memcmp(&p, &before, sizeof p) != 0)
            __builtin_trap();
        return 0;
    }
    bool ok = is_name(p.filename1) && is_name(p.filename2) && is_name(p.filename_disp1)
              && p.min_d1 >= -DISPARITY_LIMIT && p.min_d1 <= DISPARITY_LIMIT
              && p.max_d1 >= -DISPARITY_LIMIT && p.max_d1 <= DISPARITY_LIMIT
              && p.min_d1 != p.max_d1 && p.sample_rate_spatial >= 1
              && p.sample_rate_range >= 1 && p.sample_rate_range <= 512
              && std::isfinite(p.lambda) && p.lambda >= 0.0 && p.max_iterations >= 0
              && p.hash_table_size >= 1;
    if (!ok)
        __builtin_trap();
    return 0;
}
