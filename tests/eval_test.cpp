// tests/eval_test.cpp: the evaluation program's procedures and its command line.
#include "eval/eval.h"
#include "image/image.h"
#include "jpeg/jpeg_files.h"
#include "run/image_format.h"
#include "run/map_description.h"
#include "png/png_files.h"
#include "tests/test_util.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

// Infinity is how a truth marks an unknown pixel in these fixtures and, as a map value, one of the
// non-finite values scored as invalid.
const float kInf = std::numeric_limits<float>::infinity();
// A quiet NaN marks a map pixel with no value (a hole); in a truth, the score table shows
// eval_score treating it like infinity, as unknown.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Copies count floats out of an array that the code under test allocated, then frees that array,
// so a test can check a read result and release it in one expression; count must not exceed the
// array's length, and arr must not be used afterwards.
std::vector<float> take(float *arr, size_t count)
{
    std::vector<float> v(arr, arr + count);
    free(arr);
    return v;
}

// Compares bit patterns rather than values, so NaN matches itself, -0.0 differs from 0.0 and a
// subnormal must come back unchanged; the PFM and .npy round trips rely on this where == would
// hide a difference.
bool same_bits(float a, float b)
{
    return memcmp(&a, &b, sizeof a) == 0;
}

// Bytes of a float in the given byte order.
std::string float_bytes(float v, bool little_endian)
{
    // The float's bit pattern is copied out with memcpy, which is defined behaviour, unlike
    // reading the float through a uint32_t pointer.
    uint32_t bits;
    memcpy(&bits, &v, 4);
    std::string s(4, '\0');
    // Little-endian takes byte k from bit 8k upward, lowest byte first; big-endian takes bit 8(3 -
    // k), so byte 0 holds the top eight bits. For bits 0x11223344 the result is 44 33 22 11 or 11
    // 22 33 44.
    for (int k = 0; k < 4; k++)
        s[k] = (char)(bits >> (little_endian ? 8 * k : 8 * (3 - k)));
    return s;
}

// A PFM file built byte by byte, rows given top row first and stored bottom
// row first, independently of write_pfm_file.
std::string pfm_bytes(int width, int height, const std::vector<float> &top_first, bool little_endian,
                      const char *scale)
{
    // The header is three newline-ended lines: "Pf", "width height" and the scale text, e.g.
    // "Pf\n3 2\n-1\n"; the callers pass "-1" with little-endian samples and "1" with big-endian,
    // so the sign of the scale announces the byte order.
    std::string s = "Pf\n" + std::to_string(width) + " " + std::to_string(height) + "\n" +
                    scale + "\n";
    // Rows are emitted from r = height - 1 down to 0 while top_first is indexed r * width + x, so
    // a 3 x 2 input 1..6 is stored as 4 5 6 and then 1 2 3.
    for (int r = height - 1; r >= 0; r--)
        for (int x = 0; x < width; x++)
            s += float_bytes(top_first[(size_t)r * width + x], little_endian);
    return s;
}

// One grey value per pixel, row by row; grey must hold width * height values.
void write_grey_png(const std::string &path, int width, int height, const std::vector<int> &grey)
{
    write_image_arr_into_png(path.c_str(), width, height, grey.data());
}

// A PNG with 16-bit samples, grey or RGB, written through libpng directly.
void write_deep_png(const std::string &path, int width, int height, bool rgb)
{
    // Makes a 16-bit PNG, which no other writer here produces, so the refusals of a 16-bit mask
    // and of a 16-bit colour truth have inputs.
    FILE *f = fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, width, height, 16, rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Each 16-bit sample takes two bytes, so a row is width * 2 bytes for grey and width * 6 for
    // three channels; every byte is 0x12, since the tests reading these files refuse them on depth
    // and channel count alone.
    std::vector<unsigned char> row((size_t)width * (rgb ? 6 : 2), 0x12);
    // The same row buffer is written height times.
    for (int y = 0; y < height; y++)
        png_write_row(png, row.data());
    // png_write_end finishes the image before the libpng structures are freed and the file closed.
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    fclose(f);
}

// ---------------------------------------------------------------------------
// Scores

struct ScoreCase {
    // The row's label, shown by SCOPED_TRACE when one of its checks fails.
    const char *name;
    // disp is the map and truth the ground truth, of equal length; a truth of infinity or NaN
    // marks an unknown pixel, a disp of infinity or NaN an invalid one.
    std::vector<float> disp, truth;
    // count is the number of pixels with a known truth; invalid is how many of those have a
    // non-finite map value.
    long long count, invalid;
    // Percentages of count, one per threshold (0.5, 1, 2 and 4, as the program's output names
    // them): pixels whose error exceeds the threshold, plus every invalid pixel. In "mixed errors"
    // three of five errors exceed 0.5, giving 60.
    double bad[EVAL_THRESHOLDS];
    // Mean absolute and root mean square error over the valid pixels only; 0 when no pixel is
    // valid.
    double mae, rms;
    // 100 * invalid / count, and 0 when count is 0.
    double invalid_share;
    // Like bad but counting errors only, still divided by count: in "outliers by pixels and by
    // share" the four valid errors 4, 4, 5, 6 all exceed 0.5, giving 4 / 5 = 80, while bad adds
    // the invalid pixel for 100.
    double valid_bad[EVAL_THRESHOLDS];
    // d1_all is outliers plus invalid over count, d1_est outliers over valid pixels. In the
    // outlier row two errors count (4 on a truth of 50, 6 on 100), so d1_all = 3 / 5 = 60 and
    // d1_est = 2 / 4 = 50.
    double d1_all, d1_est;
};

// Worked rows: in "invalid map values" the NaN truth leaves three known pixels, two with an Inf or
// NaN map, so every bad figure is 2 / 3 and the means cover the one exact pixel; "nothing known"
// checks that all figures stay 0 with count 0 instead of dividing by it; "every map value invalid"
// gives 100 for every bad figure but 0 for the means and d1_est.
const ScoreCase kScores[] = {
    // errors 0, 0.25, 0.75, 1.5, 5 on five known pixels; the sixth is unknown
    {"mixed errors",
     {10, 10.25f, 10.75f, 8.5f, 15, 99},
     {10, 10, 10, 10, 10, kInf},
     5, 0, {60, 40, 20, 20}, 7.5 / 5, std::sqrt((0 + 0.0625 + 0.5625 + 2.25 + 25) / 5),
     0, {60, 40, 20, 20}, 20, 20},
    // an error equal to a threshold does not exceed it
    {"errors on the thresholds",
     {20.5f, 21, 22, 24},
     {20, 20, 20, 20},
     4, 0, {75, 50, 25, 0}, 7.5 / 4, std::sqrt((0.25 + 1 + 4 + 16) / 4),
     0, {75, 50, 25, 0}, 25, 25},
    // non-finite map values are bad everywhere and left out of the means
    {"invalid map values",
     {kInf, kNaN, 7, 30},
     {7, 7, 7, kNaN},
     3, 2, {200.0 / 3, 200.0 / 3, 200.0 / 3, 200.0 / 3}, 0, 0,
     200.0 / 3, {0, 0, 0, 0}, 200.0 / 3, 0},
    {"nothing known",
     {1, 2},
     {kInf, kInf},
     0, 0, {0, 0, 0, 0}, 0, 0,
     0, {0, 0, 0, 0}, 0, 0},
    {"negative disparities",
     {-3, -5},
     {-4, -4},
     2, 0, {100, 0, 0, 0}, 1, 1,
     0, {100, 0, 0, 0}, 0, 0},
    // KITTI's outlier is wrong by more than 3 and by more than 5 % of the
    // truth: errors 4 (of 100: no; of 50: yes), 5 of 100 (on the edge: no),
    // 6 of 100 (yes), and one invalid pixel
    {"outliers by pixels and by share",
     {104, 54, 105, 106, kNaN},
     {100, 50, 100, 100, 80},
     5, 1, {100, 100, 100, 60}, 19.0 / 4, std::sqrt(93.0 / 4),
     20, {80, 80, 80, 40}, 60, 50},
    {"every map value invalid",
     {kNaN, kInf},
     {3, 4},
     2, 2, {100, 100, 100, 100}, 0, 0,
     100, {0, 0, 0, 0}, 100, 0},
};

// Each row goes through eval_score with the map's length as the pixel count, and every field of
// eval_scores is compared; the threshold goes into the failure message, so a failure names which
// one.
TEST(EvalScore, FiguresOverKnownPixels)
{
    for (const ScoreCase &c : kScores) {
        SCOPED_TRACE(c.name);
        eval_scores s;
        eval_score(c.disp.size(), c.disp.data(), c.truth.data(), &s);
        EXPECT_EQ(s.count, c.count);
        EXPECT_EQ(s.invalid, c.invalid);
        for (int t = 0; t < EVAL_THRESHOLDS; t++) {
            EXPECT_NEAR(s.bad[t], c.bad[t], 1e-9) << "threshold " << EVAL_THRESHOLD[t];
            EXPECT_NEAR(s.valid_bad[t], c.valid_bad[t], 1e-9) << "threshold " << EVAL_THRESHOLD[t];
        }
        EXPECT_NEAR(s.mean_abs_error, c.mae, 1e-9);
        EXPECT_NEAR(s.rms_error, c.rms, 1e-9);
        EXPECT_NEAR(s.invalid_share, c.invalid_share, 1e-9);
        EXPECT_NEAR(s.d1_all, c.d1_all, 1e-9);
        EXPECT_NEAR(s.d1_est, c.d1_est, 1e-9);
    }
}

// ---------------------------------------------------------------------------
// PFM files

struct Size { int width, height; };
// 1 x 1 is a single pixel, where sample_values sets only the first sample; 3 x 2 has several rows
// and 17 x 5 an odd width, so the row flip and byte order are checked on more than one shape.
const Size kSizes[] = {{1, 1}, {3, 2}, {17, 5}};

