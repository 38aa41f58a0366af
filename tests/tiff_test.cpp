// tests/tiff_test.cpp: TIFF readers and writers.
#include "tiff/tiff_files.h"
#include "tests/test_util.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// What a reader handed out, copied into vectors and freed.
struct Read {
    int width = 0, height = 0;
    std::vector<int> values, alpha;
};

Read read_rgb(const std::string &path)
{
    Read r;
    int *rgb = nullptr;
    read_tiff_into_rgb_image_arr(path.c_str(), &r.width, &r.height, &rgb);
    r.values = take(rgb, (size_t)r.width * r.height * 3);
    return r;
}

Read read_rgba(const std::string &path)
{
    Read r;
    int *rgb = nullptr, *alpha = nullptr;
    read_tiff_into_rgba_image_arr(path.c_str(), &r.width, &r.height, &rgb, &alpha);
    r.values = take(rgb, (size_t)r.width * r.height * 3);
    r.alpha = take(alpha, (size_t)r.width * r.height);
    return r;
}

Read read_grey(const std::string &path)
{
    Read r;
    int *grey = nullptr;
    read_tiff_into_image_arr(path.c_str(), &r.width, &r.height, &grey);
    r.values = take(grey, (size_t)r.width * r.height);
    return r;
}

Read read_grey_alpha(const std::string &path)
{
    Read r;
    int *grey = nullptr, *alpha = nullptr;
    read_tiff_into_image_alpha_arr(path.c_str(), &r.width, &r.height, &grey, &alpha);
    r.values = take(grey, (size_t)r.width * r.height);
    r.alpha = take(alpha, (size_t)r.width * r.height);
    return r;
}

// Writes an 8-bit image with libtiff directly: `rows` holds the rows in file
// order, `extra` declares trailing samples as extra samples (e.g. alpha).
void write_raw_tiff(const std::string &path, int width, int height, int samples, int photometric,
                    int orientation, const std::vector<uint16_t> &extra,
                    const std::vector<unsigned char> &rows)
{
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, (uint32_t)width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, (uint32_t)height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    if (!extra.empty())
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, (uint16_t)extra.size(), extra.data());
    size_t row_bytes = (size_t)width * samples;
    for (int r = 0; r < height; r++)
        ASSERT_EQ(TIFFWriteScanline(tif, (void *)(rows.data() + r * row_bytes), r, 0), 1);
    TIFFClose(tif);
}

// A little-endian grey TIFF laid out by hand, directory first and pixel data
// after it, so that cutting the file loses pixels but keeps the header. The
// image is declared as two strips of height / 2 rows (height even), whatever
// `pixels` holds; a reader that cannot read the second strip has already
// filled rows from the first.
const unsigned kHandMadeEntries = 9;
const uint32_t kStripOffsetsAt = 8 + 2 + kHandMadeEntries * 12 + 4;   // two LONGs after the directory
const uint32_t kStripCountsAt = kStripOffsetsAt + 8;                 // two more

std::string grey_tiff_bytes(uint32_t width, uint32_t height, const std::string &pixels)
{
    std::string b;
    auto u16 = [&b](unsigned v) { b += (char)(v & 0xFF); b += (char)(v >> 8); };
    auto u32 = [&u16](uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
    auto entry = [&](unsigned tag, unsigned type, uint32_t count, uint32_t value) {
        u16(tag); u16(type); u32(count);
        if (type == 3) { u16(value); u16(0); } else { u32(value); }
    };
    const unsigned kShort = 3, kLong = 4, kEntries = kHandMadeEntries;
    const uint32_t offsets_at = kStripOffsetsAt, counts_at = kStripCountsAt;
    const uint32_t data_at = counts_at + 8;
    const uint32_t strip_rows = height / 2, strip_bytes = width * strip_rows;
    b += "II"; u16(42); u32(8);
    u16(kEntries);
    entry(256, kLong, 1, width);             // ImageWidth
    entry(257, kLong, 1, height);            // ImageLength
    entry(258, kShort, 1, 8);                // BitsPerSample
    entry(259, kShort, 1, 1);                // Compression: none
    entry(262, kShort, 1, 1);                // Photometric: black is zero
    entry(273, kLong, 2, offsets_at);        // StripOffsets
    entry(277, kShort, 1, 1);                // SamplesPerPixel
    entry(278, kLong, 1, strip_rows);        // RowsPerStrip
    entry(279, kLong, 2, counts_at);         // StripByteCounts
    u32(0);                                  // no next directory
    u32(data_at); u32(data_at + strip_bytes);
    u32(strip_bytes); u32(strip_bytes);
    return b + pixels;
}

void put_u32_le(std::string *bytes, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        (*bytes)[at + i] = (char)(v >> (8 * i));
}

// A complete 4 x 4 hand-made file whose strip `strip` (0 or 1) has its data
// at `offset`, `count` bytes long.
std::string strip_moved(int strip, uint32_t offset, uint32_t count)
{
    std::string b = grey_tiff_bytes(4, 4, std::string(16, '\x40'));
    put_u32_le(&b, kStripOffsetsAt + 4 * strip, offset);
    put_u32_le(&b, kStripCountsAt + 4 * strip, count);
    return b;
}

// A 16 x 16 grey file in one tile, written by libtiff, with the tile's offset
// (the TileOffsets entry of the directory, one value held in the entry) set
// to `offset`.
std::string tile_at(const TempDir &dir, uint32_t offset)
{
    std::string path = dir.file("tiled.tiff");
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr)
        return "";
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 16u);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 16u);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16u);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, 16u);
    std::vector<unsigned char> tile(16 * 16, 0x80);
    TIFFWriteTile(tif, tile.data(), 0, 0, 0, 0);
    TIFFClose(tif);
    std::string b = read_file(path);
    const size_t ifd = (unsigned char)b[4] | (unsigned char)b[5] << 8;   // small file: the low bytes
    const int entries = (unsigned char)b[ifd] | (unsigned char)b[ifd + 1] << 8;
    for (int i = 0; i < entries; i++) {
        size_t entry = ifd + 2 + 12 * (size_t)i;
        if (((unsigned char)b[entry] | (unsigned char)b[entry + 1] << 8) == TIFFTAG_TILEOFFSETS)
            put_u32_le(&b, entry + 8, offset);
    }
    return b;
}

