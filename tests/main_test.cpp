// tests/main_test.cpp: the failure conventions, and whole runs of the real tool
// in a temporary directory with a real parameter file and real image files.
#include "jpeg/jpeg_files.h"
#include "run/image_format.h"
#include "run/parameter_file.h"
#include "main/owned.h"
#include "main/progress.h"
#include "png/png_files.h"
#include "tests/test_util.h"
#include "tiff/tiff_files.h"

#include <gtest/gtest.h>
#include <tiffio.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <climits>
#include <functional>
#include <cmath>
#include <cstdint>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

// Kept reachable so that the sanitizer build's leak check at exit does not
// count the block that the failed reallocation leaves behind.
void *volatile g_realloc_block;

namespace {

// error_handler must write exactly one line to stderr and then end the process; the pattern is
// anchored with ^ and $, so any other output on stderr makes the death assertion fail.
TEST(MainDeathTest, ErrorHandlerPrintsOneLineOnStderrAndAborts)
{
    EXPECT_DEATH(error_handler("stereo_compute_cost"), "^FATAL ERROR in stereo_compute_cost\n$");
}

TEST(MainFailure, FailedAllocationsCarryTheirLineAndTheSizeAskedFor)
{
    // volatile: the compiler would otherwise warn about the sizes it can see.
    volatile size_t huge = SIZE_MAX;
    // Each case pairs the report that names the failing allocator with a call that must fail and
    // the byte count the message must quote. For calloc that count is the product of its two
    // arguments: SIZE_MAX / 8 * 4 still fits in size_t, so the expected number is exact.
    struct {
        const char *report;
        std::function<void()> allocate;
        size_t asked;
    } cases[] = {
        {"calloc error in 'myCalloc'\n", [&] { myCalloc(huge / 8, 4); }, huge / 8 * 4},
        {"malloc error in 'myMalloc'\n", [&] { myMalloc(huge); }, huge},
        {"realloc error in 'myRealloc'\n",
         [&] {
             // The block goes into the global before the call, so it stays reachable once
             // myRealloc throws. The failed growth leaves it allocated, and it is freed after the
             // loop.
             g_realloc_block = myMalloc(16);
             myRealloc(g_realloc_block, huge);
         },
         huge},
    };
    // A failing allocator must throw run_failure rather than return. If the call comes back at
    // all, the case is recorded as a failure and the catch is skipped.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.report);
        try {
            c.allocate();
            ADD_FAILURE() << "no failure";
        } catch (const run_failure &f) {
            // Allocation failures use exit status 1. The report and the size-bearing message are
            // checked separately because they live in separate fields.
            EXPECT_EQ(f.status, 1);
            EXPECT_STREQ(f.report, c.report);
            EXPECT_EQ(std::string(f.message), "out of memory: an allocation of " +
                                                  std::to_string(c.asked) + " bytes failed");
        }
    }
    // The realloc case left its original 16-byte block in place. Freeing it and clearing the
    // pointer keeps the leak check at exit quiet.
    free(g_realloc_block);
    g_realloc_block = nullptr;
}

// failure_message captures the failure that file_error raises, so the process goes on. The message
// takes the form "file: problem".
TEST(MainFailure, FileErrorNamesTheFileAndDoesNotEndTheProcess)
{
    EXPECT_EQ(failure_message([] { file_error("left.png", "not a PNG file"); }),
              "left.png: not a PNG file");
    // A path longer than the message holds gives way from its start: the
    // problem and the file's own name stay whole.
    const std::string deep = std::string(3000, 'd') + "/left.png";
    const std::string problem = "cannot open for writing: Permission denied";
    const std::string message = failure_message([&] { file_error(deep.c_str(), problem.c_str()); });
    // The message fills its buffer less one byte, which leaves room for the terminator. The three
    // dots mark where the path's start was dropped.
    EXPECT_EQ(message.size(), (size_t)FAILURE_MESSAGE_SIZE - 1);
    EXPECT_EQ(message.substr(0, 3), "...");
    // The 11 characters are "/left.png" (9) plus ": " (2). So the file's own name, the separator
    // and the whole problem survive the cut.
    EXPECT_EQ(message.substr(message.size() - problem.size() - 11), "/left.png: " + problem);
    // One that just fits is left whole.
    const std::string fits(FAILURE_MESSAGE_SIZE - 1 - 2 - problem.size(), 'f');
    EXPECT_EQ(failure_message([&] { file_error(fits.c_str(), problem.c_str()); }),
              fits + ": " + problem);
}

// ---- owned memory -----------------------------------------------------------