// Gives each size its own fixed values: the generator is seeded from the size, so a failure
// repeats on rerun.
std::vector<float> sample_values(int width, int height)
{
    TestRng rng(width * 131 + height);
    std::vector<float> v((size_t)width * height);
    for (float &x : v)
        x = (float)rng.uniform(-100000, 100000) / 64.0f;
    // -0.0 has its sign bit set, which the byte comparison catches if it is dropped.
    v[0] = -0.0f;
    // Infinity and the subnormal need a third pixel, so the 1 x 1 size carries only -0.0.
    if (v.size() > 2) {
        v[1] = kInf;
        v[2] = 1e-40f;  // subnormal
    }
    return v;
}

// Compares every byte of the written file with pfm_bytes, for both byte orders and all three
// sizes, so header text, scale sign, row order and sample bytes must all match.
TEST(EvalPfm, WritesRowsBottomFirstInEitherByteOrder)
{
    // Reading back is the codec table's (codec_test.cpp); this is the layout.
    TempDir dir;
    // 1 writes little-endian with scale "-1", 0 big-endian with "1".
    for (int little : {1, 0})
        for (const Size &sz : kSizes) {
            SCOPED_TRACE(testing::Message() << (little ? "little" : "big") << "-endian "
                                            << sz.width << "x" << sz.height);
            std::vector<float> v = sample_values(sz.width, sz.height);
            // Each pass writes the same name, replacing the previous file.
            std::string path = dir.file("m.pfm");
            write_pfm_file(path.c_str(), sz.width, sz.height, v.data(), little);
            EXPECT_EQ(read_file(path), pfm_bytes(sz.width, sz.height, v, little, little ? "-1" : "1"));
        }
}

// Reading is checked on bytes assembled here rather than by write_pfm_file, so a mistake shared by
// writer and reader cannot cancel out.
TEST(EvalPfm, ReadsFilesMadeByHandBottomRowFirst)
{
    TempDir dir;
    // These exact values are expected back, so the scale's magnitude (-0.5 or 2.0) is not applied
    // to the samples; only its sign chooses the byte order.
    const std::vector<float> top_first = {1, 2, 3, 4, 5, 6};  // 3 x 2: top row 1 2 3
    for (bool little : {true, false}) {
        SCOPED_TRACE(little ? "little-endian" : "big-endian");
        // header on one line with extra spaces; the first sample stored is the
        // bottom-left pixel; bytes after the last sample are ignored
        std::string bytes = "Pf  3   2 " + std::string(little ? "-0.5" : "2.0") + "\n";
        // The bottom row 4 5 6 is stored first and the top row 1 2 3 after it, so the reader must
        // flip rows to return top_first.
        for (float v : {4.0f, 5.0f, 6.0f, 1.0f, 2.0f, 3.0f})
            bytes += float_bytes(v, little);
        // Six samples use 24 bytes; "trailing" follows them and must not cause an error.
        bytes += "trailing";
        write_file(dir.file("h.pfm"), bytes);
        int w = 0, h = 0;
        float *arr = nullptr;
        read_pfm_file(dir.file("h.pfm").c_str(), &w, &h, &arr);
        EXPECT_EQ(w, 3);
        EXPECT_EQ(h, 2);
        // take also frees the reader's array, so each loop pass starts without a leftover
        // allocation.
        EXPECT_EQ(take(arr, 6), top_first);
    }
}

// Turns a chosen bit pattern into a float, so a sample can be made whose first stored byte equals
// a whitespace byte of the header.
float float_of_bits(uint32_t bits)
{
    float v;
    memcpy(&v, &bits, 4);
    return v;
}

// The header's last separator is one whitespace byte or "\r\n" (a file
// written with Windows line ends), and the samples after it are never
// shifted, whatever byte they begin with.
TEST(EvalPfm, HeadersWithEitherLineEndReadTheSameSamples)
{
    const float kNewlineFirst = float_of_bits(0x3F80000A);   // little-endian bytes 0A 00 80 3F
    const float kReturnFirst = float_of_bits(0x3F80000D);    // 0D 00 80 3F
    // Each row gives a header, a byte order and the first stored sample; the reader must stop
    // after the header's last separator, so a sample starting with 0A or 0D is read whole and not
    // taken as more whitespace.
    const struct {
        const char *name;
        const char *header;
        bool little;
        float first;   // the first sample stored: the bottom-left pixel
    } kHeaders[] = {
        {"LF, a sample starting with LF", "Pf\n3 2\n-1\n", true, kNewlineFirst},
        {"LF, a sample starting with CR", "Pf\n3 2\n-1\n", true, kReturnFirst},
        {"CRLF, a sample starting with LF", "Pf\r\n3 2\r\n-1\r\n", true, kNewlineFirst},
        {"CRLF, a sample starting with CR", "Pf\r\n3 2\r\n-1\r\n", true, kReturnFirst},
        {"CRLF after the scale only", "Pf\n3 2\n-1.0\r\n", true, kNewlineFirst},
        {"CRLF, big-endian", "Pf\r\n3 2\r\n1\r\n", false, float_of_bits(0x0A0D0A0D)},
        {"a space after the scale", "Pf 3 2 -1 ", true, kNewlineFirst},
        {"a lone CR after the scale", "Pf\n3 2\n-1\r", true, kReturnFirst},
    };
    TempDir dir;
    for (const auto &c : kHeaders) {
        SCOPED_TRACE(c.name);
        // Stored order is first, 5, 6.25 (bottom row) and then 1.5, -2, 3 (top row), so the
        // expected top-first array puts c.first at index 3.
        const std::vector<float> top_first = {1.5f, -2, 3, c.first, 5, 6.25f};
        std::string bytes = c.header;
        for (float v : {c.first, 5.0f, 6.25f, 1.5f, -2.0f, 3.0f})
            bytes += float_bytes(v, c.little);
        // All rows write the same name, replacing the file each time.
        write_file(dir.file("crlf.pfm"), bytes);
        int w = 0, h = 0;
        float *arr = nullptr;
        read_pfm_file(dir.file("crlf.pfm").c_str(), &w, &h, &arr);
        // ASSERT stops this row if the header was misread, before take reads six samples.
        ASSERT_EQ(w, 3);
        ASSERT_EQ(h, 2);
        std::vector<float> got = take(arr, 6);
        // A bit comparison catches a read shifted by one byte, whose bits differ even where the
        // printed value looks close.
        for (int p = 0; p < 6; p++)
            EXPECT_TRUE(same_bits(got[p], top_first[p])) << "pixel " << p << ": " << got[p];
    }
    // Scored as it should be: a CRLF truth of 1s against a map of 1s is exact.
    std::string truth = "Pf\r\n2 1\r\n-1\r\n" + float_bytes(1, true) + float_bytes(1, true);
    // Scoring reads the truth through the program's own path, so the CRLF header must be handled
    // there as well: only a truth of two exact 1s gives the mae of 0.0000 expected below.
    write_file(dir.file("truth.pfm"), truth);
    write_pfm_file(dir.file("map.pfm").c_str(), 2, 1, std::vector<float>{1, 1}.data(), 1);
    // --no-images keeps the run from writing pictures; the relative names are those of files in
    // dir.path.
    RunResult r = run_program({EVAL_PATH, "--no-images", "map.pfm", "truth.pfm"}, dir.path);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.out.find("mae 0.0000\n"), std::string::npos) << r.out;
}

// ---------------------------------------------------------------------------
// The tool's 8-bit map turned back into disparities

struct Range { int min_d1, max_d1; };
// Spans of fewer than 256 disparities, exactly 256 (0..255), 257 (0..256) and wider ones, where
// several disparities share a grey level; negative minimums; and large values at the top of the
// accepted range.
const Range kRanges[] = {
    {0, 60}, {43, 211}, {-10, 10}, {0, 1}, {0, 255}, {0, 256}, {-5, 300}, {0, 1000},
    {1073740000, 1073741823},  // near the largest disparity the tool accepts
};

// For each range, every disparity is mapped through image_normalize, and the table from
// eval_grey_to_disparity is checked against an oracle: a level that some disparities reach must
// hold the midpoint of the lowest and highest of them, and an unused level the straight line
// min_d1 + k * (max_d1 - min_d1) / 255. For 0..60, an unused level 51 gives 51 * 60 / 255 = 12.
TEST(EvalGreyToDisparity, InvertsTheToolsMapping)
{
    for (const Range &r : kRanges) {
        SCOPED_TRACE(testing::Message() << r.min_d1 << ".." << r.max_d1);
        std::vector<int> d, g;
        for (long long v = r.min_d1; v <= r.max_d1; v++)
            d.push_back((int)v);
        // g gets one grey level per disparity.
        g.resize(d.size());
        image_normalize(d.data(), g.data(), (int)d.size(), r.min_d1, r.max_d1);  // the tool's mapping
        double table[EVAL_GREY_LEVELS];
        eval_grey_to_disparity(r.min_d1, r.max_d1, table);
        // oracle: the middle of the disparities that give each level
        std::vector<long long> lo(EVAL_GREY_LEVELS), hi(EVAL_GREY_LEVELS);
        // seen marks the levels reached; because d ascends, the first disparity met on a level is
        // its lowest (lo) and the last its highest (hi).
        std::vector<bool> seen(EVAL_GREY_LEVELS, false);
        for (size_t i = 0; i < d.size(); i++) {
            // A level outside 0..255 would index past the 256-entry arrays, so ASSERT stops this
            // range there.
            ASSERT_GE(g[i], 0);
            ASSERT_LE(g[i], 255);
            if (!seen[g[i]])
                lo[g[i]] = d[i];
            seen[g[i]] = true;
            hi[g[i]] = d[i];
        }
        for (int k = 0; k < EVAL_GREY_LEVELS; k++) {
            if (!seen[k]) {
                EXPECT_DOUBLE_EQ(table[k], r.min_d1 + k * ((double)r.max_d1 - r.min_d1) / 255.0)
                    << "unused level " << k;
            } else {
                // Exact equality: the midpoint of two integers is exact in a double, so the table
                // must hold it without rounding; a level reached by 4 through 7 holds 5.5.
                EXPECT_EQ(table[k], ((double)lo[k] + (double)hi[k]) / 2.0) << "level " << k;
            }
        }
        // A span of at most 255 has at most 256 disparities, one per level, so each level's
        // midpoint is the disparity itself and the table inverts the mapping exactly; 0..255 is
        // included, 0..256 is not.
        if (r.max_d1 - r.min_d1 <= 255) {  // one disparity per level: exact
            for (size_t i = 0; i < d.size(); i++)
                ASSERT_EQ(table[g[i]], d[i]);
        }
    }
}

