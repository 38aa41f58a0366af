// tests/png_test.cpp: PNG readers and writers.
#include "png/png_files.h"
#include "tests/test_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Holds one reader call's output as vectors so the tests can compare whole images with EXPECT_EQ;
// alpha stays empty when read_rgb filled it.
struct Read {
    int width = 0, height = 0;
    std::vector<int> rgb, alpha;
};

// Calls the RGBA reader and moves its two arrays into vectors with take, whose counts give the
// reader's layout: three ints per pixel for rgb and one for alpha, so a 2 x 1 image yields 6 and 2
// values.
Read read_rgba(const std::string &path)
{
    Read r;
    int *rgb = nullptr, *alpha = nullptr;
    read_png_into_rgba_image_arr(path.c_str(), &r.width, &r.height, &rgb, &alpha);
    // Casting width to size_t before the multiplications makes the whole product size_t rather
    // than int.
    r.rgb = take(rgb, (size_t)r.width * r.height * 3);
    r.alpha = take(alpha, (size_t)r.width * r.height);
    return r;
}

// Works as read_rgba does, for the reader without alpha, which hands back the rgb array only.
Read read_rgb(const std::string &path)
{
    Read r;
    int *rgb = nullptr;
    read_png_into_rgb_image_arr(path.c_str(), &r.width, &r.height, &rgb);
    r.rgb = take(rgb, (size_t)r.width * r.height * 3);
    return r;
}

// Every pixel's grey level repeated in all three channels.
std::vector<int> grey_to_rgb(const std::vector<int> &grey)
{
    std::vector<int> rgb;
    // Each grey value is repeated three times: {7, 8} becomes {7, 7, 7, 8, 8, 8}, the layout the
    // readers give for a grey file.
    for (int v : grey)
        rgb.insert(rgb.end(), {v, v, v});
    return rgb;
}

// A PNG written with libpng directly, in any colour type and bit depth.
struct RawPng {
    // The defaults describe an 8-bit grey image; raw_png overwrites size, depth and colour type,
    // and each case sets the other fields it needs.
    int width = 0, height = 0, bit_depth = 8, color_type = PNG_COLOR_TYPE_GRAY;
    std::vector<int> samples;            // row by row, channels per pixel of the colour type
    // PLTE entries, written only when non-empty; a palette image's samples are indices into it.
    std::vector<png_color> palette;
    std::vector<png_byte> trns_alpha;    // tRNS for a palette
    bool has_trns_colour = false;        // tRNS for grey or RGB
    // Only the members for the image's colour type are set by the cases: red, green and blue for
    // RGB, gray for grey.
    png_color_16 trns_colour = {};
    // PNG_INTERLACE_ADAM7 makes libpng store the rows in seven passes.
    int interlace = PNG_INTERLACE_NONE;
};

// Sets the header fields and moves the samples in; palette, tRNS and interlace keep their defaults
// for the caller to change.
RawPng raw_png(int width, int height, int bit_depth, int color_type, std::vector<int> samples)
{
    RawPng p;
    p.width = width;
    p.height = height;
    p.bit_depth = bit_depth;
    p.color_type = color_type;
    p.samples = std::move(samples);
    return p;
}

// Samples per pixel in RawPng::samples: grey and palette images both store one per pixel, the
// palette one being an index, so the default branch covers them.
int channels_of(int color_type)
{
    switch (color_type) {
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;
    }
}

