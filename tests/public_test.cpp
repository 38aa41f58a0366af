// tests/public_test.cpp: the library's interface as a program outside uses it
// (vorex.h alone): reading a pair by its names, the default hash table size,
// writing a map by its name. The maps are held to the tool's: the same run
// written by both is the same file.
#include "vorex.h"
#include "jpeg/jpeg_files.h"
#include "png/png_files.h"
#include "tests/test_util.h"
#include "tiff/tiff_files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One file for the public reader: its name, whose extension picks both the test's writer and the
// library's reader, and how the values read back compare with those written.
struct ReadCase {
    const char *name;
    bool grey;      // written as one channel, read back as three equal ones
    int tolerance;  // JPEG is lossy
};

// Extensions in upper and lower case and both TIFF spellings, since the reader picks the format
// from the name.
const ReadCase kReadCases[] = {
    {"rgb.png", false, 0},
    {"rgb.tif", false, 0},
    {"rgb.TIFF", false, 0},
    {"grey.PNG", true, 0},
    {"grey.tiff", true, 0},
    {"rgb.jpg", false, 40},
};

// Picks the writer from the text after the last dot of c.name: png or PNG write a PNG, jpg a JPEG
// and any other extension a TIFF; c.grey selects the one-channel writers.
void write_case(const ReadCase &c, const std::string &path, int width, int height,
                const std::vector<int> &values)
{
    const char *p = path.c_str();
    // strrchr finds the last dot, which every name of kReadCases has, and + 1 steps past it.
    const std::string ext = strrchr(c.name, '.') + 1;
    if (ext == "png" || ext == "PNG")
        c.grey ? write_image_arr_into_png(p, width, height, values.data())
               : write_rgb_image_arr_into_png(p, width, height, values.data());
    else if (ext == "jpg")
        write_rgb_image_arr_into_jpeg(p, width, height, values.data());
    else
        c.grey ? write_image_arr_into_tiff(p, width, height, values.data())
               : write_rgb_image_arr_into_tiff(p, width, height, values.data());
}

// For each file kind and each size of kRoundTripSizes, writes values, reads them with
// vorex_read_image and checks all 3n values that come back.
TEST(PublicReadImage, ReadsEachFormatByItsName)
{
    TempDir dir;
    TestRng rng(17);
    for (const ReadCase &c : kReadCases) {
        for (const ImageSize &size : kRoundTripSizes) {
            SCOPED_TRACE(testing::Message() << c.name << " " << size.width << "x" << size.height);
            const size_t n = (size_t)size.width * size.height;
            // A JPEG is compared on a smooth image, which it keeps within the tolerance.
            const std::vector<int> values =
                c.tolerance > 0 ? smooth_texture(size.width, size.height, 4, 3)
                                : random_values(rng, c.grey ? n : 3 * n);
            // One name per kind, so each size overwrites the previous size's file.
            const std::string path = dir.file(c.name);
            write_case(c, path, size.width, size.height, values);
            int width = 0, height = 0;
            int *image_arr = nullptr;
            vorex_failure failure;
            vorex_read_image(path.c_str(), &width, &height, &image_arr, &failure);
            // ASSERT ends the test at the first failed read, before the array is touched.
            ASSERT_EQ(failure.status, 0) << failure.message;
            ASSERT_EQ(width, size.width);
            ASSERT_EQ(height, size.height);
            // The values are copied out before the array is freed, so the checks below read only
            // the copy.
            const std::vector<int> got(image_arr, image_arr + 3 * n);
            vorex_free_image(image_arr);
            for (size_t i = 0; i < 3 * n; i++) {
                // A grey file comes back as three equal channels: value i of the result is grey
                // value i / 3, so indices 6, 7 and 8 all expect grey value 2.
                const int want = c.grey ? values[i / 3] : values[i];
                ASSERT_NEAR(got[i], want, c.tolerance) << "value " << i;
            }
        }
    }
}