TEST(EvalReadMap, EightBitMapComesBackAsTheToolsDisparities)
{
    TempDir dir;
    // 13 x 13 = 169 = 211 - 43 + 1 pixels, so the image holds each disparity of the range exactly
    // once, in order.
    const int min_d1 = 43, max_d1 = 211, width = 13, height = 13;  // every disparity once
    std::vector<int> d, grey((size_t)width * height);
    for (int v = min_d1; v <= max_d1; v++)
        d.push_back(v);
    image_normalize(d.data(), grey.data(), width * height, min_d1, max_d1);
    // write_grey_png stores no description, so the range is passed to eval_read_map explicitly.
    write_grey_png(dir.file("map.png"), width, height, grey);
    int w = 0, h = 0;
    float *arr = nullptr;
    eval_read_map(dir.file("map.png").c_str(), min_d1, max_d1, &w, &h, &arr);
    // Only the pixel count is checked; the map is compared as one row-major array.
    ASSERT_EQ(w * h, width * height);
    std::vector<float> back = take(arr, d.size());
    // 169 disparities over 256 levels put at most one on each level, so the floats read back equal
    // the integers exactly.
    for (size_t i = 0; i < d.size(); i++)
        EXPECT_EQ(back[i], (float)d[i]);
}

// Every 8-bit format carries the run's range: the map reads back with no
// range given, and a range given still wins over the one it carries.
TEST(EvalReadMap, EightBitMapsCarryTheirRangeInEveryFormat)
{
    TempDir dir;
    const int width = 4, height = 1;
    const std::vector<int> grey = {0, 85, 170, 255};
    // Zero-initialised and then filled with defaults, so only the range differs from a default
    // run.
    vorex_settings s = {};
    vorex_default_settings(&s);
    s.min_d1 = -6;
    s.max_d1 = 30;
    char text[MAP_DESCRIPTION_SIZE];
    // The description names the 8-bit encoding and the range -6..30; each image writer stores it
    // with the pixels.
    map_description_make(MAP_ENCODING_8BIT, &s, text, sizeof text);
    double table[EVAL_GREY_LEVELS], other[EVAL_GREY_LEVELS];
    // table is what a map read with its carried range -6..30 should give, other what it should
    // give when 0..255 is passed instead.
    eval_grey_to_disparity(-6, 30, table);
    eval_grey_to_disparity(0, 255, other);
    // PNG, both TIFF extensions and JPEG are each written and read back.
    for (const char *name : {"m.png", "m.tif", "m.tiff", "m.jpg"}) {
        SCOPED_TRACE(name);
        image_format format = FORMAT_NONE;
        image_format_of(name, &format);
        write_image_arr_into_format(dir.file(name).c_str(), format, width, height, grey.data(),
                                    text);
        char *back = nullptr;
        // The text must come back character for character from every container, JPEG included.
        read_image_description(dir.file(name).c_str(), format, &back);
        EXPECT_STREQ(back, text);
        free(back);
        int w = 0, h = 0;
        float *arr = nullptr;
        // A range of 0, 0 means none is given, so the one in the description is used.
        eval_read_map(dir.file(name).c_str(), 0, 0, &w, &h, &arr);
        ASSERT_EQ(w * h, width * height);
        std::vector<float> d = take(arr, grey.size());
        // JPEG may move a grey level by one; the others are exact.
        const double tolerance = format == FORMAT_JPEG ? (table[1] - table[0]) * 1.01 : 0.0;
        // Each grey level g should read back as table[g].
        for (size_t i = 0; i < grey.size(); i++)
            EXPECT_NEAR(d[i], table[grey[i]], tolerance) << i;
        // A given range 0..255 replaces the carried one: grey 255 must now read as other[255], not
        // table[255].
        eval_read_map(dir.file(name).c_str(), 0, 255, &w, &h, &arr);
        d = take(arr, grey.size());
        EXPECT_NEAR(d[3], other[255], tolerance);
    }
    // Without the text (as the classic run writes it), no range: refused.
    write_grey_png(dir.file("bare.png"), width, height, grey);
    // An image without a description reads back as an empty string, not a null pointer.
    char *back = nullptr;
    read_image_description(dir.file("bare.png").c_str(), FORMAT_PNG, &back);
    EXPECT_STREQ(back, "");
    free(back);
    // failure_message yields the text of the failure the lambda raises; with no range given and
    // none carried, eval_read_map must fail and say the file does not carry one.
    EXPECT_NE(failure_message([&] {
                  int w, h;
                  float *arr;
                  eval_read_map(dir.file("bare.png").c_str(), 0, 0, &w, &h, &arr);
              }).find("does not carry it"),
              std::string::npos);
}

// A description is read whole however long it is: cut at a fixed length it
// lost a range that came late, or read a number cut in two (max_d1=64 as 6).
// What a format cannot hold whole is refused when written, not cut.
TEST(EvalReadMap, LongDescriptionsReadBackWholeInEveryFormat)
{
    TempDir dir;
    const int width = 4, height = 1;
    const std::vector<int> grey = {0, 85, 170, 255};
    const std::string head = "vorex disparity map: encoding=8bit note=";
    // across works out to 512 characters: head, then 511 - head - range + 1 filler characters,
    // then the range, so its last character, the 4 of max_d1=64, is the 512th; a reader that kept
    // 511 would read max_d1 as 6.
    const std::string range = " min_d1=0 max_d1=64";
    // The old reader kept 511 characters: this one cut max_d1's last digit.
    const std::string across = head + std::string(511 - head.size() - range.size() + 1, 'x') + range;
    // late starts its range more than 600 characters in.
    const std::string late = head + std::string(600, 'x') + range;
    // The filler brings the whole text to exactly JPEG_COMMENT_LIMIT characters, the most a JPEG
    // comment takes; the ASSERT checks that arithmetic.
    const std::string longest = head + std::string(JPEG_COMMENT_LIMIT - head.size() - range.size(),
                                                   'x') + range;
    ASSERT_EQ(longest.size(), JPEG_COMMENT_LIMIT);
    double table[EVAL_GREY_LEVELS];
    eval_grey_to_disparity(0, 64, table);
    // Each of the three texts is written into PNG, TIFF and JPEG and read back both as text and as
    // a map.
    for (const std::string *text : {&across, &late, &longest})
        for (const char *name : {"m.png", "m.tif", "m.jpg"}) {
            SCOPED_TRACE(std::string(name) + ", " + std::to_string(text->size()) + " characters");
            image_format format = FORMAT_NONE;
            image_format_of(name, &format);
            write_image_arr_into_format(dir.file(name).c_str(), format, width, height, grey.data(),
                                        text->c_str());
            char *back = nullptr;
            read_image_description(dir.file(name).c_str(), format, &back);
            // Compared as whole strings, so a cut text fails even where the range survived.
            EXPECT_EQ(std::string(back), *text);
            free(back);
            int w = 0, h = 0;
            float *arr = nullptr;
            eval_read_map(dir.file(name).c_str(), 0, 0, &w, &h, &arr);
            ASSERT_EQ(w * h, width * height);
            const double tolerance = format == FORMAT_JPEG ? (table[1] - table[0]) * 1.01 : 0.0;
            // Only grey 255 is checked: it reads as table[255] of 0..64 only if max_d1 was read
            // whole as 64.
            EXPECT_NEAR(take(arr, grey.size())[3], table[255], tolerance);
        }
    // One byte more than a JPEG comment holds: refused, nothing written.
    const std::string too_long = longest + "0";
    // too_long is one character over the limit; the message gives its length and the limit, and
    // the writer must refuse it rather than store a cut comment.
    EXPECT_EQ(failure_message([&] {
                  write_image_arr_into_format(dir.file("n.jpg").c_str(), FORMAT_JPEG, width,
                                              height, grey.data(), too_long.c_str());
              }),
              dir.file("n.jpg") + ": a description of 65534 bytes is longer than a JPEG comment "
                                  "holds (65533)");
    // A refused write leaves no file behind, not even a partial one.
    EXPECT_FALSE(file_exists(dir.file("n.jpg")));

    // The longest description a run makes fits whole in its buffer.
    vorex_settings s;
    // Defaults first; then each integer field is set to whichever end of its allowed range has the
    // longer decimal text, so every integer in the description is as long as it can be.
    vorex_default_settings(&s);
    // data_term is set so that its name is written; the check below expects it as "bounds".
    s.data_term = VOREX_DATA_BOUNDS;
    for (int field = 0; field < SETTING_FIELDS; field++) {
        const setting_row &row = SETTINGS[field];
        // Only SETTING_INT rows change; other fields keep their defaults, apart from data_term and
        // lambda.
        if (row.kind == SETTING_INT)
            *settings_int(&s, row) = (int)(std::to_string(row.lo).size() >=
                                                   std::to_string(row.hi).size()
                                               ? row.lo
                                               : row.hi);
    }
    s.lambda = -1.2345678901234567e-300;   // the most characters %.17g gives
    char text[MAP_DESCRIPTION_SIZE];
    // X256 encoding and these settings fill the buffer as far as a run can.
    map_description_make(MAP_ENCODING_X256, &s, text, sizeof text);
    // strlen + 1 below the buffer size means at least one byte was left over, so the text was not
    // cut at the buffer's end.
    EXPECT_LT(strlen(text) + 1, sizeof text);
    // epsilon at its lowest, -2147483648, followed by data_term shows the fields late in the text
    // were written whole.
    EXPECT_NE(std::string(text).find(" epsilon=-2147483648 data_term=bounds"), std::string::npos)
        << text;
}

