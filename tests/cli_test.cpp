// tests/cli_test.cpp: the tool with arguments - a pair and options, a
// parameter file elsewhere, --suggest-range - run as a user runs it, in a
// temporary directory with images made here; and the library's suggested
// range and default settings that the argument mode stands on.
#include "eval/eval.h"
#include "image/image.h"
#include "png/png_files.h"
#include "tests/test_util.h"
#include "tiff/tiff_files.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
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

// The map of a run that is not the classic one holds the classic map's
// pixels, and carries what they stand for where the classic map carries
// nothing.
static void expect_same_map_described(const std::string &described, const std::string &classic)
{
    int w1 = 0, h1 = 0, w2 = 0, h2 = 0, *a = nullptr, *b = nullptr;
    read_png_into_rgb_image_arr(described.c_str(), &w1, &h1, &a);
    read_png_into_rgb_image_arr(classic.c_str(), &w2, &h2, &b);
    ASSERT_EQ(w1 * h1, w2 * h2);
    EXPECT_EQ(std::vector<int>(a, a + (size_t)w1 * h1 * 3), std::vector<int>(b, b + (size_t)w2 * h2 * 3));
    free(a);
    free(b);
    char *text = nullptr;
    read_png_description(described.c_str(), &text);
    EXPECT_NE(std::string(text).find("vorex disparity map: encoding=8bit min_d1=0 max_d1=16"),
              std::string::npos) << text;
    free(text);
    read_png_description(classic.c_str(), &text);
    EXPECT_STREQ(text, "");
    free(text);
}

TEST(CliClassic, ArgumentsGiveTheParameterFilesMapPixelForPixel)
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
    expect_same_map_described(args.dir.file("disp.png"), classic.dir.file("disp.png"));
    for (const char *name : {"duh_disp.tiff", "duh_conf.tiff"}) {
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
    expect_same_map_described(elsewhere.dir.file("disp.png"), classic.dir.file("disp.png"));
    for (const char *name : {"disp.png", "duh_disp.tiff", "duh_conf.tiff"}) {
        SCOPED_TRACE(name);
        if (strcmp(name, "disp.png") != 0) {
            EXPECT_EQ(read_file(elsewhere.dir.file(name)), read_file(classic.dir.file(name)));
        }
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
    int width, height, d_back, d_front;
    int side;   // of a square in front; 0: the right half, as stereo_step_pair
};
const RangeCase kRanges[] = {
    {96, 64, 4, 12, 0},
    {120, 60, 1, 5, 0},
    {160, 48, 10, 30, 0},
    {200, 40, 20, 24, 0},
    {320, 240, 5, 40, 55},     // a near object on 4 % of the pair, some 2000 confident pixels
    {200, 120, 1, 6, 60},
    {320, 240, 0, 4, 100},     // a background at infinity
    {200, 120, -4, 6, 60},     // cameras turned towards each other: the background beyond infinity
};

static StereoPair range_pair(const RangeCase &c)
{
    if (c.side == 0)
        return step_pair(c.width, c.height, c.d_back, c.d_front);
    return stereo_square_pair(c.width, c.height, c.d_back, c.d_front, c.side, 5, 21);
}

TEST(CliSuggestRange, CoversTheSceneAndStaysCloseToIt)
{
    // In-process and through the tool, the same range: it must contain both
    // surfaces' disparities, add no more than a few disparities around them,
    // and reach beyond zero only where the scene does. Given the wrong way
    // round, the pair's disparities change sign, and so must the range.
    for (const RangeCase &c : kRanges) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.d_back << ".."
                                        << c.d_front << " side " << c.side);
        const StereoPair p = range_pair(c);
        int lo = 0, hi = 0;
        for (const int sign : {1, -1}) {
            SCOPED_TRACE(sign > 0 ? "as given" : "the wrong way round");
            const int d_min = std::min(sign * c.d_back, sign * c.d_front);
            const int d_max = std::max(sign * c.d_back, sign * c.d_front);
            const std::vector<int> &left = sign > 0 ? p.left : p.right;
            const std::vector<int> &right = sign > 0 ? p.right : p.left;
            vorex_failure failure;
            vorex_suggest_range(c.width, c.height, left.data(), right.data(), &lo, &hi, &failure);
            ASSERT_EQ(failure.status, 0) << failure.message;
            EXPECT_LE(lo, d_min);
            EXPECT_GE(hi, d_max);
            EXPECT_GE(lo, d_min - 5);
            EXPECT_LE(hi, d_max + 5);
            if (d_min >= 0) {
                EXPECT_GE(lo, 0);
            }
            if (d_max <= 0) {
                EXPECT_LE(hi, 0);
            }
        }

        // The last range is the pair's given the wrong way round.
        ToolDir t;
        t.write_pair(p, "right.png", "left.png");
        RunResult r = t.run({"--suggest-range", "left.png", "right.png"});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(r.out, std::to_string(lo) + " " + std::to_string(hi) + "\n");
    }
}