// A growth that runs out of memory leaves the block where it was, whole, and
// its owner still frees it (the sanitizer build's leak check at exit would
// see it otherwise); a growth that succeeds keeps the contents.
TEST(MainOwned, AGrowthThatFailsLeavesTheBlockToItsOwner)
{
    // Dividing by sizeof(int) keeps huge * sizeof(int) within size_t. The expected message can
    // then quote that product exactly, and no allocator can supply it.
    volatile size_t huge = SIZE_MAX / sizeof(int);
    owned<int> block = owned_malloc<int>(4);
    for (int i = 0; i < 4; i++)
        block[i] = 10 + i;
    // The address is kept to show that the failed growth neither moved nor released the block.
    const int *before = block.get();
    EXPECT_EQ(failure_message([&] { owned_realloc(&block, huge); }),
              "out of memory: an allocation of " + std::to_string(huge * sizeof(int)) +
                  " bytes failed");
    ASSERT_EQ(block.get(), before);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(block[i], 10 + i);
    // 1 << 20 elements is a size that succeeds. The first four values must survive whether or not
    // realloc moves the block.
    owned_realloc(&block, 1 << 20);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(block[i], 10 + i);
}

// What a procedure hands out through its pointer-to-pointer parameter goes
// to the owner when the call ends, also when the procedure fails after
// handing it out; whatever the owner held before is freed.
TEST(MainOwned, AnOutParameterGoesToItsOwnerHoweverTheCallEnds)
{
    // The four cases cover every combination of handing out a block and failing.
    const struct {
        const char *name;
        bool hands_out, fails;
    } cases[] = {
        {"hands out", true, false},
        {"hands out, then fails", true, true},
        {"fails first", false, true},
        {"hands out nothing", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each target starts out owning one int, so every case has an earlier block for the
        // transfer to free.
        owned<int> target = owned_malloc<int>(1);
        // handed stays null unless the procedure allocates. In the two cases that hand out
        // nothing, the owner must end up holding null, not its old block.
        int *handed = nullptr;
        // The procedure writes through presult before it fails. So in the "hands out, then fails"
        // case the block must still reach target after file_error's failure leaves the call.
        auto procedure = [&](int **presult) {
            if (c.hands_out)
                *presult = handed = (int *)myMalloc(sizeof(int));
            if (c.fails)
                file_error("left.png", "not a PNG file");
        };
        // owned_out(target) supplies the int ** that the procedure writes through. The check below
        // requires the written value to land in target whether the call returns or fails.
        const std::string message = failure_message([&] { procedure(owned_out(target)); });
        EXPECT_EQ(message, c.fails ? "left.png: not a PNG file" : "");
        EXPECT_EQ(target.get(), handed);
    }
    // The same transfer, through owned_record for a record type. Only a non-null result is
    // checked.
    owned_record<run_failure> record;
    [](run_failure **presult) { *presult = (run_failure *)myMalloc(sizeof(run_failure)); }(
        owned_out(record));
    EXPECT_NE(record.get(), nullptr);
}

// ---- whole runs -------------------------------------------------------------

static StereoPair step_pair(int width, int height, int d_far, int d_near)
{
    // The last three arguments of stereo_step_pair are fixed, so every whole-run case builds its
    // pair the same way.
    return stereo_step_pair(width, height, d_far, d_near, 0, 6, 11);
}

// Settings holds the twelve fields in the order the parameter file lists them, as text with
// working defaults. text writes each one followed by sep and ends with a newline. For example, the
// default text(" ") is "left.png right.png 0 16 8 32 2 1 100 1000 2 disp.png \n".
struct Settings {
    std::string image1 = "left.png", image2 = "right.png";
    std::string min_d = "0", max_d = "16";
    std::string spatial = "8", range = "32", radius = "2", lambda = "1";
    std::string iterations = "100", hash = "1000", epsilon = "2", output = "disp.png";
    std::string text(const char *sep = " ") const
    {
        // The order here sets the field numbers that refusals quote: min_d is field 3, hash is
        // field 10 and output is field 12.
        const std::string *f[] = {&image1, &image2,     &min_d, &max_d,   &spatial, &range,
                                  &radius, &lambda, &iterations, &hash, &epsilon, &output};
        std::string s;
        for (const std::string *v : f)
            s += *v + sep;
        return s + "\n";
    }
};

// ToolRun adds the last run's result to ToolDir. run_classic writes the parameter file into the
// directory before starting the tool, because the run with no arguments reads it from there.
struct ToolRun : ToolDir {
    RunResult result;
    void run_classic(const std::string &parameter_text)
    {
        write_file(dir.file("vorex_input.txt"), parameter_text);
        result = run({});   // no arguments: the classic run
    }
};

// std::getline drops each '\n'. A final newline therefore yields no trailing empty line, which the
// count check after the loop relies on.
static std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream s(text);
    for (std::string line; std::getline(s, line);)
        out.push_back(line);
    return out;
}

