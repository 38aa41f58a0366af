// tests/codec_test.cpp: what every file writer shares. Each writer's file
// reads back as what was written, and its output is framed alike: written
// beside the name and put in place whole, so a write that fails leaves the
// old file or none, and never a part file.
#include "jpeg/jpeg_files.h"
#include "output/output_file.h"
#include "pfm/pfm_files.h"
#include "png/png_files.h"
#include "tiff/tiff_files.h"
#include "tests/test_util.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// An image as a writer takes it or a reader hands it out: `channels` values
// per pixel from the top-left pixel, row by row, and an alpha plane when
// there is one. Floats hold every format's values: 8- and 16-bit levels
// exactly, and a PFM's floats as they are.
struct Picture {
    int width = 0, height = 0, channels = 1;
    std::vector<float> values;
    std::vector<float> alpha;   // one per pixel; empty when there is none
};

std::vector<int> ints(const std::vector<float> &v)
{
    return std::vector<int>(v.begin(), v.end());
}

// A reader's arrays as a picture; the arrays are freed.
Picture picture_of(int width, int height, int channels, int *values, int *alpha)
{
    Picture p;
    p.width = width;
    p.height = height;
    p.channels = channels;
    const size_t pixels = (size_t)width * height;
    for (int v : take(values, pixels * channels))
        p.values.push_back((float)v);
    if (alpha != nullptr)
        for (int v : take(alpha, pixels))
            p.alpha.push_back((float)v);
    return p;
}

// The readers' two shapes: `channels` values per pixel, with or without alpha.
using PlainReader = void (*)(const char *, int *, int *, int **);
using AlphaReader = void (*)(const char *, int *, int *, int **, int **);

template <PlainReader reader, int channels> Picture read_plain(const std::string &path)
{
    int w = 0, h = 0, *values = nullptr;
    reader(path.c_str(), &w, &h, &values);
    return picture_of(w, h, channels, values, nullptr);
}

template <AlphaReader reader, int channels> Picture read_with_alpha(const std::string &path)
{
    int w = 0, h = 0, *values = nullptr, *alpha = nullptr;
    reader(path.c_str(), &w, &h, &values, &alpha);
    return picture_of(w, h, channels, values, alpha);
}

Picture read_pfm(const std::string &path)
{
    Picture p;
    float *arr = nullptr;
    read_pfm_file(path.c_str(), &p.width, &p.height, &arr);
    p.values.assign(arr, arr + (size_t)p.width * p.height);
    free(arr);
    return p;
}

using Reader = Picture (*)(const std::string &path);
const Reader kTiffGrey = read_plain<read_tiff_into_image_arr, 1>;
const Reader kTiffGreyAlpha = read_with_alpha<read_tiff_into_image_alpha_arr, 1>;
const Reader kTiffRgb = read_plain<read_tiff_into_rgb_image_arr, 3>;
const Reader kTiffRgba = read_with_alpha<read_tiff_into_rgba_image_arr, 3>;
const Reader kPngRgb = read_plain<read_png_into_rgb_image_arr, 3>;
const Reader kPngRgba = read_with_alpha<read_png_into_rgba_image_arr, 3>;
const Reader kPngGrey16 = read_plain<read_png_into_grey16_image_arr, 1>;
const Reader kJpegRgb = read_plain<read_jpeg_into_rgb_image_arr, 3>;

// What a writer's values are: 8-bit levels (anything else keeps its low eight
// bits), 16-bit levels (anything else is clamped), or floats.
enum Samples { LEVELS_8, LEVELS_16, FLOATS };

struct Codec {
    const char *name;
    const char *file;           // the output's name
    int channels;               // per pixel, as the writer takes them: 1 grey, 3 RGB
    bool alpha;                 // the writer takes an alpha plane too
    Samples samples;
    void (*write)(const char *path, const Picture &p);
    std::vector<Reader> readers; // of the files it writes; the first reads them as written
    float tolerance;            // 0: every value comes back bit for bit
    float channel_spread;       // grey read as RGB: how far the channels may part
    const char *write_problem;  // a write cut short by a full disk: the problem, a regex
    const char *open_complaint; // on stderr before the failure when the file cannot be created
    // Whether a null device takes the whole file. A TIFF of more than one
    // sample per pixel has fields too long for their directory entries,
    // which libtiff places by seeking, and a null device stays at offset 0.
    bool null_device_takes_it;
};

void PrintTo(const Codec &c, std::ostream *os)
{
    *os << c.name;
}

std::string codec_name(const testing::TestParamInfo<Codec> &info)
{
    return info.param.name;
}