// Writes p with libpng calls alone, bypassing the library's writers, so the readers meet colour
// types, depths and chunks those writers never produce; png_write_info puts out IHDR and any PLTE
// and tRNS before the rows.
void write_raw_png(const std::string &path, const RawPng &p)
{
    FILE *fp = fopen(path.c_str(), "wb");
    // An ASSERT in a void helper returns from the helper only, so the calling test goes on and
    // fails at its own checks.
    ASSERT_NE(fp, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, fp);
    png_set_IHDR(png, info, p.width, p.height, p.bit_depth, p.color_type, p.interlace,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!p.palette.empty())
        png_set_PLTE(png, info, p.palette.data(), (int)p.palette.size());
    if (!p.trns_alpha.empty())
        png_set_tRNS(png, info, p.trns_alpha.data(), (int)p.trns_alpha.size(), nullptr);
    // Grey and RGB images mark one transparent value rather than per-entry alphas, passed as
    // png_set_tRNS's last argument.
    if (p.has_trns_colour)
        png_set_tRNS(png, info, nullptr, 0, &p.trns_colour);
    png_write_info(png, info);

    // Pack the samples: below 8 bits the first sample takes the high bits,
    // 16-bit samples are big-endian.
    int per_row = p.width * channels_of(p.color_type);
    std::vector<std::vector<png_byte>> rows(p.height);
    for (int y = 0; y < p.height; y++) {
        std::vector<png_byte> &row = rows[y];
        // Each row starts zeroed at libpng's row size for this header, because samples below 8
        // bits are ORed into it.
        row.assign((size_t)png_get_rowbytes(png, info), 0);
        for (int i = 0; i < per_row; i++) {
            int v = p.samples[(size_t)y * per_row + i];
            if (p.bit_depth == 16) {
                // A sample of 0x7F80 becomes the bytes 0x7F then 0x80.
                row[2 * i] = (png_byte)(v >> 8);
                row[2 * i + 1] = (png_byte)(v & 0xFF);
            } else {
                // For 2-bit samples, sample 5 starts at bit 10: byte 1, shifted left by 8 - 2 - 2
                // = 4, so it fills that byte's bits 5 and 4; at 1 bit, sample 0 is shifted by 7
                // into the top bit.
                int bit = i * p.bit_depth;
                row[bit / 8] |= (png_byte)(v << (8 - p.bit_depth - bit % 8));
            }
        }
    }
    // png_write_image takes one pointer per row, and rows owns the bytes until the write is done;
    // with Adam7 set, png_write_image picks the seven passes out of these full rows itself.
    std::vector<png_bytep> pointers;
    for (std::vector<png_byte> &row : rows)
        pointers.push_back(row.data());
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    fclose(fp);
}

// PNG chunk with its length and CRC.
std::string chunk(const std::string &type, const std::string &data)
{
    std::string c;
    // Appends v high byte first, so a data length of 13 is written as 00 00 00 0D.
    auto u32 = [&c](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            c += (char)((v >> shift) & 0xFF);
    };
    u32((uint32_t)data.size());
    std::string body = type + data;
    c += body;
    u32((uint32_t)crc32(0, (const Bytef *)body.data(), (uInt)body.size()));
    return c;
}

// One readback case: the file write_raw_png makes, and the 8-bit arrays expected back; the RGB
// reader must return the same rgb as the RGBA reader.
struct ColourTypeCase {
    const char *name;
    RawPng png;
    std::vector<int> rgb, alpha;   // what the RGBA reader must give
};