// An unknown extension, a missing file and a PNG signature followed by text: each must fail with
// status 1, a null array and a message starting with the path.
TEST(PublicReadImage, FailsNamingTheFileAndHandsOutNothing)
{
    TempDir dir;
    write_file(dir.file("image.bmp"), "BM");
    write_file(dir.file("broken.png"), "\x89PNG\r\n\x1a\n and then nothing");
    const struct {
        const char *name;
        const char *problem;
    } cases[] = {
        {"image.bmp", "cannot read an image with this file name extension (tiff, TIFF, tif, TIF, "
                      "png, PNG, jpeg, JPEG, jpg, JPG)"},
        {"missing.png", ""},
        {"broken.png", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        int width = -1, height = -1;
        // image_arr starts non-null so the test sees the call set it to null rather than leave it.
        int *image_arr = (int *)&width;  // anything but null
        vorex_failure failure;
        vorex_read_image(path.c_str(), &width, &height, &image_arr, &failure);
        EXPECT_EQ(failure.status, 1);
        EXPECT_EQ(image_arr, nullptr);
        const std::string message = failure.message;
        // rfind(x, 0) looks for x only at position 0, so a result of 0 means the message starts
        // with the path.
        EXPECT_EQ(message.rfind(path + ": ", 0), 0u) << message;
        // Only the unknown extension has a fixed message; for the other two only the path prefix
        // is checked.
        if (c.problem[0] != '\0') {
            EXPECT_EQ(message, path + ": " + c.problem);
        }
    }
}

// A run of the cost term on a small pair at 2..9, through the interface alone.
struct PublicRun {
    // The 48 x 32 size of this pair is the one the expected messages of the hostile calls below
    // quote.
    StereoPair pair = stereo_step_pair(48, 32, 3, 7, 0, 4, 11);
    vorex_settings settings;
    vorex_result result = {};
    // Starts from the defaults, then sets the cost term, the range 2..9 and a hash table sized for
    // the pair, and computes; the tests then read settings and result. A failed compute is only an
    // EXPECT, so the object is still built.
    PublicRun()
    {
        vorex_default_settings(&settings);
        settings.data_term = VOREX_DATA_COST;
        settings.min_d1 = 2;
        settings.max_d1 = 9;
        // The hash table is sized as the tool sizes it, which the map comparison with the tool
        // relies on.
        vorex_default_hash_table_size(pair.width, pair.height, &settings.hash_table_size);
        vorex_failure failure;
        vorex_compute(&settings, pair.width, pair.height, pair.left.data(), pair.right.data(),
                      nullptr, &result, &failure);
        EXPECT_EQ(failure.status, 0) << failure.message;
    }
    // Releases the arrays vorex_compute put into result when the run goes out of scope.
    ~PublicRun() { vorex_free_result(&result); }
};

// For each map name, the command-line tool maps the same pair with the same range and data term
// while vorex_write_map writes run.result; the two files must match byte for byte.
TEST(PublicWriteMap, WritesTheFileTheToolWritesForTheSameRun)
{
    PublicRun run;
    ToolDir tool;
    tool.write_pair(run.pair);
    TempDir ours;
    const struct {
        const char *name;
        bool sixteen_bit;
    } cases[] = {{"m.pfm", false}, {"m.png", false}, {"m16.png", true}, {"m.tif", false},
                 {"m.jpg", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The tool sizes the hash table as vorex_default_hash_table_size does.
        std::vector<std::string> args = {"left.png", "right.png", "-o", c.name, "--min-d", "2",
                                         "--max-d", "9", "--data-term", "cost", "--quiet"};
        // The 16-bit case adds --16bit for the tool and passes true to vorex_write_map.
        if (c.sixteen_bit)
            args.push_back("--16bit");
        const RunResult r = tool.run(args);
        ASSERT_EQ(r.exit_status, 0) << r.err;
        vorex_failure failure;
        vorex_write_map(ours.file(c.name).c_str(), c.sixteen_bit, &run.settings, &run.result,
                        &failure);
        ASSERT_EQ(failure.status, 0) << failure.message;
        const std::string written = read_file(ours.file(c.name));
        // Requiring a non-empty file keeps two empty files from passing the comparison below.
        EXPECT_FALSE(written.empty());
        EXPECT_TRUE(written == read_file(tool.dir.file(c.name)));
    }
}

// Each case spoils one thing, the map's name, its 16-bit flag, the range, the spatial rate or the
// result, and no file may be left after the refusal.
TEST(PublicWriteMap, RefusesWhatTheFormatCannotTakeAndWritesNothing)
{
    PublicRun run;
    TempDir dir;
    vorex_result empty = {};
    const struct {
        const char *name;
        bool sixteen_bit;
        int min_d1, max_d1, spatial;
        bool empty_result;
        int status;
        const char *problem;  // the message after "<path>: " begins with it
    } cases[] = {
        {"m.bmp", false, 2, 9, 8, false, 2, "the map's name must end in .pfm (floats), .png"},
        {"m", false, 2, 9, 8, false, 2, "the map's name must end in"},
        {"m.tif", true, 2, 9, 8, false, 2, "a 16-bit map is a PNG"},
        {"m.png", true, -4, 9, 8, false, 2, "a 16-bit map holds disparities 0 to 255 only, and "
                                            "the range is -4..9"},
        {"m.png", true, 9, 256, 8, false, 2, "a 16-bit map holds disparities 0 to 255 only"},
        {"m.png", false, 2, 9, 8, true, 2, "the result holds no map"},
        {"m.png", false, 2, 9, 0, false, 1, ""},  // a setting: vorex_check_settings's message
        {"no-such-dir/m.png", false, 2, 9, 8, false, 1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " " << c.min_d1 << ".." << c.max_d1);
        // Each case starts from a copy of the run's settings, changing only the range and the
        // spatial rate.
        vorex_settings s = run.settings;
        // A spatial rate of 0 is a bad setting, giving status 1 and the settings check's message
        // rather than a status 2 refusal of the request.
        s.min_d1 = c.min_d1, s.max_d1 = c.max_d1, s.sample_rate_spatial = c.spatial;
        const std::string path = dir.file(c.name);
        vorex_failure failure;
        // The all-zero result is the one that holds no map.
        vorex_write_map(path.c_str(), c.sixteen_bit, &s, c.empty_result ? &empty : &run.result,
                        &failure);
        EXPECT_EQ(failure.status, c.status) << failure.message;
        const std::string message = failure.message;
        if (c.problem[0] != '\0') {
            EXPECT_EQ(message.rfind(path + ": " + c.problem, 0), 0u) << message;
        } else {
            // Cases with no fixed text still need some message.
            EXPECT_FALSE(message.empty());
        }
        // The directory stays empty after every case, the missing-folder one included.
        EXPECT_TRUE(names_in(dir.path).empty());
    }
}

}  // namespace

// Cancel poll that asks to stop every time it is polled, whatever its context.
static bool always_cancelled(void *)
{
    return true;
}

// A caller answers each kind of failure its own way (the Python module raises
// a different exception for each), so every way in says which kind it is,
// and a record that held a failure is cleared by the next call that succeeds.
TEST(PublicFailure, EveryWayInSaysWhichKindOfFailureItIs)
{
    // run.settings is also the record the cases below pass as settings, and the loop's preset call
    // changes it between cases.
    PublicRun run;
    TempDir dir;
    const StereoPair &pair = run.pair;
    // 64 x 64 RGB with every value 128, an image with no texture; the 8 x 8 image below takes only
    // its first 192 values.
    const std::vector<int> flat(3 * 64 * 64, 128);
    const std::string left = dir.file("left.png"), small = dir.file("small.png");
    write_rgb_image_arr_into_png(left.c_str(), pair.width, pair.height, pair.left.data());
    // 8 x 8 against left's 48 x 32, so vorex_read_pair is handed two sizes.
    write_rgb_image_arr_into_png(small.c_str(), 8, 8, flat.data());
    // Only the fifth callback, the cancel poll, is set; the context stays null, which
    // always_cancelled ignores.
    const vorex_sink cancelling = {nullptr, nullptr, nullptr, nullptr, always_cancelled, nullptr};

    // Across these cases status 2 comes only with VOREX_FAILURE_REQUEST, and status 1 with the
    // file, setting, pair and cancelled kinds.
    const struct {
        const char *what;
        int status, kind;
        std::function<void(vorex_failure *)> call;
    } cases[] = {
        {"an image that is not there", 1, VOREX_FAILURE_FILE,
         [&](vorex_failure *f) {
             int w, h, *image = nullptr;
             vorex_read_image(dir.file("missing.png").c_str(), &w, &h, &image, f);
         }},
        {"two images of two sizes", 1, VOREX_FAILURE_FILE,
         [&](vorex_failure *f) {
             int w, h, *image1 = nullptr, *image2 = nullptr;
             // Both files exist, but with different sizes neither image may be handed out.
             vorex_read_pair(left.c_str(), small.c_str(), &w, &h, &image1, &image2, f);
             EXPECT_EQ(image1, nullptr);
             EXPECT_EQ(image2, nullptr);
         }},
        {"a map name no map is written under", 2, VOREX_FAILURE_REQUEST,
         [&](vorex_failure *f) {
             vorex_write_map(dir.file("m.bmp").c_str(), false, &run.settings, &run.result, f);
         }},
        {"an image name no writer takes", 2, VOREX_FAILURE_REQUEST,
         [&](vorex_failure *f) {
             // A .bmp name is refused as a request with status 2, whereas a .png name in a missing
             // folder, next, is a file failure with status 1.
             vorex_write_image(dir.file("i.bmp").c_str(), 8, 8, 3, flat.data(), f);
         }},
        {"an image into a folder that is not there", 1, VOREX_FAILURE_FILE,
         [&](vorex_failure *f) {
             vorex_write_image(dir.file("no/i.png").c_str(), 8, 8, 3, flat.data(), f);
         }},
        {"an image of no pixels", 1, VOREX_FAILURE_SETTING,
         [&](vorex_failure *f) {
             // The zero width is the one wrong value; the name and the array are valid.
             vorex_write_image(dir.file("i.png").c_str(), 0, 8, 3, flat.data(), f);
         }},
        {"a picture of a map of no pixels", 1, VOREX_FAILURE_SETTING,
         [&](vorex_failure *f) {
             // Width -1 with a real map: the picture's size alone is wrong.
             vorex_write_colour(dir.file("c.png").c_str(), -1, 8, run.result.disp_float_arr, 2,
                                9, f);
         }},
        {"a picture that is not a PNG", 2, VOREX_FAILURE_REQUEST,
         [&](vorex_failure *f) {
             // Colour pictures are written only as PNG, so a .tif name is a request failure.
             vorex_write_colour(dir.file("c.tif").c_str(), pair.width, pair.height,
                                run.result.disp_float_arr, 2, 9, f);
         }},
        {"a grid cell of no pixels", 1, VOREX_FAILURE_SETTING,
         [&](vorex_failure *f) {
             vorex_settings s = run.settings;
             // Grid cells of 0 pixels are a bad setting, not a bad request.
             s.sample_rate_spatial = 0;
             vorex_result r;
             vorex_compute(&s, pair.width, pair.height, pair.left.data(), pair.right.data(),
                           nullptr, &r, f);
         }},
        {"a preset that does not exist", 1, VOREX_FAILURE_SETTING,
         [&](vorex_failure *f) {
             vorex_settings s = run.settings;
             // "fastest" is no preset, while "fast", used in the loop below, is one.
             vorex_apply_preset("fastest", &s, f);
         }},
        {"a flat pair, which has no confident matches", 1, VOREX_FAILURE_PAIR,
         [&](vorex_failure *f) {
             int lo, hi;
             // A flat image against itself has no texture to match, so no range can be suggested.
             vorex_suggest_range(64, 64, flat.data(), flat.data(), &lo, &hi, f);
         }},
        {"a run its caller stops", 1, VOREX_FAILURE_CANCELLED,
         [&](vorex_failure *f) {
             vorex_result r;
             // With always_cancelled as the poll, the run stops the first time it polls.
             vorex_compute(&run.settings, pair.width, pair.height, pair.left.data(),
                           pair.right.data(), &cancelling, &r, f);
         }},
        {"a parameter file that is not there", 1, VOREX_FAILURE_FILE,
         [&](vorex_failure *f) {
             vorex_parameters p;
             // A parameter file name in the temporary directory, which holds no such file.
             vorex_read_parameter_file(dir.file("vorex_input.txt").c_str(), nullptr, &p, f);
         }},
        {"a pair run of an image that is not there", 1, VOREX_FAILURE_FILE,
         [&](vorex_failure *f) {
             const std::string right = dir.file("missing.png"), map = dir.file("m.pfm");
             const vorex_pair_run r = {left.c_str(), right.c_str(), map.c_str(), run.settings,
                                       false, false, false, "", nullptr, 0};
             // Image 2's name is missing.png, which does not exist.
             vorex_run_pair(&r, nullptr, f);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh record with nothing set, which the call has to fill.
        vorex_failure failure;
        c.call(&failure);
        EXPECT_EQ(failure.status, c.status) << failure.message;
        EXPECT_EQ(failure.kind, c.kind) << failure.message;
        // Every failure carries a non-empty message.
        EXPECT_NE(failure.message[0], '\0');
        // The same record, handed to a call that succeeds, says so.
        vorex_apply_preset("fast", &run.settings, &failure);
        EXPECT_EQ(failure.status, 0);
        EXPECT_EQ(failure.kind, VOREX_FAILURE_NONE);
    }
}

// ---- what a careless or hostile caller hands the interface ----

namespace {

// A call of one public function with one thing wrong in it, and how it must
// fail: status, kind and the start of the message.
struct HostileCase {
    const char *what;
    int status, kind;
    std::string message;  // the message begins with it
    std::function<void(vorex_failure *)> call;
};

constexpr int kRequest = VOREX_FAILURE_REQUEST, kSetting = VOREX_FAILURE_SETTING;

// Runs each case with a record whose status starts at -7, a value no case expects, so a call that
// leaves the status untouched fails; then checks status, kind and the start of the message.
void expect_failures(const std::vector<HostileCase> &cases)
{
    for (const HostileCase &c : cases) {
        SCOPED_TRACE(c.what);
        vorex_failure failure;
        failure.status = -7;
        c.call(&failure);
        EXPECT_EQ(failure.status, c.status) << failure.message;
        EXPECT_EQ(failure.kind, c.kind) << failure.message;
        const std::string message = failure.message;
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
    }
}

// A parameter record of the example's settings, naming files in `dir`.
vorex_parameters parameters_in(const TempDir &dir)
{
    // Zeroing first leaves every field not set below at zero, and the tail of each name buffer
    // too.
    vorex_parameters p = {};
    vorex_default_settings(&p.settings);
    // The bounds term, range 2..9 and cells of 8 pixels; each vorex_run case changes one field of
    // this record.
    p.settings.data_term = VOREX_DATA_BOUNDS;
    p.settings.min_d1 = 2, p.settings.max_d1 = 9, p.settings.sample_rate_spatial = 8;
    // snprintf with the buffer's size cuts a long path short and always ends it with a zero.
    snprintf(p.filename1, sizeof p.filename1, "%s", dir.file("left.png").c_str());
    snprintf(p.filename2, sizeof p.filename2, "%s", dir.file("right.png").c_str());
    snprintf(p.filename_disp1, sizeof p.filename_disp1, "%s", dir.file("map.png").c_str());
    return p;
}

}  // namespace

// Every function that fails through a vorex_failure, handed a null pointer
// where it may have none, a size no image has, a value out of its range, or a
// field no setting has: each fails with its kind and a message saying what,
// nothing ends the process, and no file is written.
TEST(PublicHostileCalls, EveryFunctionFailsSayingWhatItWasHanded)
{
    PublicRun run;
    TempDir dir;
    const StereoPair &pair = run.pair;
    const int w = pair.width, h = pair.height;
    const std::string left = dir.file("left.png"), right = dir.file("right.png");
    const std::string map = dir.file("map.png"), parameters = dir.file("vorex_input.txt");
    write_rgb_image_arr_into_png(left.c_str(), w, h, pair.left.data());
    write_rgb_image_arr_into_png(right.c_str(), w, h, pair.right.data());
    // Records left.png and right.png, which the end compares against to show that no case wrote a
    // file.
    const std::vector<std::string> inputs = names_in(dir.path);
    const vorex_settings &s = run.settings;
    // The run's own images, valid for the 48 x 32 pair.
    const int *I1 = pair.left.data(), *I2 = pair.right.data();
    vorex_result r;
    int width = 0, height = 0, lo = 0, hi = 0, *image = nullptr, *image2 = nullptr;
    // One value of 128 per pixel: a grey image for vorex_write_image.
    std::vector<int> grey(w * h, 128);
    // A map of 5 everywhere, inside the range 2..9 the calls below are given.
    const std::vector<float> floats(w * h, 5.0f);
    // A camera whose numbers serve; each case spoils one of them.
    vorex_camera camera, scaled;
    vorex_default_camera(&camera);
    camera.focal = 40, camera.baseline = 10;
    // Where vorex_depth would write, one float per pixel.
    std::vector<float> depths(w * h);
    // Confidence 200 everywhere, inside 0..255.
    const std::vector<int> confidence(w * h, 200);
    const std::string depth_name = dir.file("depth.pfm"), cloud = dir.file("cloud.ply");
    // Names depth.pfm and cloud.ply; the cases copy it and change only the camera or the least
    // confidence.
    const vorex_depth_request depth = {&camera, nullptr, depth_name.c_str(), cloud.c_str(), 0,
                                       nullptr};
    // A pair run with the run's settings and its flags off, varying only the three names and the
    // diagnostics directory, so a case can null any one of them.
    const auto pair_run = [&](const char *name1, const char *name2, const char *map_name,
                              const char *diagnostics) {
        return vorex_pair_run{name1, name2, map_name, s, false, false, false, diagnostics,
                              nullptr, 0};
    };
    // Returns a case's call to vorex_compute with these arguments captured by value; settings and
    // result stay pointers, so what they point at must outlive the cases, as s and r do.
    const auto compute = [&](const vorex_settings *settings, int cw, int ch, const int *a,
                             const int *b, vorex_result *result) {
        return [=](vorex_failure *f) {
            vorex_compute(settings, cw, ch, a, b, nullptr, result, f);
        };
    };
    // matcher is made below for the matcher cases; matcher_made takes whatever a refused create
    // hands out, and must still be null at the end.
    vorex_matcher *matcher = nullptr, *matcher_made = nullptr;
    vorex_failure made;
    // Two threads, from the run's settings; the refused set_settings case must leave these
    // settings as they are.
    vorex_matcher_create(&s, 2, &matcher, &made);
    ASSERT_EQ(made.status, 0) << made.message;

    std::vector<HostileCase> cases = {
        {"vorex_check_settings: no settings", 2, kRequest,
         "vorex_check_settings: settings is null",
         [&](vorex_failure *f) { vorex_check_settings(nullptr, w, h, f); }},
        {"vorex_check_settings: a data term no run knows", 1, kSetting,
         "data_term: 7 is neither bounds (0) nor cost (1)",
         [&](vorex_failure *f) {
             vorex_settings t = s;
             // 7 is neither 0 nor 1, the two data terms the message lists.
             t.data_term = 7;
             vorex_check_settings(&t, w, h, f);
         }},

        {"vorex_read_setting: field -1", 2, kRequest,
         "vorex_read_setting: -1 is no setting's field (0..13)",
         [&](vorex_failure *f) {
             vorex_settings t = s;
             // -1 lies below field 0 and 99, next, past 13, the last field the message gives.
             vorex_read_setting(-1, "4", &t, f);
         }},
        {"vorex_read_setting: field 99", 2, kRequest,
         "vorex_read_setting: 99 is no setting's field (0..13)",
         [&](vorex_failure *f) {
             vorex_settings t = s;
             vorex_read_setting(99, "4", &t, f);
         }},
        {"vorex_read_setting: image 1's field, which takes no number", 2, kRequest,
         "vorex_read_setting: field 0 is the image 1 file name, which no settings record holds",
         [&](vorex_failure *f) {
             vorex_settings t = s;
             // A file name field is refused by the number reader even though its text, 4, is a
             // number.
             vorex_read_setting(FIELD_FILENAME1, "4", &t, f);
         }},
        {"vorex_read_setting: the map's field", 2, kRequest,
         "vorex_read_setting: field 11 is the disparity map file name",
         [&](vorex_failure *f) {
             vorex_settings t = s;
             vorex_read_setting(FIELD_FILENAME_DISP1, "m.png", &t, f);
         }},
        {"vorex_read_setting: no text", 2, kRequest, "vorex_read_setting: text is null",
         [&](vorex_failure *f) {
             vorex_settings t = s;
             // A valid field with no text to read.
             vorex_read_setting(FIELD_RADIUS, nullptr, &t, f);
         }},
        {"vorex_read_setting: no settings", 2, kRequest, "vorex_read_setting: settings is null",
         [&](vorex_failure *f) { vorex_read_setting(FIELD_RADIUS, "4", nullptr, f); }},

        {"vorex_compute: no settings", 2, kRequest, "vorex_compute: settings is null",
         compute(nullptr, w, h, I1, I2, &r)},
        {"vorex_compute: no result", 2, kRequest, "vorex_compute: result is null",
         compute(&s, w, h, I1, I2, nullptr)},
        {"vorex_compute: no image 1", 2, kRequest, "vorex_compute: I1_arr (image 1) is null",
         compute(&s, w, h, nullptr, I2, &r)},
        {"vorex_compute: no image 2, and no size", 2, kRequest,
         "vorex_compute: I2_arr (image 2) is null", compute(&s, 0, 0, I1, nullptr, &r)},
        {"vorex_compute: no width", 1, kSetting,
         "images: a pair of 0 x 32 pixels cannot be matched", compute(&s, 0, h, I1, I2, &r)},
        {"vorex_compute: a negative height", 1, kSetting,
         "images: a pair of 48 x -5 pixels cannot be matched", compute(&s, w, -5, I1, I2, &r)},
        {"vorex_compute: more pixels than an int counts", 1, kSetting,
         "images: a pair of 2147483647 x 2 pixels cannot be matched",
         compute(&s, INT_MAX, 2, I1, I2, &r)},

        {"vorex_matcher_create: no settings", 2, kRequest,
         "vorex_matcher_create: settings is null",
         [&](vorex_failure *f) { vorex_matcher_create(nullptr, 1, &matcher_made, f); }},
        {"vorex_matcher_create: nowhere for the matcher", 2, kRequest,
         "vorex_matcher_create: pmatcher is null",
         [&](vorex_failure *f) { vorex_matcher_create(&s, 1, nullptr, f); }},
        {"vorex_matcher_create: a data term no run knows", 1, kSetting,
         "data_term: 7 is neither bounds (0) nor cost (1)",
         [&](vorex_failure *f) {
             // create gives the same message as vorex_check_settings for the same data term.
             vorex_settings t = s;
             t.data_term = 7;
             vorex_matcher_create(&t, 1, &matcher_made, f);
         }},
        {"vorex_matcher_create: a range of one disparity", 1, kSetting, "max_d1: ",
         [&](vorex_failure *f) {
             // A range whose ends are equal holds one disparity; only the field name at the start
             // of the message is checked.
             vorex_settings t = s;
             t.max_d1 = t.min_d1;
             vorex_matcher_create(&t, 1, &matcher_made, f);
         }},
        {"vorex_matcher_create: fewer than no threads", 1, kSetting,
         "threads: -1 is outside 0..1024 (0: as many as the machine has cores)",
         [&](vorex_failure *f) { vorex_matcher_create(&s, -1, &matcher_made, f); }},
        {"vorex_matcher_create: more threads than it takes", 1, kSetting,
         "threads: 1025 is outside 0..1024",
         [&](vorex_failure *f) { vorex_matcher_create(&s, 1025, &matcher_made, f); }},
        {"vorex_matcher_create: the fewest ints", 1, kSetting, "threads: -2147483648 is outside",
         [&](vorex_failure *f) { vorex_matcher_create(&s, INT_MIN, &matcher_made, f); }},

        {"vorex_matcher_compute: no matcher", 2, kRequest, "vorex_matcher_compute: matcher is null",
         [&](vorex_failure *f) {
             // Every other argument is valid, so the missing matcher is the one wrong thing.
             vorex_matcher_compute(nullptr, w, h, I1, I2, nullptr, &r, f);
         }},
        {"vorex_matcher_compute: no result", 2, kRequest, "vorex_matcher_compute: result is null",
         [&](vorex_failure *f) {
             vorex_matcher_compute(matcher, w, h, I1, I2, nullptr, nullptr, f);
         }},
        {"vorex_matcher_compute: no image 1", 2, kRequest,
         "vorex_matcher_compute: I1_arr (image 1) is null",
         [&](vorex_failure *f) {
             vorex_matcher_compute(matcher, w, h, nullptr, I2, nullptr, &r, f);
         }},
        {"vorex_matcher_compute: no width", 1, kSetting,
         "images: a pair of 0 x 32 pixels cannot be matched",
         [&](vorex_failure *f) { vorex_matcher_compute(matcher, 0, h, I1, I2, nullptr, &r, f); }},
        {"vorex_matcher_compute: a pair too narrow for the matcher's range", 1, kSetting,
         "max_d1: 9 lies beyond the image, 8 pixels wide",
         [&](vorex_failure *f) { vorex_matcher_compute(matcher, 8, 8, I1, I2, nullptr, &r, f); }},

        {"vorex_matcher_set_settings: no matcher", 2, kRequest,
         "vorex_matcher_set_settings: matcher is null",
         [&](vorex_failure *f) { vorex_matcher_set_settings(nullptr, &s, f); }},
        {"vorex_matcher_set_settings: no settings", 2, kRequest,
         "vorex_matcher_set_settings: settings is null",
         [&](vorex_failure *f) { vorex_matcher_set_settings(matcher, nullptr, f); }},
        {"vorex_matcher_set_settings: a hash table of no bucket", 1, kSetting,
         "hash_table_size: 0 is outside 1..2147483647",
         [&](vorex_failure *f) {
             // The refused hash table size must leave the matcher's settings as created, which the
             // end checks.
             vorex_settings t = s;
             t.hash_table_size = 0;
             vorex_matcher_set_settings(matcher, &t, f);
         }},

        {"vorex_apply_preset: no name", 2, kRequest, "vorex_apply_preset: name is null",
         [&](vorex_failure *f) {
             vorex_settings t = s;
             vorex_apply_preset(nullptr, &t, f);
         }},
        {"vorex_apply_preset: no settings", 2, kRequest, "vorex_apply_preset: settings is null",
         [&](vorex_failure *f) { vorex_apply_preset("fast", nullptr, f); }},

        {"vorex_suggest_range: no image 1", 2, kRequest,
         "vorex_suggest_range: I1_arr (image 1) is null",
         [&](vorex_failure *f) { vorex_suggest_range(w, h, nullptr, I2, &lo, &hi, f); }},
        {"vorex_suggest_range: nowhere for the low end", 2, kRequest,
         "vorex_suggest_range: pmin_d1 is null",
         [&](vorex_failure *f) { vorex_suggest_range(w, h, I1, I2, nullptr, &hi, f); }},
        {"vorex_suggest_range: nowhere for the high end", 2, kRequest,
         "vorex_suggest_range: pmax_d1 is null",
         [&](vorex_failure *f) { vorex_suggest_range(w, h, I1, I2, &lo, nullptr, f); }},
        {"vorex_suggest_range: a negative width", 1, kSetting,
         "images: a pair of -48 x 32 pixels cannot be matched",
         [&](vorex_failure *f) { vorex_suggest_range(-w, h, I1, I2, &lo, &hi, f); }},

        {"vorex_read_image: no name", 2, kRequest, "vorex_read_image: filename is null",
         [&](vorex_failure *f) { vorex_read_image(nullptr, &width, &height, &image, f); }},
        {"vorex_read_image: nowhere for the width", 2, kRequest,
         "vorex_read_image: pwidth is null",
         [&](vorex_failure *f) { vorex_read_image(left.c_str(), nullptr, &height, &image, f); }},
        {"vorex_read_image: nowhere for the height", 2, kRequest,
         "vorex_read_image: pheight is null",
         [&](vorex_failure *f) { vorex_read_image(left.c_str(), &width, nullptr, &image, f); }},
        {"vorex_read_image: nowhere for the array", 2, kRequest,
         "vorex_read_image: pimage_arr is null",
         [&](vorex_failure *f) { vorex_read_image(left.c_str(), &width, &height, nullptr, f); }},

        {"vorex_read_pair: no first name", 2, kRequest, "vorex_read_pair: filename1 is null",
         [&](vorex_failure *f) {
             // The first name is null; the second names a file that exists.
             vorex_read_pair(nullptr, right.c_str(), &width, &height, &image, &image2, f);
         }},
        {"vorex_read_pair: no second name", 2, kRequest, "vorex_read_pair: filename2 is null",
         [&](vorex_failure *f) {
             vorex_read_pair(left.c_str(), nullptr, &width, &height, &image, &image2, f);
         }},
        {"vorex_read_pair: nowhere for the width", 2, kRequest, "vorex_read_pair: pwidth is null",
         [&](vorex_failure *f) {
             vorex_read_pair(left.c_str(), right.c_str(), nullptr, &height, &image, &image2, f);
         }},
        {"vorex_read_pair: nowhere for image 2", 2, kRequest, "vorex_read_pair: pI2_arr is null",
         [&](vorex_failure *f) {
             // Image 2 has nowhere to go; image, shared by the read cases, must still be null at
             // the end.
             vorex_read_pair(left.c_str(), right.c_str(), &width, &height, &image, nullptr, f);
         }},

        {"vorex_write_image: no name", 2, kRequest, "vorex_write_image: filename is null",
         [&](vorex_failure *f) { vorex_write_image(nullptr, w, h, 1, grey.data(), f); }},
        {"vorex_write_image: no array", 2, kRequest, "vorex_write_image: image_arr is null",
         [&](vorex_failure *f) { vorex_write_image(map.c_str(), w, h, 1, nullptr, f); }},
        {"vorex_write_image: a negative height", 1, kSetting,
         map + ": an image of 48 x -1 pixels cannot be written",
         [&](vorex_failure *f) { vorex_write_image(map.c_str(), w, -1, 1, grey.data(), f); }},
        {"vorex_write_image: two channels", 2, kRequest, map + ": 2 channels: 1 or 3 are written",
         [&](vorex_failure *f) { vorex_write_image(map.c_str(), w, h, 2, grey.data(), f); }},

        {"vorex_write_colour: no name", 2, kRequest, "vorex_write_colour: filename is null",
         [&](vorex_failure *f) { vorex_write_colour(nullptr, w, h, floats.data(), 2, 9, f); }},
        {"vorex_write_colour: no map", 2, kRequest, "vorex_write_colour: disp_arr is null",
         [&](vorex_failure *f) { vorex_write_colour(map.c_str(), w, h, nullptr, 2, 9, f); }},
        {"vorex_write_colour: no height", 1, kSetting,
         map + ": a map of 48 x 0 pixels cannot be pictured",
         [&](vorex_failure *f) { vorex_write_colour(map.c_str(), w, 0, floats.data(), 2, 9, f); }},
        {"vorex_write_colour: a reversed range", 1, kSetting,
         map + ": the range 9..2 is reversed: lo must not be above hi",
         [&](vorex_failure *f) { vorex_write_colour(map.c_str(), w, h, floats.data(), 9, 2, f); }},
        {"vorex_write_colour: an infinite end", 1, kSetting,
         map + ": the range 2..inf is not finite",
         [&](vorex_failure *f) {
             // HUGE_VAL is positive infinity with IEEE doubles, shown in the message as inf.
             vorex_write_colour(map.c_str(), w, h, floats.data(), 2, HUGE_VAL, f);
         }},
        {"vorex_write_colour: an end that is not a number", 1, kSetting,
         map + ": the range nan..9 is not finite",
         [&](vorex_failure *f) { vorex_write_colour(map.c_str(), w, h, floats.data(), NAN, 9, f); }},

        {"vorex_write_map: no name", 2, kRequest, "vorex_write_map: filename is null",
         [&](vorex_failure *f) { vorex_write_map(nullptr, false, &s, &run.result, f); }},
        {"vorex_write_map: no settings", 2, kRequest, "vorex_write_map: settings is null",
         [&](vorex_failure *f) { vorex_write_map(map.c_str(), false, nullptr, &run.result, f); }},
        {"vorex_write_map: no result", 2, kRequest, "vorex_write_map: result is null",
         [&](vorex_failure *f) { vorex_write_map(map.c_str(), false, &s, nullptr, f); }},
        {"vorex_write_map: a result of no width", 1, kSetting,
         map + ": a result of 0 x 32 pixels holds no map",
         [&](vorex_failure *f) {
             // A copy of the result with its width set to 0; its arrays are still run.result's.
             vorex_result t = run.result;
             t.width = 0;
             vorex_write_map(map.c_str(), false, &s, &t, f);
         }},
        {"vorex_write_map: a result of a negative height", 1, kSetting,
         map + ": a result of 48 x -32 pixels holds no map",
         [&](vorex_failure *f) {
             vorex_result t = run.result;
             t.height = -32;
             vorex_write_map(map.c_str(), false, &s, &t, f);
         }},
        {"vorex_write_map: an 8-bit map of settings with another range", 1, kSetting,
         map + ": the result's disparity ",
         [&](vorex_failure *f) {
             // The 8-bit map is asked for under the range 20..40, while the result was computed
             // for 2..9.
             vorex_settings t = s;
             t.min_d1 = 20, t.max_d1 = 40;
             vorex_write_map(map.c_str(), false, &t, &run.result, f);
         }},
        {"vorex_write_map: a 16-bit map of a disparity beyond the range", 1, kSetting,
         map + ": the result's disparity 200 at x 0, y 0 lies outside the settings' range 2..9",
         [&](vorex_failure *f) {
             // A copy of the float map with the pixel at x 0, y 0 set to 200, outside 2..9; t
             // points at the copy, so run.result keeps its own values.
             std::vector<float> beyond(run.result.disp_float_arr,
                                       run.result.disp_float_arr + w * h);
             beyond[0] = 200.0f;
             vorex_result t = run.result;
             t.disp_float_arr = beyond.data();
             vorex_write_map(map.c_str(), true, &s, &t, f);
         }},

        {"vorex_run: no parameters", 2, kRequest, "vorex_run: params is null",
         [&](vorex_failure *f) { vorex_run(nullptr, nullptr, "", nullptr, f); }},
        {"vorex_run: a name that does not end", 2, kRequest,
         "vorex_run: a file name of the parameters (\"aaaa",
         [&](vorex_failure *f) {
             vorex_parameters p = parameters_in(dir);
             // Fills filename2 to its full size with 'a', leaving no zero to end the name inside
             // its buffer; the message quotes the start of it.
             memset(p.filename2, 'a', sizeof p.filename2);
             vorex_run(&p, nullptr, "", nullptr, f);
         }},
        {"vorex_run: grid cells of no pixels", 1, kSetting,
         "--spatial (sample_rate_spatial): 0 is outside 1..2147483647",
         [&](vorex_failure *f) {
             vorex_parameters p = parameters_in(dir);
             p.settings.sample_rate_spatial = 0;
             // With no source name, a bad setting is named by its option and field, and the kind
             // is SETTING.
             vorex_run(&p, nullptr, "", nullptr, f);
         }},
        {"vorex_run: no hash table", 1, VOREX_FAILURE_FILE,
         "settings: hash_table_size (field 10): 0 is outside 1..2147483647",
         [&](vorex_failure *f) {
             vorex_parameters p = parameters_in(dir);
             p.settings.hash_table_size = 0;
             // With a source name, here "settings", the message starts with it and gives the
             // field's number, and the kind is FILE rather than SETTING.
             vorex_run(&p, "settings", "", nullptr, f);
         }},
        {"vorex_run: a data term no run knows", 1, kSetting,
         "--data-term (data_term): -1 is neither bounds (0) nor cost (1)",
         [&](vorex_failure *f) {
             vorex_parameters p = parameters_in(dir);
             // A negative data term is refused with the same wording as 7 and 2.
             p.settings.data_term = -1;
             vorex_run(&p, nullptr, "", nullptr, f);
         }},

        {"vorex_read_parameter_file: no path", 2, kRequest,
         "vorex_read_parameter_file: path is null",
         [&](vorex_failure *f) {
             vorex_parameters p;
             vorex_read_parameter_file(nullptr, nullptr, &p, f);
         }},
        {"vorex_read_parameter_file: nowhere for the parameters", 2, kRequest,
         "vorex_read_parameter_file: params is null",
         [&](vorex_failure *f) {
             // The path is given; only the output record is missing.
             vorex_read_parameter_file(parameters.c_str(), nullptr, nullptr, f);
         }},
        {"vorex_run_parameter_file: no path", 2, kRequest,
         "vorex_run_parameter_file: path is null",
         [&](vorex_failure *f) { vorex_run_parameter_file(nullptr, "", nullptr, f); }},

        {"vorex_run_pair: no run", 2, kRequest, "vorex_run_pair: run is null",
         [&](vorex_failure *f) { vorex_run_pair(nullptr, nullptr, f); }},
        {"vorex_run_pair: no image 1", 2, kRequest, "vorex_run_pair: run->filename1 is null",
         [&](vorex_failure *f) {
             // Image 1's name is null; the other names are real files or paths in the directory.
             const vorex_pair_run p = pair_run(nullptr, right.c_str(), map.c_str(), "");
             vorex_run_pair(&p, nullptr, f);
         }},
        {"vorex_run_pair: no image 2", 2, kRequest, "vorex_run_pair: run->filename2 is null",
         [&](vorex_failure *f) {
             const vorex_pair_run p = pair_run(left.c_str(), nullptr, map.c_str(), "");
             vorex_run_pair(&p, nullptr, f);
         }},
        {"vorex_run_pair: no map", 2, kRequest, "vorex_run_pair: run->filename_map is null",
         [&](vorex_failure *f) {
             const vorex_pair_run p = pair_run(left.c_str(), right.c_str(), nullptr, "");
             vorex_run_pair(&p, nullptr, f);
         }},
        {"vorex_run_pair: no directory for the diagnostic images", 2, kRequest,
         "vorex_run_pair: run->diagnostics_dir is null",
         [&](vorex_failure *f) {
             // A null diagnostics directory is refused, while the empty text the other cases pass
             // is taken.
             const vorex_pair_run p = pair_run(left.c_str(), right.c_str(), map.c_str(), nullptr);
             vorex_run_pair(&p, nullptr, f);
         }},
        {"vorex_run_pair: a data term no run knows", 1, kSetting,
         "--data-term (data_term): 2 is neither bounds (0) nor cost (1)",
         [&](vorex_failure *f) {
             vorex_pair_run p = pair_run(left.c_str(), right.c_str(), map.c_str(), "");
             p.settings.data_term = 2;
             vorex_run_pair(&p, nullptr, f);
         }},

        {"vorex_run_pair: fewer than no threads", 1, kSetting,
         "threads: -3 is outside 0..1024 (0: as many as the machine has cores)",
         [&](vorex_failure *f) {
             vorex_pair_run p = pair_run(left.c_str(), right.c_str(), map.c_str(), "");
             // The thread count is refused outside 0..1024 with the same wording
             // vorex_matcher_create uses.
             p.threads = -3;
             vorex_run_pair(&p, nullptr, f);
         }},
        {"vorex_run_pair: more threads than it takes", 1, kSetting,
         "threads: 100000 is outside 0..1024",
         [&](vorex_failure *f) {
             vorex_pair_run p = pair_run(left.c_str(), right.c_str(), map.c_str(), "");
             p.threads = 100000;
             vorex_run_pair(&p, nullptr, f);
         }},

        {"vorex_read_calib: no path", 2, kRequest, "vorex_read_calib: path is null",
         [&](vorex_failure *f) {
             vorex_camera c = camera;
             vorex_read_calib(nullptr, &c, f);
         }},
        {"vorex_read_calib: nowhere for the camera", 2, kRequest,
         "vorex_read_calib: camera is null",
         [&](vorex_failure *f) { vorex_read_calib(left.c_str(), nullptr, f); }},

        {"vorex_camera_for_pair: no camera", 2, kRequest, "vorex_camera_for_pair: camera is null",
         [&](vorex_failure *f) { vorex_camera_for_pair(nullptr, w, h, &scaled, f); }},
        {"vorex_camera_for_pair: nowhere for the camera for the pair", 2, kRequest,
         "vorex_camera_for_pair: out is null",
         [&](vorex_failure *f) { vorex_camera_for_pair(&camera, w, h, nullptr, f); }},
        {"vorex_camera_for_pair: a focal length that is not a number", 1, kSetting,
         "camera: the focal length must be a finite number above 0 (it is nan)",
         [&](vorex_failure *f) {
             // NAN is neither finite nor above 0.
             vorex_camera c = camera;
             c.focal = NAN;
             vorex_camera_for_pair(&c, w, h, &scaled, f);
         }},
        {"vorex_camera_for_pair: an infinite baseline", 1, kSetting,
         "camera: the baseline must be a finite number above 0 (it is inf)",
         [&](vorex_failure *f) {
             vorex_camera c = camera;
             c.baseline = HUGE_VAL;
             vorex_camera_for_pair(&c, w, h, &scaled, f);
         }},
        {"vorex_camera_for_pair: a negative baseline", 1, kSetting,
         "camera: the baseline must be a finite number above 0 (it is -10)",
         [&](vorex_failure *f) {
             vorex_camera c = camera;
             c.baseline = -10;
             vorex_camera_for_pair(&c, w, h, &scaled, f);
         }},
        {"vorex_camera_for_pair: doffs of minus infinity", 1, kSetting,
         "camera: doffs must be a finite number (it is -inf)",
         [&](vorex_failure *f) {
             vorex_camera c = camera;
             c.doffs = -HUGE_VAL;
             vorex_camera_for_pair(&c, w, h, &scaled, f);
         }},
        {"vorex_camera_for_pair: a centre row that is not a number", 1, kSetting,
         "camera: the centre's row must be a finite number (it is nan)",
         [&](vorex_failure *f) {
             vorex_camera c = camera;
             // cx at 3 is valid; the row cy is the bad value.
             c.has_centre = true, c.cx = 3, c.cy = NAN;
             vorex_camera_for_pair(&c, w, h, &scaled, f);
         }},
        {"vorex_camera_for_pair: a range that is not a number", 1, kSetting,
         "camera: vmin..vmax must be finite and in order (it is nan..9)",
         [&](vorex_failure *f) {
             vorex_camera c = camera;
             // A range with NAN at its low end.
             c.has_vrange = true, c.vmin = NAN, c.vmax = 9;
             vorex_camera_for_pair(&c, w, h, &scaled, f);
         }},
        {"vorex_camera_for_pair: a negative ndisp", 1, kSetting,
         "camera: ndisp must be at least 0 (it is -4)",
         [&](vorex_failure *f) {
             vorex_camera c = camera;
             // An ndisp below 0.
             c.ndisp = -4;
             vorex_camera_for_pair(&c, w, h, &scaled, f);
         }},
        {"vorex_camera_for_pair: a camera of a negative width", 1, kSetting,
         "camera: the camera's size must be both 0 (the pair's) or both above 0 (it is -48 x 32)",
         [&](vorex_failure *f) {
             vorex_camera c = camera;
             // A negative width with a positive height, where the camera's size must be both 0 or
             // both above 0.
             c.width = -w, c.height = h;
             vorex_camera_for_pair(&c, w, h, &scaled, f);
         }},
        {"vorex_camera_for_pair: a pair of no height", 1, kSetting,
         "camera: no camera for a pair of 48 x 0 pixels",
         [&](vorex_failure *f) { vorex_camera_for_pair(&camera, w, 0, &scaled, f); }},

        {"vorex_depth: no camera", 2, kRequest, "vorex_depth: camera is null",
         [&](vorex_failure *f) {
             vorex_depth(nullptr, w, h, floats.data(), NAN, depths.data(), f);
         }},
        {"vorex_depth: no map", 2, kRequest, "vorex_depth: disp_arr is null",
         [&](vorex_failure *f) { vorex_depth(&camera, w, h, nullptr, NAN, depths.data(), f); }},
        {"vorex_depth: nowhere for the depths", 2, kRequest, "vorex_depth: depth_arr is null",
         [&](vorex_failure *f) { vorex_depth(&camera, w, h, floats.data(), NAN, nullptr, f); }},
        {"vorex_depth: a negative width", 1, kSetting,
         "depth: no map of -48 x 32 pixels to take depths from",
         [&](vorex_failure *f) {
             // The width alone is negative.
             vorex_depth(&camera, -w, h, floats.data(), NAN, depths.data(), f);
         }},
        {"vorex_depth: more pixels than a map holds", 1, kSetting,
         "depth: no map of 2147483647 x 2147483647 pixels to take depths from",
         [&](vorex_failure *f) {
             // INT_MAX x INT_MAX pixels overflow an int; the call must refuse them without
             // reaching into floats, which holds 48 x 32 values.
             vorex_depth(&camera, INT_MAX, INT_MAX, floats.data(), NAN, depths.data(), f);
         }},
        {"vorex_depth: an infinite focal length", 1, kSetting,
         "camera: the focal length must be a finite number above 0 (it is inf)",
         [&](vorex_failure *f) {
             vorex_camera c = camera;
             c.focal = HUGE_VAL;
             vorex_depth(&c, w, h, floats.data(), NAN, depths.data(), f);
         }},

        {"vorex_write_depth: no name", 2, kRequest, "vorex_write_depth: filename is null",
         [&](vorex_failure *f) { vorex_write_depth(nullptr, &camera, w, h, floats.data(), f); }},
        {"vorex_write_depth: no camera", 2, kRequest, "vorex_write_depth: camera is null",
         [&](vorex_failure *f) {
             vorex_write_depth(depth_name.c_str(), nullptr, w, h, floats.data(), f);
         }},
        {"vorex_write_depth: no map", 2, kRequest, "vorex_write_depth: disp_arr is null",
         [&](vorex_failure *f) {
             vorex_write_depth(depth_name.c_str(), &camera, w, h, nullptr, f);
         }},
        {"vorex_write_depth: no height", 1, kSetting,
         depth_name + ": no map of 48 x 0 pixels to take depths from",
         [&](vorex_failure *f) {
             vorex_write_depth(depth_name.c_str(), &camera, w, 0, floats.data(), f);
         }},
        {"vorex_write_depth: a focal length of 0", 1, kSetting,
         "camera: the focal length must be a finite number above 0 (it is 0)",
         [&](vorex_failure *f) {
             vorex_camera c = camera;
             // A focal length of 0 is refused like an infinite one, as it must be above 0.
             c.focal = 0;
             vorex_write_depth(depth_name.c_str(), &c, w, h, floats.data(), f);
         }},

        {"vorex_write_cloud: no name", 2, kRequest, "vorex_write_cloud: filename is null",
         [&](vorex_failure *f) {
             vorex_write_cloud(nullptr, &camera, w, h, floats.data(), I1, confidence.data(), 0, f);
         }},
        {"vorex_write_cloud: no camera", 2, kRequest, "vorex_write_cloud: camera is null",
         [&](vorex_failure *f) {
             vorex_write_cloud(cloud.c_str(), nullptr, w, h, floats.data(), I1, confidence.data(),
                               0, f);
         }},
        {"vorex_write_cloud: no map", 2, kRequest, "vorex_write_cloud: disp_arr is null",
         [&](vorex_failure *f) {
             vorex_write_cloud(cloud.c_str(), &camera, w, h, nullptr, I1, confidence.data(), 0, f);
         }},
        {"vorex_write_cloud: no image 1", 2, kRequest, "vorex_write_cloud: rgb_arr is null",
         [&](vorex_failure *f) {
             vorex_write_cloud(cloud.c_str(), &camera, w, h, floats.data(), nullptr,
                               confidence.data(), 0, f);
         }},
        {"vorex_write_cloud: no confidence", 2, kRequest,
         "vorex_write_cloud: confidence_arr is null",
         [&](vorex_failure *f) {
             vorex_write_cloud(cloud.c_str(), &camera, w, h, floats.data(), I1, nullptr, 0, f);
         }},
        {"vorex_write_cloud: a negative height", 1, kSetting,
         cloud + ": a cloud needs a map, image 1 and the confidence, each of 48 x -32 pixels",
         [&](vorex_failure *f) {
             // -h gives -32, the height the message quotes.
             vorex_write_cloud(cloud.c_str(), &camera, w, -h, floats.data(), I1,
                               confidence.data(), 0, f);
         }},
        {"vorex_write_cloud: a least confidence below 0", 1, kSetting,
         "min_confidence: -1 is outside 0..255",
         [&](vorex_failure *f) {
             // The last integer argument is the least confidence, here -1.
             vorex_write_cloud(cloud.c_str(), &camera, w, h, floats.data(), I1, confidence.data(),
                               -1, f);
         }},
        {"vorex_write_cloud: a confidence value above 255", 1, kSetting,
         cloud + ": confidence value 300 (channel 0 of the pixel at x 5, y 1) is outside 0..255",
         [&](vorex_failure *f) {
             std::vector<int> c = confidence;
             // Index w + 5 = 53 in a one-value-per-pixel array of width 48 is the pixel at x 5, y
             // 1, as the message says.
             c[w + 5] = 300;
             vorex_write_cloud(cloud.c_str(), &camera, w, h, floats.data(), I1, c.data(), 0, f);
         }},
        {"vorex_write_cloud: a colour value below 0", 1, kSetting,
         cloud + ": image 1's value -1 (channel 2 of the pixel at x 0, y 0) is outside 0..255",
         [&](vorex_failure *f) {
             std::vector<int> rgb = pair.left;
             // Index 2 of the RGB array is channel 2 of the pixel at x 0, y 0.
             rgb[2] = -1;
             vorex_write_cloud(cloud.c_str(), &camera, w, h, floats.data(), rgb.data(),
                               confidence.data(), 0, f);
         }},
        {"vorex_write_cloud: a centre column at infinity", 1, kSetting,
         "camera: the centre's column must be a finite number (it is inf)",
         [&](vorex_failure *f) {
             vorex_camera c = camera;
             // cy at 3 is valid; the column cx is infinite.
             c.has_centre = true, c.cx = HUGE_VAL, c.cy = 3;
             vorex_write_cloud(cloud.c_str(), &c, w, h, floats.data(), I1, confidence.data(), 0,
                               f);
         }},

        // Each entry point names itself, not the one it shares its run with.
        {"vorex_run_pair_depth: no run", 2, kRequest, "vorex_run_pair_depth: run is null",
         [&](vorex_failure *f) { vorex_run_pair_depth(nullptr, &depth, nullptr, f); }},
        {"vorex_run_pair_depth: no map's name", 2, kRequest,
         "vorex_run_pair_depth: run->filename_map is null",
         [&](vorex_failure *f) {
             const vorex_pair_run p = pair_run(left.c_str(), right.c_str(), nullptr, "");
             vorex_run_pair_depth(&p, &depth, nullptr, f);
         }},
        {"vorex_run_pair_depth: a least confidence above 255", 1, kSetting,
         "min_confidence: 256 is outside 0..255",
         [&](vorex_failure *f) {
             const vorex_pair_run p = pair_run(left.c_str(), right.c_str(), map.c_str(), "");
             // A copy of the depth request with a least confidence of 256.
             vorex_depth_request d = depth;
             d.min_confidence = 256;
             vorex_run_pair_depth(&p, &d, nullptr, f);
         }},
        {"vorex_run_pair_depth: a baseline that is not a number", 1, kSetting,
         "camera: the baseline must be a finite number above 0 (it is nan)",
         [&](vorex_failure *f) {
             const vorex_pair_run p = pair_run(left.c_str(), right.c_str(), map.c_str(), "");
             vorex_camera c = camera;
             c.baseline = NAN;
             vorex_depth_request d = depth;
             // The request's camera is a copy with a baseline of NAN.
             d.camera = &c;
             vorex_run_pair_depth(&p, &d, nullptr, f);
         }},

        {"vorex_write_file: no name", 2, kRequest, "vorex_write_file: no file name",
         [&](vorex_failure *f) { vorex_write_file(nullptr, "abc", 3, f); }},
        {"vorex_write_file: no bytes for a size", 2, kRequest, map + ": no bytes to write",
         [&](vorex_failure *f) { vorex_write_file(map.c_str(), nullptr, 3, f); }},
    };
    // Runs all cases in order; the matcher cases share the one matcher made above.
    expect_failures(cases);
    // No failing read handed out an image through the shared pointers.
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(image2, nullptr);
    // No refused create handed out a matcher.
    EXPECT_EQ(matcher_made, nullptr);
    // Refused settings leave the matcher's as they were.
    vorex_settings kept;
    // The third argument, the thread count, is not asked for here.
    vorex_matcher_settings(matcher, &kept, nullptr);
    // Byte for byte as created from s, so the refused set_settings changed nothing.
    EXPECT_EQ(memcmp(&kept, &s, sizeof kept), 0);
    vorex_matcher_free(matcher);
    // Only the two input images remain: no case wrote a map, depth, cloud, picture or file.
    EXPECT_EQ(names_in(dir.path), inputs);
}

// Colour values come from the caller's arrays: 0 and 255 are taken, and the
// first value beyond them is refused before any work, naming the image, the
// value and where it is; the images as the files' readers give them are
// never refused.
TEST(PublicHostileCalls, ColoursOutside0To255AreRefusedNamingTheImageAndTheValue)
{
    PublicRun run;
    const StereoPair &pair = run.pair;
    const struct {
        int image;  // 1 or 2
        size_t at;  // the value's index: 3 p + channel
        int value;
        const char *message;  // "" when taken
    } cases[] = {
        {1, 0, 0, ""},
        {2, 5, 255, ""},
        {1, 0, -1, "image 1: colour value -1 (red of the pixel at x 0, y 0) is outside 0..255"},
        {1, 3 * 49 + 1, 256,
         "image 1: colour value 256 (green of the pixel at x 1, y 1) is outside 0..255"},
        {2, 3 * 100 + 2, -3000,
         "image 2: colour value -3000 (blue of the pixel at x 4, y 2) is outside 0..255"},
        {2, 3 * 48 * 32 - 1, 3000,
         "image 2: colour value 3000 (blue of the pixel at x 47, y 31) is outside 0..255"},
        {1, 7, INT_MIN, "image 1: colour value -2147483648 (green of the pixel at x 2, y 0)"},
        {2, 8, INT_MAX, "image 2: colour value 2147483647 (blue of the pixel at x 2, y 0)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "image " << c.image << " value " << c.value);
        // Each case changes one value in copies of the run's images; index at is pixel at / 3, so
        // with width 48, 3 * 100 + 2 is pixel 100, at x 4, y 2, blue.
        std::vector<int> I1 = pair.left, I2 = pair.right;
        (c.image == 1 ? I1 : I2)[c.at] = c.value;
        vorex_result r;
        vorex_failure failure;
        vorex_compute(&run.settings, pair.width, pair.height, I1.data(), I2.data(), nullptr, &r,
                      &failure);
        const std::string message = failure.message;
        // The first two cases put 0 and 255 in place, which must be taken; their result is freed
        // before the next case.
        if (c.message[0] == '\0') {
            EXPECT_EQ(failure.status, 0) << message;
            vorex_free_result(&r);
            continue;
        }
        EXPECT_EQ(failure.status, 1);
        EXPECT_EQ(failure.kind, VOREX_FAILURE_SETTING);
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
        // The refused call still sets the result's map to null, though r started uninitialised.
        EXPECT_EQ(r.disp_arr, nullptr);
        // The suggested range reads the same arrays, and refuses them alike.
        int lo = 0, hi = 0;
        // The same arrays go to the range suggestion, through the same failure record.
        vorex_suggest_range(pair.width, pair.height, I1.data(), I2.data(), &lo, &hi, &failure);
        EXPECT_EQ(failure.kind, VOREX_FAILURE_SETTING);
        EXPECT_EQ(std::string(failure.message).rfind(c.message, 0), 0u) << failure.message;
    }
}

// The writers keep a byte per value, which would wrap 300 to 44; the public
// writer refuses what does not fit, and writes nothing.
TEST(PublicHostileCalls, AnImageValueOutside0To255IsRefusedNotWrapped)
{
    TempDir dir;
    const struct {
        const char *name;
        int channels;
        size_t at;
        int value;
        const char *problem;  // "" when written
    } cases[] = {
        {"g.png", 1, 0, 255, ""},
        {"g.tif", 1, 5, 0, ""},
        {"g.png", 1, 0, 300, "value 300 (channel 0 of the pixel at x 0, y 0) is outside 0..255"},
        {"c.png", 3, 3 * 9 + 2, 256,
         "value 256 (channel 2 of the pixel at x 1, y 2) is outside 0..255"},
        {"c.jpg", 3, 1, -1, "value -1 (channel 1 of the pixel at x 0, y 0) is outside 0..255"},
        {"g.tiff", 1, 11, INT_MIN,
         "value -2147483648 (channel 0 of the pixel at x 3, y 2) is outside 0..255"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " " << c.value);
        // A 4 x 3 image of 100s with one value changed; with 3 channels, at = 3 * 9 + 2 is channel
        // 2 of pixel 9, at x 1, y 2, and with one channel, at = 11 is pixel 11, at x 3, y 2.
        std::vector<int> values((size_t)4 * 3 * c.channels, 100);
        values[c.at] = c.value;
        const std::string path = dir.file(c.name);
        vorex_failure failure;
        vorex_write_image(path.c_str(), 4, 3, c.channels, values.data(), &failure);
        if (c.problem[0] == '\0') {
            EXPECT_EQ(failure.status, 0) << failure.message;
            int width = 0, height = 0, *image = nullptr;
            vorex_read_image(path.c_str(), &width, &height, &image, &failure);
            ASSERT_EQ(failure.status, 0) << failure.message;
            // The reader returns three channels, so the grey value at index at sits at 3 * at.
            EXPECT_EQ(image[3 * c.at], c.value);
            vorex_free_image(image);
            // g.png is written by the first case and refused by the third; removing it is what
            // lets file_exists show that the refusal wrote nothing.
            remove(path.c_str());
            continue;
        }
        EXPECT_EQ(failure.status, 1);
        EXPECT_EQ(failure.kind, VOREX_FAILURE_SETTING);
        // The whole message is checked: path, colon and space, then the problem.
        EXPECT_EQ(std::string(failure.message), path + ": " + c.problem);
        EXPECT_FALSE(file_exists(path));
    }
}

// The functions with no failure record to fill, and every function handed
// no failure record: a null pointer they need makes them do nothing (free
// and its kind free nothing), and a size or value no map has writes nothing
// or is taken at its nearest end, never past an array.
TEST(PublicHostileCalls, WithNowhereToSayWhyNothingIsDoneAndNothingCrashes)
{
    PublicRun run;
    const StereoPair &pair = run.pair;
    const std::string untouched = "untouched";

    // Freeing nothing and filling no record must simply return.
    vorex_free_result(nullptr);
    vorex_free_image(nullptr);
    vorex_default_settings(nullptr);
    vorex_default_hash_table_size(64, 64, nullptr);

    const struct {
        int width, height, size;
    } hash_sizes[] = {
        {0, 0, 1009}, {-5, 100, 1009}, {100, -5, 1009}, {INT_MIN, INT_MIN, 1009},
        {INT_MAX, INT_MAX, 44739259},  // as many pixels as a pair may hold, at most
    };
    // Any width or height not above zero gives the same size as 0 x 0.
    for (const auto &c : hash_sizes) {
        // -1 is no expected size, so an untouched output fails.
        int size = -1;
        vorex_default_hash_table_size(c.width, c.height, &size);
        EXPECT_EQ(size, c.size) << c.width << " x " << c.height;
    }

    // format starts as PNG so that a call leaving it untouched fails.
    image_format format = FORMAT_PNG;
    image_format_of(nullptr, &format);
    EXPECT_EQ(format, FORMAT_NONE);
    // With nowhere to put the format, the call can only return.
    image_format_of("a.png", nullptr);
    map_kind kind = MAP_PFM;
    format = FORMAT_PNG;
    // A null name sets both outputs to NONE.
    map_kind_of(nullptr, false, &kind, &format);
    EXPECT_EQ(kind, MAP_NONE);
    EXPECT_EQ(format, FORMAT_NONE);
    // Each output may be null alone and the other is still filled: m.png with 16 bits gives
    // MAP_PNG16, and m.tif gives FORMAT_TIFF.
    map_kind_of("m.png", true, &kind, nullptr);
    EXPECT_EQ(kind, MAP_PNG16);
    map_kind_of("m.tif", false, nullptr, &format);
    EXPECT_EQ(format, FORMAT_TIFF);

    // With no settings, the field lookups give null.
    EXPECT_EQ(settings_int((vorex_settings *)nullptr, SETTINGS[FIELD_RADIUS]), nullptr);
    EXPECT_EQ(settings_double((const vorex_settings *)nullptr, SETTINGS[FIELD_LAMBDA]), nullptr);

    char text[64];
    // text holds "untouched" before each call, to show what the call wrote: null settings write an
    // empty string, and a size of 0 writes nothing.
    snprintf(text, sizeof text, "%s", untouched.c_str());
    settings_list(nullptr, SETTINGS_LINE, text, sizeof text);
    EXPECT_EQ(std::string(text), "");
    snprintf(text, sizeof text, "%s", untouched.c_str());
    settings_list(&run.settings, SETTINGS_LINE, text, 0);
    EXPECT_EQ(std::string(text), untouched);
    // A null buffer with a size of 100.
    settings_list(&run.settings, SETTINGS_DESCRIPTION, nullptr, 100);

    // Each number reader, given what it cannot read, says so, and writes no value.
    const struct {
        const char *what;
        bool real;
        const char *text;
        int field;
        setting_text kind;
        const char *problem;
    } parses[] = {
        {"no integer field", false, "4", -1, SETTING_REFUSED, "field -1 is no whole-number setting"},
        {"past the last field", false, "4", 99, SETTING_REFUSED,
         "field 99 is no whole-number setting"},
        {"a file name's field", false, "4", FIELD_FILENAME1, SETTING_REFUSED,
         "field 0 is no whole-number setting"},
        {"lambda's, for an integer", false, "4", FIELD_LAMBDA, SETTING_REFUSED,
         "field 7 is no whole-number setting"},
        {"the data term's", false, "1", FIELD_DATA_TERM, SETTING_REFUSED,
         "field 12 is no whole-number setting"},
        {"no text", false, nullptr, FIELD_RADIUS, SETTING_NOT_A_NUMBER,
         "no text (null) is not a whole number"},
        {"an integer field, for a real", true, "4", FIELD_RADIUS, SETTING_REFUSED,
         "field 6 is no real-number setting"},
        {"past the last field, for a real", true, "4", SETTING_ROWS, SETTING_REFUSED,
         "field 14 is no real-number setting"},
        {"no text, for a real", true, nullptr, FIELD_LAMBDA, SETTING_NOT_A_NUMBER,
         "no text (null) is not a number"},
    };
    // Field 7 is lambda, a real number, and 12 the data term, so neither is a whole-number field;
    // SETTING_ROWS, reported as 14, is past the last field.
    for (const auto &c : parses) {
        SCOPED_TRACE(c.what);
        setting_text got = SETTING_OK;
        char problem[160] = "";
        // value and real start at 12345, so any write to them shows.
        int value = 12345;
        double real = 12345;
        if (c.real)
            settings_parse_double(c.text, c.field, &real, &got, problem, sizeof problem);
        else
            settings_parse_int(c.text, c.field, &value, &got, problem, sizeof problem);
        EXPECT_EQ(got, c.kind);
        EXPECT_EQ(std::string(problem), c.problem);
        EXPECT_EQ(value, 12345);
        EXPECT_EQ(real, 12345);
        // Nowhere for the problem, or for the value: the kind alone.
        got = SETTING_OK;
        if (c.real)
            settings_parse_double(c.text, c.field, nullptr, &got, nullptr, 160);
        else
            settings_parse_int(c.text, c.field, nullptr, &got, nullptr, 160);
        EXPECT_EQ(got, c.kind);
    }
    // got starts as REFUSED so that SETTING_OK shows the call set it: "12" for the radius parses
    // even with no value pointer.
    setting_text got = SETTING_REFUSED;
    int value = 0;
    settings_parse_int("12", FIELD_RADIUS, nullptr, &got, nullptr, 0);
    EXPECT_EQ(got, SETTING_OK);
    // With no kind pointer the value is not written: it stays 0, not 12.
    settings_parse_int("12", FIELD_RADIUS, &value, nullptr, nullptr, 0);
    EXPECT_EQ(value, 0);

    // vorex_grey_map: nothing for no arrays or no size; disparities beyond
    // the range at its ends, over a range wider than an int holds too.
    std::vector<int> grey(4, -7);
    const std::vector<int> disp = {INT_MIN, -5, 17, INT_MAX};
    // Each of these five calls lacks an array or has a size with no pixels or too many, and grey,
    // still -7 after them, shows none wrote.
    vorex_grey_map(2, 2, nullptr, 0, 10, grey.data());
    vorex_grey_map(2, 2, disp.data(), 0, 10, nullptr);
    vorex_grey_map(0, 2, disp.data(), 0, 10, grey.data());
    vorex_grey_map(2, -2, disp.data(), 0, 10, grey.data());
    vorex_grey_map(INT_MAX, INT_MAX, disp.data(), 0, 10, grey.data());
    EXPECT_EQ(grey, std::vector<int>(4, -7));
    vorex_grey_map(2, 2, disp.data(), 0, 10, grey.data());
    // Over 0..10, INT_MIN and -5 give 0, and 17 and INT_MAX give 255.
    EXPECT_EQ(grey, (std::vector<int>{0, 0, 255, 255}));
    vorex_grey_map(2, 2, disp.data(), 10, 0, grey.data());  // a reversed range, inverted
    EXPECT_EQ(grey, (std::vector<int>{255, 255, 0, 0}));
    // INT_MIN..INT_MAX spans more than an int holds; -5 and 17 both come out at 127, near the
    // middle.
    vorex_grey_map(2, 2, disp.data(), INT_MIN, INT_MAX, grey.data());
    EXPECT_EQ(grey, (std::vector<int>{0, 127, 127, 255}));

    // With no failure record, each function with one does nothing.
    vorex_result result;
    // Fills result with a byte pattern so memcmp against before shows whether the call wrote
    // anything.
    memset(&result, 0x5a, sizeof result);
    const vorex_result before = result;
    vorex_compute(&run.settings, pair.width, pair.height, pair.left.data(), pair.right.data(),
                  nullptr, &result, nullptr);
    EXPECT_EQ(memcmp(&result, &before, sizeof result), 0);
    // Every pointer null, the failure record included.
    vorex_compute(nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    vorex_matcher *matcher = nullptr;
    // Without a record, create hands out no matcher.
    vorex_matcher_create(&run.settings, 1, &matcher, nullptr);
    EXPECT_EQ(matcher, nullptr);
    vorex_failure made;
    // A real matcher, made with a record, for the calls below.
    vorex_matcher_create(&run.settings, 1, &matcher, &made);
    ASSERT_EQ(made.status, 0) << made.message;
    vorex_matcher_compute(matcher, pair.width, pair.height, pair.left.data(), pair.right.data(),
                          nullptr, &result, nullptr);
    EXPECT_EQ(memcmp(&result, &before, sizeof result), 0);
    vorex_settings bounds = run.settings, read_back;
    bounds.data_term = VOREX_DATA_BOUNDS;
    // Set with no record, the bounds term is not taken: read_back keeps run.settings's data term.
    vorex_matcher_set_settings(matcher, &bounds, nullptr);
    int threads = -1;
    // The thread count, 1 as created.
    vorex_matcher_settings(matcher, nullptr, &threads);
    EXPECT_EQ(threads, 1);
    vorex_matcher_settings(matcher, &read_back, nullptr);
    EXPECT_EQ(read_back.data_term, run.settings.data_term);
    vorex_matcher_settings(nullptr, &read_back, &threads);   // nothing to read
    vorex_matcher_free(matcher);
    vorex_matcher_free(nullptr);
    vorex_settings s = run.settings;
    // With no record the preset is not applied.
    vorex_apply_preset("bounds", &s, nullptr);
    EXPECT_EQ(s.data_term, run.settings.data_term);
    vorex_check_settings(nullptr, 0, 0, nullptr);
    // Read with no record, 7 does not reach the radius.
    vorex_read_setting(FIELD_RADIUS, "7", &s, nullptr);
    EXPECT_EQ(s.radius, run.settings.radius);
    int lo = -1, hi = -1, width = -1, height = -1, *image = nullptr;
    // lo stays -1: no range is written.
    vorex_suggest_range(pair.width, pair.height, pair.left.data(), pair.right.data(), &lo, &hi,
                        nullptr);
    EXPECT_EQ(lo, -1);
    TempDir dir;
    const std::string left = dir.file("left.png"), map = dir.file("m.png");
    write_rgb_image_arr_into_png(left.c_str(), pair.width, pair.height, pair.left.data());
    // Reading with no record hands out no image.
    vorex_read_image(left.c_str(), &width, &height, &image, nullptr);
    EXPECT_EQ(image, nullptr);
    // The same file as both images; width stays -1.
    vorex_read_pair(left.c_str(), left.c_str(), &width, &height, &image, &image, nullptr);
    EXPECT_EQ(width, -1);
    // With no record, none of the writes from here on leaves a file: only left.png is there at the
    // end.
    vorex_write_image(map.c_str(), pair.width, pair.height, 3, pair.left.data(), nullptr);
    vorex_write_colour(map.c_str(), pair.width, pair.height, run.result.disp_float_arr, 2, 9,
                       nullptr);
    vorex_write_map(map.c_str(), false, &run.settings, &run.result, nullptr);
    vorex_parameters p = parameters_in(dir);
    vorex_run(&p, nullptr, "", nullptr, nullptr);
    vorex_read_parameter_file(dir.file("vorex_input.txt").c_str(), nullptr, &p, nullptr);
    vorex_run_parameter_file(dir.file("vorex_input.txt").c_str(), "", nullptr, nullptr);
    const vorex_pair_run r = {left.c_str(), left.c_str(), map.c_str(), run.settings,
                              false, false, false, "", nullptr, 0};
    vorex_run_pair(&r, nullptr, nullptr);
    vorex_camera camera, scaled;
    vorex_default_camera(&camera);
    camera.focal = 40, camera.baseline = 10;
    // scaled is filled with a pattern, kept in untouched_camera for the comparison below.
    memset(&scaled, 0x5a, sizeof scaled);
    const vorex_camera untouched_camera = scaled;
    // Reading a calibration from left.png and scaling the camera, both with no record, leave
    // scaled as it was.
    vorex_read_calib(left.c_str(), &scaled, nullptr);
    vorex_camera_for_pair(&camera, pair.width, pair.height, &scaled, nullptr);
    EXPECT_EQ(memcmp(&scaled, &untouched_camera, sizeof scaled), 0);
    // -7 everywhere, so any depth written shows.
    std::vector<float> depths(pair.width * pair.height, -7.0f);
    vorex_depth(&camera, pair.width, pair.height, run.result.disp_float_arr, NAN, depths.data(),
                nullptr);
    EXPECT_EQ(depths, std::vector<float>(depths.size(), -7.0f));
    const std::vector<int> confidence(pair.width * pair.height, 200);
    vorex_write_depth(dir.file("z.pfm").c_str(), &camera, pair.width, pair.height,
                      run.result.disp_float_arr, nullptr);
    vorex_write_cloud(dir.file("c.ply").c_str(), &camera, pair.width, pair.height,
                      run.result.disp_float_arr, pair.left.data(), confidence.data(), 0, nullptr);
    const std::string depth_name = dir.file("z.npy");
    const vorex_depth_request d = {&camera, nullptr, depth_name.c_str(), nullptr, 0, nullptr};
    vorex_run_pair_depth(&r, &d, nullptr, nullptr);
    vorex_write_file(dir.file("f.csv").c_str(), "abc", 3, nullptr);
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"left.png"});

    // The camera's functions without a failure record: a null pointer they
    // need makes them do nothing.
    vorex_default_camera(nullptr);
    bool given = false;
    lo = -1, hi = -1;
    // ndisp 64 gives the range 0..63, which the last call below reads out.
    camera.ndisp = 64;
    // With any of the three outputs null, nothing is written: lo, hi and given keep -1, -1 and
    // false.
    vorex_camera_range(&camera, nullptr, &hi, &given);
    vorex_camera_range(&camera, &lo, nullptr, &given);
    vorex_camera_range(&camera, &lo, &hi, nullptr);
    EXPECT_EQ(lo, -1);
    EXPECT_EQ(hi, -1);
    EXPECT_FALSE(given);
    vorex_camera_range(nullptr, &lo, &hi, &given);   // no camera gives no range
    EXPECT_FALSE(given);
    vorex_camera_range(&camera, &lo, &hi, &given);
    EXPECT_TRUE(given);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 63);
}

// What a caller writes in formats of its own (the batch's summary, numpy
// arrays) goes through the writer of every map: a link stays a link and the
// file it leads to is replaced whole, keeping its permissions.
TEST(PublicWriteFile, WritesThroughALinkKeepingTheMode)
{
    TempDir dir;
    // Eleven bytes with a zero among them; the length constructor keeps them all, where a C string
    // would stop at the zero.
    const std::string bytes("a,b\r\n1,\0x\r\n", 11);   // a zero byte among them
    ASSERT_EQ(mkdir(dir.file("shared").c_str(), 0755), 0);
    // The old content is longer than the new, so a tail left from writing in place would show.
    write_file(dir.file("shared/target.csv"), "stale, and longer than what replaces it");
    // Mode 0600 is set here and checked after the write.
    ASSERT_EQ(chmod(dir.file("shared/target.csv").c_str(), 0600), 0);
    // The link's target is relative, resolved from the link's own directory.
    ASSERT_EQ(symlink("shared/target.csv", dir.file("link.csv").c_str()), 0);

    vorex_failure failure;
    vorex_write_file(dir.file("link.csv").c_str(), bytes.data(), bytes.size(), &failure);
    ASSERT_EQ(failure.status, 0) << failure.message;
    struct stat st;
    ASSERT_EQ(lstat(dir.file("link.csv").c_str(), &st), 0);
    // lstat looks at the link itself, which must still be a link.
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_file(dir.file("shared/target.csv")), bytes);
    ASSERT_EQ(stat(dir.file("shared/target.csv").c_str(), &st), 0);
    // 07777 keeps the permission bits and drops the file type.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // shared holds only the target: nothing is left beside it.
    EXPECT_EQ(names_in(dir.file("shared")), std::vector<std::string>{"target.csv"});

    vorex_write_file(dir.file("empty").c_str(), nullptr, 0, &failure);   // nothing: an empty file
    EXPECT_EQ(failure.status, 0) << failure.message;
    EXPECT_EQ(read_file(dir.file("empty")), "");
}

// A pipe named through the process's descriptors (/dev/stdout in a shell
// pipeline) ends a link that names no file: it is written into, in place,
// as a device or a FIFO is, and no file is made beside the link.
TEST(PublicWriteFile, WritesIntoAPipeReachedThroughItsDescriptor)
{
    TempDir dir;
    int ends[2];
    // Both ends are non-blocking, so the read below returns at once rather than waiting if nothing
    // came.
    ASSERT_EQ(pipe2(ends, O_NONBLOCK), 0);
    const std::string fd = std::to_string(ends[1]);
    // out.csv is a link to the write end's /proc path, the third way in below.
    ASSERT_EQ(symlink(("/proc/self/fd/" + fd).c_str(), dir.file("out.csv").c_str()), 0);
    const std::string names[] = {"/proc/self/fd/" + fd, "/dev/fd/" + fd, dir.file("out.csv")};
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        vorex_failure failure;
        vorex_write_file(name.c_str(), "a,b\n", 4, &failure);
        EXPECT_EQ(failure.status, 0) << failure.message;
        char got[16] = {};
        EXPECT_EQ(read(ends[0], got, sizeof got), 4);   // nothing there fails, not waits
        // got is zeroed and longer than the four bytes read, so they form a terminated string.
        EXPECT_STREQ(got, "a,b\n");
    }
    close(ends[0]);
    close(ends[1]);
    // Only the link remains: no file was made beside it.
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"out.csv"});
}

