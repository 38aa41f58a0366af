// tests/cli_test.cpp: the tool with arguments - a pair and options, a
// parameter file elsewhere, --suggest-range - run as a user runs it, in a
// temporary directory with images made here; and the library's suggested
// range and default settings that the argument mode stands on.
#include "eval/eval.h"
#include "main/pair_run.h"
#include "png/png_files.h"
#include "tests/test_util.h"
#include "tiff/tiff_files.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

static StereoPair step_pair(int width, int height, int d_far, int d_near, int row_shift = 0)
{
    return stereo_step_pair(width, height, d_far, d_near, row_shift, 5, 21);
}

const char kParameters[] = "left.png right.png 0 16 8 32 2 1 100 1000 2 disp.png\n";

static std::vector<float> read_pfm(const std::string &path, int *w, int *h)
{
    float *arr = nullptr;
    read_pfm_file(path.c_str(), w, h, &arr);
    std::vector<float> v(arr, arr + (size_t)*w * *h);
    free(arr);
    return v;
}

// The samples of a 16-bit greyscale PNG, read with libpng as it stores them.
static std::vector<int> read_png16(const std::string &path, int *w, int *h, int *depth, int *type)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return {};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<int> out;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_read_info(png, info);
        *w = (int)png_get_image_width(png, info);
        *h = (int)png_get_image_height(png, info);
        *depth = png_get_bit_depth(png, info);
        *type = png_get_color_type(png, info);
        std::vector<png_byte> row(png_get_rowbytes(png, info));
        for (int y = 0; y < *h; y++) {
            png_read_row(png, row.data(), nullptr);
            for (int x = 0; x < *w && *depth == 16 && *type == PNG_COLOR_TYPE_GRAY; x++)
                out.push_back(row[2 * x] << 8 | row[2 * x + 1]);
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(f);
    return out;
}