std::vector<ColourTypeCase> colour_type_cases()
{
    std::vector<ColourTypeCase> cases;
    // 1-bit grey stretches to 8 bits, so level 1 reads as 255.
    cases.push_back({"grey 1-bit", raw_png(4, 1, 1, PNG_COLOR_TYPE_GRAY, {0, 1, 1, 0}),
                     grey_to_rgb({0, 255, 255, 0}), {255, 255, 255, 255}});
    // 2-bit levels go up in steps of 85: 1, 2 and 3 read as 85, 170 and 255.
    cases.push_back({"grey 2-bit", raw_png(4, 1, 2, PNG_COLOR_TYPE_GRAY, {0, 1, 2, 3}),
                     grey_to_rgb({0, 85, 170, 255}), {255, 255, 255, 255}});
    // 4-bit levels go up in steps of 17, so 7 reads as 119.
    cases.push_back({"grey 4-bit", raw_png(3, 1, 4, PNG_COLOR_TYPE_GRAY, {0, 7, 15}),
                     grey_to_rgb({0, 119, 255}), {255, 255, 255}});
    cases.push_back({"grey 8-bit", raw_png(3, 1, 8, PNG_COLOR_TYPE_GRAY, {0, 100, 255}),
                     grey_to_rgb({0, 100, 255}), {255, 255, 255}});
    cases.push_back({"grey 16-bit",   // the high byte of each sample
                     raw_png(3, 1, 16, PNG_COLOR_TYPE_GRAY, {0x0000, 0x7F80, 0xFFFF}),
                     grey_to_rgb({0x00, 0x7F, 0xFF}), {255, 255, 255}});
    // Samples alternate grey and alpha: the first pixel is grey 10 at alpha 0, the second grey 200
    // at alpha 128.
    cases.push_back({"grey with alpha",
                     raw_png(2, 1, 8, PNG_COLOR_TYPE_GRAY_ALPHA, {10, 0, 200, 128}),
                     grey_to_rgb({10, 200}), {0, 128}});

    // Indices 2, 0, 1 pick (1, 2, 3), (255, 0, 0) and (0, 255, 0), which is the expected rgb; with
    // no tRNS every entry is opaque.
    RawPng palette = raw_png(3, 1, 8, PNG_COLOR_TYPE_PALETTE, {2, 0, 1});
    palette.palette = {{255, 0, 0}, {0, 255, 0}, {1, 2, 3}};
    cases.push_back({"palette", palette, {1, 2, 3, 255, 0, 0, 0, 255, 0}, {255, 255, 255}});

    // tRNS lists two of the three entries: the third is opaque.
    RawPng palette_trns = raw_png(3, 1, 8, PNG_COLOR_TYPE_PALETTE, {0, 1, 2});
    palette_trns.palette = {{255, 0, 0}, {0, 255, 0}, {1, 2, 3}};
    palette_trns.trns_alpha = {0, 100};
    // The fully transparent first entry still reads back with its palette colour, not with zeros.
    cases.push_back({"palette with tRNS", palette_trns, {255, 0, 0, 0, 255, 0, 1, 2, 3},
                     {0, 100, 255}});

    // Two 4-bit indices share a byte; entry 1 is (6, 5, 4), so 1, 0, 1 reads as 6, 5, 4 then 9, 8,
    // 7 then 6, 5, 4.
    RawPng palette_4bit = raw_png(3, 1, 4, PNG_COLOR_TYPE_PALETTE, {1, 0, 1});
    palette_4bit.palette = {{9, 8, 7}, {6, 5, 4}};
    cases.push_back({"palette 4-bit", palette_4bit, {6, 5, 4, 9, 8, 7, 6, 5, 4}, {255, 255, 255}});

    // Only the first pixel equals the tRNS colour 10, 20, 30; the second differs from it by one in
    // blue and stays opaque, so the match must be exact.
    RawPng rgb_trns = raw_png(3, 1, 8, PNG_COLOR_TYPE_RGB, {10, 20, 30, 10, 20, 31, 0, 0, 0});
    rgb_trns.has_trns_colour = true;
    rgb_trns.trns_colour.red = 10;
    rgb_trns.trns_colour.green = 20;
    rgb_trns.trns_colour.blue = 30;
    cases.push_back({"RGB with tRNS colour", rgb_trns, {10, 20, 30, 10, 20, 31, 0, 0, 0},
                     {0, 255, 255}});

    // Grey level 8 is the transparent one: the second pixel gets alpha 0, and the first, at 7,
    // stays at 255.
    RawPng grey_trns = raw_png(2, 1, 8, PNG_COLOR_TYPE_GRAY, {7, 8});
    grey_trns.has_trns_colour = true;
    grey_trns.trns_colour.gray = 8;
    cases.push_back({"grey with tRNS level", grey_trns, grey_to_rgb({7, 8}), {255, 0}});

    // Each 16-bit sample reads as its high byte: 0xABCD gives 0xAB and the alpha 0x80FF gives
    // 0x80, while 0x00FF gives 0, so the low byte is dropped rather than rounded.
    cases.push_back({"RGBA 16-bit",
                     raw_png(2, 1, 16, PNG_COLOR_TYPE_RGB_ALPHA,
                             {0xABCD, 0x1200, 0xFFFF, 0x80FF, 0x0001, 0x00FF, 0x0100, 0x0000}),
                     {0xAB, 0x12, 0xFF, 0x00, 0x00, 0x01}, {0x80, 0x00}});

    // Adam7 puts the pixels in seven passes; they must land where they belong.
    RawPng interlaced = raw_png(9, 7, 8, PNG_COLOR_TYPE_RGB, {});
    // At 9 x 7 every one of the seven Adam7 passes has pixels, and the image ends in a partial
    // block of the 8 x 8 grid at the right and at the bottom.
    std::vector<int> interlaced_rgb;
    // Each pixel's values come from its index p (p, 255 - p and p * 37 mod 256), so a pixel put in
    // the wrong place changes the array.
    for (int p = 0; p < 9 * 7; p++)
        interlaced_rgb.insert(interlaced_rgb.end(), {p, 255 - p, (p * 37) % 256});
    interlaced.samples = interlaced_rgb;
    interlaced.interlace = PNG_INTERLACE_ADAM7;
    // Alpha is 255 for all 63 pixels, as the file carries no transparency.
    cases.push_back({"interlaced RGB", interlaced, interlaced_rgb, std::vector<int>(9 * 7, 255)});
    return cases;
}