// A shell's "> file" reached as /dev/stdout: the file the shell opened keeps
// what was written to it before, gets the bytes after it, and stays the file
// the descriptor writes to (a new file renamed over it would lose both).
TEST(PublicWriteFile, WritesThroughADescriptorItHoldsAfterWhatItHas)
{
    TempDir dir;
    const std::string file = dir.file("log.txt");
    // Opened and truncated here; its inode is recorded below.
    const int held = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(held, 0);
    ASSERT_EQ(write(held, "before\n", 7), 7);
    struct stat was;
    // The inode is compared at the end: the same file must still be there, not one renamed over
    // it.
    ASSERT_EQ(fstat(held, &was), 0);
    const std::string fd = std::to_string(held);
    for (const std::string &name : {"/proc/self/fd/" + fd, "/dev/fd/" + fd}) {
        SCOPED_TRACE(name);
        vorex_failure failure;
        vorex_write_file(name.c_str(), "a,b\n", 4, &failure);
        EXPECT_EQ(failure.status, 0) << failure.message;
    }
    ASSERT_EQ(write(held, "after\n", 6), 6);
    close(held);
    // held's own write lands after the calls' eight bytes, so the calls moved held's file offset:
    // they wrote through the same open file as held.
    EXPECT_EQ(read_file(file), "before\na,b\na,b\nafter\n");
    struct stat now;
    ASSERT_EQ(stat(file.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, was.st_ino);
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"log.txt"});
}