TEST(CliSuggestRange, RandomDotsAreRectifiedUntilMoved)
{
    // Dots shifted by exactly 10 columns: a range around 10, whatever the
    // dots; the same dots with image 2 moved by a few rows: refused, and the
    // way to move it named.
    for (unsigned seed = 0; seed < 12; seed++) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        const StereoPair p = stereo_random_dot_pair(300, 200, 10, 0, 4, seed);
        int lo = 0, hi = 0;
        vorex_failure failure;
        vorex_suggest_range(p.width, p.height, p.left.data(), p.right.data(), &lo, &hi, &failure);
        ASSERT_EQ(failure.status, 0) << failure.message;
        EXPECT_LE(lo, 10);
        EXPECT_GE(hi, 10);
        EXPECT_LE(hi - lo, 10);

        if (seed >= 6)   // the first six moved by 1, 2 or 3 rows, down then up
            continue;
        const int rows = 1 + (int)seed % 3, sign = seed < 3 ? 1 : -1;
        const StereoPair moved = stereo_random_dot_pair(300, 200, 10, sign * rows, 4, seed);
        vorex_suggest_range(p.width, p.height, moved.left.data(), moved.right.data(), &lo, &hi,
                            &failure);
        EXPECT_EQ(failure.status, 1) << "moved by " << sign * rows << " rows: " << lo << ".." << hi;
        // Image 2 shows the scene `rows` lower (sign 1) or higher than image 1.
        const std::string way = sign > 0 ? "moved up" : "moved down";
        EXPECT_NE(std::string(failure.message).find("looks unrectified: image 2 matches image 1 "
                                                    "better when " + way),
                  std::string::npos)
            << failure.message;
    }
}