// map_description_read reports the encoding and range it finds; when the range is missing,
// malformed, beyond int or reversed, the range outputs stay as they were, and a text without the
// run's own heading yields MAP_ENCODING_NONE even if it holds range keys. A key after the range
// (radius) is ignored.
TEST(EvalReadMap, DescriptionsThatAreNotOursGiveNoRange)
{
    const struct {
        const char *text;
        map_encoding encoding;
        int min_d1, max_d1;  // 99, 99: left alone
    } kTexts[] = {
        {"vorex disparity map: encoding=8bit min_d1=-3 max_d1=40 radius=4", MAP_ENCODING_8BIT, -3, 40},
        {"vorex disparity map: encoding=x256 min_d1=0 max_d1=64", MAP_ENCODING_X256, 0, 64},
        {"a photograph: min_d1=1 max_d1=2", MAP_ENCODING_NONE, 99, 99},
        {"vorex disparity map: encoding=8bit min_d1=40 max_d1=3", MAP_ENCODING_8BIT, 99, 99},
        {"vorex disparity map: encoding=8bit min_d1=4x max_d1=9", MAP_ENCODING_8BIT, 99, 99},
        {"vorex disparity map: encoding=8bit min_d1=1 max_d1=99999999999", MAP_ENCODING_8BIT, 99, 99},
        {"vorex disparity map: encoding=8bit max_d1=9", MAP_ENCODING_8BIT, 99, 99},
        {"", MAP_ENCODING_NONE, 99, 99},
    };
    for (const auto &c : kTexts) {
        SCOPED_TRACE(c.text);
        // Preset to 8BIT, so the NONE rows show that the reader writes the encoding.
        map_encoding encoding = MAP_ENCODING_8BIT;
        // 99 is a sentinel: any change shows that the reader wrote a range.
        int min_d1 = 99, max_d1 = 99;
        map_description_read(c.text, &encoding, &min_d1, &max_d1);
        EXPECT_EQ(encoding, c.encoding);
        EXPECT_EQ(min_d1, c.min_d1);
        EXPECT_EQ(max_d1, c.max_d1);
    }
}

// A 16-bit PNG map holds disparity x 256; 0 is no disparity, scored as invalid.
TEST(EvalReadMap, SixteenBitPngIsDisparityTimes256)
{
    // Values x 256: 1 reads as 1/256, 256 as 1, 3 * 256 + 64 = 832 as 3.25 and 65535 as
    // 255.99609375; each is exact in a float, so EXPECT_EQ applies.
    TempDir dir;
    const std::vector<int> values = {0, 1, 256, 3 * 256 + 64, 65535};
    write_image_arr_into_png16(dir.file("m16.png").c_str(), 5, 1, values.data());
    int w = 0, h = 0;
    float *arr = nullptr;
    // The range 0, 0 plays no part for a 16-bit map.
    eval_read_map(dir.file("m16.png").c_str(), 0, 0, &w, &h, &arr);
    ASSERT_EQ(w, 5);
    ASSERT_EQ(h, 1);
    std::vector<float> d = take(arr, 5);
    // A map's 0 reads as NaN, an invalid value, whereas a truth's 0 reads as infinity, as the
    // truth tests below show.
    EXPECT_TRUE(std::isnan(d[0]));
    EXPECT_EQ(d[1], 1.0f / 256);
    EXPECT_EQ(d[2], 1.0f);
    EXPECT_EQ(d[3], 3.25f);
    EXPECT_EQ(d[4], 65535.0f / 256);
}

// .npy bytes as numpy.save writes them (format 1.0, header padded to 64).
std::string npy_bytes(const std::string &descr, const std::string &shape, const std::string &data,
                      const char *order = "False")
{
    // The header is a Python dict literal, followed by space padding and a newline.
    std::string header = "{'descr': '" + descr + "', 'fortran_order': " + order +
                         ", 'shape': " + shape + ", }";
    // Pads until the 10 fixed bytes (6 of magic, 2 of version, 2 of length), the header and its
    // newline fill a multiple of 64; a 50-character header gets 3 spaces: 10 + 53 + 1 = 64.
    while ((10 + header.size() + 1) % 64 != 0)
        header += ' ';
    header += '\n';
    std::string s = "\x93NUMPY";
    // Version 1.0: major byte 1, then minor byte 0.
    s += '\x01';
    s += '\x00';
    // The header length takes two bytes, low byte first.
    s += (char)(header.size() & 0xff);
    s += (char)(header.size() >> 8);
    return s + header + data;
}