// Three refusals, a missing folder, no name and no bytes, each leaving the directory empty.
TEST(PublicWriteFile, RefusesWhatItCannotWriteAndLeavesNothing)
{
    TempDir dir;
    const std::string missing = dir.file("no/f.csv"), name = dir.file("f.csv");
    const struct {
        const char *what;
        const char *filename;
        const char *bytes;
        int status, kind;
        const char *message;
    } cases[] = {
        {"a folder that is not there", missing.c_str(), "abc", 1, VOREX_FAILURE_FILE,
         "/no/f.csv: cannot open for writing: No such file or directory"},
        {"no name", nullptr, "abc", 2, VOREX_FAILURE_REQUEST, "vorex_write_file: no file name"},
        {"no bytes for a size", name.c_str(), nullptr, 2, VOREX_FAILURE_REQUEST,
         "/f.csv: no bytes to write"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        vorex_failure failure;
        vorex_write_file(c.filename, c.bytes, 3, &failure);
        EXPECT_EQ(failure.status, c.status);
        EXPECT_EQ(failure.kind, c.kind);
        // The message is matched anywhere in the text, since the temporary directory's path comes
        // before it.
        EXPECT_NE(strstr(failure.message, c.message), nullptr) << failure.message;
        EXPECT_TRUE(names_in(dir.path).empty());
    }
}

// ---- a matcher kept from pair to pair ----

namespace {

// What a run hands back and hands its sink, kept whole.
struct Computed {
    // The integer and float maps of a result, copied out so they outlive it.
    std::vector<int> disp;
    std::vector<float> disp_float;
    int lbfgs_status = 0, nbr_verts = 0;
    std::vector<std::string> lines;
    // Images handed to the sink, by name, one int per pixel, in the order they came.
    std::vector<std::pair<std::string, std::vector<int>>> maps;
};

// Sink callback for lines: context is the Computed the sink was built with, and the line is copied
// so it stays after the call.
void keep_line(void *context, const char *line)
{
    ((Computed *)context)->lines.emplace_back(line);
}

// Sink callback for maps: copies width * height ints, one per pixel, under the map's name.
void keep_map(void *context, const char *name, int width, int height, const int *image_arr)
{
    ((Computed *)context)->maps.emplace_back(
        name, std::vector<int>(image_arr, image_arr + (size_t)width * height));
}

// Copies n = width * height values of each map array, 1536 for 48 x 32, along with the status and
// vertex count.
void keep_result(const vorex_result &r, Computed *c)
{
    const size_t n = (size_t)r.width * r.height;
    c->disp.assign(r.disp_arr, r.disp_arr + n);
    c->disp_float.assign(r.disp_float_arr, r.disp_float_arr + n);
    c->lbfgs_status = r.lbfgs_status;
    c->nbr_verts = r.nbr_verts;
}

// Compares every part a run produced; the float maps by memcmp, so their bit patterns must match,
// NaNs included, which == on floats would not allow.
void expect_same(const Computed &got, const Computed &expected)
{
    EXPECT_EQ(got.disp, expected.disp);
    // Sizes first, so memcmp never reads past the shorter vector.
    ASSERT_EQ(got.disp_float.size(), expected.disp_float.size());
    EXPECT_EQ(memcmp(got.disp_float.data(), expected.disp_float.data(),
                     expected.disp_float.size() * sizeof(float)),
              0);
    EXPECT_EQ(got.lbfgs_status, expected.lbfgs_status);
    EXPECT_EQ(got.nbr_verts, expected.nbr_verts);
    EXPECT_EQ(got.lines, expected.lines);
    EXPECT_EQ(got.maps, expected.maps);
}

// One pair of a matcher's sequence, with the settings it is given for it.
struct MatcherCase {
    const char *what;
    int width, height, min_d1, max_d1;
    // A preset name vorex_apply_preset takes, applied before the range.
    const char *preset;
    // The pair generator's seed, different for each case.
    unsigned seed;
};

// Sizes and ranges change from pair to pair, a size comes back, the bounds
// term comes between; the taller pairs span more than one strip of rows.
const MatcherCase kMatcherCases[] = {
    {"a first pair", 48, 32, 2, 9, "default", 11},
    {"another pair of that size", 48, 32, 2, 9, "default", 12},
    {"that size, another range", 48, 32, -3, 14, "default", 13},
    {"a larger pair", 72, 150, 0, 21, "default", 14},
    {"a smaller one", 40, 24, 1, 6, "fast", 15},
    {"the bounds term", 48, 32, 2, 9, "bounds", 16},
    {"the cost term again, at the size before", 48, 32, 2, 9, "accurate", 17},
    {"the larger size again", 72, 150, -2, 19, "default", 18},
};

// Defaults, then the preset, then the case's range and a hash table sized for its pair; setting
// the range after the preset makes the case's range the one used.
vorex_settings settings_for(const MatcherCase &c)
{
    vorex_settings s;
    vorex_default_settings(&s);
    vorex_failure failure;
    vorex_apply_preset(c.preset, &s, &failure);
    EXPECT_EQ(failure.status, 0) << failure.message;
    s.min_d1 = c.min_d1, s.max_d1 = c.max_d1;
    vorex_default_hash_table_size(c.width, c.height, &s.hash_table_size);
    return s;
}

// Passes max(0, min_d1 + 1) and max_d1 - 1 to the generator: 3 and 8 for the range 2..9, and 0 and
// 13 for -3..14.
StereoPair pair_for(const MatcherCase &c)
{
    return stereo_step_pair(c.width, c.height, std::max(0, c.min_d1 + 1), c.max_d1 - 1, 0, 4,
                            c.seed);
}

// vorex_compute's run of a case, in a result of its own.
Computed computed_fresh(const MatcherCase &c)
{
    const StereoPair pair = pair_for(c);
    const vorex_settings s = settings_for(c);
    Computed out;
    // Keeps lines and maps; the other three callbacks are null, the cancel poll among them.
    const vorex_sink sink = {&out, keep_line, keep_map, nullptr, nullptr, nullptr};
    vorex_result r = {};
    vorex_failure failure;
    vorex_compute(&s, pair.width, pair.height, pair.left.data(), pair.right.data(), &sink, &r,
                  &failure);
    EXPECT_EQ(failure.status, 0) << failure.message;
    // Copied before the result is freed.
    keep_result(r, &out);
    vorex_free_result(&r);
    return out;
}

}  // namespace

// One matcher through pairs whose size, range and data term change: the
// bytes of vorex_compute for each, whatever its count of threads, and the
// result of its last call used in place while the size stays.
TEST(PublicMatcher, KeptFromPairToPairItGivesVorexComputesBytes)
{
    // What vorex_compute gives for each case, computed once and reused for every thread count.
    std::vector<Computed> expected;
    for (const MatcherCase &c : kMatcherCases)
        expected.push_back(computed_fresh(c));
    // 1, 2 and 4 threads must each give the same bytes.
    for (int threads : {1, 2, 4}) {
        vorex_matcher *matcher = nullptr;
        vorex_failure failure;
        const vorex_settings first = settings_for(kMatcherCases[0]);
        vorex_matcher_create(&first, threads, &matcher, &failure);
        ASSERT_EQ(failure.status, 0) << failure.message;
        int count = 0;
        vorex_matcher_settings(matcher, nullptr, &count);
        // The matcher reports the thread count it was made with.
        EXPECT_EQ(count, threads);
        // Starts zeroed, so the first compute finds an empty result to fill.
        vorex_result result = {};
        const int *disp_before = nullptr;
        const float *float_before = nullptr;
        int width_before = 0, height_before = 0;
        for (size_t i = 0; i < std::size(kMatcherCases); i++) {
            const MatcherCase &c = kMatcherCases[i];
            SCOPED_TRACE(testing::Message() << threads << " threads: " << c.what);
            const vorex_settings s = settings_for(c);
            vorex_matcher_set_settings(matcher, &s, &failure);
            ASSERT_EQ(failure.status, 0) << failure.message;
            vorex_settings read_back;
            vorex_matcher_settings(matcher, &read_back, nullptr);
            // The matcher gives back exactly the settings it was set with.
            EXPECT_EQ(memcmp(&read_back, &s, sizeof s), 0);
            const StereoPair pair = pair_for(c);
            Computed got;
            const vorex_sink sink = {&got, keep_line, keep_map, nullptr, nullptr, nullptr};
            vorex_matcher_compute(matcher, pair.width, pair.height, pair.left.data(),
                                  pair.right.data(), &sink, &result, &failure);
            ASSERT_EQ(failure.status, 0) << failure.message;
            EXPECT_EQ(result.width, c.width);
            EXPECT_EQ(result.height, c.height);
            // After a case of the same size, the matcher must fill the arrays it handed out last
            // time in place, so their addresses stay; the second, third and seventh cases follow
            // one of their size.
            if (c.width == width_before && c.height == height_before) {
                EXPECT_EQ(result.disp_arr, disp_before);
                EXPECT_EQ(result.disp_float_arr, float_before);
            }
            keep_result(result, &got);
            expect_same(got, expected[i]);
            // Remembered for the next case's address check.
            disp_before = result.disp_arr, float_before = result.disp_float_arr;
            width_before = c.width, height_before = c.height;
        }
        vorex_free_result(&result);
        vorex_matcher_free(matcher);
    }
}

// A compute that fails - refused before any work, or stopped in the middle -
// leaves its result empty and the matcher as it was: the next pair gets
// vorex_compute's bytes.
TEST(PublicMatcher, AFailedOrCancelledComputeLeavesTheMatcherUsable)
{
    const MatcherCase c = kMatcherCases[3];   // several strips: threads have work to share
    const Computed expected = computed_fresh(c);
    const StereoPair pair = pair_for(c);
    const vorex_settings s = settings_for(c);
    std::vector<int> bright = pair.left;
    // One value of 256 in image 1, at index 5.
    bright[5] = 256;
    int polls = 0;
    // Decrements the count at each poll and asks to stop once it drops below 0: a go_on of 0 stops
    // at the first poll, and 3 at the fourth.
    const auto after_polls = [](void *p) { return --*(int *)p < 0; };
    const struct {
        const char *what;
        int width, height;
        const int *I1;
        int go_on;   // the polls of `cancelled` before it asks to stop; -1: it never does
        int status, kind;
        const char *message;
    } cases[] = {
        {"a pair too narrow for the range", 16, 16, pair.left.data(), -1, 1,
         VOREX_FAILURE_SETTING, "max_d1: 21 lies beyond the image, 16 pixels wide"},
        {"a colour beyond 255", c.width, c.height, bright.data(), -1, 1, VOREX_FAILURE_SETTING,
         "image 1:"},
        {"no image 1", c.width, c.height, nullptr, -1, 2, VOREX_FAILURE_REQUEST,
         "vorex_matcher_compute: I1_arr (image 1) is null"},
        {"stopped at once", c.width, c.height, pair.left.data(), 0, 1, VOREX_FAILURE_CANCELLED,
         VOREX_CANCELLED_MESSAGE},
        {"stopped on the way", c.width, c.height, pair.left.data(), 3, 1,
         VOREX_FAILURE_CANCELLED, VOREX_CANCELLED_MESSAGE},
    };
    vorex_matcher *matcher = nullptr;
    vorex_failure failure;
    vorex_matcher_create(&s, 3, &matcher, &failure);
    ASSERT_EQ(failure.status, 0) << failure.message;
    vorex_result result = {};
    for (const auto &f : cases) {
        SCOPED_TRACE(f.what);
        // A successful compute first, so result holds the matcher's arrays when the failing call
        // comes.
        vorex_matcher_compute(matcher, pair.width, pair.height, pair.left.data(),
                              pair.right.data(), nullptr, &result, &failure);
        ASSERT_EQ(failure.status, 0) << failure.message;
        polls = f.go_on;
        vorex_sink stop = {};
        stop.context = &polls;
        stop.cancelled = after_polls;
        vorex_matcher_compute(matcher, f.width, f.height, f.I1, pair.right.data(),
                              f.go_on >= 0 ? &stop : nullptr, &result, &failure);
        EXPECT_EQ(failure.status, f.status) << failure.message;
        EXPECT_EQ(failure.kind, f.kind);
        EXPECT_EQ(std::string(failure.message).rfind(f.message, 0), 0u) << failure.message;
        const vorex_result empty = {};
        // After every failure the result is all zero, whatever it held before.
        EXPECT_EQ(memcmp(&result, &empty, sizeof result), 0);
        Computed got;
        const vorex_sink sink = {&got, keep_line, keep_map, nullptr, nullptr, nullptr};
        // The next compute on the same matcher must give the fresh bytes again.
        vorex_matcher_compute(matcher, pair.width, pair.height, pair.left.data(),
                              pair.right.data(), &sink, &result, &failure);
        ASSERT_EQ(failure.status, 0) << failure.message;
        keep_result(result, &got);
        expect_same(got, expected);
    }
    vorex_free_result(&result);
    vorex_matcher_free(matcher);
#ifdef __SANITIZE_ADDRESS__
    // Under AddressSanitizer, checks for leaks now: the arrays of the failed and stopped computes
    // must have been freed.
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

// A result the matcher did not fill in its last call - never set, another
// call's, another matcher's - is taken as empty: its arrays are neither
// written nor freed (AddressSanitizer would see either), and the caller
// still owns them.
TEST(PublicMatcher, AResultNotFromItsLastCallIsNeitherUsedNorFreed)
{
    const MatcherCase c = kMatcherCases[0];
    const Computed expected = computed_fresh(c);
    const StereoPair pair = pair_for(c);
    const vorex_settings s = settings_for(c);
    vorex_matcher *matcher = nullptr, *other = nullptr;
    vorex_failure failure;
    // 0 threads: the matcher takes the machine's cores, as checked below.
    vorex_matcher_create(&s, 0, &matcher, &failure);
    ASSERT_EQ(failure.status, 0) << failure.message;
    vorex_matcher_create(&s, 2, &other, &failure);
    ASSERT_EQ(failure.status, 0) << failure.message;
    int cores = 0;
    vorex_matcher_settings(matcher, nullptr, &cores);   // 0: the machine's cores, at least one
    EXPECT_GE(cores, 1);
    EXPECT_LE(cores, VOREX_MAX_THREADS);

    vorex_result computed = {}, of_other = {};
    vorex_compute(&s, pair.width, pair.height, pair.left.data(), pair.right.data(), nullptr,
                  &computed, &failure);
    ASSERT_EQ(failure.status, 0) << failure.message;
    vorex_matcher_compute(other, pair.width, pair.height, pair.left.data(), pair.right.data(),
                          nullptr, &of_other, &failure);
    ASSERT_EQ(failure.status, 0) << failure.message;
    vorex_result garbage;
    // A result filled with a byte pattern that no call set.
    memset(&garbage, 0x5a, sizeof garbage);
    const struct {
        const char *what;
        vorex_result given;
    } cases[] = {
        {"never set", garbage},
        {"vorex_compute's", computed},
        {"another matcher's", of_other},
        {"zeroed", vorex_result{}},
    };
    for (const auto &g : cases) {
        SCOPED_TRACE(g.what);
        // A copy, so g.given keeps the pointers handed in.
        vorex_result result = g.given;
        vorex_matcher_compute(matcher, pair.width, pair.height, pair.left.data(),
                              pair.right.data(), nullptr, &result, &failure);
        ASSERT_EQ(failure.status, 0) << failure.message;
        // The matcher hands out new arrays rather than using the given ones.
        EXPECT_NE(result.disp_arr, g.given.disp_arr);
        Computed got;
        keep_result(result, &got);
        EXPECT_EQ(got.disp, expected.disp);
        // Frees only what this call handed out.
        vorex_free_result(&result);
    }
    // The caller's arrays are as they were.
    Computed still;
    // computed's disparities, then of_other's, are checked against the same fresh run.
    keep_result(computed, &still);
    EXPECT_EQ(still.disp, expected.disp);
    keep_result(of_other, &still);
    EXPECT_EQ(still.disp, expected.disp);
    vorex_free_result(&computed);
    vorex_free_result(&of_other);
    vorex_matcher_free(matcher);
    vorex_matcher_free(other);
}
