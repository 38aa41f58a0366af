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
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct ReadCase {
    const char *name;
    bool grey;      // written as one channel, read back as three equal ones
    int tolerance;  // JPEG is lossy
};

const ReadCase kReadCases[] = {
    {"rgb.png", false, 0},
    {"rgb.tif", false, 0},
    {"rgb.TIFF", false, 0},
    {"grey.PNG", true, 0},
    {"grey.tiff", true, 0},
    {"rgb.jpg", false, 40},
};

void write_case(const ReadCase &c, const std::string &path, int width, int height,
                const std::vector<int> &values)
{
    const char *p = path.c_str();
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
            const std::string path = dir.file(c.name);
            write_case(c, path, size.width, size.height, values);
            int width = 0, height = 0;
            int *image_arr = nullptr;
            vorex_failure failure;
            vorex_read_image(path.c_str(), &width, &height, &image_arr, &failure);
            ASSERT_EQ(failure.status, 0) << failure.message;
            ASSERT_EQ(width, size.width);
            ASSERT_EQ(height, size.height);
            const std::vector<int> got(image_arr, image_arr + 3 * n);
            vorex_free_image(image_arr);
            for (size_t i = 0; i < 3 * n; i++) {
                const int want = c.grey ? values[i / 3] : values[i];
                ASSERT_NEAR(got[i], want, c.tolerance) << "value " << i;
            }
        }
    }
}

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
        int *image_arr = (int *)&width;  // anything but null
        vorex_failure failure;
        vorex_read_image(path.c_str(), &width, &height, &image_arr, &failure);
        EXPECT_EQ(failure.status, 1);
        EXPECT_EQ(image_arr, nullptr);
        const std::string message = failure.message;
        EXPECT_EQ(message.rfind(path + ": ", 0), 0u) << message;
        if (c.problem[0] != '\0') {
            EXPECT_EQ(message, path + ": " + c.problem);
        }
    }
}

// A run of the cost term on a small pair at 2..9, through the interface alone.
struct PublicRun {
    StereoPair pair = stereo_step_pair(48, 32, 3, 7, 0, 4, 11);
    vorex_settings settings;
    vorex_result result = {};
    PublicRun()
    {
        vorex_default_settings(&settings);
        settings.data_term = VOREX_DATA_COST;
        settings.min_d1 = 2;
        settings.max_d1 = 9;
        vorex_default_hash_table_size(pair.width, pair.height, &settings.hash_table_size);
        vorex_failure failure;
        vorex_compute(&settings, pair.width, pair.height, pair.left.data(), pair.right.data(),
                      nullptr, &result, &failure);
        EXPECT_EQ(failure.status, 0) << failure.message;
    }
    ~PublicRun() { vorex_free_result(&result); }
};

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
        if (c.sixteen_bit)
            args.push_back("--16bit");
        const RunResult r = tool.run(args);
        ASSERT_EQ(r.exit_status, 0) << r.err;
        vorex_failure failure;
        vorex_write_map(ours.file(c.name).c_str(), c.sixteen_bit, &run.settings, &run.result,
                        &failure);
        ASSERT_EQ(failure.status, 0) << failure.message;
        const std::string written = read_file(ours.file(c.name));
        EXPECT_FALSE(written.empty());
        EXPECT_TRUE(written == read_file(tool.dir.file(c.name)));
    }
}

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
        vorex_settings s = run.settings;
        s.min_d1 = c.min_d1, s.max_d1 = c.max_d1, s.sample_rate_spatial = c.spatial;
        const std::string path = dir.file(c.name);
        vorex_failure failure;
        vorex_write_map(path.c_str(), c.sixteen_bit, &s, c.empty_result ? &empty : &run.result,
                        &failure);
        EXPECT_EQ(failure.status, c.status) << failure.message;
        const std::string message = failure.message;
        if (c.problem[0] != '\0') {
            EXPECT_EQ(message.rfind(path + ": " + c.problem, 0), 0u) << message;
        } else {
            EXPECT_FALSE(message.empty());
        }
        EXPECT_TRUE(names_in(dir.path).empty());
    }
}

}  // namespace

static bool always_cancelled(void *)
{
    return true;
}