TEST(TiffRoundTrip, EveryGreyLevelReadsBackAsItself)
{
    // The grey readers' luma weights add up to 0.9999: truncating it would
    // lose a level, so this is where rounding shows.
    TempDir dir;
    std::vector<int> levels(256);
    for (int v = 0; v < 256; v++)
        levels[v] = v;
    std::string path = dir.file("levels.tif");
    write_image_arr_into_tiff(path.c_str(), 16, 16, levels.data());
    EXPECT_EQ(read_grey(path).values, levels);
    Read with_alpha = read_grey_alpha(path);
    EXPECT_EQ(with_alpha.values, levels);
    EXPECT_EQ(with_alpha.alpha, std::vector<int>(256, 255));
}

TEST(TiffReaders, BottomUpFileReadsWithItsTopRowFirst)
{
    TempDir dir;
    const int width = 3, height = 4;
    std::vector<int> top_down((size_t)width * height);
    for (size_t p = 0; p < top_down.size(); p++)
        top_down[p] = (int)(10 * p + 5);
    std::vector<unsigned char> file_rows;   // bottom row first
    for (int y = height - 1; y >= 0; y--)
        for (int x = 0; x < width; x++)
            file_rows.push_back((unsigned char)top_down[(size_t)y * width + x]);
    std::string path = dir.file("bottom_up.tiff");
    write_raw_tiff(path, width, height, 1, PHOTOMETRIC_MINISBLACK, ORIENTATION_BOTLEFT, {},
                   file_rows);

    Read back = read_grey(path);
    ASSERT_EQ(back.width, width);
    ASSERT_EQ(back.height, height);
    EXPECT_EQ(back.values, top_down);
}

TEST(TiffReaders, GreyOfAColourPixelIsItsRoundedLuma)
{
    struct LumaCase { int r, g, b, grey; };
    const LumaCase kCases[] = {
        {255, 0, 0, 76},      // 76.22
        {0, 255, 0, 150},     // 149.69
        {0, 0, 255, 29},      // 29.07
        {10, 20, 30, 18},     // 18.15
        {200, 100, 50, 124},  // 124.18
        {255, 255, 255, 255}, // 254.97: truncation would give 254
    };
    std::vector<int> rgb;
    for (const LumaCase &c : kCases)
        rgb.insert(rgb.end(), {c.r, c.g, c.b});
    TempDir dir;
    std::string path = dir.file("colour.tiff");
    const int n = (int)(sizeof kCases / sizeof kCases[0]);
    write_rgb_image_arr_into_tiff(path.c_str(), n, 1, rgb.data());

    Read grey = read_grey(path);
    Read grey_alpha = read_grey_alpha(path);
    for (int i = 0; i < n; i++) {
        SCOPED_TRACE(testing::Message() << kCases[i].r << "," << kCases[i].g << "," << kCases[i].b);
        EXPECT_EQ(grey.values[i], kCases[i].grey);
        EXPECT_EQ(grey_alpha.values[i], kCases[i].grey);
    }
}