TEST(PngReaders, EveryColourTypeArrivesAsEightBitRgbAndAlpha)
{
    TempDir dir;
    // Every case writes the same file name, replacing the previous case's file, and reads it back
    // with both readers.
    for (const ColourTypeCase &c : colour_type_cases()) {
        // Names the case in any failure reported from this iteration.
        SCOPED_TRACE(c.name);
        std::string path = dir.file("case.png");
        write_raw_png(path, c.png);

        Read rgba = read_rgba(path);
        EXPECT_EQ(rgba.width, c.png.width);
        EXPECT_EQ(rgba.height, c.png.height);
        EXPECT_EQ(rgba.rgb, c.rgb);
        EXPECT_EQ(rgba.alpha, c.alpha);

        // Dropping the alpha leaves the stored colours as they are.
        Read rgb = read_rgb(path);
        EXPECT_EQ(rgb.width, c.png.width);
        EXPECT_EQ(rgb.height, c.png.height);
        EXPECT_EQ(rgb.rgb, c.rgb);
    }
}

TEST(PngWriters, WriteEightBitRgbOrRgbaFiles)
{
    // IHDR is the first chunk: bit depth at byte 24, colour type at byte 25.
    TempDir dir;
    // Two pixels each: rgb gives three values per pixel, grey and alpha one.
    const std::vector<int> rgb = {1, 2, 3, 4, 5, 6}, grey = {7, 8}, alpha = {9, 10};
    std::string rgb_path = dir.file("rgb.png"), rgba_path = dir.file("rgba.png"),
                grey_path = dir.file("grey.png");
    write_rgb_image_arr_into_png(rgb_path.c_str(), 2, 1, rgb.data());
    write_rgba_image_arr_into_png(rgba_path.c_str(), 2, 1, rgb.data(), alpha.data());
    // The grey writer's file is expected to carry the RGB colour type as well, as kHeaders lists.
    write_image_arr_into_png(grey_path.c_str(), 2, 1, grey.data());
    struct Header { std::string path; int color_type; };
    const Header kHeaders[] = {{rgb_path, PNG_COLOR_TYPE_RGB},
                               {rgba_path, PNG_COLOR_TYPE_RGB_ALPHA},
                               {grey_path, PNG_COLOR_TYPE_RGB}};
    for (const Header &h : kHeaders) {
        SCOPED_TRACE(h.path);
        std::string bytes = read_file(h.path);
        ASSERT_GT(bytes.size(), 26u);
        // The 8-byte PNG signature, IHDR's 4-byte length and type, then its 4-byte width and
        // height put the bit depth at byte 24; bytes holds chars, and these small values compare
        // directly.
        EXPECT_EQ(bytes[24], 8);
        EXPECT_EQ(bytes[25], h.color_type);
    }
}

// Four unreadable inputs: a file that is not there, a text file, the first half of a valid PNG and
// a valid PNG with one byte altered; both readers must give the same path-prefixed message.
TEST(PngReaders, UnreadableFilesAreRefusedNamingTheFile)
{
    TempDir dir;
    TestRng rng(24);
    std::string text = dir.file("notes.png");
    write_file(text, "this is not an image\n");

    std::vector<int> rgb = random_values(rng, 17 * 5 * 3);
    std::string valid = dir.file("valid.png");
    write_rgb_image_arr_into_png(valid.c_str(), 17, 5, rgb.data());
    std::string whole = read_file(valid);
    std::string cut = dir.file("cut.png");
    write_file(cut, whole.substr(0, whole.size() / 2));
    std::string corrupt = dir.file("corrupt.png");
    // XOR with the nonzero 0x55 changes the byte whatever it held.
    std::string flipped = whole;
    flipped[whole.size() / 2] ^= 0x55;   // inside IDAT: its CRC no longer matches
    write_file(corrupt, flipped);

    // The text, the cut file and the altered one share this message, so it does not tell them
    // apart.
    const std::string kCorrupt = "not a PNG file, or truncated or corrupt PNG data";
    struct FailCase { std::string path, problem; };
    const FailCase kCases[] = {
        {dir.file("missing.png"), "cannot open for reading: No such file or directory"},
        {text, kCorrupt},
        {cut, kCorrupt},
        {corrupt, kCorrupt},
    };
    for (const FailCase &c : kCases) {
        SCOPED_TRACE(c.path);
        // The whole message is compared, so the path must appear exactly as passed, followed by a
        // colon and a space.
        EXPECT_EQ(failure_message([&] { read_rgba(c.path); }), c.path + ": " + c.problem);
        EXPECT_EQ(failure_message([&] { read_rgb(c.path); }), c.path + ": " + c.problem);
    }
}