// A 32 x 24 pair with far disparity 3 and near disparity 6 fits the default range of 0 to 16.
static StereoPair small_pair()
{
    return step_pair(32, 24, 3, 6);
}

TEST(MainRun, PrintsEveryStageInOrderAndWritesTheMapAndDiagnostics)
{
    ToolRun t;
    const StereoPair p = small_pair();
    t.write_pair(p);
    Settings s;
    // With max_d 8 the bounds stage prints nine lines, "d = 0" through "d = 8", one for each
    // expected pattern. Also, 32 x 24 gives "Nbr of pixels = 768".
    s.max_d = "8";
    t.run_classic(s.text());
    ASSERT_EQ(t.result.exit_status, 0) << t.result.err;
    EXPECT_EQ(t.result.err, "");

    // Each pattern matches one line, in order; "*" after a pattern repeats it.
    const char *expected[] = {
        "image 1 = left.png", "image 2 = right.png", "min disparity for image 1 = 0",
        "max disparity for image 1 = 8", "sample_rate_spatial = 8", "sample_rate_range = 32",
        "radius = 2", "lambda = 1", "max_iterations = 100", "hash_table_size = 1000",
        "epsilon = 2", "disparity map for image 1 = disp.png",
        "Getting the disparity map for image 1 \\.\\.\\.",
        "Computing the disparity lower and upper bounds \\.\\.\\.",
        "d = 0", "d = 1", "d = 2", "d = 3", "d = 4", "d = 5", "d = 6", "d = 7", "d = 8",
        "Percentage of pixels with matches = \\d+\\.\\d{6}",
        "Computing the disparity lower and upper bounds \\.\\.\\. done\\.",
        "Creating the bilateral space verts \\.\\.\\.",
        "Size of bilateral grid = 4 x 3 x 8 x 8 x 8", "Nbr of pixels = 768", "Nbr of verts = \\d+",
        "Ratio of pixels to verts = \\d+\\.\\d{6}", "Max nbr of verts in hash table = \\d+",
        "Creating the bilateral space verts \\.\\.\\. done\\.",
        "Building the Cn and Cs matrix \\.\\.\\.", "iter = \\d+ max_norm= .*",
        "Building the Cn and Cs matrix \\.\\.\\. done\\.",
        "Performing the L-BFGS optimization \\.\\.\\.",
        "L-BFGS optimization terminated with status code = -?\\d+", "  fx = -?\\d+\\.\\d{6}",
        "Performing the L-BFGS optimization \\.\\.\\. done\\.",
        "Transfering the disparities to pixel-space \\.\\.\\.",
        "Transfering the disparities to pixel-space \\.\\.\\. done\\.",
        "Getting the disparity map for image 1 \\.\\.\\. done\\.",
    };
    // std::regex_match must cover the whole line. Each pattern consumes exactly one line, except
    // that the "iter = " pattern also absorbs every following line it matches.
    std::vector<std::string> out = lines(t.result.out);
    size_t i = 0;
    for (const char *pattern : expected) {
        std::regex re(pattern);
        ASSERT_LT(i, out.size()) << "missing line " << pattern;
        EXPECT_TRUE(std::regex_match(out[i], re)) << "line " << i << ": " << out[i] << "\nexpected "
                                                  << pattern;
        i++;
        // The bistochastization prints one line per iteration.
        if (std::string(pattern).rfind("iter = ", 0) == 0)
            while (i < out.size() && std::regex_match(out[i], re))
                i++;
    }
    // After the last pattern no output line may be left unmatched.
    EXPECT_EQ(i, out.size());

    int w = 0, h = 0;
    int *map = nullptr;
    // The map is read back only for its size, which must equal the input pair's 32 x 24.
    read_png_into_rgb_image_arr(t.dir.file("disp.png").c_str(), &w, &h, &map);
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 24);
    free(map);
    // Both diagnostic maps are single-channel 8-bit TIFFs of the input's size, written next to the
    // requested map.
    for (const char *diagnostic : {"duh_disp.tiff", "duh_conf.tiff"}) {
        SCOPED_TRACE(diagnostic);
        TIFF *tif = TIFFOpen(t.dir.file(diagnostic).c_str(), "r");
        ASSERT_NE(tif, nullptr);
        uint32_t tw = 0, th = 0;
        uint16_t samples = 0, bits = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &th);
        TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
        EXPECT_EQ(tw, 32u);
        EXPECT_EQ(th, 24u);
        EXPECT_EQ(samples, 1);
        EXPECT_EQ(bits, 8);
        TIFFClose(tif);
    }
}