TEST(TiffReaders, DeclaredAlphaReachesTheAlphaArrays)
{
    // Associated alpha: libtiff hands the samples over as they are stored.
    TempDir dir;
    const std::vector<unsigned char> rows = {10, 20, 30, 40, 0, 0, 0, 0, 50, 60, 70, 255};
    std::string path = dir.file("alpha.tiff");
    write_raw_tiff(path, 3, 1, 4, PHOTOMETRIC_RGB, ORIENTATION_TOPLEFT,
                   {EXTRASAMPLE_ASSOCALPHA}, rows);

    Read rgba = read_rgba(path);
    EXPECT_EQ(rgba.values, (std::vector<int>{10, 20, 30, 0, 0, 0, 50, 60, 70}));
    EXPECT_EQ(rgba.alpha, (std::vector<int>{40, 0, 255}));
    Read grey_alpha = read_grey_alpha(path);
    EXPECT_EQ(grey_alpha.alpha, (std::vector<int>{40, 0, 255}));
}

TEST(TiffReaders, HandMadeFileReadsWhenComplete)
{
    // The layout the failure tests below cut short is itself a valid TIFF.
    TempDir dir;
    std::string path = dir.file("hand.tiff");
    write_file(path, grey_tiff_bytes(3, 2, std::string("\x00\x10\x20\x30\x40\xff", 6)));
    Read back = read_grey(path);
    EXPECT_EQ(back.width, 3);
    EXPECT_EQ(back.height, 2);
    EXPECT_EQ(back.values, (std::vector<int>{0, 16, 32, 48, 64, 255}));
}

TEST(TiffReaders, UnreadableFilesAreRefusedNamingTheFile)
{
    TempDir dir;
    std::string text = dir.file("notes.tiff");
    write_file(text, "this is not an image\n");

    // libtiff puts the directory after the pixels: half the file has none.
    std::string cut_directory = dir.file("cut_directory.tiff");
    std::vector<int> grey(64 * 32, 128);
    write_image_arr_into_tiff(cut_directory.c_str(), 64, 32, grey.data());
    std::string whole = read_file(cut_directory);
    write_file(cut_directory, whole.substr(0, whole.size() / 2));

    // The first of the two strips whole, the second cut short.
    std::string cut_pixels = dir.file("cut_pixels.tiff");
    write_file(cut_pixels, grey_tiff_bytes(64, 32, std::string(64 * 16 + 500, '\x7f')));

    struct Moved { const char *name; std::string bytes; };
    const Moved kMoved[] = {
        {"strip_at_0.tiff", strip_moved(0, 0, 8)},        // a writer that never filled it in
        {"strip_at_4.tiff", strip_moved(1, 4, 8)},        // the header's own bytes
        {"strip_past_end.tiff", strip_moved(1, 4096, 8)},
        {"strip_without_bytes.tiff", strip_moved(1, 200, 0)},
        {"tile_at_0.tiff", tile_at(dir, 0)},
    };
    for (const Moved &m : kMoved)
        write_file(dir.file(m.name), m.bytes);

    struct FailCase { std::string name, problem; };
    const FailCase kCases[] = {
        {"missing.tiff", "cannot open for reading: No such file or directory"},
        {"notes.tiff", "not a TIFF file, or truncated or corrupt TIFF data"},
        {"cut_directory.tiff", "not a TIFF file, or truncated or corrupt TIFF data"},
        {"cut_pixels.tiff", "cannot decode TIFF image data (truncated, corrupt or unsupported)"},
        {"strip_at_0.tiff", "corrupt TIFF: the data of strip 0 starts at byte 0, inside the file header"},
        {"strip_at_4.tiff", "corrupt TIFF: the data of strip 1 starts at byte 4, inside the file header"},
        {"strip_past_end.tiff", "cannot decode TIFF image data (truncated, corrupt or unsupported)"},
        {"strip_without_bytes.tiff",
         "cannot decode TIFF image data (truncated, corrupt or unsupported)"},
        {"tile_at_0.tiff", "corrupt TIFF: the data of tile 0 starts at byte 0, inside the file header"},
    };
    for (const FailCase &c : kCases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.file(c.name);
        EXPECT_EQ(failure_message([&] { read_rgb(path); }), path + ": " + c.problem);
        EXPECT_EQ(failure_message([&] { read_grey_alpha(path); }), path + ": " + c.problem);
    }
}

TEST(TiffReaders, HugeDimensionsAreRefusedBeforeAllocation)
{
    // 20000 x 20000 pixels would need 4.8 GB as an RGB image array.
    TempDir dir;
    std::string path = dir.file("huge.tiff");
    write_file(path, grey_tiff_bytes(20000, 20000, std::string(16, '\0')));
    EXPECT_EQ(failure_message([&] { read_rgb(path); }),
              path + ": image too large (20000 x 20000 pixels; at most 178956970 pixels)");
}

}  // namespace