TEST(CliSuggestRange, DefaultRunsPutASquareInFrontWhereItIs)
{
    // The maps the argument mode makes on the suggested range put the square
    // nearer its own disparity than the background's, away from its edges: a
    // near object on a float map, and a scene in front of infinity on a
    // 16-bit map, which needs a range that stays above zero.
    const struct {
        RangeCase pair;
        const char *map;
    } cases[] = {
        {{320, 240, 5, 40, 55}, "map.pfm"},
        {{200, 120, 1, 6, 60}, "map.png"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.map);
        ToolDir t;
        t.write_pair(range_pair(c.pair));
        const bool png16 = std::string(c.map) == "map.png";
        std::vector<std::string> args = {"left.png", "right.png", "-o", c.map, "--quiet"};
        if (png16)
            args.push_back("--16bit");
        RunResult r = t.run(args);
        ASSERT_EQ(r.exit_status, 0) << r.err;
        int w = 0, h = 0, depth = 0, type = -1;
        std::vector<float> map;
        if (png16) {
            for (int v : read_png16(t.dir.file(c.map), &w, &h, &depth, &type))
                map.push_back((float)v / 256.0f);
        } else {
            map = read_pfm(t.dir.file(c.map), &w, &h);
        }
        ASSERT_EQ(w, c.pair.width);
        ASSERT_EQ(map.size(), (size_t)w * h);
        const int side = c.pair.side;
        int near = 0, inside = 0;
        for (int y = (h - side) / 2 + 5; y < (h + side) / 2 - 5; y++)
            for (int x = (w - side) / 2 + 5; x < (w + side) / 2 - 5; x++, inside++)
                near += 2.0f * map[(size_t)y * w + x] > (float)(c.pair.d_back + c.pair.d_front);
        EXPECT_GE(near, inside * 9 / 10) << near << " of " << inside;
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
    // An 8-bit map cannot be read back without its range: a warning, which
    // --quiet leaves on stderr. A float map needs none.
    EXPECT_EQ(r.err, "");
    const std::string range = std::to_string(lo) + ".." + std::to_string(hi);
    RunResult q = t.run({"left.png", "right.png", "-o", "q.png", "--quiet"});
    ASSERT_EQ(q.exit_status, 0) << q.err;
    EXPECT_EQ(q.out, "");
    EXPECT_EQ(q.err, "warning: q.png: the 8-bit map spans the suggested range " + range +
                         " (grey level 0 is " + std::to_string(lo) + ", 255 is " +
                         std::to_string(hi) + ")\n");
}

TEST(CliSuggestRange, SaysWhyInsteadOfGuessing)
{
    // A pair whose rows do not correspond, and a pair with nothing to match:
    // a message on stderr, status 1, no range on stdout and no map.
    const StereoPair shifted = step_pair(96, 64, 4, 12, 3);
    StereoPair flat{96, 64, std::vector<int>(96 * 64 * 3, 128), std::vector<int>(96 * 64 * 3, 128)};
    StereoPair tiny = step_pair(20, 20, 2, 4);
    StereoPair strip = step_pair(4000, 30, 2, 4);   // 400 x 3 once reduced
    const struct {
        const StereoPair *pair;
        const char *message;
    } cases[] = {
        {&shifted, "looks unrectified"},
        {&flat, "no confident matches"},
        {&tiny, "too small to suggest a range"},
        {&strip, "error: images: a pair of 4000 x 30 pixels is too small to suggest a range (24 "
                 "x 24 at least once reduced to at most 400 pixels across); give the range\n"},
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
    {{"-o", "m.pfm", "--spatial", "12abc"}, 1,
     "error: --spatial (sample_rate_spatial): \"12abc\" is not a whole number\n"},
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
     "give --min-d and --max-d within 0..255, or write a .pfm map instead\n"},
    {{"-o", "left.png", "--min-d", "0", "--max-d", "8"}, 1,
     "would replace image 1 (left.png)"},
    // The colour picture is held to the outputs' rules.
    {{"-o", "m.pfm", "--min-d", "0", "--max-d", "8", "--colour", "m.jpg"}, 2,
     "error: m.jpg: the colour picture is a PNG: its name must end in .png\n"},
    {{"-o", "m.png", "--min-d", "0", "--max-d", "8", "--colour", "./m.png"}, 1,
     "the colour picture would replace the disparity map of the same run"},
    {{"-o", "m.pfm", "--min-d", "0", "--max-d", "8", "--colour", "right.png"}, 1,
     "the colour picture would replace image 2 (right.png)"},
    {{"-o", "m.pfm", "--min-d", "0", "--max-d", "8", "--colour", ""}, 2,
     "--colour: the picture's name is empty"},
    {{"-o", "m.pfm", "--diagnostics", "missing"}, 1,
     "error: missing: cannot write the diagnostic images here: no such directory\n"},
    // A radius without a patch filter used to give a map of the range's middle in silence.
    {{"-o", "m.pfm", "--min-d", "0", "--max-d", "8", "--radius", "3"}, 1,
     "error: --radius (radius): 3 is not one of 0, 2, 4, 7, 12\n"},
    // A reversed range: the cost term would search it the right way round and
    // write an 8-bit map grey-inverted against the range it carries.
    {{"-o", "m.png", "--min-d", "20", "--max-d", "12"}, 1,
     "error: --max-d (max_d1): 12 is below min_d1 (20): a reversed range; give the lower end "
     "as min_d1\n"},
    {{"-o", "m.pfm", "--min-d", "3", "--max-d", "-3"}, 1, "a reversed range"},
    {{"-o", "m.png", "--16bit", "--min-d", "20", "--max-d", "-5"}, 1, "a reversed range"},
    // An empty value is refused, never taken for the default.
    {{"-o", "m.pfm", "--spatial", ""}, 1,
     "error: --spatial (sample_rate_spatial): \"\" is not a whole number\n"},
    {{"-o", "m.pfm", "--lambda", ""}, 1, "error: --lambda (lambda): \"\" is not a number\n"},
    {{"-o", "m.pfm", "--hash-size", ""}, 1,
     "error: --hash-size (hash_table_size): \"\" is not a whole number\n"},
    {{"-o", ""}, 2, "error: -o: the map's name is empty\n"},
    {{"-o", "m.pfm", "--diagnostics", ""}, 2,
     "error: --diagnostics: the directory's name is empty"},
    // The cost term's threads: a count, 0 for one per core, never a slip read as one.
    {{"-o", "m.pfm", "--threads", "-1"}, 1,
     "error: --threads: \"-1\" is not a whole number within 0..1024 (0: one per core)\n"},
    {{"-o", "m.pfm", "--threads", "1025"}, 1, "error: --threads: \"1025\" is not a whole number"},
    {{"-o", "m.pfm", "--threads", "2x"}, 1, "error: --threads: \"2x\" is not a whole number"},
    {{"-o", "m.pfm", "--threads", ""}, 1, "error: --threads: \"\" is not a whole number"},
    // The command line itself.
    {{}, 2, "error: no map given"},
    {{"-o", "m.bmp"}, 2, "must end in .pfm"},
    {{"-o", "m.tif", "--16bit"}, 2, "--16bit writes a PNG"},
    {{"-o", "m.pfm", "--min-d", "3"}, 2, "give --min-d and --max-d together"},
    {{"-o", "m.pfm", "--no-such-option"}, 2, "--no-such-option"},
    {{"third.png", "-o", "m.pfm"}, 2, "more than two images"},
    {{"m.png"}, 2, "error: three names given: two images and, without -o, m.png: did you mean "
                   "-o m.png for the map?\n"},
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

// A 16-bit map holds disparities 0..255: each end of the range is held at its
// bound, taken there and refused one beyond, before any work. The pair is
// wide enough for 256 to lie within the image, so only the map refuses it.
TEST(CliRefusals, SixteenBitRangeEndsAreHeldAtZeroAnd255)
{
    const struct {
        const char *min_d, *max_d;
        bool taken;
    } kEnds[] = {
        {"0", "255", true}, {"0", "256", false}, {"-1", "255", false}, {"1", "254", true},
    };
    const StereoPair p = step_pair(264, 16, 2, 4);
    for (const auto &c : kEnds) {
        SCOPED_TRACE(std::string(c.min_d) + ".." + c.max_d);
        ToolDir t;
        t.write_pair(p);
        RunResult r = t.run({"left.png", "right.png", "-o", "m.png", "--16bit", "--quiet",
                             "--min-d", c.min_d, "--max-d", c.max_d});
        EXPECT_EQ(r.exit_status, c.taken ? 0 : 1) << r.err;
        EXPECT_EQ(r.err, c.taken ? ""
                                 : std::string("error: m.png: a 16-bit map holds disparities 0 "
                                               "to 255 only, and the range is ") +
                                       c.min_d + ".." + c.max_d +
                                       "; give --min-d and --max-d within 0..255, or write a "
                                       ".pfm map instead\n");
        EXPECT_EQ(t.exists("m.png"), c.taken);
        EXPECT_EQ(t.exists("duh_disp.tiff"), c.taken);
    }
}

// Outputs of one run that are one file: the later would replace the earlier.
struct SameFileCase {
    std::vector<std::string> args;   // after LEFT RIGHT
    const char *message;
    void (*prepare)(const TempDir &dir);
};
const SameFileCase kSameFile[] = {
    {{"-o", "duh_disp.tiff"},
     "error: duh_disp.tiff: the disparity map would replace the diagnostic image duh_disp.tiff "
     "of the same run; choose another name\n", nullptr},
    {{"-o", "./duh_conf.tiff"},
     "error: ./duh_conf.tiff: the disparity map would replace the diagnostic image "
     "./duh_conf.tiff of the same run; choose another name\n", nullptr},
    {{"-o", "sub/duh_disp.tiff", "--diagnostics", "."},
     "error: sub/duh_disp.tiff: the disparity map would replace the diagnostic image "
     "./duh_disp.tiff of the same run; choose another name\n",
     [](const TempDir &dir) { ASSERT_EQ(symlink(".", dir.file("sub").c_str()), 0); }},
    {{"-o", "duh_conf.tiff", "--diagnostics", "sub/.."},
     "error: duh_conf.tiff: the disparity map would replace the diagnostic image "
     "sub/../duh_conf.tiff of the same run; choose another name\n",
     [](const TempDir &dir) { ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0777), 0); }},
    {{"-o", "link.tif"},
     "error: link.tif: the disparity map would replace the diagnostic image duh_disp.tiff of "
     "the same run; choose another name\n",
     [](const TempDir &dir) {
         ASSERT_EQ(symlink("duh_disp.tiff", dir.file("link.tif").c_str()), 0);
     }},
    {{"-o", "m.pfm"},
     "error: duh_conf.tiff: the diagnostic image would replace the other one (duh_disp.tiff) of "
     "the same run; choose another name\n",
     [](const TempDir &dir) {
         ASSERT_EQ(symlink("duh_disp.tiff", dir.file("duh_conf.tiff").c_str()), 0);
     }},
};