// The same settings are separated by a space, by newlines and by mixed white space. Comparing
// stdout together with the map's bytes shows the three parses give identical runs.
TEST(MainRun, FieldsMaySpreadOverOneLineOrMany)
{
    const StereoPair p = small_pair();
    std::string outputs[3];
    const char *separators[] = {" ", "\n", " \n\t\n  "};
    for (int k = 0; k < 3; k++) {
        ToolRun t;
        t.write_pair(p);
        t.run_classic(Settings().text(separators[k]));
        ASSERT_EQ(t.result.exit_status, 0) << t.result.err;
        outputs[k] = t.result.out + read_file(t.dir.file("disp.png"));
    }
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_EQ(outputs[0], outputs[2]);
}

TEST(MainRun, RecoversAKnownDisparityStep)
{
    // Far half at disparity 4, near half at 12. Away from the step and the
    // borders the smoothed map must give the true disparity, to within one
    // level, for at least 90% of the pixels. Not 100%: the data term is zero
    // anywhere inside a pixel's bounds, so from the start in the middle of the
    // range the optimiser stops at the nearer edge of bounds that are often
    // one level wide on a smooth surface, and pixels that never matched carry
    // no data at all. These settings reach 97%; a broken stage (bounds,
    // grid, cost or slicing) falls far below 90%.
    const int width = 96, height = 64, d_far = 4, d_near = 12, max_d = 16;
    const StereoPair p = step_pair(width, height, d_far, d_near);
    ToolRun t;
    t.write_pair(p);
    Settings s;
    s.max_d = std::to_string(max_d);
    s.output = "disp.tif";
    s.lambda = "16";
    s.iterations = "200";
    t.run_classic(s.text());
    ASSERT_EQ(t.result.exit_status, 0) << t.result.err;

    int w = 0, h = 0;
    int *map = nullptr;
    read_tiff_into_image_arr(t.dir.file("disp.tif").c_str(), &w, &h, &map);
    ASSERT_EQ(w, width);
    int checked = 0, right = 0;
    const int margin = 10;
    // Rows 10 to 53 and columns 26 to 85 are checked. Columns below margin + max_d are skipped, as
    // are columns 39 to 57 around the step at x = 48. That leaves 44 × 41 = 1804 pixels, of which
    // at least 1804 * 9 / 10 = 1623 must be right.
    for (int y = margin; y < height - margin; y++)
        for (int x = margin + max_d; x < width - margin; x++) {
            if (std::abs(x - width / 2) < margin)
                continue;
            int truth = x < width / 2 ? d_far : d_near;
            // Normalised map: d * 255 / max_d truncated; invert to the nearest disparity.
            int d = (int)std::lround(map[y * width + x] * max_d / 255.0);
            checked++;
            right += std::abs(d - truth) <= 1;
        }
    free(map);
    EXPECT_GE(right, checked * 9 / 10) << right << " of " << checked;
}

// min_d above max_d is not refused. No disparity is tried, nothing matches, and the output is
// still complete.
TEST(MainRun, ReversedRangeRunsToTheEndWithEveryPixelAtMaxD)
{
    ToolRun t;
    const StereoPair p = small_pair();
    t.write_pair(p);
    Settings s;
    s.min_d = "8";
    s.max_d = "2";
    s.output = "disp.tif";
    t.run_classic(s.text());
    ASSERT_EQ(t.result.exit_status, 0) << t.result.err;
    // The leading newline makes the search find only lines that begin with "d = ".
    EXPECT_EQ(t.result.out.find("\nd = "), std::string::npos);
    EXPECT_NE(t.result.out.find("Percentage of pixels with matches = 0.000000\n"), std::string::npos);
    int w = 0, h = 0;
    int *map = nullptr;
    read_tiff_into_image_arr(t.dir.file("disp.tif").c_str(), &w, &h, &map);
    for (int p = 0; p < w * h; p++)
        ASSERT_EQ(map[p], 255) << "pixel " << p;
    free(map);
}

// The extension check is case-sensitive, so "Tif" is unknown. The run still exits 0 and writes the
// diagnostics; only the map itself is skipped, with a warning on stderr.
TEST(MainRun, UnrecognisedOutputExtensionWritesOnlyTheDiagnostics)
{
    ToolRun t;
    const StereoPair p = small_pair();
    t.write_pair(p);
    Settings s;
    s.output = "disp.Tif";
    t.run_classic(s.text());
    EXPECT_EQ(t.result.exit_status, 0);
    EXPECT_NE(t.result.out.find("Filename extension for disp.Tif not recognized!\n"
                                "Supported: tiff, TIFF, tif, TIF, png, PNG, jpeg, JPEG, jpg, JPG\n"),
              std::string::npos);
    EXPECT_EQ(t.result.err, "warning: disp.Tif: the map's name has no recognised extension (pfm, tiff, "
                            "tif, png, jpeg, jpg): no map will be written\n");
    EXPECT_FALSE(t.exists("disp.Tif"));
    EXPECT_TRUE(t.exists("duh_disp.tiff"));
    EXPECT_TRUE(t.exists("duh_conf.tiff"));
}

