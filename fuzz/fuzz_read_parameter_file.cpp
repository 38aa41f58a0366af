// fuzz/fuzz_read_parameter_file.cpp: LLVMFuzzerTestOneInput over read_parameter_file
//
// Whatever the file holds, either every setting comes back within the limits
// the run relies on, or the file is refused and the record is left untouched.
#include "fuzz/fuzz.h"
#include "main/failure.h"
#include "run/parameter_file.h"
#include "run/settings.h"

#include <cmath>
#include <cstring>

static bool is_name(const char *name)
{
    size_t n = strnlen(name, FILENAME_SIZE);
    return n > 0 && n < FILENAME_SIZE;
}

// The echo is formatted as the tool's is, and dropped.
static void discard(void *context, const char *line)
{
    (void)context, (void)line;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const vorex_sink sink = {nullptr, discard, nullptr, discard, nullptr, nullptr};
    const char *path = fuzz_input_path(data, size);
    vorex_parameters p, before;
    memset(&p, 0xA5, sizeof p);
    before = p;
    try {
        read_parameter_file(path, &sink, &p);
    } catch (const run_failure &) {
        if (memcmp(&p, &before, sizeof p) != 0)
            __builtin_trap();
        return 0;
    }
    const vorex_settings &s = p.settings;
    bool ok = is_name(p.filename1) && is_name(p.filename2) && is_name(p.filename_disp1)
              && s.min_d1 >= -DISPARITY_LIMIT && s.min_d1 <= DISPARITY_LIMIT
              && s.max_d1 >= -DISPARITY_LIMIT && s.max_d1 <= DISPARITY_LIMIT
              && s.min_d1 != s.max_d1 && s.sample_rate_spatial >= 1
              && s.sample_rate_range >= 1 && s.sample_rate_range <= 512
              && std::isfinite(s.lambda) && s.lambda >= 0.0 && s.max_iterations >= 0
              && s.hash_table_size >= 1;
    if (!ok)
        __builtin_trap();
    return 0;
}