// The encoder's write or the closing flush, whichever meets the limit first.
const char kPngWriteProblem[] = "cannot write (PNG data|file: File too large)";

const Codec kCodecs[] = {
    {"TiffGrey", "grey.tiff", 1, false, LEVELS_8,
     [](const char *path, const Picture &p) {
         write_image_arr_into_tiff(path, p.width, p.height, ints(p.values).data());
     },
     {kTiffGrey, kTiffGreyAlpha, kTiffRgb}, 0, 0, "cannot write TIFF image data", "", true},
    {"TiffRgb", "rgb.tif", 3, false, LEVELS_8,
     [](const char *path, const Picture &p) {
         write_rgb_image_arr_into_tiff(path, p.width, p.height, ints(p.values).data());
     },
     {kTiffRgb, kTiffRgba}, 0, 0, "cannot write TIFF image data", "", false},
    {"TiffRgba", "rgba.tiff", 3, true, LEVELS_8,
     [](const char *path, const Picture &p) {
         write_rgba_image_arr_into_tiff(path, p.width, p.height, ints(p.values).data(),
                                        ints(p.alpha).data());
     },
     {kTiffRgba, kTiffRgb}, 0, 0, "cannot write TIFF image data", "", false},
    {"PngGrey", "grey.png", 1, false, LEVELS_8,
     [](const char *path, const Picture &p) {
         write_image_arr_into_png(path, p.width, p.height, ints(p.values).data());
     },
     {kPngRgb, kPngRgba}, 0, 0, kPngWriteProblem, "", true},
    {"PngRgb", "rgb.png", 3, false, LEVELS_8,
     [](const char *path, const Picture &p) {
         write_rgb_image_arr_into_png(path, p.width, p.height, ints(p.values).data());
     },
     {kPngRgba, kPngRgb}, 0, 0, kPngWriteProblem, "", true},
    {"PngRgba", "rgba.png", 3, true, LEVELS_8,
     [](const char *path, const Picture &p) {
         write_rgba_image_arr_into_png(path, p.width, p.height, ints(p.values).data(),
                                       ints(p.alpha).data());
     },
     {kPngRgba, kPngRgb}, 0, 0, kPngWriteProblem, "", true},
    {"Png16", "map16.png", 1, false, LEVELS_16,
     [](const char *path, const Picture &p) {
         write_image_arr_into_png16(path, p.width, p.height, ints(p.values).data());
     },
     {kPngGrey16}, 0, 0, kPngWriteProblem, "", true},
    // JPEG is lossy: within a few levels, a grey pixel's channels nearly equal.
    {"JpegGrey", "grey.jpeg", 1, false, LEVELS_8,
     [](const char *path, const Picture &p) {
         write_image_arr_into_jpeg(path, p.width, p.height, ints(p.values).data());
     },
     {kJpegRgb}, 4, 2, "cannot write JPEG data", "can't open ", true},
    {"JpegRgb", "rgb.jpg", 3, false, LEVELS_8,
     [](const char *path, const Picture &p) {
         write_rgb_image_arr_into_jpeg(path, p.width, p.height, ints(p.values).data());
     },
     {kJpegRgb}, 4, 0, "cannot write JPEG data", "can't open ", true},
    {"PfmLittleEndian", "little.pfm", 1, false, FLOATS,
     [](const char *path, const Picture &p) {
         write_pfm_file(path, p.width, p.height, p.values.data(), 1);
     },
     {read_pfm}, 0, 0, "cannot write file: File too large", "", true},
    {"PfmBigEndian", "big.pfm", 1, false, FLOATS,
     [](const char *path, const Picture &p) {
         write_pfm_file(path, p.width, p.height, p.values.data(), 0);
     },
     {read_pfm}, 0, 0, "cannot write file: File too large", "", true},
};

std::vector<float> floats(const std::vector<int> &v)
{
    return std::vector<float>(v.begin(), v.end());
}