// Radius 3 is not among the supported values. The expected text puts the complaint between the
// radius line and the lambda line, and the map is still written.
TEST(MainRun, UnsupportedRadiusWarnsAndGoesOn)
{
    ToolRun t;
    const StereoPair p = small_pair();
    t.write_pair(p);
    Settings s;
    s.radius = "3";
    s.lambda = "0.5";
    t.run_classic(s.text());
    EXPECT_EQ(t.result.exit_status, 0) << t.result.err;
    EXPECT_NE(t.result.out.find("radius = 3\nPatch radius is not recognized!\n"
                                "Supported: 0, 2, 4, 7, 12\nlambda = 0.5\n"),
              std::string::npos);
    EXPECT_TRUE(t.exists("disp.png"));
    // Progress is not enough for a map that holds the range's middle everywhere.
    EXPECT_EQ(t.result.err, "warning: vorex_input.txt: radius (field 7): 3 is not one of 0, 2, 4, "
                            "7, 12: no patch matches, and the map is the middle of the range "
                            "everywhere\n");
}

// A refusal: exit status 1, one line on stderr, and no file written.
struct RefusalCase {
    const char *name;
    // The settings become the parameter file's text for this case.
    Settings settings;
    const char *stderr_pattern;  // regex over the whole of stderr
};

// with returns the default Settings with one field replaced through a pointer to member. For
// example, with(&Settings::hash, "100x") changes field 10 alone.
static Settings with(std::string Settings::*field, const char *value)
{
    Settings s;
    s.*field = value;
    return s;
}

TEST(MainRun, RefusesBadSettingsBeforeWritingAnything)
{
    const std::string long_name = std::string(80, 'a') + ".tif";  // 84 characters
    // Each case breaks exactly one field. In the missing-image case, "(.*\n)*" lets any lines
    // before the tool's error line through.
    const RefusalCase cases[] = {
        {"letters for a number", with(&Settings::min_d, "zero"),
         "error: vorex_input.txt: min_d1 \\(field 3\\): \"zero\" is not a whole number\n"},
        {"trailing letters", with(&Settings::hash, "100x"),
         "error: vorex_input.txt: hash_table_size \\(field 10\\): \"100x\" is not a whole "
         "number\n"},
        {"equal bounds", with(&Settings::max_d, "0"),
         "error: vorex_input.txt: max_d1 \\(field 4\\): equals min_d1.*\n"},
        {"hash table size too large", with(&Settings::hash, "2000000000"),
         "error: vorex_input.txt: hash_table_size \\(field 10\\): 2000000000 is too large.*\n"},
        {"spatial rate beyond the image", with(&Settings::spatial, "49"),
         "error: vorex_input.txt: sample_rate_spatial \\(field 5\\): 49 leaves no grid cell.*\n"},
        {"negative lambda", with(&Settings::lambda, "-1"),
         "error: vorex_input.txt: lambda \\(field 8\\): must be a finite number of at least 0\n"},
        {"lambda not a number", with(&Settings::lambda, "nan"),
         "error: vorex_input.txt: lambda \\(field 8\\): must be a finite number of at least 0\n"},
        {"file name of 84 characters", with(&Settings::output, long_name.c_str()),
         "error: vorex_input.txt: disparity map file name \\(field 12\\): longer than 79 "
         "characters\n"},
        {"missing image", with(&Settings::image2, "absent.tif"), "(.*\n)*error: absent.tif: .*\n"},
        {"unrecognised input extension", with(&Settings::image1, "left.bmp"),
         "error: left.bmp: cannot read an image with this file name extension\n"},
        {"images of different sizes", with(&Settings::image2, "small.png"),
         "error: small.png: image is 31 x 24 but image 1 \\(left.png\\) is 32 x 24\n"},
    };
    // small holds the first 31 × 24 pixels of the left image. Only its size, one column narrower
    // than the pair, matters here.
    const StereoPair p = small_pair();
    std::vector<int> small = p.left;
    small.resize((size_t)31 * 24 * 3);
    for (const RefusalCase &c : cases) {
        SCOPED_TRACE(c.name);
        ToolRun t;
        t.write_pair(p);
        // small.png is written in every case, so the cases differ only in their settings.
        write_rgb_image_arr_into_png(t.dir.file("small.png").c_str(), 31, 24, small.data());
        t.run_classic(c.settings.text());
        EXPECT_EQ(t.result.exit_status, 1);
        EXPECT_TRUE(std::regex_match(t.result.err, std::regex(c.stderr_pattern))) << t.result.err;
        // A refusal must come before any output file, diagnostic or map, is created.
        EXPECT_FALSE(t.exists("duh_disp.tiff"));
        EXPECT_FALSE(t.exists("disp.png"));
    }
}

