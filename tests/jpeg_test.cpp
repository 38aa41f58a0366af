// tests/jpeg_test.cpp: JPEG reader and writers.
#include "jpeg/jpeg_files.h"
#include "tests/test_util.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

struct Size { int width, height; };
const Size kSizes[] = {{1, 1}, {3, 2}, {17, 5}};

struct Read {
    int width = 0, height = 0;
    std::vector<int> rgb;
};

Read read_rgb(const std::string &path)
{
    Read r;
    int *rgb = nullptr;
    read_jpeg_into_rgb_image_arr(path.c_str(), &r.width, &r.height, &rgb);
    r.rgb.assign(rgb, rgb + (size_t)r.width * r.height * 3);
    free(rgb);
    return r;
}

int max_difference(const std::vector<int> &a, const std::vector<int> &b)
{
    int worst = 0;
    for (size_t i = 0; i < a.size(); i++)
        worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

// A smooth colour image: JPEG keeps it close, where it would blur noise.
std::vector<int> smooth_rgb(int width, int height)
{
    std::vector<int> rgb;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            for (int c = 0; c < 3; c++)
                rgb.push_back(20 + 6 * x + 8 * y + 50 * c);
    return rgb;
}

std::vector<int> noise(TestRng &rng, size_t count)
{
    std::vector<int> v(count);
    for (int &x : v)
        x = rng.uniform(0, 255);
    return v;
}

// A JPEG written with libjpeg directly, from `components` samples per pixel.
void write_raw_jpeg(const std::string &path, int width, int height, int components,
                    J_COLOR_SPACE space, const std::vector<int> &samples)
{
    FILE *fp = fopen(path.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, fp);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = components;
    cinfo.in_color_space = space;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row((size_t)width * components);
    while (cinfo.next_scanline < cinfo.image_height) {
        size_t start = (size_t)cinfo.next_scanline * width * components;
        for (size_t i = 0; i < row.size(); i++)
            row[i] = (JSAMPLE)samples[start + i];
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    fclose(fp);
}

// What a file's header says, read with libjpeg directly.
struct Header {
    int components = 0;
    J_COLOR_SPACE space = JCS_UNKNOWN;
    bool progressive = true;
    int luma_quant_first = 0, luma_quant_last = 0;
};

Header read_header(const std::string &path)
{
    Header h;
    FILE *fp = fopen(path.c_str(), "rb");
    if (fp == nullptr)
        return h;
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, fp);
    jpeg_read_header(&cinfo, TRUE);
    h.components = cinfo.num_components;
    h.space = cinfo.jpeg_color_space;
    h.progressive = cinfo.progressive_mode;
    if (cinfo.quant_tbl_ptrs[0] != nullptr) {
        h.luma_quant_first = cinfo.quant_tbl_ptrs[0]->quantval[0];   // natural order
        h.luma_quant_last = cinfo.quant_tbl_ptrs[0]->quantval[63];
    }
    jpeg_destroy_decompress(&cinfo);
    fclose(fp);
    return h;
}

TEST(JpegRoundTrip, RgbComesBackClose)
{
    TempDir dir;
    for (const Size &s : kSizes) {
        SCOPED_TRACE(testing::Message() << s.width << "x" << s.height);
        std::vector<int> rgb = smooth_rgb(s.width, s.height);
        std::string path = dir.file("rgb.jpg");
        write_rgb_image_arr_into_jpeg(path.c_str(), s.width, s.height, rgb.data());

        Read back = read_rgb(path);
        ASSERT_EQ(back.width, s.width);
        ASSERT_EQ(back.height, s.height);
        EXPECT_LE(max_difference(back.rgb, rgb), 4);
    }
}

TEST(JpegRoundTrip, FlatImagesKeepTheirLevelAcrossTheRange)
{
    TempDir dir;
    const int kLevels[] = {0, 1, 127, 128, 254, 255};
    for (int level : kLevels) {
        SCOPED_TRACE(level);
        std::vector<int> grey(17 * 5, level), rgb(17 * 5 * 3, level);
        std::string grey_path = dir.file("grey.jpeg"), rgb_path = dir.file("rgb.jpeg");
        write_image_arr_into_jpeg(grey_path.c_str(), 17, 5, grey.data());
        write_rgb_image_arr_into_jpeg(rgb_path.c_str(), 17, 5, rgb.data());
        EXPECT_LE(max_difference(read_rgb(grey_path).rgb, rgb), 1);
        EXPECT_LE(max_difference(read_rgb(rgb_path).rgb, rgb), 1);
    }
}

TEST(JpegRoundTrip, GreyComesBackWithNearlyEqualChannels)
{
    TempDir dir;
    for (const Size &s : kSizes) {
        SCOPED_TRACE(testing::Message() << s.width << "x" << s.height);
        std::vector<int> grey;
        for (int y = 0; y < s.height; y++)
            for (int x = 0; x < s.width; x++)
                grey.push_back(30 + 9 * x + 11 * y);
        std::string path = dir.file("grey.jpg");
        write_image_arr_into_jpeg(path.c_str(), s.width, s.height, grey.data());

        Read back = read_rgb(path);
        ASSERT_EQ(back.width, s.width);
        ASSERT_EQ(back.height, s.height);
        for (size_t p = 0; p < grey.size(); p++) {
            SCOPED_TRACE(p);
            for (int c = 0; c < 3; c++)
                EXPECT_LE(std::abs(back.rgb[3 * p + c] - grey[p]), 4);
            EXPECT_LE(std::abs(back.rgb[3 * p] - back.rgb[3 * p + 1]), 2);
            EXPECT_LE(std::abs(back.rgb[3 * p] - back.rgb[3 * p + 2]), 2);
        }
    }
}

TEST(JpegWriters, WriteBaselineColourJpegAtQuality85)
{
    TempDir dir;
    std::vector<int> rgb = smooth_rgb(17, 5), grey(17 * 5, 99);
    std::string rgb_path = dir.file("rgb.jpg"), grey_path = dir.file("grey.jpg");
    write_rgb_image_arr_into_jpeg(rgb_path.c_str(), 17, 5, rgb.data());
    write_image_arr_into_jpeg(grey_path.c_str(), 17, 5, grey.data());
    for (const std::string &path : {rgb_path, grey_path}) {
        SCOPED_TRACE(path);
        // Entropy-coded data escapes 0xFF, so FF C0 can only be the SOF0 marker.
        EXPECT_NE(read_file(path).find("\xff\xc0"), std::string::npos);
        Header h = read_header(path);
        EXPECT_EQ(h.components, 3);
        EXPECT_EQ(h.space, JCS_YCbCr);
        EXPECT_FALSE(h.progressive);
        // Quality 85 scales the standard luminance table by 30%: its first
        // entry 16 becomes 5 and its last 99 becomes 30.
        EXPECT_EQ(h.luma_quant_first, 5);
        EXPECT_EQ(h.luma_quant_last, 30);
    }
}

TEST(JpegWriters, KeepTheLowEightBitsOfEachValue)
{
    // Narrowing happens before compression: the files are byte for byte those
    // of the narrowed values.
    TempDir dir;
    const std::vector<int> in = {256, 300, -1, 0, 44, 255};
    const std::vector<int> bytes = {0, 44, 255, 0, 44, 255};
    std::string a = dir.file("a.jpg"), b = dir.file("b.jpg");

    write_rgb_image_arr_into_jpeg(a.c_str(), 2, 1, in.data());
    write_rgb_image_arr_into_jpeg(b.c_str(), 2, 1, bytes.data());
    EXPECT_EQ(read_file(a), read_file(b));

    write_image_arr_into_jpeg(a.c_str(), 3, 2, in.data());
    write_image_arr_into_jpeg(b.c_str(), 3, 2, bytes.data());
    EXPECT_EQ(read_file(a), read_file(b));
}

TEST(JpegReaders, GreyscaleFileReadsAsThreeEqualChannels)
{
    TempDir dir;
    const int width = 17, height = 5;
    std::vector<int> grey;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            grey.push_back(40 + 10 * x + 7 * y);
    std::string path = dir.file("grey.jpg");
    write_raw_jpeg(path, width, height, 1, JCS_GRAYSCALE, grey);
    ASSERT_EQ(read_header(path).components, 1);

    Read back = read_rgb(path);
    ASSERT_EQ(back.width, width);
    ASSERT_EQ(back.height, height);
    for (size_t p = 0; p < grey.size(); p++) {
        SCOPED_TRACE(p);
        EXPECT_EQ(back.rgb[3 * p + 1], back.rgb[3 * p]);
        EXPECT_EQ(back.rgb[3 * p + 2], back.rgb[3 * p]);
        EXPECT_LE(std::abs(back.rgb[3 * p] - grey[p]), 4);
    }
}

TEST(JpegReadDeathTest, UnreadableFilesEndTheRunNamingTheFile)
{
    TempDir dir;
    TestRng rng(32);
    std::string text = dir.file("notes.jpg");
    write_file(text, "this is not an image\n");

    // Noise makes the scan data long; the cut leaves the header whole and
    // rows missing, which libjpeg on its own would fill with grey.
    std::vector<int> rgb = noise(rng, 64 * 64 * 3);
    std::string valid = dir.file("valid.jpg");
    write_rgb_image_arr_into_jpeg(valid.c_str(), 64, 64, rgb.data());
    std::string whole = read_file(valid);
    std::string cut = dir.file("cut.jpg");
    write_file(cut, whole.substr(0, whole.size() * 3 / 4));
    // Every row's data is there, but the file has been cut all the same.
    ASSERT_EQ(whole.substr(whole.size() - 2), "\xff\xd9");
    std::string no_end_marker = dir.file("no_eoi.jpg");
    write_file(no_end_marker, whole.substr(0, whole.size() - 2));

    std::string cmyk = dir.file("cmyk.jpg");
    write_raw_jpeg(cmyk, 3, 2, 4, JCS_CMYK, std::vector<int>(3 * 2 * 4, 100));

    struct FailCase { std::string path, regex; };
    const FailCase kCases[] = {
        {dir.file("missing.jpg"),
         "can't open [^\n]*/missing\\.jpg\n"
         "error: [^\n]*/missing\\.jpg: cannot open for reading: No such file"},
        {text, "error: .*/notes\\.jpg: not a JPEG file, or truncated or corrupt JPEG data"},
        {cut, "Premature end of JPEG file\n"
              "error: .*/cut\\.jpg: not a JPEG file, or truncated or corrupt JPEG data"},
        {no_end_marker, "Premature end of JPEG file\n"
                        "error: .*/no_eoi\\.jpg: not a JPEG file, or truncated or corrupt JPEG"},
        {cmyk, "error: .*/cmyk\\.jpg: CMYK/YCCK JPEG files are not supported"},
    };
    for (const FailCase &c : kCases) {
        SCOPED_TRACE(c.path);
        EXPECT_EXIT(read_rgb(c.path), testing::ExitedWithCode(1), c.regex);
    }
}

TEST(JpegReadDeathTest, HugeDimensionsAreRefusedBeforeAllocation)
{
    // A valid 1 x 1 file whose frame header (SOF0: length, precision, then
    // height and width) is made to claim 60000 x 60000 pixels.
    TempDir dir;
    std::string path = dir.file("huge.jpg");
    const int one[3] = {1, 2, 3};
    write_rgb_image_arr_into_jpeg(path.c_str(), 1, 1, one);
    std::string bytes = read_file(path);
    size_t sof = bytes.find("\xff\xc0");
    ASSERT_NE(sof, std::string::npos);
    const char kSixtyThousand[2] = {(char)0xEA, (char)0x60};
    bytes.replace(sof + 5, 2, kSixtyThousand, 2);
    bytes.replace(sof + 7, 2, kSixtyThousand, 2);
    write_file(path, bytes);
    EXPECT_EXIT(read_rgb(path), testing::ExitedWithCode(1),
                "error: .*/huge\\.jpg: image too large \\(60000 x 60000");
}

TEST(JpegWriteDeathTest, PathInMissingDirectoryEndsTheRun)
{
    TempDir dir;
    std::string path = dir.file("no_such_dir/out.jpg");
    std::vector<int> grey(6, 1);
    EXPECT_EXIT(write_image_arr_into_jpeg(path.c_str(), 3, 2, grey.data()),
                testing::ExitedWithCode(1),
                "can't open [^\n]*/no_such_dir/out\\.jpg\n"
                "error: [^\n]*/no_such_dir/out\\.jpg: cannot open for writing: No such file");
    EXPECT_FALSE(file_exists(path));
}

TEST(JpegWriteDeathTest, FailedWriteLeavesNoFileBehind)
{
    // A file size limit makes the writes past the first 4 KiB fail (EFBIG)
    // after the file has been created; noise keeps the data large.
    TempDir dir;
    TestRng rng(33);
    const int width = 128, height = 128;
    std::vector<int> rgb = noise(rng, (size_t)width * height * 3);
    std::vector<int> grey = noise(rng, (size_t)width * height);
    auto limited = [](auto write) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        write();
    };
    std::string rgb_path = dir.file("rgb.jpg");
    EXPECT_EXIT(limited([&] {
                    write_rgb_image_arr_into_jpeg(rgb_path.c_str(), width, height, rgb.data());
                }),
                testing::ExitedWithCode(1), "error: .*/rgb\\.jpg: cannot write JPEG data");
    EXPECT_FALSE(file_exists(rgb_path));

    std::string grey_path = dir.file("grey.jpg");
    EXPECT_EXIT(limited([&] {
                    write_image_arr_into_jpeg(grey_path.c_str(), width, height, grey.data());
                }),
                testing::ExitedWithCode(1), "error: .*/grey\\.jpg: cannot write JPEG data");
    EXPECT_FALSE(file_exists(grey_path));

    // Without the limit the same write succeeds and leaves its file.
    write_rgb_image_arr_into_jpeg(rgb_path.c_str(), width, height, rgb.data());
    EXPECT_TRUE(file_exists(rgb_path));
}

}  // namespace