TEST(CliClassic, ArgumentsGiveTheParameterFilesMapBitForBit)
{
    // The same settings through a parameter file (classic run) and through
    // options: the map and both diagnostic images must be the same bytes.
    const StereoPair p = step_pair(48, 32, 3, 7);
    ToolDir classic, args;
    classic.write_pair(p);
    args.write_pair(p);
    write_file(classic.dir.file("vorex_input.txt"), kParameters);
    RunResult c = classic.run({});
    ASSERT_EQ(c.exit_status, 0) << c.err;
    RunResult a = args.run({"left.png", "right.png", "-o", "disp.png", "--min-d", "0", "--max-d",
                            "16", "--spatial", "8", "--range-rate", "32", "--radius", "2",
                            "--lambda", "1", "--iterations", "100", "--hash-size", "1000",
                            "--epsilon", "2", "--data-term", "bounds"});
    ASSERT_EQ(a.exit_status, 0) << a.err;
    for (const char *name : {"disp.png", "duh_disp.tiff", "duh_conf.tiff"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(args.exists(name));
        EXPECT_EQ(read_file(args.dir.file(name)), read_file(classic.dir.file(name)));
    }
}

TEST(CliClassic, ParameterFileElsewhereRunsInItsOwnDirectory)
{
    // Run from another directory, the file's names are its directory's, the
    // outputs land there, and stdout is the classic run's, line for line.
    const StereoPair p = step_pair(48, 32, 3, 7);
    ToolDir classic, elsewhere, cwd;
    classic.write_pair(p);
    elsewhere.write_pair(p);
    write_file(classic.dir.file("vorex_input.txt"), kParameters);
    write_file(elsewhere.dir.file("vorex_input.txt"), kParameters);
    RunResult c = classic.run({});
    RunResult e = cwd.run({elsewhere.dir.file("vorex_input.txt")});
    ASSERT_EQ(e.exit_status, 0) << e.err;
    EXPECT_EQ(e.out, c.out);
    for (const char *name : {"disp.png", "duh_disp.tiff", "duh_conf.tiff"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(read_file(elsewhere.dir.file(name)), read_file(classic.dir.file(name)));
        EXPECT_FALSE(cwd.exists(name));
    }
}

TEST(CliMaps, FloatAnd16BitMapsHoldTheDisparityBeforeRounding)
{
    // One pair, three maps from the same settings: the 8-bit map is the
    // rounded disparity, the PFM the value before rounding (within the range,
    // and within half a level of the rounded one), the 16-bit PNG the PFM's
    // value times 256, rounded, on one 16-bit channel.
    const int width = 96, height = 64, max_d = 16;
    const StereoPair p = step_pair(width, height, 4, 12);
    ToolDir t;
    t.write_pair(p);
    const std::vector<std::string> common = {
        "left.png", "right.png", "--min-d", "0", "--max-d", std::to_string(max_d), "--quiet",
        "--spatial", "8", "--range-rate", "32", "--radius", "2", "--lambda", "16",
        "--iterations", "200", "--epsilon", "2", "--data-term", "bounds"};
    for (const char *map : {"map.pfm", "map8.tif", "map16.png"}) {
        std::vector<std::string> args = common;
        args.insert(args.end(), {"-o", map});
        if (std::string(map) == "map16.png")
            args.push_back("--16bit");
        RunResult r = t.run(args);
        ASSERT_EQ(r.exit_status, 0) << map << ": " << r.err;
        EXPECT_EQ(r.out, "") << "--quiet";
    }
    int w = 0, h = 0;
    const std::vector<float> f = read_pfm(t.dir.file("map.pfm"), &w, &h);
    ASSERT_EQ(w, width);
    ASSERT_EQ(h, height);
    int *grey = nullptr, gw = 0, gh = 0;
    read_tiff_into_image_arr(t.dir.file("map8.tif").c_str(), &gw, &gh, &grey);
    int depth = 0, type = -1, pw = 0, ph = 0;
    const std::vector<int> v16 = read_png16(t.dir.file("map16.png"), &pw, &ph, &depth, &type);
    EXPECT_EQ(depth, 16);
    EXPECT_EQ(type, PNG_COLOR_TYPE_GRAY);
    ASSERT_EQ(v16.size(), f.size());
    bool fractional = false;
    for (size_t i = 0; i < f.size(); i++) {
        SCOPED_TRACE(i);
        ASSERT_GE(f[i], 0.0f);
        ASSERT_LE(f[i], (float)max_d);
        fractional |= f[i] != std::round(f[i]);
        const long rounded = std::lround(f[i]);   // half away from zero, as the map
        EXPECT_EQ(grey[i], (int)(rounded * 255 / max_d));
        EXPECT_EQ(v16[i], std::max(1L, std::lround(f[i] * 256.0)));
    }
    free(grey);
    EXPECT_TRUE(fractional) << "a float map that only holds whole disparities";
    // Away from the step and the borders, the float map finds both surfaces:
    // to within what rounds to one level, since the optimiser stops at the
    // nearer edge of bounds that are often a level wide (see main_test).
    int near_truth = 0, checked = 0;
    for (int y = 10; y < height - 10; y++)
        for (int x = max_d + 10; x < width - 10; x++) {
            if (std::abs(x - width / 2) < 10)
                continue;
            checked++;
            near_truth += std::fabs(f[(size_t)y * width + x] - (x < width / 2 ? 4 : 12)) < 1.5f;
        }
    EXPECT_GE(near_truth, checked * 8 / 10) << near_truth << " of " << checked;
}

TEST(CliOutputs, DiagnosticsGoBesideTheMapUnlessToldOtherwise)
{
    const StereoPair p = step_pair(48, 32, 3, 7);
    ToolDir t;
    t.write_pair(p);
    ASSERT_EQ(mkdir(t.dir.file("maps").c_str(), 0777), 0);
    ASSERT_EQ(mkdir(t.dir.file("diag").c_str(), 0777), 0);
    const std::vector<std::string> base = {"left.png", "right.png", "--min-d", "0",
                                           "--max-d", "12", "--quiet"};
    std::vector<std::string> a = base, b = base;
    a.insert(a.end(), {"-o", "maps/a.pfm"});
    b.insert(b.end(), {"-o", "maps/b.pfm", "--diagnostics", "diag"});
    ASSERT_EQ(t.run(a).exit_status, 0);
    EXPECT_TRUE(t.exists("maps/duh_disp.tiff"));
    EXPECT_TRUE(t.exists("maps/duh_conf.tiff"));
    EXPECT_FALSE(t.exists("duh_disp.tiff"));
    ASSERT_EQ(t.run(b).exit_status, 0);
    EXPECT_TRUE(t.exists("diag/duh_disp.tiff"));
    EXPECT_TRUE(t.exists("diag/duh_conf.tiff"));
}

struct RangeCase {
    int width, height, d_far, d_near;
};
const RangeCase kRanges[] = {
    {96, 64, 4, 12},
    {120, 60, 1, 5},
    {160, 48, 10, 30},
    {200, 40, 20, 24},
};

TEST(CliSuggestRange, CoversTheSceneAndStaysCloseToIt)
{
    // In-process and through the tool, the same range: it must contain both
    // surfaces' disparities and add no more than a few disparities around them.
    for (const RangeCase &c : kRanges) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.d_far << ".."
                                        << c.d_near);
        const StereoPair p = step_pair(c.width, c.height, c.d_far, c.d_near);
        int lo = 0, hi = 0;
        vorex_failure failure;
        vorex_suggest_range(c.width, c.height, p.left.data(), p.right.data(), &lo, &hi, &failure);
        ASSERT_EQ(failure.status, 0) << failure.message;
        EXPECT_LE(lo, c.d_far);
        EXPECT_GE(hi, c.d_near);
        EXPECT_GE(lo, c.d_far - 5);
        EXPECT_LE(hi, c.d_near + 5);

        ToolDir t;
        t.write_pair(p);
        RunResult r = t.run({"--suggest-range", "left.png", "right.png"});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(r.out, std::to_string(lo) + " " + std::to_string(hi) + "\n");
    }
}