// A caller answers each kind of failure its own way (the Python module raises
// a different exception for each), so every way in says which kind it is,
// and a record that held a failure is cleared by the next call that succeeds.
TEST(PublicFailure, EveryWayInSaysWhichKindOfFailureItIs)
{
    PublicRun run;
    TempDir dir;
    const StereoPair &pair = run.pair;
    const std::vector<int> flat(3 * 64 * 64, 128);
    const std::string left = dir.file("left.png"), small = dir.file("small.png");
    write_rgb_image_arr_into_png(left.c_str(), pair.width, pair.height, pair.left.data());
    write_rgb_image_arr_into_png(small.c_str(), 8, 8, flat.data());
    const vorex_sink cancelling = {nullptr, nullptr, nullptr, nullptr, always_cancelled, nullptr};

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
             vorex_write_image(dir.file("i.bmp").c_str(), 8, 8, 3, flat.data(), f);
         }},
        {"an image into a folder that is not there", 1, VOREX_FAILURE_FILE,
         [&](vorex_failure *f) {
             vorex_write_image(dir.file("no/i.png").c_str(), 8, 8, 3, flat.data(), f);
         }},
        {"an image of no pixels", 1, VOREX_FAILURE_SETTING,
         [&](vorex_failure *f) {
             vorex_write_image(dir.file("i.png").c_str(), 0, 8, 3, flat.data(), f);
         }},
        {"a picture of a map of no pixels", 1, VOREX_FAILURE_SETTING,
         [&](vorex_failure *f) {
             vorex_write_colour(dir.file("c.png").c_str(), -1, 8, run.result.disp_float_arr, 2,
                                9, f);
         }},
        {"a picture that is not a PNG", 2, VOREX_FAILURE_REQUEST,
         [&](vorex_failure *f) {
             vorex_write_colour(dir.file("c.tif").c_str(), pair.width, pair.height,
                                run.result.disp_float_arr, 2, 9, f);
         }},
        {"a grid cell of no pixels", 1, VOREX_FAILURE_SETTING,
         [&](vorex_failure *f) {
             vorex_settings s = run.settings;
             s.sample_rate_spatial = 0;
             vorex_result r;
             vorex_compute(&s, pair.width, pair.height, pair.left.data(), pair.right.data(),
                           nullptr, &r, f);
         }},
        {"a preset that does not exist", 1, VOREX_FAILURE_SETTING,
         [&](vorex_failure *f) {
             vorex_settings s = run.settings;
             vorex_apply_preset("fastest", &s, f);
         }},
        {"a flat pair, which has no confident matches", 1, VOREX_FAILURE_PAIR,
         [&](vorex_failure *f) {
             int lo, hi;
             vorex_suggest_range(64, 64, flat.data(), flat.data(), &lo, &hi, f);
         }},
        {"a run its caller stops", 1, VOREX_FAILURE_CANCELLED,
         [&](vorex_failure *f) {
             vorex_result r;
             vorex_compute(&run.settings, pair.width, pair.height, pair.left.data(),
                           pair.right.data(), &cancelling, &r, f);
         }},
        {"a parameter file that is not there", 1, VOREX_FAILURE_FILE,
         [&](vorex_failure *f) {
             vorex_parameters p;
             vorex_read_parameter_file(dir.file("vorex_input.txt").c_str(), nullptr, &p, f);
         }},
        {"a pair run of an image that is not there", 1, VOREX_FAILURE_FILE,
         [&](vorex_failure *f) {
             const std::string right = dir.file("missing.png"), map = dir.file("m.pfm");
             const vorex_pair_run r = {left.c_str(), right.c_str(), map.c_str(), run.settings,
                                       false, false, false, "", nullptr};
             vorex_run_pair(&r, nullptr, f);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        vorex_failure failure;
        c.call(&failure);
        EXPECT_EQ(failure.status, c.status) << failure.message;
        EXPECT_EQ(failure.kind, c.kind) << failure.message;
        EXPECT_NE(failure.message[0], '\0');
        // The same record, handed to a call that succeeds, says so.
        vorex_apply_preset("fast", &run.settings, &failure);
        EXPECT_EQ(failure.status, 0);
        EXPECT_EQ(failure.kind, VOREX_FAILURE_NONE);
    }
}

// What a caller writes in formats of its own (the batch's summary, numpy
// arrays) goes through the writer of every map: a link stays a link and the
// file it leads to is replaced whole, keeping its permissions.
TEST(PublicWriteFile, WritesThroughALinkKeepingTheMode)
{
    TempDir dir;
    const std::string bytes("a,b\r\n1,\0x\r\n", 11);   // a zero byte among them
    ASSERT_EQ(mkdir(dir.file("shared").c_str(), 0755), 0);
    write_file(dir.file("shared/target.csv"), "stale, and longer than what replaces it");
    ASSERT_EQ(chmod(dir.file("shared/target.csv").c_str(), 0600), 0);
    ASSERT_EQ(symlink("shared/target.csv", dir.file("link.csv").c_str()), 0);

    vorex_failure failure;
    vorex_write_file(dir.file("link.csv").c_str(), bytes.data(), bytes.size(), &failure);
    ASSERT_EQ(failure.status, 0) << failure.message;
    struct stat st;
    ASSERT_EQ(lstat(dir.file("link.csv").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_file(dir.file("shared/target.csv")), bytes);
    ASSERT_EQ(stat(dir.file("shared/target.csv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(names_in(dir.file("shared")), std::vector<std::string>{"target.csv"});

    vorex_write_file(dir.file("empty").c_str(), nullptr, 0, &failure);   // nothing: an empty file
    EXPECT_EQ(failure.status, 0) << failure.message;
    EXPECT_EQ(read_file(dir.file("empty")), "");
}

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
        EXPECT_NE(strstr(failure.message, c.message), nullptr) << failure.message;
        EXPECT_TRUE(names_in(dir.path).empty());
    }
}