TEST(EvalReadMap, NpyFloatMapsReadBackAndBadOnesAreRefused)
{
    TempDir dir;
    std::string f4, f8;
    const float values[] = {1.5f, -2.0f, 40.25f, kInf, 0.0f, 7.0f};
    // f4 holds each value as a little-endian float32, f8 the same value widened to a double and
    // stored as a little-endian float64; widening is exact, so both files must read back the same
    // bits.
    for (float v : values) {
        f4 += float_bytes(v, true);
        double d = v;
        uint64_t bits;
        memcpy(&bits, &d, 8);
        for (int k = 0; k < 8; k++)
            f8 += (char)(bits >> (8 * k));
    }
    // Shape (2, 3) is rows then columns, so the map is 3 wide and 2 high.
    write_file(dir.file("f4.npy"), npy_bytes("<f4", "(2, 3)", f4));
    write_file(dir.file("f8.npy"), npy_bytes("<f8", "(2, 3)", f8));
    for (const char *name : {"f4.npy", "f8.npy"}) {
        SCOPED_TRACE(name);
        int w = 0, h = 0;
        float *arr = nullptr;
        eval_read_map(dir.file(name).c_str(), 0, 0, &w, &h, &arr);
        EXPECT_EQ(w, 3);
        EXPECT_EQ(h, 2);
        std::vector<float> d = take(arr, 6);
        for (int i = 0; i < 6; i++)
            EXPECT_TRUE(same_bits(d[i], values[i])) << i;
    }
    // Each bad file and a phrase its refusal must contain: an integer or big-endian dtype, Fortran
    // order, one or three dimensions, 23 data bytes where six float32s need 24, a declared 100000
    // x 100000 that is refused as too large rather than as short data, no rows, a wrong magic, an
    // unknown version, and a header longer than the bytes after it.
    const struct {
        const char *name;
        std::string bytes;
        const char *message;
    } kBad[] = {
        {"int.npy", npy_bytes("<i4", "(2, 3)", f4), "float32 or float64"},
        {"big.npy", npy_bytes(">f4", "(2, 3)", f4), "float32 or float64"},
        {"fortran.npy", npy_bytes("<f4", "(2, 3)", f4, "True"), "row order"},
        {"flat.npy", npy_bytes("<f4", "(6,)", f4), "two-dimensional"},
        {"cube.npy", npy_bytes("<f4", "(1, 2, 3)", f4), "two-dimensional"},
        {"short.npy", npy_bytes("<f4", "(2, 3)", f4.substr(0, 23)), "truncated .npy data"},
        {"huge.npy", npy_bytes("<f4", "(100000, 100000)", f4), "image too large"},
        {"empty.npy", npy_bytes("<f4", "(0, 3)", ""), "no pixels"},
        {"magic.npy", "\x93NUMPX\x01\x00", "not a numpy .npy file"},
        {"version.npy", std::string("\x93NUMPY\x07\x00", 8), "unknown .npy format version"},
        {"cut.npy", std::string("\x93NUMPY\x01\x00\x50\x00{'descr'", 18), "truncated .npy header"},
    };
    for (const auto &c : kBad) {
        SCOPED_TRACE(c.name);
        // version.npy and cut.npy give std::string explicit lengths because their literals hold a
        // NUL byte, which would otherwise end the string there.
        write_file(dir.file(c.name), c.bytes);
        // The failure is caught, so the loop goes on to the next file; its text must contain the
        // row's phrase.
        std::string message = failure_message([&] {
            int w, h;
            float *arr;
            eval_read_map(dir.file(c.name).c_str(), 0, 0, &w, &h, &arr);
        });
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
}

// In an 8-bit truth 0 is unknown and becomes infinity, and other levels are divided by the scale:
// 100 / 4 = 25, 255 / 4 = 63.75. In the PFM truth infinity stays, 50 / 2 = 25 and NaN also becomes
// infinity.
TEST(EvalReadTruth, UnknownPixelsBecomeInfinityAndScaleDivides)
{
    TempDir dir;
    write_grey_png(dir.file("gt.png"), 3, 1, {0, 100, 255});
    write_pfm_file(dir.file("gt.pfm").c_str(), 3, 1, std::vector<float>{kInf, 50, kNaN}.data(), 1);
    int w = 0, h = 0;
    float *arr = nullptr;
    eval_read_truth(dir.file("gt.png").c_str(), 4.0, &w, &h, &arr);
    // EXPECT_EQ on vectors works here because no NaN is expected: both unknown markers come back
    // as infinity.
    EXPECT_EQ(take(arr, 3), (std::vector<float>{kInf, 25.0f, 63.75f}));
    eval_read_truth(dir.file("gt.pfm").c_str(), 2.0, &w, &h, &arr);
    EXPECT_EQ(take(arr, 3), (std::vector<float>{kInf, 25.0f, kInf}));
}

// A 16-bit PNG truth, as KITTI publishes its truths: disparity x 256, 0
// unknown, divided by the scale like any other.
TEST(EvalReadTruth, SixteenBitPngIsDisparityTimes256WithZeroUnknown)
{
    TempDir dir;
    // 20 * 256 + 128 = 5248 reads as 20.5, and with scale 2 as 10.25; 0 stays infinity whatever
    // the scale.
    const std::vector<int> values = {0, 1, 256, 20 * 256 + 128, 65535};
    write_image_arr_into_png16(dir.file("gt16.png").c_str(), 5, 1, values.data());
    int w = 0, h = 0;
    float *arr = nullptr;
    eval_read_truth(dir.file("gt16.png").c_str(), 1.0, &w, &h, &arr);
    ASSERT_EQ(w, 5);
    ASSERT_EQ(h, 1);
    EXPECT_EQ(take(arr, 5), (std::vector<float>{kInf, 1.0f / 256, 1, 20.5f, 65535.0f / 256}));
    eval_read_truth(dir.file("gt16.png").c_str(), 2.0, &w, &h, &arr);
    EXPECT_EQ(take(arr, 5), (std::vector<float>{kInf, 1.0f / 512, 0.5f, 10.25f, 65535.0f / 512}));
}

// Only a mask's 255 is scored: Middlebury's 128 (occluded) and 0 (unknown),
// and any other level, leave the truth unknown there.
TEST(EvalApplyMask, OnlyLevel255KeepsTheTruth)
{
    TempDir dir;
    // Levels 255, 128, 0, 254, 1, 255: only an exact 255 keeps its truth, and the last 255 lies
    // over an infinite truth, which stays unknown.
    write_grey_png(dir.file("mask.png"), 6, 1, {255, 128, 0, 254, 1, 255});
    std::vector<float> truth = {1, 2, 3, 4, 5, kInf};
    // The mask is applied in place to truth, whose size the caller passes.
    eval_apply_mask(dir.file("mask.png").c_str(), 6, 1, truth.data());
    EXPECT_EQ(truth, (std::vector<float>{1, kInf, kInf, kInf, kInf, kInf}));
    // 3 x 2 holds the same six pixels as the mask's 6 x 1, yet it is refused: the shapes are
    // compared, not the pixel counts.
    const std::string message = failure_message(
        [&] { eval_apply_mask(dir.file("mask.png").c_str(), 3, 2, truth.data()); });
    EXPECT_NE(message.find("the mask is 6 x 1 but the map is 3 x 2"), std::string::npos)
        << message;
}

TEST(EvalIsPfm, OnlyAPfmExtensionMakesAPfmFile)
{
    // Only an all-lower or all-upper ".pfm" ending counts; the last extension decides, and a bare
    // "pfm" has no extension.
    const struct {
        const char *name;
        bool pfm;
    } kNames[] = {
        {"m.pfm", true},     {"m.PFM", true},     {"dir/m.x.pfm", true},
        {"m.Pfm", false},    {"m.pfm.png", false}, {"pfm", false},
        {"m.pf", false},     {"m.png", false},
    };
    for (const auto &c : kNames) {
        // Starts at the opposite of the expected answer, so a call that left it unset fails.
        bool pfm = !c.pfm;
        eval_is_pfm(c.name, &pfm);
        EXPECT_EQ(pfm, c.pfm) << c.name;
    }
}

// ---------------------------------------------------------------------------
// The program

TEST(EvalProgram, PrintsFiguresAndWritesBothImages)
{
    TempDir dir;
    // truth: 4 x 2, one unknown pixel; map errors 0, 0.25, 1.5, 3, 6, 0, 0
    std::vector<float> truth = {10, 10, 10, 10, 20, 20, 20, kInf};
    // Pixel 7 has an unknown truth, so its map value 5 is not scored: 7 pixels, with errors 0,
    // 0.25, 1.5, 3, 6, 0, 0.
    std::vector<float> map = {10, 10.25f, 11.5f, 13, 26, 20, 20, 5};
    // The truth is written big-endian and the map little-endian, so one run reads both byte
    // orders.
    write_pfm_file(dir.file("gt.pfm").c_str(), 4, 2, truth.data(), 0);
    write_pfm_file(dir.file("map.pfm").c_str(), 4, 2, map.data(), 1);
    RunResult r = run_program({EVAL_PATH, "map.pfm", "gt.pfm"}, dir.path);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Errors above 0.5 and above 1 are 1.5, 3 and 6: 3 / 7 = 42.857; above 2 are 3 and 6: 28.571;
    // above 4 only 6: 14.286; mae is 10.75 / 7 = 1.5357. Without --kitti no d1 lines are printed.
    EXPECT_EQ(r.out, "pixels 7\n"
                     "invalid 0\n"
                     "bad-0.5 42.857\n"
                     "bad-1.0 42.857\n"
                     "bad-2.0 28.571\n"
                     "bad-4.0 14.286\n"
                     "mae 1.5357\n"
                     "rms 2.5998\n"   // sqrt(47.3125 / 7)
                     "invalid-share 0.000\n"
                     "valid-bad-0.5 42.857\n"
                     "valid-bad-1.0 42.857\n"
                     "valid-bad-2.0 28.571\n"
                     "valid-bad-4.0 14.286\n");
    int w = 0, h = 0, *rgb = nullptr;
    // The pictures take the map's name: map.pfm gives map_error.png and map_colour.png.
    read_png_into_rgb_image_arr(dir.file("map_error.png").c_str(), &w, &h, &rgb);
    ASSERT_EQ(w * h, 8);
    // Pixels with errors 0, 0.25, 0 and 0 share one colour, larger errors get others, and the
    // unknown pixel is black.
    const int expected[8][3] = {
        {49, 54, 149}, {49, 54, 149}, {254, 224, 144}, {244, 109, 67},
        {165, 0, 38},  {49, 54, 149}, {49, 54, 149},  {0, 0, 0},
    };
    for (int p = 0; p < 8; p++)
        for (int c = 0; c < 3; c++)
            EXPECT_EQ(rgb[3 * p + c], expected[p][c]) << "error image pixel " << p;
    free(rgb);
    // colour map over the truth's range 10..20: ends of viridis, the rest clamped
    read_png_into_rgb_image_arr(dir.file("map_colour.png").c_str(), &w, &h, &rgb);
    ASSERT_GT(w, 4);    // the map, then its scale
    ASSERT_GE(h, 2);
    // The first pixel holds 10, the truth's minimum, and shows the lowest colour; map 26, above
    // the maximum 20, clamps to the top; 5, below 10, clamps to the bottom even where the truth is
    // unknown, since the range comes from the truth.
    EXPECT_EQ(std::vector<int>(rgb, rgb + 3), (std::vector<int>{68, 1, 84}));
    EXPECT_EQ(std::vector<int>(rgb + 3 * w, rgb + 3 * w + 3),  // (0, 1): map 26
              (std::vector<int>{253, 231, 37}));
    EXPECT_EQ(std::vector<int>(rgb + 3 * (w + 3), rgb + 3 * (w + 3) + 3),  // (3, 1): unknown truth, map 5
              (std::vector<int>{68, 1, 84}));
    free(rgb);
}

// The picture: the map at the top left, a bar from hi (top) to lo (bottom)
// beside it with its three labels, and the same picture from the program
// when it is given a map alone.
TEST(EvalColour, PictureHoldsTheMapAndItsScale)
{
    const int width = 30, height = 60;
    // Every pixel is 5 except a NaN at (0, 0), drawn black, and 20 at (1, 0), so lo and hi both
    // appear in the map.
    std::vector<float> map((size_t)width * height, 5.0f);
    map[0] = kNaN;
    map[1] = 20.0f;
    int w = 0, h = 0, *rgb = nullptr;
    // image_colour_map allocates three ints per pixel of the whole picture and reports its size;
    // the picture is copied into pic and the allocation freed.
    image_colour_map(width, height, map.data(), 5.0, 20.0, &w, &h, &rgb);
    std::vector<int> pic(rgb, rgb + (size_t)w * h * 3);
    free(rgb);
    // The picture is wider than the map, with room for gap, bar and labels, and exactly as high.
    ASSERT_GT(w, width + 16);
    ASSERT_EQ(h, height);
    // at returns the three channels of pixel (x, y) of the picture.
    auto at = [&](int x, int y) {
        const int *p = &pic[3 * ((size_t)y * w + x)];
        return std::vector<int>{p[0], p[1], p[2]};
    };
    EXPECT_EQ(at(0, 0), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(at(1, 0), (std::vector<int>{253, 231, 37}));
    EXPECT_EQ(at(2, 0), (std::vector<int>{68, 1, 84}));
    // The bar: the first column past the gap, hi at the top, lo at the bottom.
    EXPECT_EQ(at(width + 4, 0), (std::vector<int>{253, 231, 37}));
    // The bar's top row shows hi's colour and its bottom row lo's, the colours of map values 20
    // and 5.
    EXPECT_EQ(at(width + 4, height - 1), (std::vector<int>{68, 1, 84}));
    // Labels are white pixels right of the bar, near the top, middle and bottom.
    int white[3] = {0, 0, 0};
    // Counts white pixels from column width + 16 onward, into thirds of the height; each third
    // must hold more than 10, one label each.
    for (int y = 0; y < h; y++)
        for (int x = width + 16; x < w; x++)
            if (at(x, y) == std::vector<int>{255, 255, 255})
                white[y < h / 3 ? 0 : (y < 2 * h / 3 ? 1 : 2)]++;
    for (int band = 0; band < 3; band++)
        EXPECT_GT(white[band], 10) << band;

    TempDir dir;
    write_pfm_file(dir.file("m.pfm").c_str(), width, height, map.data(), 1);
    // With a map alone the program draws the same picture over the map's own extent, 5..20, which
    // the NaN does not enter; it prints only the picture's name and writes no error image.
    RunResult r = run_program({EVAL_PATH, "m.pfm"}, dir.path);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "colour-image m_colour.png\n");
    int fw = 0, fh = 0, *frgb = nullptr;
    read_png_into_rgb_image_arr(dir.file("m_colour.png").c_str(), &fw, &fh, &frgb);
    EXPECT_EQ(std::vector<int>(frgb, frgb + (size_t)fw * fh * 3), pic);   // the map's extent is 5..20
    free(frgb);
    EXPECT_FALSE(file_exists(dir.file("m_error.png")));
}

TEST(EvalProgram, ScoresTheToolsEightBitMap)
{
    TempDir dir;
    // range 0..60: disparity 30 is grey 127; truth 30 and 34 (8-bit, scale 2)
    write_grey_png(dir.file("map.png"), 2, 1, {127, 127});
    // With --scale 2 the truth greys 60 and 68 give 30 and 34; the map reads 30 on both, so the
    // errors are 0 and 4.
    write_grey_png(dir.file("gt.png"), 2, 1, {60, 68});
    RunResult r = run_program(
        {EVAL_PATH, "--range", "0", "60", "--scale", "2", "--no-images", "map.png", "gt.png"},
        dir.path);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    // The error of 4 exceeds 0.5, 1 and 2 but not 4, giving 50, 50, 50 and 0; mae is 4 / 2 = 2 and
    // rms sqrt(16 / 2) = 2.8284.
    EXPECT_EQ(r.out, "pixels 2\ninvalid 0\nbad-0.5 50.000\nbad-1.0 50.000\nbad-2.0 50.000\n"
                     "bad-4.0 0.000\nmae 2.0000\nrms 2.8284\ninvalid-share 0.000\n"
                     "valid-bad-0.5 50.000\nvalid-bad-1.0 50.000\nvalid-bad-2.0 50.000\n"
                     "valid-bad-4.0 0.000\n");
    // --no-images: no error picture is written.
    EXPECT_FALSE(file_exists(dir.file("map_error.png")));
}

// The figures as the datasets define them, computed here pixel by pixel
// from the values written to the fixtures, for comparison with the
// program's: `truth` NaN where unknown, `scored` false where a mask leaves a
// pixel out, `map` NaN where it has no value.
std::vector<std::pair<std::string, double>> direct_figures(const std::vector<double> &map,
                                                           const std::vector<double> &truth,
                                                           const std::vector<bool> &scored,
                                                           bool kitti)
{
    // errors and truths share indexes, one entry per scored pixel that has a value.
    std::vector<double> errors, truths;   // of the scored pixels with a value
    double count = 0;
    for (size_t p = 0; p < map.size(); p++) {
        // Unknown and masked-out pixels count toward nothing.
        if (std::isnan(truth[p]) || !scored[p])
            continue;
        count++;
        if (!std::isnan(map[p])) {
            errors.push_back(std::fabs(map[p] - truth[p]));
            truths.push_back(truth[p]);
        }
    }
    // invalid is the number of scored pixels without a value.
    const double valid = (double)errors.size(), invalid = count - valid;
    // over(t) counts errors strictly greater than t, so an error equal to a threshold is not bad.
    auto over = [&](double t) {
        return (double)std::count_if(errors.begin(), errors.end(), [&](double e) { return e > t; });
    };
    double sum = 0, sum_sq = 0, outliers = 0;
    for (size_t i = 0; i < errors.size(); i++) {
        sum += errors[i];
        sum_sq += errors[i] * errors[i];
        // The comparison's bool adds 0 or 1: more than 3 pixels and more than 5 % of the truth.
        outliers += errors[i] > 3 && errors[i] / truths[i] > 0.05;
    }
    // The names and their order are those the program prints, so the caller compares position by
    // position.
    std::vector<std::pair<std::string, double>> f = {{"pixels", count}, {"invalid", invalid}};
    const char *names[] = {"0.5", "1.0", "2.0", "4.0"};
    const double thresholds[] = {0.5, 1, 2, 4};
    for (int t = 0; t < 4; t++)
        f.push_back({std::string("bad-") + names[t], 100 * (over(thresholds[t]) + invalid) / count});
    // mae and rms divide by the number of valid pixels only.
    f.push_back({"mae", sum / valid});
    f.push_back({"rms", std::sqrt(sum_sq / valid)});
    f.push_back({"invalid-share", 100 * invalid / count});
    for (int t = 0; t < 4; t++)
        f.push_back({std::string("valid-bad-") + names[t], 100 * over(thresholds[t]) / count});
    // The d1 figures exist only with kitti, as the program prints them only with --kitti.
    if (kitti) {
        f.push_back({"d1-all", 100 * (outliers + invalid) / count});
        f.push_back({"d1-est", 100 * outliers / valid});
    }
    return f;
}

// A flat JSON object of numbers, as --json prints it, in its order.
std::vector<std::pair<std::string, double>> parse_flat_json(const std::string &text)
{
    std::vector<std::pair<std::string, double>> f;
    // The text must open with "{" and end with "}\n".
    EXPECT_EQ(text.front(), '{');
    EXPECT_EQ(text.substr(text.size() - 2), "}\n");
    size_t at = 1;
    // Reads "name": value pairs while the next character is a quote; strtod's end pointer marks
    // where each value stopped.
    while (at < text.size() && text[at] == '"') {
        size_t close = text.find('"', at + 1);
        std::string name = text.substr(at + 1, close - at - 1);
        EXPECT_EQ(text.substr(close, 3), "\": ");
        const char *start = text.c_str() + close + 3;
        char *end = nullptr;
        double v = strtod(start, &end);
        f.push_back({name, v});
        at = end - text.c_str();
        // Pairs are separated by ", "; anything else ends the walk, and the last check then
        // requires the closing "}\n". A null, which strtod cannot read, would fail that check.
        if (text.compare(at, 2, ", ") == 0)
            at += 2;
        else
            break;
    }
    EXPECT_EQ(text.substr(at), "}\n");
    return f;
}

// "name value" lines.
std::vector<std::pair<std::string, double>> parse_lines(const std::string &text)
{
    std::vector<std::pair<std::string, double>> f;
    size_t at = 0;
    // Splits each line at its first space, the name before it and the strtod value after; every
    // line must end in a newline, as the program's output does.
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        size_t space = line.find(' ');
        f.push_back({line.substr(0, space), strtod(line.c_str() + space + 1, nullptr)});
        at = end + 1;
    }
    return f;
}