TEST(MainRun, RefusesAMissingOrIncompleteParameterFile)
{
    {
        TempDir dir;
        // The empty temporary directory has no parameter file, so the tool fails on opening it.
        RunResult r = run_program({TOOL_PATH}, dir.path);
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.err, "error: vorex_input.txt: cannot open the parameter file: No such file or "
                         "directory\n");
    }
    {
        ToolRun t;
        // Only five of the twelve fields are present, so the error names field 6, the first one
        // missing.
        t.run_classic("left.tif right.tif 0 16 8\n");
        EXPECT_EQ(t.result.exit_status, 1);
        EXPECT_EQ(t.result.err, "error: vorex_input.txt: sample_rate_range (field 6): missing; the "
                                "file holds 5 fields, not 12 (a field may be missing, and names "
                                "cannot contain white space)\n");
        // Each field is echoed as it is read. stdout therefore holds exactly the five fields read
        // before the refusal.
        EXPECT_EQ(t.result.out, "image 1 = left.tif\nimage 2 = right.tif\n"
                                "min disparity for image 1 = 0\nmax disparity for image 1 = 16\n"
                                "sample_rate_spatial = 8\n");
    }
}

TEST(MainRun, UnrecognisedInputExtensionPrintsTheTwoLinesFirst)
{
    ToolRun t;
    // No image files exist. The two lines about the extension must still appear on stdout before
    // the run fails with status 1.
    t.run_classic(with(&Settings::image1, "left.Tif").text());
    EXPECT_EQ(t.result.exit_status, 1);
    EXPECT_NE(t.result.out.find("Filename extension for left.Tif not recognized!\n"
                                "Supported: tiff, TIFF, tif, TIF, png, PNG, jpeg, JPEG, jpg, JPG\n"),
              std::string::npos);
}

struct FormatCase {
    const char *name;
    image_format format;
};
// Matching is by the exact text after the last dot. A name with no dot, or with mixed case, gives
// FORMAT_NONE, and so does pfm, which the table has no entry for.
const FormatCase kFormats[] = {
    {"a.tiff", FORMAT_TIFF}, {"a.TIFF", FORMAT_TIFF}, {"a.tif", FORMAT_TIFF}, {"a.TIF", FORMAT_TIFF},
    {"a.png", FORMAT_PNG},   {"a.PNG", FORMAT_PNG},   {"a.jpeg", FORMAT_JPEG}, {"a.JPEG", FORMAT_JPEG},
    {"a.jpg", FORMAT_JPEG},  {"a.JPG", FORMAT_JPEG},
    {"a.Png", FORMAT_NONE},  {"a.jPg", FORMAT_NONE},  // case-sensitive: no mixed case
    {"old.tif.png", FORMAT_PNG},                      // only the text after the last dot
    {"map.png.bak", FORMAT_NONE},
    {".png", FORMAT_PNG},    {"png", FORMAT_NONE},    {"a.", FORMAT_NONE},
    {"a.pn", FORMAT_NONE},   {"a.pngx", FORMAT_NONE}, {"a.pfm", FORMAT_NONE},
};

TEST(ImageFormat, TextAfterTheLastDotChoosesTheFormat)
{
    for (const FormatCase &c : kFormats) {
        SCOPED_TRACE(c.name);
        // format starts as FORMAT_TIFF so that every FORMAT_NONE expectation proves
        // image_format_of writes its result rather than leaving the variable as it was.
        image_format format = FORMAT_TIFF;
        image_format_of(c.name, &format);
        EXPECT_EQ(format, c.format);
    }
}

TEST(ImageFormat, EachFormatIsReadByItsOwnReader)
{
    TempDir dir;
    const int width = 7, height = 3;
    std::vector<int> rgb((size_t)width * height * 3);
    for (size_t i = 0; i < rgb.size(); i++)
        rgb[i] = 60 + (int)(i % 3) * 50 + (int)(i / 3 % width) * 4;  // smooth, so JPEG stays close
    const struct {
        const char *name;
        void (*write)(const char *, int, int, const int *);
        int tolerance;
    } kWriters[] = {
        {"x.tif", write_rgb_image_arr_into_tiff, 0},
        {"x.png", write_rgb_image_arr_into_png, 0},
        {"x.jpg", write_rgb_image_arr_into_jpeg, 6},
    };
    for (const auto &c : kWriters) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        c.write(path.c_str(), width, height, rgb.data());
        image_format format = FORMAT_NONE;
        image_format_of(c.name, &format);
        int w = 0, h = 0, *back = nullptr;
        read_image_into_rgb_image_arr(path.c_str(), format, &w, &h, &back);
        ASSERT_EQ(w, width);
        ASSERT_EQ(h, height);
        for (size_t i = 0; i < rgb.size(); i++)
            EXPECT_NEAR(back[i], rgb[i], c.tolerance) << "sample " << i;
        free(back);
    }
}