TEST(CliOutputs, OutputsOfOneRunThatAreOneFileAreRefusedBeforeAnyWork)
{
    // They used to be written one over the other, the run succeeding with
    // the unsmoothed map lost. A diagnostic image of an earlier run stands
    // in each directory and must stay as it was.
    const StereoPair p = step_pair(32, 24, 2, 4);
    for (const SameFileCase &c : kSameFile) {
        std::vector<std::string> args = {"left.png", "right.png", "--min-d", "0", "--max-d", "6"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.message);
        ToolDir t;
        t.write_pair(p);
        if (c.prepare)
            c.prepare(t.dir);
        write_file(t.dir.file("duh_disp.tiff"), "an earlier run's");
        RunResult r = t.run(args);
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "") << "refused before any work";
        EXPECT_EQ(read_file(t.dir.file("duh_disp.tiff")), "an earlier run's");
        EXPECT_FALSE(t.exists("m.pfm"));
    }
}

// Outputs that cannot be created: refused before the images are read, not
// after the whole computation with the diagnostic images already written.
struct UnwritableCase {
    std::vector<std::string> args;   // after LEFT RIGHT and a range
    int status;
    const char *message;
    bool root_may_write;             // a read-only directory, which root writes in all the same
};
const UnwritableCase kUnwritable[] = {
    {{"-o", "nonexistent/m.pfm", "--diagnostics", "."}, 2,
     "error: nonexistent/m.pfm: cannot open for writing: No such file or directory\n", false},
    {{"-o", "dir.pfm"}, 2, "error: dir.pfm: cannot open for writing: Is a directory\n", false},
    {{"-o", "loop.pfm", "--diagnostics", "."}, 2,
     "error: loop.pfm: cannot open for writing: Too many levels of symbolic links\n", false},
    {{"-o", "/proc/vorex_map.pfm", "--diagnostics", "."}, 2,
     "error: /proc/vorex_map.pfm: cannot open for writing: ", false},
    {{"-o", "read_only/m.pfm", "--diagnostics", "."}, 2,
     "error: read_only/m.pfm: cannot open for writing: Permission denied\n", true},
    {{"-o", "m.pfm", "--diagnostics", "read_only"}, 1,
     "error: read_only/duh_disp.tiff: cannot open for writing: Permission denied\n", true},
    {{"-o", "m.pfm", "--diagnostics", "/proc"}, 1,
     "error: /proc/duh_disp.tiff: cannot open for writing: ", false},
    {{"-o", "m.pfm"}, 1, "error: duh_conf.tiff: cannot open for writing: Is a directory\n", false},
};

