// tests/jpeg_test.cpp: JPEG reader and writers.
#include "jpeg/jpeg_files.h"
#include "tests/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

struct Read {
    int width = 0, height = 0;
    std::vector<int> rgb;
};

Read read_rgb(const std::string &path)
{
    Read r;
    int *rgb = nullptr;
    read_jpeg_into_rgb_image_arr(path.c_str(), &r.width, &r.height, &rgb);
    r.rgb = take(rgb, (size_t)r.width * r.height * 3);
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

// A JPEG written with libjpeg directly, from `components` samples per pixel;
// with a restart marker every `restart_interval` blocks (0: none), and
// progressive if asked.
void write_raw_jpeg(const std::string &path, int width, int height, int components,
                    J_COLOR_SPACE space, const std::vector<int> &samples,
                    int restart_interval = 0, bool progressive = false)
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
    cinfo.restart_interval = (unsigned)restart_interval;
    if (progressive)
        jpeg_simple_progression(&cinfo);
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

// Where the segment of the first `marker` (FF xx) ends: its two-byte length
// counts itself but not the marker.
size_t segment_end(const std::string &jpeg, const char *marker)
{
    size_t at = jpeg.find(marker);
    if (at == std::string::npos)
        return std::string::npos;
    return at + 2 + ((unsigned char)jpeg[at + 2] << 8 | (unsigned char)jpeg[at + 3]);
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

TEST(JpegReaders, UnreadableFilesAreRefusedNamingTheFile)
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

    const std::string kCorrupt = "not a JPEG file, or truncated or corrupt JPEG data";
    struct FailCase { std::string path, problem; };
    const FailCase kCases[] = {
        {dir.file("missing.jpg"), "cannot open for reading: No such file or directory"},
        {text, kCorrupt},
        {cut, kCorrupt},
        {no_end_marker, kCorrupt},
        {cmyk, "CMYK/YCCK JPEG files are not supported"},
    };
    for (const FailCase &c : kCases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(failure_message([&] { read_rgb(c.path); }), c.path + ": " + c.problem);
    }
}

TEST(JpegReadDeathTest, LibjpegSaysWhatItFoundBeforeTheRefusal)
{
    TempDir dir;
    TestRng rng(34);
    std::vector<int> rgb = noise(rng, 64 * 64 * 3);
    std::string path = dir.file("cut.jpg");
    write_rgb_image_arr_into_jpeg(path.c_str(), 64, 64, rgb.data());
    std::string whole = read_file(path);
    write_file(path, whole.substr(0, whole.size() * 3 / 4));
    EXPECT_EXIT(as_tool([&] { read_rgb(path); }), testing::ExitedWithCode(1),
                "Premature end of JPEG file\n"
                "error: .*/cut\\.jpg: not a JPEG file, or truncated or corrupt JPEG data");
    EXPECT_EXIT(as_tool([&] { read_rgb(dir.file("missing.jpg")); }), testing::ExitedWithCode(1),
                "can't open [^\n]*/missing\\.jpg\n"
                "error: [^\n]*/missing\\.jpg: cannot open for reading: No such file");
}

TEST(JpegReadDeathTest, CorruptImageDataIsRefusedAfterLibjpegsWarning)
{
    // Each file is whole and ends as a JPEG should; only its compressed data
    // is wrong, in a way libjpeg notices and would otherwise decode past.
    // Small files: libjpeg checks Huffman codes only where it decodes
    // without its fast path, which is near the end of its input buffer.
    TempDir dir;
    TestRng rng(35);
    const int width = 24, height = 16;
    std::vector<int> rgb = noise(rng, (size_t)width * height * 3);
    std::string plain = dir.file("plain.jpg"), restarts = dir.file("restarts.jpg"),
                progressive = dir.file("progressive.jpg");
    write_raw_jpeg(plain, width, height, 3, JCS_RGB, rgb);
    write_raw_jpeg(restarts, width, height, 3, JCS_RGB, rgb, 1);
    write_raw_jpeg(progressive, width, height, 3, JCS_RGB, rgb, 0, true);
    const std::string base = read_file(plain);
    const size_t data = segment_end(base, "\xff\xda");   // the first entropy-coded byte
    ASSERT_LT(data + 16, base.size());

    struct CorruptCase { const char *name; std::string bytes, warning; };
    std::vector<CorruptCase> cases;
    std::string one_byte = base;
    one_byte[data + 8] ^= 0x55;
    ASSERT_NE((unsigned char)one_byte[data + 8], 0xFF);   // no marker made by chance
    cases.push_back({"one changed byte", one_byte,
                     "Corrupt JPEG data: [0-9]+ extraneous bytes before marker 0xd9"});

    std::string bad_code = base;   // 32 one bits: no Huffman table has such a code
    bad_code.replace(data, 4, "\xff\x00\xff\x00", 4);
    cases.push_back({"invalid Huffman code", bad_code, "Corrupt JPEG data: bad Huffman code"});

    std::string renumbered = read_file(restarts);
    size_t restart = renumbered.find("\xff\xd0", segment_end(renumbered, "\xff\xda"));
    ASSERT_NE(restart, std::string::npos);
    renumbered[restart + 1] = '\xd3';
    cases.push_back({"restart marker out of sequence", renumbered,
                     "Corrupt JPEG data: found marker 0xd3 instead of RST0"});

    // The first scan codes the DC coefficients' high bits (Al = 1) and a later
    // one refines them; claiming the first one coded them whole does not fit.
    std::string bogus = read_file(progressive);
    size_t first_scan = segment_end(bogus, "\xff\xda");
    ASSERT_NE(first_scan, std::string::npos);
    ASSERT_EQ(bogus[first_scan - 1], '\x01');   // Ah = 0, Al = 1
    bogus[first_scan - 1] = '\x00';
    cases.push_back({"progression that does not fit", bogus,
                     "Inconsistent progression sequence for component 0 coefficient 0"});

    for (const CorruptCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.file("corrupt.jpg");
        write_file(path, c.bytes);
        EXPECT_EXIT(as_tool([&] { read_rgb(path); }), testing::ExitedWithCode(1),
                    c.warning + "\nerror: [^\n]*/corrupt\\.jpg: corrupt JPEG image data\n$");
    }
}

TEST(JpegReaders, HarmlessOdditiesReadAsTheImage)
{
    // Warnings (and markers) about what surrounds the pixels leave them as they are.
    TempDir dir;
    TestRng rng(36);
    const int width = 24, height = 16;
    std::vector<int> rgb = noise(rng, (size_t)width * height * 3);
    std::string path = dir.file("plain.jpg");
    write_rgb_image_arr_into_jpeg(path.c_str(), width, height, rgb.data());
    const std::string base = read_file(path);
    const std::vector<int> expected = read_rgb(path).rgb;
    const size_t jfif = base.find("\xff\xe0");   // APP0: length, "JFIF\0", major, minor version
    ASSERT_EQ(jfif, 2u);
    ASSERT_EQ(base.substr(jfif + 4, 5), std::string("JFIF\0", 5));
    const size_t scan = segment_end(base, "\xff\xda");

    struct OddCase { const char *name; std::string bytes; };
    std::vector<OddCase> cases;
    std::string jfif_2 = base;
    jfif_2[jfif + 9] = 2;
    cases.push_back({"JFIF version 2", jfif_2});

    // Without JFIF, the Adobe marker's transform decides the colour space;
    // an unknown one is taken for YCbCr, which the file is.
    const std::string adobe = std::string("\xff\xee\x00\x0e" "Adobe" "\x00\x64\x00\x00\x00\x00\x07", 16);
    cases.push_back({"unknown Adobe transform", base.substr(0, 2) + adobe + base.substr(segment_end(base, "\xff\xe0"))});

    cases.push_back({"unknown application marker",
                     base.substr(0, 2) + std::string("\xff\xe9\x00\x06" "abcd", 8) + base.substr(2)});

    // Some baseline encoders leave the progressive parameters of the scan
    // header at zero.
    std::string zero_se = base;
    zero_se[scan - 2] = 0;
    cases.push_back({"sequential scan header with Se 0", zero_se});

    for (const OddCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::string odd = dir.file("odd.jpg");
        write_file(odd, c.bytes);
        Read back;
        EXPECT_EQ(failure_message([&] { back = read_rgb(odd); }), "");
        EXPECT_EQ(back.rgb, expected);
    }
}

TEST(JpegReaders, HugeDimensionsAreRefusedBeforeAllocation)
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
    EXPECT_EQ(failure_message([&] { read_rgb(path); }),
              path + ": image too large (60000 x 60000 pixels; at most 178956970 pixels)");
}

}  // namespace