TEST(PngReaders, HugeDimensionsAreRefusedBeforeAllocation)
{
    // IHDR claims 100000 x 100000 8-bit RGB; an IDAT chunk follows, so libpng
    // reads the whole header without complaint.
    const std::string ihdr = {'\x00', '\x01', '\x86', '\xa0', '\x00', '\x01', '\x86', '\xa0',
                              8, PNG_COLOR_TYPE_RGB, 0, 0, 0};
    // The IDAT is empty, so there is no pixel row to read; the refusal has to come from the
    // header's size.
    std::string png = "\x89PNG\r\n\x1a\n" + chunk("IHDR", ihdr) + chunk("IDAT", "")
                      + chunk("IEND", "");
    TempDir dir;
    std::string path = dir.file("huge.png");
    write_file(path, png);
    EXPECT_EQ(failure_message([&] { read_rgb(path); }),
              path + ": image too large (100000 x 100000 pixels; at most 178956970 pixels)");
}

TEST(PngWriters, AReaderOnlyEverSeesAWholeFile)
{
    // One thread rewrites the file over and over while this one reads it: a
    // file truncated and then refilled in place would show up as a refusal.
    TempDir dir;
    TestRng rng(26);
    // a and b are drawn one after the other from the same generator, so a read that shows a mix of
    // the two, or anything else, matches neither.
    const int width = 64, height = 64;
    const std::vector<int> a = random_values(rng, (size_t)width * height * 3),
                           b = random_values(rng, (size_t)width * height * 3);
    std::string path = dir.file("map.png");
    write_rgb_image_arr_into_png(path.c_str(), width, height, a.data());

    std::atomic<bool> done(false);
    std::string writer_failure;
    std::thread writer([&] {
        // The loop stops at the writer's first failure; i % 2 picks b first, since the file starts
        // out as a, and then alternates.
        for (int i = 0; i < 100 && writer_failure.empty(); i++)
            writer_failure = failure_message([&] {
                write_rgb_image_arr_into_png(path.c_str(), width, height, (i % 2 ? a : b).data());
            });
        done = true;
    });
    int reads = 0, refused = 0, neither = 0;
    std::string refusal;
    // Reads until the writer is done, and at least once, so a writer that finishes before the
    // first read still leaves one read to check.
    while (!done || reads == 0) {
        Read r;
        std::string message = failure_message([&] { r = read_rgb(path); });
        reads++;
        if (!message.empty()) {
            refused++;
            refusal = message;
        } else if (r.rgb != a && r.rgb != b) {
            neither++;
        }
    }
    writer.join();
    EXPECT_EQ(writer_failure, "");
    EXPECT_EQ(refused, 0) << "of " << reads << " reads, e.g. " << refusal;
    EXPECT_EQ(neither, 0) << "of " << reads << " reads";
    // The directory holds map.png alone: the writer leaves no other file beside it.
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"map.png"});
}

TEST(PngWriters, FifoIsWrittenInPlace)
{
    TempDir dir;
    std::vector<int> rgb = {1, 2, 3, 4, 5, 6};
    std::string regular = dir.file("regular.png");
    // The bytes the writer puts in a regular file are the ones the FIFO must carry.
    write_rgb_image_arr_into_png(regular.c_str(), 2, 1, rgb.data());

    // The read end is open before the writer comes, and the small file fits
    // the pipe's buffer, so neither side waits for the other.
    std::string fifo = dir.file("fifo.png");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0) << strerror(errno);
    // O_NONBLOCK lets this open return with no writer yet, so the writer's later open for writing
    // finds a reader already there.
    int read_end = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(read_end, 0) << strerror(errno);
    // An empty message means the write succeeded.
    EXPECT_EQ(failure_message([&] { write_rgb_image_arr_into_png(fifo.c_str(), 2, 1, rgb.data()); }),
              "");
    std::string through_fifo;
    char buffer[4096];
    ssize_t n;
    // The non-blocking read gives 0 once the writer has closed and every byte is drained, which
    // ends the loop.
    while ((n = read(read_end, buffer, sizeof buffer)) > 0)
        through_fifo.append(buffer, (size_t)n);
    close(read_end);
    EXPECT_EQ(through_fifo, read_file(regular));
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    // lstat shows the name is still a FIFO: it was written into, not replaced by a regular file.
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"fifo.png", "regular.png"}));
}

}  // namespace