// Middlebury's truths are PFM files with infinity where unknown, beside a
// mask of the non-occluded pixels; KITTI's are 16-bit PNGs. Maps with holes
// (no value) are scored on each, with and without the mask, in JSON and in
// lines, against the direct computation.
TEST(EvalProgram, FiguresAreTheDatasetsMeasuresComputedDirectly)
{
    const int width = 13, height = 7;
    const size_t n = (size_t)width * height;
    // A fixed seed, so the fixture and the expected figures repeat on every run.
    TestRng rng(2718);
    TempDir dir;
    // Middlebury-style: disparities 10..60 in quarter pixels, one in six unknown.
    std::vector<float> truth_pfm(n), map_pfm(n);
    std::vector<double> truth_m(n), map_m(n);
    std::vector<int> mask(n);
    const int kLevels[3] = {0, 128, 255};
    for (size_t p = 0; p < n; p++) {
        const bool known = rng.uniform(0, 5) != 0;
        // Quarter pixels from 40 / 4 = 10 to 240 / 4 = 60, exact in float and double alike.
        const float t = (float)rng.uniform(40, 240) / 4;
        truth_pfm[p] = known ? t : kInf;
        truth_m[p] = known ? t : NAN;
        // Holes are NaN or infinity at random in the PFM map, and NaN in the double copy, which
        // direct_figures reads as no value.
        const bool hole = rng.uniform(0, 6) == 0;
        // t is drawn even where the truth is unknown, so every pixel has a map value near it;
        // errors are eighths up to 5.
        const float m = t + (float)rng.uniform(-40, 40) / 8;   // errors up to 5
        map_pfm[p] = hole ? (rng.uniform(0, 1) ? kNaN : kInf) : m;
        map_m[p] = hole ? NAN : m;
        // One pixel in three takes 0 or 128 from the first two levels, the rest 255, the only
        // level a mask scores.
        mask[p] = kLevels[rng.uniform(0, 2) == 0 ? rng.uniform(0, 1) : 2];
    }
    write_pfm_file(dir.file("disp0.pfm").c_str(), width, height, truth_pfm.data(), 1);
    write_pfm_file(dir.file("map.pfm").c_str(), width, height, map_pfm.data(), 1);
    write_grey_png(dir.file("mask0nocc.png"), width, height, mask);
    // KITTI-style: disparity x 256 in 16 bits, one in four unknown; truths
    // from 20 to 100 put the 5 % rule on both sides of 3 pixels.
    std::vector<int> truth16(n);
    std::vector<float> map_k(n);
    std::vector<double> truth_k(n), map_kd(n);
    for (size_t p = 0; p < n; p++) {
        const bool known = rng.uniform(0, 3) != 0;
        // Known truths lie between 20 and 100 in steps of 1/256; 0 marks unknown, as in KITTI's
        // PNG truths.
        truth16[p] = known ? rng.uniform(20 * 256, 100 * 256) : 0;
        truth_k[p] = known ? truth16[p] / 256.0 : NAN;
        const double t = truth16[p] / 256.0;
        const bool hole = rng.uniform(0, 7) == 0;
        // Errors in eighths up to 6: at a truth of 20, an error of 3.125 is over 3 and over 5 %
        // (1), so an outlier; at 100 it is not, since 5 % is 5.
        const float m = (float)(t + rng.uniform(-48, 48) / 8.0);   // errors up to 6
        map_k[p] = hole ? kNaN : m;
        map_kd[p] = hole ? NAN : m;
    }
    write_image_arr_into_png16(dir.file("disp_noc_0.png").c_str(), width, height, truth16.data());
    // The KITTI map is stored as PFM, with NaN holes only.
    write_pfm_file(dir.file("kitti_map.pfm").c_str(), width, height, map_k.data(), 1);

    const std::vector<bool> everywhere(n, true);
    // nonocc is where the mask is 255.
    std::vector<bool> nonocc(n);
    for (size_t p = 0; p < n; p++)
        nonocc[p] = mask[p] == 255;
    // Each case: the arguments after "--no-images", and the doubles and scored flags
    // direct_figures needs to compute the same run's figures.
    const struct {
        const char *name;
        std::vector<std::string> args;
        std::vector<double> map, truth;
        std::vector<bool> scored;
        bool kitti;
    } kCases[] = {
        {"Middlebury, all", {"map.pfm", "disp0.pfm"}, map_m, truth_m, everywhere, false},
        {"Middlebury, non-occluded", {"--mask", "mask0nocc.png", "map.pfm", "disp0.pfm"}, map_m,
         truth_m, nonocc, false},
        {"KITTI", {"--kitti", "kitti_map.pfm", "disp_noc_0.png"}, map_kd, truth_k, everywhere,
         true},
        {"KITTI with a mask", {"--kitti", "--mask", "mask0nocc.png", "kitti_map.pfm",
                               "disp_noc_0.png"}, map_kd, truth_k, nonocc, true},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        const auto expected = direct_figures(c.map, c.truth, c.scored, c.kitti);
        // The fixture must contain invalid predictions and leave some pixels unscored, so both
        // paths are exercised; expected[1] is "invalid" and expected[0] "pixels".
        ASSERT_GT(expected[1].second, 0) << "the fixture has invalid predictions";
        ASSERT_LT(expected[0].second, (double)n) << "and unknown or masked pixels";
        std::vector<std::string> argv = {EVAL_PATH, "--no-images"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RunResult r = run_program(argv, dir.path);
        ASSERT_EQ(r.exit_status, 0) << r.err;
        const auto lines = parse_lines(r.out);
        // The same arguments with --json; both outputs must list the figures in direct_figures'
        // order.
        argv.push_back("--json");
        RunResult j = run_program(argv, dir.path);
        ASSERT_EQ(j.exit_status, 0) << j.err;
        EXPECT_EQ(j.err, "");
        const auto json = parse_flat_json(j.out);
        ASSERT_EQ(json.size(), expected.size()) << j.out;
        ASSERT_EQ(lines.size(), expected.size()) << r.out;
        for (size_t i = 0; i < expected.size(); i++) {
            SCOPED_TRACE(expected[i].first);
            EXPECT_EQ(json[i].first, expected[i].first);
            // JSON keeps full precision: a relative 1e-12.
            EXPECT_NEAR(json[i].second, expected[i].second, 1e-12 * std::fabs(expected[i].second));
            EXPECT_EQ(lines[i].first, expected[i].first);
            // each line rounds its figure to the places it prints
            const double places = lines[i].first == "mae" || lines[i].first == "rms" ? 1e-4 : 1e-3;
            // Half a unit in the last printed place plus a sliver for the double's own rounding:
            // 42.857142... prints as 42.857, within 0.0005.
            EXPECT_NEAR(lines[i].second, expected[i].second, places / 2 + 1e-12);
        }
    }
}

// Where no scored pixel has a value, the means and d1-est are over nothing:
// 0 on their lines, as always, and null in JSON.
TEST(EvalProgram, FiguresOverNoPixelAreNullInJson)
{
    TempDir dir;
    // Both map values are non-finite and both truths are known, so the run has two pixels and both
    // are invalid.
    write_pfm_file(dir.file("holes.pfm").c_str(), 2, 1, std::vector<float>{kNaN, kInf}.data(), 1);
    write_pfm_file(dir.file("gt.pfm").c_str(), 2, 1, std::vector<float>{7, 9}.data(), 1);
    RunResult r = run_program({EVAL_PATH, "--no-images", "--kitti", "--json", "holes.pfm", "gt.pfm"},
                              dir.path);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    // Whole numbers print without decimals in JSON; mae, rms and d1-est, which average over valid
    // pixels and have none, are null, while figures over all scored pixels are 100 or 0.
    EXPECT_EQ(r.out, "{\"pixels\": 2, \"invalid\": 2, \"bad-0.5\": 100, \"bad-1.0\": 100, "
                     "\"bad-2.0\": 100, \"bad-4.0\": 100, \"mae\": null, \"rms\": null, "
                     "\"invalid-share\": 100, \"valid-bad-0.5\": 0, \"valid-bad-1.0\": 0, "
                     "\"valid-bad-2.0\": 0, \"valid-bad-4.0\": 0, \"d1-all\": 100, "
                     "\"d1-est\": null}\n");
    // The line output prints 0 for the same figures.
    r = run_program({EVAL_PATH, "--no-images", "--kitti", "holes.pfm", "gt.pfm"}, dir.path);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.out.find("mae 0.0000\nrms 0.0000\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("d1-all 100.000\nd1-est 0.000\n"), std::string::npos) << r.out;
}

struct Refusal {
    const char *name;
    std::vector<std::string> args;
    // In this table 1 marks a refused input file and 2 a refused command line.
    int exit_status;
    const char *message;  // expected within the one line on stderr
};

TEST(EvalProgram, RefusesBadInputWithOneLine)
{
    TempDir dir;
    // a.pfm is the good 2 x 2 map used wherever a file must be valid; each other fixture breaks
    // one rule.
    write_pfm_file(dir.file("a.pfm").c_str(), 2, 2, std::vector<float>{1, 2, 3, 4}.data(), 1);
    write_pfm_file(dir.file("wide.pfm").c_str(), 3, 2, std::vector<float>(6, 1).data(), 1);
    write_grey_png(dir.file("grey.png"), 2, 2, {1, 2, 3, 4});
    std::vector<int> colour = {1, 2, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    write_rgb_image_arr_into_png(dir.file("colour.png").c_str(), 2, 2, colour.data());
    write_deep_png(dir.file("deep.png"), 2, 2, false);
    write_deep_png(dir.file("deep_rgb.png"), 2, 2, true);
    // mask.png scores the top row only; half.pfm's top row is unknown, so that pair leaves nothing
    // to score.
    write_grey_png(dir.file("mask.png"), 2, 2, {255, 255, 0, 0});
    write_grey_png(dir.file("wide_mask.png"), 3, 2, {255, 255, 255, 255, 255, 255});
    // occluded.png has no 255 at all.
    write_grey_png(dir.file("occluded.png"), 2, 2, {128, 128, 0, 128});
    write_pfm_file(dir.file("half.pfm").c_str(), 2, 2, std::vector<float>{kInf, kInf, 3, 4}.data(),
                   1);
    // Hand-made PFMs: a magic other than Pf, a three-channel "PF" with 2 * 2 * 3 * 4 = 48 sample
    // bytes, a width in letters, a zero scale, 15 sample bytes where 16 are needed, a declared
    // 10^10 pixels, a width of 0 and a 100-digit width.
    write_file(dir.file("magic.pfm"), "P5\n2 2\n255\n....");
    write_file(dir.file("colour.pfm"), "PF\n2 2\n-1\n" + std::string(48, '\0'));
    write_file(dir.file("letters.pfm"), "Pf\ntwo 2\n-1\n" + std::string(16, '\0'));
    write_file(dir.file("noscale.pfm"), "Pf\n2 2\n0\n" + std::string(16, '\0'));
    write_file(dir.file("short.pfm"), "Pf\n2 2\n-1\n" + std::string(15, '\0'));
    write_file(dir.file("huge.pfm"), "Pf\n100000 100000\n-1\n" + std::string(64, '\0'));
    write_file(dir.file("empty.pfm"), "Pf\n0 5\n-1\n");
    write_file(dir.file("longtoken.pfm"), "Pf\n" + std::string(100, '7') + " 2\n-1\n");
    write_file(dir.file("text.png"), "not a png at all");
    // Every truth value is non-finite (infinity, minus infinity or NaN), so nothing is known.
    write_pfm_file(dir.file("unknown.pfm").c_str(), 2, 2,
                   std::vector<float>{kInf, -kInf, kNaN, kInf}.data(), 1);
    // An 8-bit truth of all zeros, where 0 means unknown.
    write_grey_png(dir.file("zeros.png"), 2, 2, {0, 0, 0, 0});

    // Rows whose message begins with "error:" or the program's name check the start of the line
    // too, not only a phrase.
    const Refusal kRefusals[] = {
        {"size mismatch", {"a.pfm", "wide.pfm"}, 1, "wide.pfm: truth is 3 x 2 but the map"},
        {"missing map", {"none.pfm", "a.pfm"}, 1, "none.pfm: No such file"},
        {"missing truth", {"a.pfm", "none.png"}, 1, "none.png"},
        {"wrong magic", {"magic.pfm", "a.pfm"}, 1, "magic.pfm: not a greyscale PFM"},
        {"colour PFM", {"colour.pfm", "a.pfm"}, 1, "colour.pfm: colour PFM"},
        {"width not a number", {"letters.pfm", "a.pfm"}, 1, "width is not an integer"},
        {"zero scale", {"noscale.pfm", "a.pfm"}, 1, "scale must be a non-zero number"},
        {"truncated samples", {"short.pfm", "a.pfm"}, 1, "short.pfm: truncated PFM"},
        {"declared size too large", {"huge.pfm", "a.pfm"}, 1, "huge.pfm: image too large"},
        {"no pixels", {"empty.pfm", "a.pfm"}, 1, "empty.pfm: image has no pixels"},
        {"over-long header token", {"longtoken.pfm", "a.pfm"}, 1, "width too long"},
        {"8-bit map without range", {"grey.png", "a.pfm"}, 1, "does not carry it"},
        {"colour map image", {"--range", "0", "9", "colour.png", "a.pfm"}, 1, "not a grey image"},
        {"16-bit colour truth", {"a.pfm", "deep_rgb.png"}, 1,
         "deep_rgb.png: not a one-channel grey PNG"},
        {"mask of another size", {"--mask", "wide_mask.png", "a.pfm", "a.pfm"}, 1,
         "error: wide_mask.png: the mask is 3 x 2 but the map is 2 x 2"},
        {"16-bit mask", {"--mask", "deep.png", "a.pfm", "a.pfm"}, 1,
         "error: deep.png: a mask is an 8-bit grey image (255: scored), and this PNG is 16-bit"},
        {"mask that is a float map", {"--mask", "a.pfm", "a.pfm", "a.pfm"}, 1,
         "error: a.pfm: a mask is an 8-bit grey image (255: scored): png, tif, tiff, jpg or "
         "jpeg"},
        {"colour mask", {"--mask", "colour.png", "a.pfm", "a.pfm"}, 1,
         "colour.png: not a grey image"},
        {"missing mask", {"--mask", "none.png", "a.pfm", "a.pfm"}, 1, "none.png"},
        {"mask with no 255", {"--mask", "occluded.png", "a.pfm", "a.pfm"}, 1,
         "error: occluded.png: no pixel of the mask's 255 has a known truth"},
        {"mask over the unknown truth only", {"--mask", "mask.png", "a.pfm", "half.pfm"}, 1,
         "error: mask.png: no pixel of the mask's 255 has a known truth"},
        {"mask without a truth", {"--mask", "mask.png", "a.pfm"}, 2,
         "--mask, --kitti and --json score a map: give its TRUTH too"},
        {"json without a truth", {"--json", "a.pfm"}, 2, "give its TRUTH too"},
        {"kitti without a truth", {"--kitti", "a.pfm"}, 2, "give its TRUTH too"},
        {"mask without its file", {"a.pfm", "a.pfm", "--mask"}, 2, "missing value after: --mask"},
        {"not a PNG", {"--range", "0", "9", "text.png", "a.pfm"}, 1, "text.png"},
        {"unknown extension", {"a.pfm", "a.bmp"}, 1, "a.bmp: unknown extension"},
        {"reversed range", {"--range", "53", "12", "grey.png", "a.pfm"}, 2,
         "vorex_eval: reversed range: --range needs MIN_D1 below MAX_D1: 53 12"},
        {"empty range", {"--range", "9", "9", "grey.png", "a.pfm"}, 2, "MIN_D1 below MAX_D1"},
        {"no known truth", {"a.pfm", "unknown.pfm"}, 1,
         "error: unknown.pfm: no pixel has a known truth: there is nothing to score"},
        {"no known truth in an 8-bit truth", {"a.pfm", "zeros.png"}, 1,
         "error: zeros.png: no pixel has a known truth"},
        {"range not a number", {"--range", "0", "x", "grey.png", "a.pfm"}, 2, "not a disparity: x"},
        {"scale zero", {"--scale", "0", "a.pfm", "a.pfm"}, 2, "--scale must be positive"},
        {"unknown option", {"--fast", "a.pfm", "a.pfm"}, 2, "unknown option: --fast"},
        {"no file", {"--no-images"}, 2, "expected a MAP and a TRUTH"},
        {"three files", {"a.pfm", "a.pfm", "a.pfm"}, 2, "more than two files"},
        {"option without value", {"a.pfm", "a.pfm", "--scale"}, 2, "missing value after: --scale"},
    };
    // Each refused run must print nothing on stdout and exactly one newline-ended line on stderr
    // containing the row's text.
    for (const Refusal &c : kRefusals) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = {EVAL_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RunResult r = run_program(argv, dir.path);
        EXPECT_EQ(r.exit_status, c.exit_status);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(r.err.empty());
        EXPECT_EQ(r.err.back(), '\n');
        // The first newline is the last character, so the message is a single line.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    }
    // No refused run leaves a picture named after its map, neither a.pfm's error image nor
    // grey.png's colour picture.
    EXPECT_FALSE(file_exists(dir.file("a_error.png")));
    EXPECT_FALSE(file_exists(dir.file("grey_colour.png")));
}

// A picture under the name of an input, or of the other picture, would
// destroy what it replaces; the run is refused before it reads or writes
// anything, and every file is left as it was.
struct OutputClash {
    const char *name;
    std::vector<std::string> args;
    // Compared with all of stderr, unlike Refusal's phrase.
    const char *message;  // the whole line on stderr
};

TEST(EvalProgram, RefusesPicturesThatWouldReplaceAnInputOrEachOther)
{
    // Clashes are found by the file a name reaches, not by its spelling: a symbolic link, a hard
    // link, a path through sub/.., a leading ./ and default names made from the map all count, and
    // a picture clashes with the other picture of the same run even when that file does not exist
    // yet (m_error.png).
    const OutputClash kClashes[] = {
        {"error image is the truth", {"m.pfm", "gt.pfm", "--error-image", "gt.pfm"},
         "error: gt.pfm: the error image would replace the truth (gt.pfm); choose another name\n"},
        {"colour picture is the map", {"m.pfm", "gt.pfm", "--colour-image", "m.pfm"},
         "error: m.pfm: the colour picture would replace the map (m.pfm); choose another name\n"},
        {"through a symbolic link", {"m.pfm", "gt.pfm", "--colour-image", "link.pfm"},
         "error: link.pfm: the colour picture would replace the truth (gt.pfm); choose another "
         "name\n"},
        {"through a hard link", {"m.pfm", "gt.pfm", "--error-image", "hard.pfm"},
         "error: hard.pfm: the error image would replace the map (m.pfm); choose another name\n"},
        {"through a directory", {"m.pfm", "gt.pfm", "--error-image", "sub/../gt.pfm"},
         "error: sub/../gt.pfm: the error image would replace the truth (gt.pfm); choose another "
         "name\n"},
        {"colour picture is the mask",
         {"--mask", "nocc.png", "m.pfm", "gt.pfm", "--colour-image", "nocc.png"},
         "error: nocc.png: the colour picture would replace the mask (nocc.png); choose another "
         "name\n"},
        {"map alone, named", {"--colour-image", "./m.pfm", "m.pfm"},
         "error: ./m.pfm: the colour picture would replace the map (m.pfm); choose another name\n"},
        {"map alone, default name a link to the map", {"d.pfm"},
         "error: d_colour.png: the colour picture, named after the map, would replace the map "
         "(d.pfm); name it with --colour-image\n"},
        {"default error image is the truth", {"a.pfm", "a_error.png"},
         "error: a_error.png: the error image, named after the map, would replace the truth "
         "(a_error.png); name it with --error-image\n"},
        {"default colour picture is the truth", {"a.pfm", "a_colour.png", "--error-image", "e.png"},
         "error: a_colour.png: the colour picture, named after the map, would replace the truth "
         "(a_colour.png); name it with --colour-image\n"},
        {"two new pictures under one name",
         {"m.pfm", "gt.pfm", "--error-image", "p.png", "--colour-image", "./p.png"},
         "error: ./p.png: the colour picture would replace the error image of the same run "
         "(p.png); choose another name\n"},
        {"two pictures over one old file",
         {"m.pfm", "gt.pfm", "--error-image", "old.png", "--colour-image", "old.png"},
         "error: old.png: the colour picture would replace the error image of the same run "
         "(old.png); choose another name\n"},
        {"colour picture under the default error image's name",
         {"m.pfm", "gt.pfm", "--colour-image", "m_error.png"},
         "error: m_error.png: the colour picture would replace the error image of the same run "
         "(m_error.png); choose another name\n"},
    };
    for (const OutputClash &c : kClashes) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh directory, so links and files from one case cannot affect
        // another.
        TempDir dir;
        write_pfm_file(dir.file("m.pfm").c_str(), 2, 2, std::vector<float>{1, 2, 3, 4}.data(), 1);
        write_pfm_file(dir.file("gt.pfm").c_str(), 2, 2, std::vector<float>{1, 2, 3, 5}.data(), 0);
        write_pfm_file(dir.file("a.pfm").c_str(), 2, 2, std::vector<float>{4, 3, 2, 1}.data(), 1);
        // a_error.png and a_colour.png are the default picture names for a.pfm, given here to
        // files used as truths.
        write_grey_png(dir.file("a_error.png"), 2, 2, {4, 3, 2, 0});
        write_grey_png(dir.file("a_colour.png"), 2, 2, {4, 3, 2, 0});
        write_grey_png(dir.file("old.png"), 2, 2, {9, 9, 9, 9});
        write_grey_png(dir.file("nocc.png"), 2, 2, {255, 255, 128, 255});
        write_pfm_file(dir.file("d.pfm").c_str(), 2, 2, std::vector<float>{5, 6, 7, 8}.data(), 1);
        // d_colour.png is a symbolic link to d.pfm, under the name of the default colour picture
        // of a run on d.pfm alone.
        ASSERT_EQ(symlink("d.pfm", dir.file("d_colour.png").c_str()), 0) << strerror(errno);
        // link.pfm reaches gt.pfm, hard.pfm is a second name for m.pfm's file, and sub lets
        // sub/../gt.pfm name gt.pfm.
        ASSERT_EQ(symlink("gt.pfm", dir.file("link.pfm").c_str()), 0) << strerror(errno);
        ASSERT_EQ(link(dir.file("m.pfm").c_str(), dir.file("hard.pfm").c_str()), 0)
            << strerror(errno);
        ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0) << strerror(errno);
        // The names and every file's bytes are recorded before the run and compared after it.
        const std::vector<std::string> names = names_in(dir.path);
        std::vector<std::string> bytes;
        for (const std::string &name : names)
            bytes.push_back(read_file(dir.file(name)));

        std::vector<std::string> argv = {EVAL_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RunResult r = run_program(argv, dir.path);
        // Every clash is refused as a command-line error, exit status 2.
        EXPECT_EQ(r.exit_status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.message);
        ASSERT_EQ(names_in(dir.path), names);   // nothing written, not even a temporary file
        for (size_t i = 0; i < names.size(); i++)
            EXPECT_EQ(read_file(dir.file(names[i])), bytes[i]) << names[i];
        struct stat st;
        // lstat does not follow the link, so this checks that link.pfm is still a symbolic link,
        // not a file written in its place.
        ASSERT_EQ(lstat(dir.file("link.pfm").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
}

// The same names are free when no picture is written, or when they differ.
TEST(EvalProgram, PicturesUnderOtherNamesAreWritten)
{
    TempDir dir;
    write_pfm_file(dir.file("m.pfm").c_str(), 2, 2, std::vector<float>{1, 2, 3, 4}.data(), 1);
    write_pfm_file(dir.file("gt.pfm").c_str(), 2, 2, std::vector<float>{1, 2, 3, 5}.data(), 0);
    const std::string truth = read_file(dir.file("gt.pfm"));
    // With --no-images no picture is written, so an error-image name equal to the truth is no
    // clash, and the truth's bytes stay as they were.
    RunResult r = run_program({EVAL_PATH, "--no-images", "--error-image", "gt.pfm", "m.pfm",
                               "gt.pfm"}, dir.path);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("gt.pfm")), truth);
    // Distinct names for both pictures: the directory then holds exactly these two new files and
    // no default-named picture.
    r = run_program({EVAL_PATH, "--error-image", "e.png", "--colour-image", "c.png", "m.pfm",
                     "gt.pfm"}, dir.path);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"c.png", "e.png", "gt.pfm", "m.pfm"}));
    EXPECT_EQ(read_file(dir.file("gt.pfm")), truth);
}

TEST(EvalProgram, HelpDescribesTheInterface)
{
    TempDir dir;
    RunResult r = run_program({EVAL_PATH, "--help"}, dir.path);
    // --help exits 0, and its text names each option, the figure names and the 16-bit PNG format.
    EXPECT_EQ(r.exit_status, 0);
    for (const char *word : {"usage: vorex_eval", "--range", "--scale", "--error-image",
                             "--colour-image", "bad-2.0", "PFM", "--mask", "--kitti", "--json",
                             "invalid-share", "valid-bad-0.5", "d1-all", "d1-est", "16-bit PNG"})
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
}

}  // namespace