// A width x height image for the codec: noise over its whole range, both
// ends included (floats: the signed zero, an infinity and a subnormal too),
// or, `smooth`, a gradient, which a lossy codec keeps close where it would
// blur noise.
Picture fixture(const Codec &c, int width, int height, bool smooth, TestRng &rng)
{
    Picture p;
    p.width = width;
    p.height = height;
    p.channels = c.channels;
    const size_t pixels = (size_t)width * height, count = pixels * c.channels;
    if (smooth) {
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++)
                for (int ch = 0; ch < c.channels; ch++)
                    p.values.push_back((float)(20 + 6 * x + 8 * y + 50 * ch));
    } else if (c.samples == LEVELS_8) {
        p.values = floats(random_values(rng, count));
    } else if (c.samples == LEVELS_16) {
        for (size_t i = 0; i < count; i++)
            p.values.push_back((float)rng.uniform(0, 65535));
        p.values.front() = 0;
        p.values.back() = 65535;
    } else {
        for (size_t i = 0; i < count; i++)
            p.values.push_back((float)rng.uniform(-100000, 100000) / 64.0f);
        p.values[0] = -0.0f;
        if (count > 2) {
            p.values[1] = std::numeric_limits<float>::infinity();
            p.values[2] = 1e-40f;
        }
    }
    if (c.alpha)
        p.alpha = floats(random_values(rng, pixels));
    return p;
}

bool same_bits(float a, float b)
{
    return memcmp(&a, &b, sizeof a) == 0;
}

// Whether `got` is `want` as the codec keeps it: bit for bit, or within its
// tolerance.
bool close_enough(const Codec &c, float got, float want)
{
    return c.tolerance == 0 ? same_bits(got, want) : std::fabs(got - want) <= c.tolerance;
}

// Where `back`, as one of the codec's readers hands it out, departs from
// `written`: "" where it does not. A grey image may come back in three
// channels, and an image written without alpha comes back opaque.
std::string difference(const Codec &c, const Picture &written, const Picture &back)
{
    std::ostringstream d;
    if (back.width != written.width || back.height != written.height)
        d << "read " << back.width << "x" << back.height;
    else if (back.channels != written.channels && written.channels != 1)
        d << "read " << back.channels << " channels";
    const size_t pixels = (size_t)written.width * written.height;
    for (size_t p = 0; p < pixels && d.str().empty(); p++) {
        const float *got = &back.values[p * back.channels];
        for (int ch = 0; ch < back.channels && d.str().empty(); ch++) {
            const int from = written.channels == 1 ? 0 : ch;
            const float want = written.values[p * written.channels + from];
            if (!close_enough(c, got[ch], want))
                d << "pixel " << p << " channel " << ch << ": wrote " << want << ", read "
                  << got[ch];
            else if (from != ch && !(std::fabs(got[ch] - got[0]) <= c.channel_spread))
                d << "pixel " << p << ": channel " << ch << " " << got[ch] << ", channel 0 "
                  << got[0];
        }
        const float alpha = written.alpha.empty() ? 255 : written.alpha[p];
        if (d.str().empty() && !back.alpha.empty() && back.alpha[p] != alpha)
            d << "pixel " << p << ": alpha " << back.alpha[p] << ", wrote " << alpha;
    }
    return d.str();
}

// The bytes the codec writes for `p` into a fresh directory.
std::string bytes_written(const Codec &c, const Picture &p)
{
    TempDir elsewhere;
    const std::string path = elsewhere.file(c.file);
    c.write(path.c_str(), p);
    return read_file(path);
}

std::vector<std::string> sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

// `text` as a regular expression that matches it alone.
std::string literally(const std::string &text)
{
    std::string re;
    for (char ch : text) {
        if (strchr("\\.[]{}()*+?^$|", ch) != nullptr)
            re += '\\';
        re += ch;
    }
    return re;
}

class CodecFiles : public testing::TestWithParam<Codec> {};

TEST_P(CodecFiles, RoundTripGivesBackWhatWasWritten)
{
    const Codec &c = GetParam();
    TempDir dir;
    TestRng rng(41);
    for (const ImageSize &s : kRoundTripSizes) {
        SCOPED_TRACE(testing::Message() << s.width << "x" << s.height);
        const Picture written = fixture(c, s.width, s.height, c.tolerance > 0, rng);
        const std::string path = dir.file(c.file);
        c.write(path.c_str(), written);
        for (size_t r = 0; r < c.readers.size(); r++) {
            SCOPED_TRACE(testing::Message() << "reader " << r);
            EXPECT_EQ(difference(c, written, c.readers[r](path)), "");
        }
    }
}

TEST_P(CodecFiles, FailedWriteLeavesTheOldFileOrNoneAndNoPartFile)
{
    const Codec &c = GetParam();
    TestRng rng(42);
    const Picture big = fixture(c, 128, 128, false, rng);   // noise: well over the limit
    for (bool old_file : {false, true})
        expect_failed_write_leaves_old_file(
            {c.file, old_file, [&](const char *path) { c.write(path, big); }}, c.write_problem,
            [&](const std::string &path) {
                const Picture back = c.readers[0](path);
                EXPECT_EQ(back.width, big.width);
                EXPECT_EQ(back.height, big.height);
            });
}