TEST(CliOutputs, OutputsThatCannotBeCreatedAreRefusedBeforeAnyWork)
{
    const StereoPair p = step_pair(32, 24, 2, 4);
    for (const UnwritableCase &c : kUnwritable) {
        SCOPED_TRACE(c.message);
        if (c.root_may_write && geteuid() == 0)
            continue;
        ToolDir t;
        t.write_pair(p);
        ASSERT_EQ(mkdir(t.dir.file("dir.pfm").c_str(), 0777), 0);
        ASSERT_EQ(mkdir(t.dir.file("duh_conf.tiff").c_str(), 0777), 0);
        ASSERT_EQ(mkdir(t.dir.file("read_only").c_str(), 0555), 0);
        ASSERT_EQ(symlink("loop.pfm", t.dir.file("loop.pfm").c_str()), 0);
        std::vector<std::string> args = {"left.png", "right.png", "--min-d", "0", "--max-d", "6"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = t.run(args);
        EXPECT_EQ(r.exit_status, c.status);
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
        EXPECT_EQ(r.out, "") << "refused before any work";
        for (const char *name : {"duh_disp.tiff", "m.pfm", "read_only/duh_disp.tiff"})
            EXPECT_FALSE(t.exists(name)) << name;
        for (const auto &entry : std::filesystem::directory_iterator(t.dir.path))
            EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path() << " left behind";
    }
}

// A run whose last write fails leaves nothing it wrote: no map beside the
// older diagnostics, no diagnostics beside the older map. Each output in turn
// is a full device; the others hold an older run's files, which stay as they were.
TEST(CliOutputs, ARunThatFailsToWriteLeavesTheOlderFilesAsTheyWere)
{
    if (!file_exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    const StereoPair p = step_pair(48, 32, 3, 7);
    const char *const kOutputs[] = {"m.png", "c.png", "duh_disp.tiff", "duh_conf.tiff"};
    for (const char *full : {"", "m.png", "c.png", "duh_disp.tiff", "duh_conf.tiff"}) {
        SCOPED_TRACE(std::string("full: ") + full);
        ToolDir t;
        t.write_pair(p);
        for (const char *name : kOutputs) {
            if (strcmp(name, full) == 0)
                ASSERT_EQ(symlink("/dev/full", t.dir.file(name).c_str()), 0);
            else
                write_file(t.dir.file(name), std::string("older ") + name);
        }
        RunResult r = t.run({"left.png", "right.png", "-o", "m.png", "--colour", "c.png",
                             "--min-d", "0", "--max-d", "12", "--quiet"});
        EXPECT_EQ(r.exit_status, full[0] == '\0' ? 0 : 1) << r.err;
        if (full[0] != '\0') {
            EXPECT_NE(r.err.find(std::string("error: ") + full + ": cannot "), std::string::npos)
                << r.err;
        }
        for (const char *name : kOutputs)
            if (strcmp(name, full) != 0) {
                EXPECT_EQ(read_file(t.dir.file(name)) == std::string("older ") + name,
                          full[0] != '\0')
                    << name;
            }
        for (const auto &entry : std::filesystem::directory_iterator(t.dir.path))
            EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path() << " left behind";
    }
}

TEST(CliArguments, MistakesInTheWayInAreNamed)
{
    const StereoPair p = step_pair(32, 24, 2, 4);
    ToolDir t;
    t.write_pair(p);
    // One image: no longer read as a parameter file, its bytes echoed as settings.
    RunResult one = t.run({"left.png"});
    EXPECT_EQ(one.exit_status, 2);
    EXPECT_EQ(one.out, "");
    EXPECT_EQ(one.err.rfind("error: one image given (left.png): give LEFT RIGHT -o MAP for a "
                            "pair, a parameter file, or nothing for the classic run of "
                            "vorex_input.txt in the working directory\n", 0), 0u) << one.err;
    EXPECT_FALSE(t.exists("duh_disp.tiff"));

    // --quiet alone is the classic run, quietly: the same files, nothing on stdout.
    ToolDir classic;
    classic.write_pair(p);
    write_file(classic.dir.file("vorex_input.txt"), kParameters);
    write_file(t.dir.file("vorex_input.txt"), kParameters);
    ASSERT_EQ(classic.run({}).exit_status, 0);
    RunResult quiet = t.run({"--quiet"});
    EXPECT_EQ(quiet.exit_status, 0) << quiet.err;
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");
    for (const char *name : {"disp.png", "duh_disp.tiff", "duh_conf.tiff"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(t.exists(name));
        EXPECT_EQ(read_file(t.dir.file(name)), read_file(classic.dir.file(name)));
    }
}

// The cost term's work spread over threads: every file of the run, and what
// it prints, are the same for any count. A parameter file's run is the
// bounds term's, on one thread: --threads is refused there, and alone it is
// no classic run.
TEST(CliThreads, AnyCountWritesTheSameFilesAndAParameterFileTakesNone)
{
    // Taller than a strip of rows, so that threads share the strips.
    const StereoPair p = step_pair(72, 150, 3, 9);
    ToolDir t;
    t.write_pair(p);
    const char *outputs[] = {"m.pfm", "m.png", "c.png", "d/duh_disp.tiff", "d/duh_conf.tiff"};
    ASSERT_EQ(mkdir(t.dir.file("d").c_str(), 0755), 0);
    std::vector<std::string> first, first_out;
    for (const char *threads : {"1", "3", "0"}) {
        SCOPED_TRACE(threads);
        std::vector<std::string> out;
        for (const char *map : {"m.pfm", "m.png"}) {
            RunResult r = t.run({"left.png", "right.png", "-o", map, "--min-d", "0", "--max-d",
                                 "14", "--colour", "c.png", "--diagnostics", "d", "--threads",
                                 threads});
            ASSERT_EQ(r.exit_status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            out.push_back(r.out);
        }
        if (first_out.empty())
            first_out = out;
        EXPECT_EQ(out, first_out);
        std::vector<std::string> files;
        for (const char *name : outputs)
            files.push_back(read_file(t.dir.file(name)));
        if (first.empty())
            first = files;
        for (size_t i = 0; i < files.size(); i++)
            EXPECT_EQ(files[i], first[i]) << outputs[i];
    }

    write_file(t.dir.file("params.txt"), kParameters);
    RunResult file = t.run({"params.txt", "--threads", "2"});
    EXPECT_EQ(file.exit_status, 2);
    EXPECT_NE(file.err.find("error: --threads: a parameter file's run is the bounds term's, "
                            "which runs on one thread"), std::string::npos) << file.err;
    EXPECT_EQ(file.out, "");
    write_file(t.dir.file("vorex_input.txt"), kParameters);
    RunResult alone = t.run({"--threads", "2"});
    EXPECT_EQ(alone.exit_status, 2);
    EXPECT_NE(alone.err.find("error: no images given"), std::string::npos) << alone.err;
    EXPECT_FALSE(t.exists("disp.png"));
}

// "--" ends the options, so images whose names begin with '-' can be given;
// an option after it is a name too, and is said to be one.
TEST(CliArguments, DoubleDashEndsTheOptions)
{
    const struct {
        std::vector<std::string> args;
        int status;
        const char *err;  // "" for a run that writes its map
    } kCases[] = {
        {{"-o", "m.pfm", "--min-d", "0", "--max-d", "8", "--quiet", "--", "-l.png", "-r.png"}, 0,
         ""},
        {{"--", "-l.png", "-r.png", "-o", "m.pfm"}, 2,
         "error: -o comes after --, which ends the options: every argument after it is a name. "
         "Give the options before it: vorex -o MAP [options] -- LEFT RIGHT\n"},
        {{"-o", "m.pfm", "--", "-l.png", "-r.png", "--min-d=0", "--max-d=8"}, 2,
         "error: --min-d=0 comes after --"},
        {{"--", "-l.png", "-r.png", "-om.pfm"}, 2, "error: -om.pfm comes after --"},
        // A third name that is no option: the usual guess at a missing -o.
        {{"--", "-l.png", "-r.png", "m.pfm"}, 2,
         "error: three names given: two images and, without -o, m.pfm: did you mean -o m.pfm "
         "for the map?\n"},
    };
    const StereoPair p = step_pair(32, 24, 2, 4);
    for (const auto &c : kCases) {
        std::string shown;
        for (const std::string &a : c.args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        ToolDir t;
        t.write_pair(p, "-l.png", "-r.png");
        RunResult r = t.run(c.args);
        EXPECT_EQ(r.exit_status, c.status);
        if (c.status == 0)
            EXPECT_EQ(r.err, "");
        else
            EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
        EXPECT_EQ(t.exists("m.pfm"), c.status == 0);
    }
}

TEST(CliHelp, HelpAndVersionPrintOnStdoutAndSucceed)
{
    ToolDir t;
    RunResult help = t.run({"--help"});
    EXPECT_EQ(help.exit_status, 0);
    for (const char *text : {"Usage:\n  vorex LEFT RIGHT -o MAP", "vorex PARAMETER_FILE",
                             "--suggest-range", "--min-d", "--16bit", "--diagnostics", "--quiet",
                             "--hash-size", ".pfm", "--preset", "--colour", "--verbose",
                             "default: the suggested range's",
                             // the formats, as the tables list them
                             "MAP: .pfm writes 32-bit float disparities; .png, .tif, .tiff, "
                             ".jpg, .jpeg an 8-bit\n",
                             "(d + doffs): .pfm (infinity where unknown) or .npy (NaN)\n",
                             "--cloud FILE.ply "})
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
    // One usage block: every way in once, the classic run among them.
    EXPECT_EQ(help.out.find("Usage"), help.out.rfind("Usage"));
    EXPECT_NE(help.out.find("  vorex                              the run of vorex_input.txt"),
              std::string::npos);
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
        vorex_default_hash_table_size(wh[0], wh[1], &size);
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

namespace {

// The truth of step_pair(48, 32, 3, 7): the far half at 3, the near one at 7.
std::vector<float> step_truth(int width, int height, int d_far, int d_near)
{
    std::vector<float> truth((size_t)width * height);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            truth[(size_t)y * width + x] = (float)(x < width / 2 ? d_far : d_near);
    return truth;
}

// vorex_eval's figures for `map`, scored with no option but --no-images.
std::string scores_of(const ToolDir &d, const std::string &map)
{
    RunResult r = run_program({EVAL_PATH, "--no-images", map, "truth.pfm"}, d.dir.path);
    EXPECT_EQ(r.exit_status, 0) << map << ": " << r.err;
    EXPECT_EQ(r.err, "") << map;
    return r.out;
}

}  // namespace

// Every map the tool writes, by every way in, is scored by vorex_eval without
// any option: floats as they are, 16-bit maps by their fixed scale, 8-bit maps
// by the range they carry. A parameter file may ask for a float map too.
TEST(CliMaps, EveryMapOfEveryWayInReadsBackInTheEvaluation)
{
    const StereoPair p = step_pair(48, 32, 3, 7);
    ToolDir d;
    d.write_pair(p);
    write_pfm_file(d.dir.file("truth.pfm").c_str(), p.width, p.height,
                   step_truth(p.width, p.height, 3, 7).data(), 1);
    // The parameter file's data term, so that both ways in make one map.
    const std::vector<std::string> settings = {"--min-d", "0", "--max-d", "16", "--spatial", "8",
                                               "--range-rate", "32", "--radius", "2",
                                               "--iterations", "100", "--epsilon", "2",
                                               "--data-term", "bounds"};
    for (const char *map : {"a.pfm", "a.png", "a.tif", "a.jpg", "a16.png"}) {
        SCOPED_TRACE(map);
        std::vector<std::string> args = {"left.png", "right.png", "-o", map, "--quiet"};
        args.insert(args.end(), settings.begin(), settings.end());
        if (strcmp(map, "a16.png") == 0)
            args.push_back("--16bit");
        RunResult r = d.run(args);
        ASSERT_EQ(r.exit_status, 0) << r.err;
    }
    write_file(d.dir.file("floats.txt"), "left.png right.png 0 16 8 32 2 1 100 1000 2 p.pfm\n");
    write_file(d.dir.file("bytes.txt"), "left.png right.png 0 16 8 32 2 1 100 1000 2 p.png\n");
    for (const char *file : {"floats.txt", "bytes.txt"}) {
        RunResult r = d.run({file});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(r.err, "") << file;   // no "no recognised extension" warning for .pfm
    }
    // The classic run, asked for a float map, writes it: the same floats as the
    // argument mode's and the parameter file's.
    ToolDir classic;
    classic.write_pair(p);
    write_file(classic.dir.file("vorex_input.txt"),
               "left.png right.png 0 16 8 32 2 1 100 1000 2 c.pfm\n");
    RunResult c = classic.run({});
    ASSERT_EQ(c.exit_status, 0) << c.err;
    EXPECT_EQ(c.out.find("not recognized"), std::string::npos) << c.out;
    int w = 0, h = 0;
    const std::vector<float> floats = read_pfm(d.dir.file("p.pfm"), &w, &h);
    EXPECT_EQ(read_pfm(classic.dir.file("c.pfm"), &w, &h), floats);

    // The 8-bit maps by the two ways in hold the same disparities; the float
    // and 16-bit maps differ from each other by at most the 16-bit step.
    const std::string eight = scores_of(d, "a.png");
    EXPECT_EQ(scores_of(d, "a.tif"), eight);
    EXPECT_EQ(scores_of(d, "p.png"), eight);
    EXPECT_NE(scores_of(d, "a.jpg").find("pixels 1536\n"), std::string::npos);
    EXPECT_EQ(scores_of(d, "p.pfm"), scores_of(d, "a.pfm"));
    EXPECT_NE(scores_of(d, "a16.png").find("invalid 0\n"), std::string::npos);
    const std::vector<float> from_args = read_pfm(d.dir.file("a.pfm"), &w, &h);
    float *sixteen = nullptr;
    eval_read_map(d.dir.file("a16.png").c_str(), 0, 0, &w, &h, &sixteen);
    for (size_t i = 0; i < from_args.size(); i++)
        ASSERT_NEAR(sixteen[i], from_args[i], 1.0 / 512 + 1e-6) << i;
    free(sixteen);
}

// --colour draws the run's float map over its range, with its scale: the
// picture the library makes of the PFM map the same run writes.
TEST(CliMaps, ColourPictureIsTheMapOverItsRange)
{
    const StereoPair p = step_pair(48, 32, 3, 7);
    ToolDir d;
    d.write_pair(p);
    RunResult r = d.run({"left.png", "right.png", "-o", "m.pfm", "--min-d", "0", "--max-d", "12",
                         "--colour", "m_colour.png"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.out.find("Colour picture written to m_colour.png\n"), std::string::npos) << r.out;
    int w = 0, h = 0;
    std::vector<float> floats = read_pfm(d.dir.file("m.pfm"), &w, &h);
    int pw = 0, ph = 0, *expected = nullptr, *drawn = nullptr;
    image_colour_map(w, h, floats.data(), 0, 12, &pw, &ph, &expected);
    int fw = 0, fh = 0;
    read_png_into_rgb_image_arr(d.dir.file("m_colour.png").c_str(), &fw, &fh, &drawn);
    ASSERT_EQ(fw, pw);
    ASSERT_EQ(fh, ph);
    EXPECT_GT(fw, w);
    EXPECT_EQ(std::vector<int>(drawn, drawn + (size_t)fw * fh * 3),
              std::vector<int>(expected, expected + (size_t)pw * ph * 3));
    free(expected);
    free(drawn);
}

// A preset is a name for settings: the map is the one its settings give when
// spelled out, an option given beside it wins, and an unknown name is a
// mistake in the command line.
TEST(CliPresets, APresetIsItsSettingsByName)
{
    const StereoPair p = step_pair(48, 32, 3, 7);
    ToolDir d;
    d.write_pair(p);
    const std::vector<std::string> pair = {"left.png", "right.png", "--min-d", "0", "--max-d",
                                           "12", "--quiet", "-o"};
    const struct {
        std::vector<std::string> preset, spelled;
    } kCases[] = {
        {{"--preset", "fast"}, {"--spatial", "24", "--range-rate", "24", "--median-passes", "1"}},
        {{"--preset", "accurate"}, {"--spatial", "16", "--range-rate", "12"}},
        {{"--preset", "default"}, {}},
        {{"--preset", "bounds"}, {"--data-term", "bounds"}},
        {{"--preset", "accurate", "--spatial", "12"}, {"--spatial", "12", "--range-rate", "12"}},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.preset[1] + (c.preset.size() > 2 ? " with --spatial" : ""));
        std::vector<std::string> a = pair, b = pair;
        a.push_back("a.pfm");
        b.push_back("b.pfm");
        a.insert(a.end(), c.preset.begin(), c.preset.end());
        b.insert(b.end(), c.spelled.begin(), c.spelled.end());
        ASSERT_EQ(d.run(a).exit_status, 0);
        ASSERT_EQ(d.run(b).exit_status, 0);
        EXPECT_EQ(read_file(d.dir.file("a.pfm")), read_file(d.dir.file("b.pfm")));
    }
    RunResult bad = d.run({"left.png", "right.png", "-o", "c.pfm", "--preset", "quick"});
    EXPECT_EQ(bad.exit_status, 2);
    EXPECT_NE(bad.err.find("--preset: quick not in {fast,default,accurate,bounds}"),
              std::string::npos) << bad.err;
    EXPECT_FALSE(d.exists("c.pfm"));
}