TEST(CliSuggestRange, ArgumentModeUsesItAndSaysSo)
{
    const StereoPair p = step_pair(96, 64, 4, 12);
    ToolDir t;
    t.write_pair(p);
    RunResult s = t.run({"--suggest-range", "left.png", "right.png"});
    ASSERT_EQ(s.exit_status, 0) << s.err;
    int lo = 0, hi = 0;
    ASSERT_EQ(sscanf(s.out.c_str(), "%d %d", &lo, &hi), 2);
    RunResult r = t.run({"left.png", "right.png", "-o", "map.pfm"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.out.find("Suggested disparity range: " + std::to_string(lo) + ".." +
                         std::to_string(hi)),
              std::string::npos)
        << r.out;
    int w = 0, h = 0;
    for (float v : read_pfm(t.dir.file("map.pfm"), &w, &h)) {
        ASSERT_GE(v, (float)lo);
        ASSERT_LE(v, (float)hi);
    }
}

TEST(CliSuggestRange, SaysWhyInsteadOfGuessing)
{
    // A pair whose rows do not correspond, and a pair with nothing to match:
    // a message on stderr, status 1, no range on stdout and no map.
    const StereoPair shifted = step_pair(96, 64, 4, 12, 3);
    StereoPair flat{96, 64, std::vector<int>(96 * 64 * 3, 128), std::vector<int>(96 * 64 * 3, 128)};
    StereoPair tiny = step_pair(20, 20, 2, 4);
    const struct {
        const StereoPair *pair;
        const char *message;
    } cases[] = {
        {&shifted, "looks unrectified"},
        {&flat, "no confident matches"},
        {&tiny, "too small to suggest a range"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        ToolDir t;
        t.write_pair(*c.pair);
        RunResult s = t.run({"--suggest-range", "left.png", "right.png"});
        EXPECT_EQ(s.exit_status, 1);
        EXPECT_EQ(s.out, "");
        EXPECT_NE(s.err.find(c.message), std::string::npos) << s.err;
        RunResult r = t.run({"left.png", "right.png", "-o", "map.pfm"});
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(t.exists("map.pfm"));
        EXPECT_FALSE(t.exists("duh_disp.tiff"));
    }
}

struct RefusalCase {
    std::vector<std::string> args;   // after LEFT RIGHT
    int status;
    const char *message;
};
const RefusalCase kRefusals[] = {
    // Settings: the parameter file's rules and texts, named by option.
    {{"-o", "m.pfm", "--hash-size", "0"}, 1,
     "error: --hash-size (hash_table_size): 0 is outside 1..2147483647\n"},
    {{"-o", "m.pfm", "--spatial", "12abc"}, 1,
     "error: --spatial (sample_rate_spatial): \"12abc\" is not a whole number\n"},
    {{"-o", "m.pfm", "--min-d", "0", "--max-d", "3000000000"}, 1,
     "error: --max-d (max_d1): 3000000000 is outside -1073741823..1073741823\n"},
    {{"-o", "m.pfm", "--min-d", "5", "--max-d", "5"}, 1,
     "error: --max-d (max_d1): equals min_d1; the search range needs two disparities at least\n"},
    {{"-o", "m.pfm", "--lambda", "nan"}, 1,
     "error: --lambda (lambda): must be a finite number of at least 0\n"},
    {{"-o", "m.pfm", "--range-rate", "513"}, 1,
     "error: --range-rate (sample_rate_range): 513 is outside 1..512\n"},
    {{"-o", "m.pfm", "--min-d", "0", "--max-d", "40"}, 1,
     "error: --max-d (max_d1): 40 lies beyond the image, 32 pixels wide: only disparities "
     "from -31 to 31 can match\n"},
    {{"-o", "m.png", "--16bit", "--min-d", "-2", "--max-d", "8"}, 1,
     "error: m.png: a 16-bit map holds disparities 0 to 255 only, and the range is -2..8; "
     "write a .pfm map instead\n"},
    {{"-o", "left.png", "--min-d", "0", "--max-d", "8"}, 1,
     "would replace image 1 (left.png)"},
    {{"-o", "m.pfm", "--diagnostics", "missing"}, 1,
     "error: missing: cannot write the diagnostic images here: no such directory\n"},
    // The command line itself.
    {{}, 2, "error: no map given"},
    {{"-o", "m.bmp"}, 2, "must end in .pfm"},
    {{"-o", "m.tif", "--16bit"}, 2, "--16bit writes a PNG"},
    {{"-o", "m.pfm", "--min-d", "3"}, 2, "give --min-d and --max-d together"},
    {{"-o", "m.pfm", "--no-such-option"}, 2, "--no-such-option"},
    {{"third.png", "-o", "m.pfm"}, 2, "more than two images"},
};

TEST(CliRefusals, SayWhatIsWrongAndWriteNothing)
{
    const StereoPair p = step_pair(32, 24, 2, 4);
    ToolDir t;
    t.write_pair(p);
    const std::string left_before = read_file(t.dir.file("left.png"));
    for (const RefusalCase &c : kRefusals) {
        std::vector<std::string> args = {"left.png", "right.png"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string shown;
        for (const std::string &a : args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        RunResult r = t.run(args);
        EXPECT_EQ(r.exit_status, c.status);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        for (const char *name : {"m.pfm", "m.png", "m.tif", "m.bmp", "duh_disp.tiff"})
            EXPECT_FALSE(t.exists(name)) << name;
    }
    EXPECT_EQ(read_file(t.dir.file("left.png")), left_before);
}

TEST(CliHelp, HelpAndVersionPrintOnStdoutAndSucceed)
{
    ToolDir t;
    RunResult help = t.run({"--help"});
    EXPECT_EQ(help.exit_status, 0);
    for (const char *text : {"Usage: vorex LEFT RIGHT -o MAP", "vorex PARAMETER_FILE",
                             "--suggest-range", "--min-d", "--16bit", "--diagnostics", "--quiet",
                             "--hash-size", ".pfm"})
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
    RunResult version = t.run({"--version"});
    EXPECT_EQ(version.exit_status, 0);
    EXPECT_EQ(version.out.rfind("vorex ", 0), 0u) << version.out;
    // A parameter file with options is a mistake, not a silent choice of one.
    RunResult mixed = t.run({"vorex_input.txt", "--spatial", "4"});
    EXPECT_EQ(mixed.exit_status, 2);
    EXPECT_FALSE(t.exists("duh_disp.tiff"));
}

TEST(CliDefaults, DefaultSettingsRunOnceARangeIsGiven)
{
    vorex_settings s;
    vorex_default_settings(&s);
    vorex_failure failure;
    vorex_check_settings(&s, 640, 480, &failure);
    EXPECT_NE(failure.status, 0) << "the range is the caller's to give";
    s.min_d1 = 0;
    s.max_d1 = 64;
    vorex_check_settings(&s, 640, 480, &failure);
    EXPECT_EQ(failure.status, 0) << failure.message;
}

TEST(CliDefaults, HashTableSizeIsTheFirstPrimeFromAQuarterOfThePixels)
{
    auto prime = [](long long n) {
        for (long long k = 2; k * k <= n; k++)
            if (n % k == 0)
                return false;
        return n >= 2;
    };
    const int sizes[][2] = {{16, 16}, {32, 24}, {320, 277}, {1282, 1110}, {13377, 13377}};
    for (const auto &wh : sizes) {
        SCOPED_TRACE(testing::Message() << wh[0] << "x" << wh[1]);
        int size = 0;
        default_hash_table_size(wh[0], wh[1], &size);
        const long long from = std::max(1009LL, (long long)wh[0] * wh[1] / 4);
        EXPECT_GE(size, from);
        EXPECT_TRUE(prime(size));
        for (long long n = from; n < size; n++)
            EXPECT_FALSE(prime(n)) << n;
        vorex_settings s;
        vorex_default_settings(&s);
        s.max_d1 = 1;
        s.hash_table_size = size;
        vorex_failure failure;
        vorex_check_settings(&s, wh[0], wh[1], &failure);
        EXPECT_EQ(failure.status, 0) << failure.message;
    }
}

}  // namespace