TEST_P(CodecFiles, ReplacingALargerFileLeavesTheNewOneWholeWithTheOldMode)
{
    const Codec &c = GetParam();
    TempDir dir;
    TestRng rng(43);
    const Picture large = fixture(c, 128, 128, false, rng), small = fixture(c, 3, 2, false, rng);
    const std::string path = dir.file(c.file);
    c.write(path.c_str(), large);
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    c.write(path.c_str(), small);

    EXPECT_EQ(read_file(path), bytes_written(c, small));   // nothing of the longer file is left
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{c.file});
}

TEST_P(CodecFiles, LinkIsFollowedAndStaysALink)
{
    // The output named through a relative link into another directory: the
    // file it leads to is replaced, or made where the link leads nowhere yet,
    // and the temporary file never appears beside the link.
    const Codec &c = GetParam();
    TempDir dir;
    TestRng rng(44);
    const Picture p = fixture(c, 3, 2, false, rng);
    const std::string name = c.file, real = "real-" + name, later = "later-" + name,
                      dangling = "dangling-" + name;
    ASSERT_EQ(mkdir(dir.file("maps").c_str(), 0755), 0);
    write_file(dir.file("maps/" + real), "old");
    ASSERT_EQ(symlink(("maps/" + real).c_str(), dir.file(name).c_str()), 0);
    ASSERT_EQ(symlink(("maps/" + later).c_str(), dir.file(dangling).c_str()), 0);
    c.write(dir.file(name).c_str(), p);
    c.write(dir.file(dangling).c_str(), p);

    struct stat st;
    ASSERT_EQ(lstat(dir.file(name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    const std::string expected = bytes_written(c, p);
    EXPECT_EQ(read_file(dir.file("maps/" + real)), expected);
    EXPECT_EQ(read_file(dir.file("maps/" + later)), expected);
    EXPECT_EQ(names_in(dir.path), sorted({dangling, name, "maps"}));
    EXPECT_EQ(names_in(dir.file("maps")), sorted({later, real}));
}

TEST_P(CodecFiles, DeviceIsWrittenInPlace)
{
    const Codec &c = GetParam();
    TempDir dir;
    const std::string path = dir.file(c.file);
    if (!make_null_device(path))
        GTEST_SKIP() << "cannot make a device node here: " << strerror(errno);
    TestRng rng(45);
    const Picture p = fixture(c, 64, 64, false, rng);
    const std::string message = failure_message([&] { c.write(path.c_str(), p); });
    if (c.null_device_takes_it)
        EXPECT_EQ(message, "");
    else
        EXPECT_TRUE(std::regex_match(message, std::regex(literally(path + ": ") + c.write_problem)))
            << message;
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{c.file});
}

TEST_P(CodecFiles, FileThatCannotBePutInPlaceIsRemoved)
{
    // A file mounted over the output can be opened but not replaced
    // (rename gives EBUSY): the written file must not stay behind.
    const Codec &c = GetParam();
    TempDir dir;
    const std::string path = dir.file(c.file), source = dir.file("source");
    write_file(path, "old");
    write_file(source, "mounted");
    if (mount(source.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "cannot bind-mount here: " << strerror(errno);
    TestRng rng(46);
    const Picture p = fixture(c, 3, 2, false, rng);
    const std::string message = failure_message([&] { c.write(path.c_str(), p); });
    const std::string contents = read_file(path);
    const std::vector<std::string> names = names_in(dir.path);
    umount2(path.c_str(), MNT_DETACH);
    EXPECT_EQ(message, path + ": cannot put the written file in place: Device or resource busy");
    EXPECT_EQ(contents, "mounted");
    EXPECT_EQ(names, sorted({c.file, "source"}));
}

TEST_P(CodecFiles, NameLeftByAnotherWriterIsSkippedNotTouched)
{
    // The first temporary name this thread would take, as a run killed
    // mid-write (or another run at work) may have left it.
    const Codec &c = GetParam();
    TempDir dir;
    const std::string taken = "." + std::string(c.file) + "." + std::to_string((long)gettid())
                              + "-0.part";
    write_file(dir.file(taken), "someone else's");
    TestRng rng(47);
    const Picture p = fixture(c, 2, 1, false, rng);
    c.write(dir.file(c.file).c_str(), p);
    EXPECT_EQ(read_file(dir.file(c.file)), bytes_written(c, p));
    EXPECT_EQ(read_file(dir.file(taken)), "someone else's");
    EXPECT_EQ(names_in(dir.path), sorted({taken, c.file}));
}

INSTANTIATE_TEST_SUITE_P(Codecs, CodecFiles, testing::ValuesIn(kCodecs), codec_name);

class CodecFilesDeathTest : public testing::TestWithParam<Codec> {};

TEST_P(CodecFilesDeathTest, PathInMissingDirectoryEndsTheRunCreatingNothing)
{
    const Codec &c = GetParam();
    TempDir dir;
    const std::string path = dir.file("no_such_dir/" + std::string(c.file));
    TestRng rng(48);
    const Picture p = fixture(c, 3, 2, false, rng);
    const std::string complaint = *c.open_complaint != '\0' ? c.open_complaint + path + "\n" : "";
    EXPECT_EXIT(as_tool([&] { c.write(path.c_str(), p); }), testing::ExitedWithCode(1),
                literally(complaint + "error: " + path
                          + ": cannot open for writing: No such file or directory\n") + "$");
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Codecs, CodecFilesDeathTest, testing::ValuesIn(kCodecs), codec_name);

TEST(CodecWriters, StoreValuesOutsideTheirRangeAsTheirFormatNarrowsThem)
{
    // The files are byte for byte those of the narrowed values: 8-bit formats
    // keep the low eight bits (256 -> 0, -1 -> 255), the 16-bit PNG clamps.
    const int kOutside[] = {256, 300, -1, 0, 44, 255, -300, 65536, 70000, 1000000, 65535, 128};
    const size_t n = sizeof kOutside / sizeof kOutside[0];
    for (const Codec &c : kCodecs) {
        if (c.samples == FLOATS)
            continue;   // any float is a PFM value
        SCOPED_TRACE(c.name);
        auto narrow = [&c](int v) {
            return (float)(c.samples == LEVELS_8 ? v & 0xFF : std::min(std::max(v, 0), 65535));
        };
        Picture outside, narrowed;
        outside.width = narrowed.width = (int)n;
        outside.height = narrowed.height = 1;
        outside.channels = narrowed.channels = c.channels;
        for (size_t i = 0; i < n * c.channels; i++) {
            outside.values.push_back((float)kOutside[i % n]);
            narrowed.values.push_back(narrow(kOutside[i % n]));
        }
        if (c.alpha)
            for (size_t i = 0; i < n; i++) {
                outside.alpha.push_back((float)kOutside[(i + 5) % n]);
                narrowed.alpha.push_back(narrow(kOutside[(i + 5) % n]));
            }
        const std::string bytes = bytes_written(c, narrowed);
        EXPECT_FALSE(bytes.empty());
        EXPECT_EQ(bytes_written(c, outside), bytes);
    }
}

TEST(OutputParts, WhatAWriterLeftIsRemovedByItsOutputAndItsWriterAlone)
{
    // The temporary file a writer made, as it stays when the writer is killed
    // before it can put it in place: beside the file the link leads to. A
    // later attempt's name is the writer's too; another writer's part, or one
    // for another output, is not.
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("maps").c_str(), 0777), 0);
    ASSERT_EQ(symlink("maps/real.png", dir.file("link.png").c_str()), 0);
    output_file out;
    const int fd = output_file_open(dir.file("link.png").c_str(), &out);
    ASSERT_GE(fd, 0);
    close(fd);
    const long me = (long)gettid();
    const std::string made = std::string(out.path).substr(dir.file("maps/").size());
    const std::string later = ".real.png." + std::to_string(me) + "-7.part";
    const std::string other_writer = ".real.png." + std::to_string(me + 1) + "-0.part";
    const std::string other_output = ".other.png." + std::to_string(me) + "-0.part";
    for (const std::string &name : {later, other_writer, other_output})
        write_file(dir.file("maps/" + name), "someone's");
    ASSERT_EQ(names_in(dir.file("maps")), sorted({made, later, other_writer, other_output}));

    EXPECT_EQ(output_file_remove_parts(dir.file("link.png").c_str(), me), 2);
    EXPECT_EQ(names_in(dir.file("maps")), sorted({other_writer, other_output}));
    EXPECT_EQ(output_file_remove_parts(dir.file("link.png").c_str(), me), 0);

    ASSERT_EQ(symlink("loop2", dir.file("loop1").c_str()), 0);
    ASSERT_EQ(symlink("loop1", dir.file("loop2").c_str()), 0);
    errno = 0;
    EXPECT_EQ(output_file_remove_parts(dir.file("loop1").c_str(), me), -1);
    EXPECT_EQ(errno, ELOOP);
}

}  // namespace