TEST(ImageFormatDeathTest, ReadingWithoutAFormatIsTheCallersMistake)
{
    int w = 0, h = 0, *arr = nullptr;
    // FORMAT_NONE is refused through error_handler, whose one-line "FATAL ERROR in ..." report
    // ends the process.
    EXPECT_DEATH(read_image_into_rgb_image_arr("x.bmp", FORMAT_NONE, &w, &h, &arr),
                 "FATAL ERROR in read_image_into_rgb_image_arr");
}

}  // namespace

// The argument mode's progress: the stage lines go on, the per-disparity and
// per-iteration lines only when verbose, and the display line on the terminal
// names the stage with how far it has come, wiped before every other line.
TEST(MainProgress, SortsTheLinesAndDrawsOneLinePerStage)
{
    const char *kRun[] = {
        "Settings: min_d1 = 8, max_d1 = 17, sample_rate_spatial = 16, sample_rate_range = 16, "
        "radius = 4, lambda = 1, max_iterations = 300, hash_table_size = 1009, epsilon = 0\n",
        "Computing the disparity lower and upper bounds ...\n",
        "d = 8\n", "d = 9\n", "d = 10\n",
        "Percentage of pixels with matches = 51.359286\n",
        "Computing the disparity lower and upper bounds ... done.\n",
        "Building the Cn and Cs matrix ...\n",
        "iter = 1 max_norm= 2.54965\n",
        "Building the Cn and Cs matrix ... done.\n",
    };
    // The same run is fed both ways. Without verbose, lines starting "d = " or "iter = " must not
    // reach the collecting sink; every other line must pass through unchanged.
    for (bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "verbose" : "not verbose");
        CollectingSink collected;
        // A temporary file stands in for the terminal, so everything drawn can be read back
        // afterwards.
        FILE *terminal = tmpfile();
        ASSERT_NE(terminal, nullptr);
        progress_sink progress;
        progress_sink_make(collected.get(), verbose, terminal, &progress);
        for (const char *line : kRun)
            progress.sink.report(progress.sink.context, line);
        // The optimiser says how far it is through the sink's step.
        progress.sink.report(progress.sink.context, "Performing the L-BFGS optimization ...\n");
        usleep(120000);   // the display is redrawn at most ten times a second
        // This step has to be drawn, as "12/300 (4 %)", after the pause.
        progress.sink.step(progress.sink.context, 12, 300);
        progress.sink.report(progress.sink.context,
                             "Performing the L-BFGS optimization ... done.\n");
        progress.sink.warning(progress.sink.context, "careful\n");
        progress_sink_clear(&progress);

        std::string expected;
        for (const char *line : kRun)
            if (verbose || (strncmp(line, "d = ", 4) != 0 && strncmp(line, "iter = ", 7) != 0))
                expected += line;
        expected += "Performing the L-BFGS optimization ...\n"
                    "Performing the L-BFGS optimization ... done.\n";
        // The display never mixes into the lines collected; warnings reach the sink's own channel.
        EXPECT_EQ(collected.lines, expected);
        EXPECT_EQ(collected.warnings, "careful\n");

        rewind(terminal);
        std::string drawn;
        for (int c; (c = fgetc(terminal)) != EOF;)
            drawn += (char)c;
        fclose(terminal);
        EXPECT_NE(drawn.find("Computing the disparity lower and upper bounds ... 0/10 (0 %)"),
                  std::string::npos) << drawn;
        EXPECT_NE(drawn.find("Building the Cn and Cs matrix ..."), std::string::npos) << drawn;
        // 12 of 300 is 4 %.
        EXPECT_NE(drawn.find("Performing the L-BFGS optimization ... 12/300 (4 %)"),
                  std::string::npos) << drawn;
        // Every display line is wiped again: the terminal ends on an erase.
        EXPECT_EQ(drawn.substr(drawn.size() - 4), "\r\033[K");
    }
}

// The display line never reaches a terminal's last column, where it would
// wrap and leave its first rows behind at every redraw.
TEST(MainProgress, TheDisplayLineIsCutToTheTerminal)
{
    // 46 + 23 = 69 characters. A line must stay below the column count, so 70 columns fit it
    // whole, while 69 columns cut the stage to 45.
    const char *stage = "Computing the disparity lower and upper bounds";  // 46 characters
    const char *tail = " ... 3/10 (30 %)  1.2 s";                         // 23
    const struct {
        const char *stage;
        int columns;
        const char *line;
    } kCases[] = {
        {stage, 0, "Computing the disparity lower and upper bounds ... 3/10 (30 %)  1.2 s"},
        {stage, 200, "Computing the disparity lower and upper bounds ... 3/10 (30 %)  1.2 s"},
        {stage, 70, "Computing the disparity lower and upper bounds ... 3/10 (30 %)  1.2 s"},
        {stage, 69, "Computing the disparity lower and upper bound ... 3/10 (30 %)  1.2 s"},
        {stage, 40, "Computing the di ... 3/10 (30 %)  1.2 s"},
        {stage, 25, "C ... 3/10 (30 %)  1.2 s"},
        // Too narrow for how far: the line as a whole, cut.
        {stage, 24, "Computing the disparity"},
        {stage, 1, ""},
        // Characters, not bytes: "ü" and "€" are one column each, and never split.
        {"Lese grüne Äpfel", 40, "Lese grüne Äpfel ... 3/10 (30 %)  1.2 s"},
        {"Lese grüne Äpfel", 36, "Lese grüne Ä ... 3/10 (30 %)  1.2 s"},
        {"Lese grüne Äpfel", 33, "Lese grün ... 3/10 (30 %)  1.2 s"},
        {"Lese grüne Äpfel", 31, "Lese gr ... 3/10 (30 %)  1.2 s"},
        {"€€€€", 26, "€€ ... 3/10 (30 %)  1.2 s"},
    };
    // The stage shrinks first and the tail stays whole. With 40 columns the stage keeps 16
    // characters (16 + 23 = 39). With 24 columns the stage could keep none, so the whole line is
    // cut to 23 characters. Column 0 stands for a width not known, and the line is left whole.
    for (const auto &c : kCases) {
        SCOPED_TRACE(std::string(c.stage) + " in " + std::to_string(c.columns) + " columns");
        char line[PROGRESS_LINE_SIZE];
        // The buffer's size is passed, so the fitted line can never overrun it.
        progress_line_fit(c.stage, tail, c.columns, line, sizeof line);
        EXPECT_STREQ(line, c.line);
    }
}

// On a real terminal the display asks its width: a pseudo-terminal 30 columns wide.
TEST(MainProgress, TheDisplayAsksTheTerminalItsWidth)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    winsize size = {};
    size.ws_col = 30;
    size.ws_row = 24;
    // The width is set on the slave side. The display must read it from the stream it was given.
    ASSERT_EQ(ioctl(slave, TIOCSWINSZ, &size), 0);
    FILE *terminal = fdopen(slave, "w");
    ASSERT_NE(terminal, nullptr);
    CollectingSink collected;
    progress_sink progress;
    progress_sink_make(collected.get(), false, terminal, &progress);
    progress.sink.report(progress.sink.context,
                         "Computing the disparity lower and upper bounds ...\n");
    progress_sink_clear(&progress);
    fclose(terminal);
    std::string drawn;
    char buffer[512];
    // Reading stops once the closing erase has arrived, so the loop does not depend on how the
    // master reports the closed slave.
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) {
        drawn.append(buffer, (size_t)n);
        if (drawn.size() >= 4 && drawn.substr(drawn.size() - 4) == "\r\033[K")
            break;
    }
    close(master);
    // 30 columns leave 29 characters: 18 of stage and 11 of " ...  0.0 s". No count is shown
    // because no step came.
    EXPECT_EQ(drawn, "\r\033[KComputing the disp ...  0.0 s\r\033[K");
}

// Without a terminal nothing is drawn, and a sink with no report (--quiet)
// gets nothing but warnings.
TEST(MainProgress, NoTerminalNoDisplayAndQuietStaysQuiet)
{
    CollectingSink collected;
    // A copy of the collecting sink with report cleared stands for --quiet. Warnings still point
    // at the collector.
    vorex_sink quiet = *collected.get();
    quiet.report = nullptr;
    progress_sink progress;
    // verbose is true and there is no terminal. Even the "d = " line must then be dropped, and
    // nothing drawn.
    progress_sink_make(&quiet, true, nullptr, &progress);
    progress.sink.report(progress.sink.context, "Computing the disparity lower and upper bounds ...\n");
    progress.sink.report(progress.sink.context, "d = 8\n");
    progress.sink.warning(progress.sink.context, "careful\n");
    progress_sink_clear(&progress);
    EXPECT_EQ(collected.lines, "");
    EXPECT_EQ(collected.warnings, "careful\n");
}
