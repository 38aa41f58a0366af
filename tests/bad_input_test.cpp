// tests/bad_input_test.cpp: whole runs of the real tool on bad input.
//
// Every case runs the executable in a fresh temporary directory holding a
// good pair, a set of broken image files and the case's vorex_input.txt, and
// checks what the user gets: the exit status, the tool's own line (the last
// line on stderr; the image libraries may print theirs before it), and which
// files exist afterwards. A refusal leaves no disparity map behind, complete
// or partial; a run that succeeds leaves a map that reads back whole. Each
// run is limited in time, so a hang fails the case instead of the suite.
#include "jpeg/jpeg_files.h"
#include "png/png_files.h"
#include "tests/test_util.h"
#include "tiff/tiff_files.h"
#include "run/vorex_internal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace {

const int kWidth = 24, kHeight = 16;   // the good pair
const int kTimeLimit = 120;            // seconds per run, far above what any case takes

// ---- fixtures, made in code ----------------------------------------------

std::vector<int> random_rgb(int width, int height, unsigned seed)
{
    TestRng rng(seed);
    std::vector<int> rgb((size_t)width * height * 3);
    for (int &v : rgb)
        v = rng.uniform(0, 255);
    return rgb;
}

// Bytes of an image written by the tool's own writer `write` into `dir`.
std::string written(const TempDir &dir, const char *name,
                    void (*write)(const char *, int, int, const int *), int width, int height)
{
    std::vector<int> rgb = random_rgb(width, height, 7);
    write(dir.file(name).c_str(), width, height, rgb.data());
    return read_file(dir.file(name));
}

void put_be(std::string *s, size_t at, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; i++)
        (*s)[at + i] = (char)(v >> (8 * (bytes - 1 - i)));
}

void put_le(std::string *s, size_t at, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; i++)
        (*s)[at + i] = (char)(v >> (8 * i));
}

uint32_t get_le(const std::string &s, size_t at, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; i--)
        v = v << 8 | (unsigned char)s[at + i];
    return v;
}

// The header of a valid file rewritten to claim `side` x `side` pixels; the
// image data stays that of the small image.
std::string png_claiming(std::string png, uint32_t side)
{
    // Signature (8), IHDR length and type (8), then width and height; the
    // chunk's CRC covers type and data (17 bytes).
    put_be(&png, 16, side, 4);
    put_be(&png, 20, side, 4);
    put_be(&png, 29, (uint32_t)crc32(0, (const Bytef *)png.data() + 12, 17), 4);
    return png;
}

std::string jpeg_claiming(std::string jpeg, uint16_t side)
{
    size_t sof = jpeg.find("\xFF\xC0");   // baseline frame header: length, precision, height, width
    EXPECT_NE(sof, std::string::npos);
    put_be(&jpeg, sof + 5, side, 2);
    put_be(&jpeg, sof + 7, side, 2);
    return jpeg;
}

// Image data cut short, then the end-of-image marker put back: the file
// ends where a JPEG should, but rows are missing.
std::string jpeg_cut_before_end_marker(const std::string &jpeg)
{
    size_t sos = jpeg.find("\xFF\xDA");   // start of scan: length, then the header
    EXPECT_NE(sos, std::string::npos);
    size_t data = sos + 2 + ((unsigned char)jpeg[sos + 2] << 8 | (unsigned char)jpeg[sos + 3]);
    return jpeg.substr(0, data + 40) + "\xFF\xD9";
}

std::string tiff_claiming(std::string tiff, uint16_t side)
{
    EXPECT_EQ(tiff.substr(0, 2), "II");   // the writer's byte order on this machine
    size_t ifd = get_le(tiff, 4, 4);
    int entries = (int)get_le(tiff, ifd, 2);
    for (int i = 0; i < entries; i++) {
        size_t entry = ifd + 2 + 12 * (size_t)i;
        uint32_t tag = get_le(tiff, entry, 2), type = get_le(tiff, entry + 2, 2);
        if (tag == 256 || tag == 257)   // ImageWidth, ImageLength: SHORT or LONG
            put_le(&tiff, entry + 8, side, type == 3 ? 2 : 4);
    }
    return tiff;
}

// The one strip's offset set to 0, as a writer that never filled it in leaves it.
std::string tiff_strip_at_zero(std::string tiff)
{
    size_t ifd = get_le(tiff, 4, 4);
    int entries = (int)get_le(tiff, ifd, 2);
    for (int i = 0; i < entries; i++) {
        size_t entry = ifd + 2 + 12 * (size_t)i;
        uint32_t tag = get_le(tiff, entry, 2), type = get_le(tiff, entry + 2, 2);
        if (tag == 273) {   // StripOffsets, one value held in the entry
            EXPECT_EQ(get_le(tiff, entry + 4, 4), 1u);
            put_le(&tiff, entry + 8, 0, type == 3 ? 2 : 4);
        }
    }
    return tiff;
}

// One byte of the entropy-coded data changed, early enough that the decoder
// loses its place; the file is otherwise whole.
std::string jpeg_with_changed_byte(std::string jpeg)
{
    size_t sos = jpeg.find("\xFF\xDA");
    EXPECT_NE(sos, std::string::npos);
    size_t data = sos + 2 + ((unsigned char)jpeg[sos + 2] << 8 | (unsigned char)jpeg[sos + 3]);
    jpeg[data + 8] ^= 0x55;
    EXPECT_NE((unsigned char)jpeg[data + 8], 0xFF);   // no marker made by chance
    return jpeg;
}

// The files every case starts with, beside the parameter file.
std::vector<std::pair<std::string, std::string>> fixture_files()
{
    TempDir scratch;
    const std::string png = written(scratch, "a.png", write_rgb_image_arr_into_png, kWidth, kHeight);
    const std::string tif = written(scratch, "a.tif", write_rgb_image_arr_into_tiff, kWidth, kHeight);
    const std::string jpg = written(scratch, "a.jpg", write_rgb_image_arr_into_jpeg, kWidth, kHeight);
    const std::string text = "This is a note about the images, not an image.\n";
    std::vector<int> right = random_rgb(kWidth, kHeight, 8);
    write_rgb_image_arr_into_png(scratch.file("right.png").c_str(), kWidth, kHeight, right.data());
    return {
        {"left.png", png},
        {"left.tif", tif},
        {"right.png", read_file(scratch.file("right.png"))},
        {"small.png", written(scratch, "s.png", write_rgb_image_arr_into_png, kWidth - 1, kHeight)},
        {"pixel.png", written(scratch, "p.png", write_rgb_image_arr_into_png, 1, 1)},
        {"row.png", written(scratch, "r.png", write_rgb_image_arr_into_png, kWidth, 1)},
        {"empty.png", ""},
        {"empty.tif", ""},
        {"empty.jpg", ""},
        {"cut.png", png.substr(0, png.size() / 2)},
        {"cut.tif", tif.substr(0, tif.size() / 2)},
        {"cut.jpg", jpg.substr(0, jpg.size() / 2)},
        {"cut_ended.jpg", jpeg_cut_before_end_marker(jpg)},
        {"changed_byte.jpg", jpeg_with_changed_byte(jpg)},
        {"strip_at_0.tif", tiff_strip_at_zero(tif)},
        {"text.png", text},
        {"text.tif", text},
        {"text.jpg", text},
        {"big.png", png_claiming(png, 20000)},
        {"big.tif", tiff_claiming(tif, 20000)},
        {"big.jpg", jpeg_claiming(jpg, 20000)},
    };
}

// ---- the runs -------------------------------------------------------------

struct Settings {
    std::string image1 = "left.png", image2 = "right.png";
    std::string min_d = "0", max_d = "6";
    std::string spatial = "4", range = "32", radius = "2", lambda = "1";
    std::string iterations = "50", hash = "1000", epsilon = "4", output = "disp.png";
    std::string text() const
    {
        return image1 + " " + image2 + " " + min_d + " " + max_d + " " + spatial + " " + range
               + " " + radius + " " + lambda + " " + iterations + " " + hash + " " + epsilon + " "
               + output + "\n";
    }
};

using Change = std::pair<std::string Settings::*, std::string>;

std::string with(std::initializer_list<Change> changes)
{
    Settings s;
    for (const Change &c : changes)
        s.*c.first = c.second;
    return s.text();
}

struct ToolRun {
    RunResult result;
    bool timed_out = false;
    std::string last_err_line;   // last line on stderr, without its line break
    int error_lines = 0;         // lines on stderr that start with "error: "
};

// Runs the tool in `dir` as it stands.
ToolRun run_in(const TempDir &dir)
{
    ToolRun r;
    r.result = run_program({"/usr/bin/timeout", std::to_string(kTimeLimit), TOOL_PATH}, dir.path);
    r.timed_out = r.result.exit_status == 124;
    const std::string &err = r.result.err;
    size_t start = 0;
    while (start < err.size()) {
        size_t end = err.find('\n', start);
        if (end == std::string::npos)
            end = err.size();
        std::string line = err.substr(start, end - start);
        r.error_lines += line.rfind("error: ", 0) == 0;
        r.last_err_line = line;
        start = end + 1;
    }
    return r;
}

const std::vector<std::string> kNothingWritten = {"duh_disp.tiff", "duh_conf.tiff", "disp.png"};
const std::vector<std::string> kEverythingWritten = {"duh_disp.tiff", "duh_conf.tiff", "disp.png"};

struct BadInputCase {
    const char *name;
    std::string parameters;            // the whole of vorex_input.txt
    int exit_status;
    std::string message;               // the tool's line on stderr; empty: stderr stays empty
    std::vector<std::string> present;  // files that exist afterwards ("x/" for a directory)
    std::vector<std::string> absent;   // files that do not
    int map_width = kWidth, map_height = kHeight;   // of the map a run that succeeds writes
    std::function<void(const TempDir &)> prepare = nullptr;
    std::vector<std::string> unchanged = {};   // files whose bytes the run must not touch
};

std::string refusal(const char *setting_and_problem)
{
    return std::string("error: vorex_input.txt: ") + setting_and_problem;
}

std::function<void(const TempDir &)> link_to_full(const char *name)
{
    return [name](const TempDir &dir) {
        ASSERT_EQ(symlink("/dev/full", dir.file(name).c_str()), 0) << strerror(errno);
    };
}

// What a refusal adds when the file does not hold twelve fields.
std::string kShifted(int fields)
{
    return "; the file holds " + std::to_string(fields) +
           " fields, not 12 (a field may be missing, and names cannot contain white space)";
}

const std::string kTooLarge = "image too large (20000 x 20000 pixels; at most 178956970 pixels)";

std::vector<BadInputCase> bad_input_cases()
{
    const std::string long_name = std::string(196, 'a') + ".png";   // 200 characters
    const std::string no_cell = "leaves no grid cell across a ";
    return {
        // The parameter file.
        {"empty parameter file", "", 1,
         refusal(("image 1 file name (field 1): missing" + kShifted(0)).c_str()), {},
         kNothingWritten},
        {"too few fields", "left.png right.png 0 6 4 32 2\n", 1,
         refusal(("lambda (field 8): missing" + kShifted(7)).c_str()), {}, kNothingWritten},
        {"letters for a whole number", with({{&Settings::spatial, "four"}}), 1,
         refusal("sample_rate_spatial (field 5): \"four\" is not a whole number"), {},
         kNothingWritten},
        {"letters for lambda", with({{&Settings::lambda, "one"}}), 1,
         refusal("lambda (field 8): \"one\" is not a number"), {}, kNothingWritten},
        // A field left out shifts the rest: the name lands where a number belongs.
        {"radius left out", with({{&Settings::radius, ""}}), 1,
         refusal(("epsilon (field 11): \"disp.png\" is not a whole number" + kShifted(11))
                     .c_str()),
         {}, kNothingWritten},
        // A name with a space in it: the run goes on with the first word, and
        // says so on stderr before the work.
        {"map name with a space", with({{&Settings::output, "my map.png"}}), 0,
         "warning: vorex_input.txt: text after the twelfth field is ignored (the file holds 13 "
         "fields; names cannot contain white space)\n"
         "warning: my: the map's name has no recognised extension (pfm, tiff, tif, png, jpeg, jpg): "
         "no map will be written\n",
         {"duh_disp.tiff", "duh_conf.tiff"}, {"my", "disp.png"}},
        {"200-character image name", with({{&Settings::image1, long_name}}), 1,
         refusal("image 1 file name (field 1): longer than 79 characters"), {}, kNothingWritten},
        // Found by fuzzing: a zero byte used to cut a name or a number short unseen.
        {"zero byte inside a name", with({{&Settings::image1, std::string("left.png\0.tif", 13)}}),
         1, refusal("image 1 file name (field 1): holds a zero byte"), {}, kNothingWritten},
        {"zero byte inside a number", with({{&Settings::hash, std::string("10\0" "00", 5)}}), 1,
         refusal("hash_table_size (field 10): holds a zero byte"), {}, kNothingWritten},
        // White space without end (a device, a pipe) used to keep the run reading for ever;
        // a file beyond any real parameter file's length stands in for it.
        {"parameter file of white space beyond its length bound",
         std::string(1 << 21, ' '), 1,
         refusal("more than 1048576 bytes read without the end of the file: a parameter file is "
                 "a few lines"), {}, kNothingWritten},
        {"twelve fields, then white space beyond the bound",
         Settings().text() + std::string(1 << 21, '\n'), 1,
         refusal("more than 1048576 bytes read without the end of the file: a parameter file is "
                 "a few lines"), {}, kNothingWritten},

        // The images.
        {"missing image", with({{&Settings::image2, "absent.png"}}), 1,
         "error: absent.png: cannot open for reading: No such file or directory", {},
         kNothingWritten},
        {"empty PNG", with({{&Settings::image1, "empty.png"}}), 1,
         "error: empty.png: not a PNG file, or truncated or corrupt PNG data", {}, kNothingWritten},
        {"empty TIFF", with({{&Settings::image1, "empty.tif"}}), 1,
         "error: empty.tif: not a TIFF file, or truncated or corrupt TIFF data", {}, kNothingWritten},
        {"empty JPEG", with({{&Settings::image1, "empty.jpg"}}), 1,
         "error: empty.jpg: not a JPEG file, or truncated or corrupt JPEG data", {}, kNothingWritten},
        {"truncated PNG", with({{&Settings::image2, "cut.png"}}), 1,
         "error: cut.png: not a PNG file, or truncated or corrupt PNG data", {}, kNothingWritten},
        {"truncated TIFF", with({{&Settings::image2, "cut.tif"}}), 1,
         "error: cut.tif: not a TIFF file, or truncated or corrupt TIFF data", {}, kNothingWritten},
        {"truncated JPEG", with({{&Settings::image2, "cut.jpg"}}), 1,
         "error: cut.jpg: not a JPEG file, or truncated or corrupt JPEG data", {}, kNothingWritten},
        // Found by fuzzing: such a file was read as an image, grey where data was lost.
        {"JPEG data cut short before its end marker", with({{&Settings::image2, "cut_ended.jpg"}}),
         1, "error: cut_ended.jpg: not a JPEG file, or truncated or corrupt JPEG data", {},
         kNothingWritten},
        // Such files used to be read, half the image garbage.
        {"JPEG with one changed byte in its image data",
         with({{&Settings::image2, "changed_byte.jpg"}}), 1,
         "error: changed_byte.jpg: corrupt JPEG image data", {}, kNothingWritten},
        {"TIFF whose strip offset is 0", with({{&Settings::image1, "strip_at_0.tif"}}), 1,
         "error: strip_at_0.tif: corrupt TIFF: the data of strip 0 starts at byte 0, inside the "
         "file header",
         {}, kNothingWritten},
        {"text file named .png", with({{&Settings::image1, "text.png"}}), 1,
         "error: text.png: not a PNG file, or truncated or corrupt PNG data", {}, kNothingWritten},
        {"text file named .tif", with({{&Settings::image1, "text.tif"}}), 1,
         "error: text.tif: not a TIFF file, or truncated or corrupt TIFF data", {}, kNothingWritten},
        {"text file named .jpg", with({{&Settings::image1, "text.jpg"}}), 1,
         "error: text.jpg: not a JPEG file, or truncated or corrupt JPEG data", {}, kNothingWritten},
        {"images of different sizes", with({{&Settings::image2, "small.png"}}), 1,
         "error: small.png: image is 23 x 16 but image 1 (left.png) is 24 x 16", {},
         kNothingWritten},
        {"PNG header beyond the size limit", with({{&Settings::image1, "big.png"}}), 1,
         "error: big.png: " + kTooLarge, {}, kNothingWritten},
        {"TIFF header beyond the size limit", with({{&Settings::image1, "big.tif"}}), 1,
         "error: big.tif: " + kTooLarge, {}, kNothingWritten},
        {"JPEG header beyond the size limit", with({{&Settings::image1, "big.jpg"}}), 1,
         "error: big.jpg: " + kTooLarge, {}, kNothingWritten},
        // One column has no disparity to find: only 0 keeps a pixel on the image.
        {"one-pixel image, one-pixel cells",
         with({{&Settings::image1, "pixel.png"}, {&Settings::image2, "pixel.png"},
               {&Settings::spatial, "1"}}),
         1, refusal("max_d1 (field 4): 6 lies beyond the image, 1 pixels wide: only disparities "
                    "from 0 to 0 can match"), {}, kNothingWritten},
        // Every disparity beyond the width compares the same edge column: a
        // range near 2^30 would run for hours and print a line per disparity.
        {"range far beyond the image", with({{&Settings::max_d, "1073741823"}}), 1,
         refusal("max_d1 (field 4): 1073741823 lies beyond the image, 24 pixels wide: only "
                 "disparities from -23 to 23 can match"), {}, kNothingWritten},
        {"one-pixel image, widest range",
         with({{&Settings::image1, "pixel.png"}, {&Settings::image2, "pixel.png"},
               {&Settings::spatial, "1"}, {&Settings::min_d, "-1073741823"},
               {&Settings::max_d, "1073741823"}}),
         1, refusal("min_d1 (field 3): -1073741823 lies beyond the image, 1 pixels wide: only "
                    "disparities from 0 to 0 can match"), {}, kNothingWritten},
        {"range reaching the last column", with({{&Settings::min_d, "-23"}, {&Settings::max_d, "23"}}),
         0, "", kEverythingWritten, {}},
        {"one-pixel image, larger cells",
         with({{&Settings::image1, "pixel.png"}, {&Settings::image2, "pixel.png"}}), 1,
         refusal(("sample_rate_spatial (field 5): 4 " + no_cell
                  + "1 x 1 image (at most twice the shorter side, 2)").c_str()),
         {}, kNothingWritten},
        {"one-row image, two-pixel cells",
         with({{&Settings::image1, "row.png"}, {&Settings::image2, "row.png"},
               {&Settings::spatial, "2"}}),
         0, "", kEverythingWritten, {}, kWidth, 1},
        {"one-row image, larger cells",
         with({{&Settings::image1, "row.png"}, {&Settings::image2, "row.png"}}), 1,
         refusal(("sample_rate_spatial (field 5): 4 " + no_cell
                  + "24 x 1 image (at most twice the shorter side, 2)").c_str()),
         {}, kNothingWritten},

        // The settings.
        {"min_d1 equal to max_d1", with({{&Settings::min_d, "6"}}), 1,
         refusal("max_d1 (field 4): equals min_d1; the search range needs two disparities at "
                 "least"),
         {}, kNothingWritten},
        {"reversed range", with({{&Settings::min_d, "6"}, {&Settings::max_d, "0"}}), 0, "",
         kEverythingWritten, {}},
        {"sample_rate_spatial too large", with({{&Settings::spatial, "2147483647"}}), 1,
         refusal(("sample_rate_spatial (field 5): 2147483647 " + no_cell
                  + "24 x 16 image (at most twice the shorter side, 32)").c_str()),
         {}, kNothingWritten},
        {"sample_rate_range too large", with({{&Settings::range, "513"}}), 1,
         refusal("sample_rate_range (field 6): 513 is outside 1..512"), {}, kNothingWritten},
        {"max_iterations 0 (no limit)", with({{&Settings::iterations, "0"}}), 0, "",
         kEverythingWritten, {}},
        {"max_iterations 1", with({{&Settings::iterations, "1"}}), 0, "", kEverythingWritten, {}},
        {"lambda 0", with({{&Settings::lambda, "0"}}), 0, "", kEverythingWritten, {}},
        {"epsilon negative (nothing matches)", with({{&Settings::epsilon, "-3"}}), 0, "",
         kEverythingWritten, {}},

        // Outputs that are inputs under another name: refused before anything
        // is read or written, whatever the name (the files are compared).
        {"map named as image 1", with({{&Settings::output, "left.png"}}), 1,
         "error: left.png: the disparity map would replace image 1 (left.png); choose another "
         "name",
         {"left.png"}, {"duh_disp.tiff", "duh_conf.tiff"}, kWidth, kHeight, nullptr, {"left.png"}},
        {"map named as image 2 with ./", with({{&Settings::output, "./right.png"}}), 1,
         "error: ./right.png: the disparity map would replace image 2 (right.png); choose another "
         "name",
         {"right.png"}, {"duh_disp.tiff", "duh_conf.tiff"}, kWidth, kHeight, nullptr,
         {"right.png"}},
        {"map a symbolic link to image 1", with({{&Settings::output, "link.png"}}), 1,
         "error: link.png: the disparity map would replace image 1 (left.png); choose another "
         "name",
         {"link.png"}, {"duh_disp.tiff", "duh_conf.tiff"}, kWidth, kHeight,
         [](const TempDir &dir) {
             ASSERT_EQ(symlink("left.png", dir.file("link.png").c_str()), 0) << strerror(errno);
         },
         {"left.png"}},
        {"map a hard link to image 2", with({{&Settings::output, "hard.png"}}), 1,
         "error: hard.png: the disparity map would replace image 2 (right.png); choose another "
         "name",
         {"hard.png"}, {"duh_disp.tiff", "duh_conf.tiff"}, kWidth, kHeight,
         [](const TempDir &dir) {
             ASSERT_EQ(link(dir.file("right.png").c_str(), dir.file("hard.png").c_str()), 0)
                 << strerror(errno);
         },
         {"right.png", "hard.png"}},
        {"image 1 named duh_disp.tiff", with({{&Settings::image1, "duh_disp.tiff"}}), 1,
         "error: duh_disp.tiff: the diagnostic image would replace image 1 (duh_disp.tiff); "
         "choose another name",
         {"duh_disp.tiff"}, {"duh_conf.tiff", "disp.png"}, kWidth, kHeight,
         [](const TempDir &dir) { write_file(dir.file("duh_disp.tiff"), read_file(dir.file("left.tif"))); },
         {"duh_disp.tiff"}},
        {"image 2 named duh_conf.tiff", with({{&Settings::image2, "duh_conf.tiff"}}), 1,
         "error: duh_conf.tiff: the diagnostic image would replace image 2 (duh_conf.tiff); "
         "choose another name",
         {"duh_conf.tiff"}, {"duh_disp.tiff", "disp.png"}, kWidth, kHeight,
         [](const TempDir &dir) { write_file(dir.file("duh_conf.tiff"), read_file(dir.file("left.tif"))); },
         {"duh_conf.tiff"}},

        // The map and a diagnostic image as one file: the map used to replace
        // the unsmoothed map, the run succeeding.
        {"map named duh_disp.tiff", with({{&Settings::output, "duh_disp.tiff"}}), 1,
         "error: duh_disp.tiff: the disparity map would replace the diagnostic image "
         "duh_disp.tiff of the same run; choose another name",
         {}, {"duh_disp.tiff", "duh_conf.tiff"}},
        {"map a symbolic link to duh_conf.tiff", with({{&Settings::output, "conf.tif"}}), 1,
         "error: conf.tif: the disparity map would replace the diagnostic image duh_conf.tiff of "
         "the same run; choose another name",
         {}, {"duh_disp.tiff", "duh_conf.tiff"}, kWidth, kHeight,
         [](const TempDir &dir) {
             ASSERT_EQ(symlink("duh_conf.tiff", dir.file("conf.tif").c_str()), 0)
                 << strerror(errno);
         }},

        // The output map. The diagnostic images are written first, and stay.
        {"output in a directory that does not exist", with({{&Settings::output, "nodir/disp.png"}}),
         1, "error: nodir/disp.png: cannot open for writing: No such file or directory",
         {"duh_disp.tiff", "duh_conf.tiff"}, {"nodir", "disp.png"}},
        {"output naming an existing directory", with({{&Settings::output, "maps.png"}}), 1,
         "error: maps.png: cannot open for writing: Is a directory",
         {"duh_disp.tiff", "duh_conf.tiff", "maps.png/"}, {"disp.png"}, kWidth, kHeight,
         [](const TempDir &dir) { ASSERT_EQ(mkdir(dir.file("maps.png").c_str(), 0755), 0); }},
        // A link to /dev/full: every write fails for lack of space. The link is
        // not a partly written file, so it stays.
        {"PNG map on a full device", with({{&Settings::output, "full.png"}}), 1,
         "error: full.png: cannot write file: No space left on device",
         {"duh_disp.tiff", "duh_conf.tiff", "full.png"}, {}, kWidth, kHeight,
         link_to_full("full.png")},
        {"TIFF map on a full device", with({{&Settings::output, "full.tif"}}), 1,
         "error: full.tif: cannot open for writing: No space left on device",
         {"duh_disp.tiff", "duh_conf.tiff", "full.tif"}, {}, kWidth, kHeight,
         link_to_full("full.tif")},
        {"JPEG map on a full device", with({{&Settings::output, "full.jpg"}}), 1,
         "error: full.jpg: cannot write JPEG data",
         {"duh_disp.tiff", "duh_conf.tiff", "full.jpg"}, {}, kWidth, kHeight,
         link_to_full("full.jpg")},
    };
}

void write_fixtures(const TempDir &dir)
{
    static const std::vector<std::pair<std::string, std::string>> files = fixture_files();
    for (const auto &f : files)
        write_file(dir.file(f.first), f.second);
}

// A map the tool reports as written must read back whole, with the image's size.
void expect_complete_map(const TempDir &dir, int width, int height)
{
    int w = 0, h = 0;
    int *map = nullptr;
    read_png_into_rgb_image_arr(dir.file("disp.png").c_str(), &w, &h, &map);
    EXPECT_EQ(w, width);
    EXPECT_EQ(h, height);
    free(map);
}

TEST(BadInput, EachGetsItsExitStatusOneLineAndOnlyTheFilesItShould)
{
    for (const BadInputCase &c : bad_input_cases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_fixtures(dir);
        if (c.prepare)
            c.prepare(dir);
        write_file(dir.file("vorex_input.txt"), c.parameters);
        std::vector<std::string> before;
        for (const std::string &f : c.unchanged)
            before.push_back(read_file(dir.file(f)));
        ToolRun r = run_in(dir);
        ASSERT_FALSE(r.timed_out) << "still running after " << kTimeLimit << " s";
        EXPECT_EQ(r.result.signal, 0);
        EXPECT_EQ(r.result.exit_status, c.exit_status) << r.result.err;
        for (size_t i = 0; i < c.unchanged.size(); i++)
            EXPECT_EQ(read_file(dir.file(c.unchanged[i])), before[i]) << c.unchanged[i] << " changed";
        if (c.message.empty()) {
            EXPECT_EQ(r.result.err, "");
        } else if (c.exit_status == 0) {
            EXPECT_EQ(r.result.err, c.message);   // warnings only
        } else {
            EXPECT_EQ(r.last_err_line, c.message) << r.result.err;
            EXPECT_EQ(r.error_lines, 1) << r.result.err;
        }
        for (const std::string &f : c.present)
            EXPECT_TRUE(file_exists(dir.file(f))) << f << " missing";
        for (const std::string &f : c.absent)
            EXPECT_FALSE(file_exists(dir.file(f))) << f << " left behind";
        for (const auto &entry : std::filesystem::directory_iterator(dir.path))   // temporary files
            EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path() << " left behind";
        if (c.exit_status == 0 && file_exists(dir.file("disp.png")))
            expect_complete_map(dir, c.map_width, c.map_height);

        // The library makes the same refusal and hands it back, process intact.
        if (c.exit_status != 0) {
            char cwd[4096];
            ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
            ASSERT_EQ(chdir(dir.path.c_str()), 0);
            vorex_failure failure;
            vorex_run_parameter_file("vorex_input.txt", "", nullptr, &failure);
            ASSERT_EQ(chdir(cwd), 0);
            EXPECT_EQ(failure.status, c.exit_status);
            EXPECT_EQ("error: " + std::string(failure.message), c.message);
        }
    }
}

TEST(BadInput, AParameterFileThatCannotBeReadIsNotCalledIncomplete)
{
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("vorex_input.txt").c_str(), 0755), 0);   // opens, but reads fail
    ToolRun r = run_in(dir);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.result.exit_status, 1);
    EXPECT_EQ(r.result.err,
              "error: vorex_input.txt: cannot read the parameter file: Is a directory\n");
    EXPECT_EQ(r.result.out, "");
}

// ---- a working directory the diagnostic images cannot be written into ----

// Makes `path` unwritable even for root, which ignores permission bits:
// first with the immutable attribute, else with a read-only bind mount of it
// onto itself. Undone on destruction, so that the directory can be removed.
struct Unwritable {
    std::string path;
    int fd = -1;        // open while the attribute is set
    bool mounted = false;
    std::string why_not;   // both ways refused: the reasons

    explicit Unwritable(const std::string &p) : path(p)
    {
        fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        int flags = 0;
        if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags |= FS_IMMUTABLE_FL;
            if (ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0)
                return;
        }
        why_not = std::string("immutable attribute: ") + strerror(errno);
        if (fd >= 0)
            close(fd);
        fd = -1;
        if (mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0) {
            mounted = true;
            if (mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0)
                return;
        }
        why_not += std::string("; read-only bind mount: ") + strerror(errno);
    }
    bool ok() const { return why_not.empty(); }
    ~Unwritable()
    {
        if (fd >= 0) {
            int flags = 0;
            if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                flags &= ~FS_IMMUTABLE_FL;
                ioctl(fd, FS_IOC_SETFLAGS, &flags);
            }
            close(fd);
        }
        if (mounted)
            umount2(path.c_str(), MNT_DETACH);
    }
};

TEST(BadInput, DiagnosticImagesThatCannotBeWrittenEndTheRunWithoutAMap)
{
    struct Case {
        const char *name;
        const char *locked;   // what is made unwritable: the directory, or an old diagnostic image
    };
    const Case cases[] = {
        {"working directory where nothing can be created", ""},
        {"old diagnostic image that cannot be replaced", "duh_disp.tiff"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_fixtures(dir);
        write_file(dir.file("vorex_input.txt"), Settings().text());
        const std::string old_image = "not replaced";
        std::string locked = dir.path;
        if (*c.locked != '\0') {
            locked = dir.file(c.locked);
            write_file(locked, old_image);
        }
        Unwritable guard(locked);
        if (!guard.ok())
            GTEST_SKIP() << "this machine lets root make nothing unwritable ("
                         << guard.why_not << ")";
        ToolRun r = run_in(dir);
        ASSERT_FALSE(r.timed_out) << "still running after " << kTimeLimit << " s";
        EXPECT_EQ(r.result.exit_status, 1);
        // Each way of locking has its own errno.
        const std::string reason = guard.mounted ? "Read-only file system" : "Operation not permitted";
        EXPECT_EQ(r.last_err_line, "error: duh_disp.tiff: cannot open for writing: " + reason)
            << r.result.err;
        EXPECT_EQ(r.error_lines, 1) << r.result.err;
        EXPECT_FALSE(file_exists(dir.file("disp.png")));
        EXPECT_FALSE(file_exists(dir.file("duh_conf.tiff")));
        if (*c.locked != '\0')
            EXPECT_EQ(read_file(locked), old_image);
        else
            EXPECT_FALSE(file_exists(dir.file("duh_disp.tiff")));
    }
}

// ---- a map that does not fit on its disk -----------------------------------

// A tmpfs of `pages` pages mounted on `path`, unmounted on destruction so that
// the directory can be removed.
struct SmallDisk {
    std::string path;
    bool mounted = false;
    SmallDisk(const std::string &p, int pages) : path(p)
    {
        std::string options = "size=" + std::to_string(pages * 4096);
        mounted = mkdir(path.c_str(), 0755) == 0
                  && mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk()
    {
        if (mounted)
            umount2(path.c_str(), MNT_DETACH);
    }
};

TEST(BadInput, AMapThatCannotBeWrittenWholeLeavesTheOldOneAndNoTemporaryFile)
{
    // The new map needs four pages and its disk has two free beside the old
    // map's one: written in place, it would fail even after the old map was
    // cleared, and the old map would be lost.
    const int width = 128, height = 96;   // a 12 KiB map
    TempDir dir;
    std::vector<int> left = random_rgb(width, height, 9), right = random_rgb(width, height, 10);
    write_rgb_image_arr_into_png(dir.file("left.png").c_str(), width, height, left.data());
    write_rgb_image_arr_into_png(dir.file("right.png").c_str(), width, height, right.data());
    write_file(dir.file("vorex_input.txt"), with({{&Settings::output, "maps/disp.tif"}}));
    SmallDisk disk(dir.file("maps"), 16);
    if (!disk.mounted)
        GTEST_SKIP() << "cannot mount a small file system here: " << strerror(errno);
    const std::string old_map = "the map of an earlier run";
    write_file(dir.file("maps/disp.tif"), old_map);
    write_file(dir.file("maps/filler"), std::string(13 * 4096, '\0'));
    struct statvfs fs;
    ASSERT_EQ(statvfs(dir.file("maps").c_str(), &fs), 0);
    ASSERT_EQ(fs.f_bavail * fs.f_frsize, 2u * 4096) << "the free space the case is built on";

    ToolRun r = run_in(dir);
    ASSERT_FALSE(r.timed_out) << "still running after " << kTimeLimit << " s";
    EXPECT_EQ(r.result.exit_status, 1);
    EXPECT_EQ(r.last_err_line, "error: maps/disp.tif: cannot write TIFF image data") << r.result.err;
    EXPECT_EQ(read_file(dir.file("maps/disp.tif")), old_map);
    EXPECT_EQ(names_in(dir.file("maps")), (std::vector<std::string>{"disp.tif", "filler"}));
}

}  // namespace

// ---- running out of memory ------------------------------------------------

// The example run under a range of memory limits: each run either writes the
// very map of a run without a limit, or ends with a non-zero status, a line
// on stderr and no map - never a plausible map from a half-done run. The
// normal build limits the address space; the sanitizer build, whose shadow
// memory needs terabytes of it, caps the size of each allocation instead.
TEST(BadInput, UnderAMemoryLimitARunFinishesWholeOrFailsSayingSo)
{
    const char *files[] = {"aloeL.png", "aloeR.png", "vorex_input.txt"};
    auto prepared = [&](const TempDir &dir) {
        for (const char *f : files)
            write_file(dir.file(f), read_file(std::string(EXAMPLE_DIR) + "/" + f));
    };
    TempDir unlimited;
    prepared(unlimited);
    RunResult reference = run_program({TOOL_PATH}, unlimited.path);
    ASSERT_EQ(reference.exit_status, 0) << reference.err;
    const std::string map = read_file(unlimited.file("aloe_disparity.png"));
    ASSERT_FALSE(map.empty());

#if defined(__SANITIZE_ADDRESS__)
    std::vector<std::string> limits;
    for (int mb : {1, 2, 3, 4, 6, 8})
        limits.push_back("max_allocation_size_mb=" + std::to_string(mb));
    auto limited = [](const std::string &limit) {
        return std::vector<std::string>{"/usr/bin/env",
                                        "ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=0:"
                                            + limit,
                                        TOOL_PATH};
    };
#else
    std::vector<std::string> limits;
    // Below about 12 MB the process cannot start at all: the loader or the C++
    // runtime fails before the tool's first line runs.
    for (int mb = 12; mb <= 40; mb += 2)
        limits.push_back("--as=" + std::to_string(mb * 1000000));
    for (int mb = 60; mb <= 200; mb += 20)
        limits.push_back("--as=" + std::to_string(mb * 1000000));
    auto limited = [](const std::string &limit) {
        return std::vector<std::string>{"/usr/bin/prlimit", limit, TOOL_PATH};
    };
#endif
    int failed = 0, finished = 0;
    for (const std::string &limit : limits) {
        SCOPED_TRACE(limit);
        TempDir dir;
        prepared(dir);
        RunResult r = run_program(limited(limit), dir.path);
        ASSERT_EQ(r.signal, 0) << r.err;
        if (r.exit_status == 0) {
            finished++;
            EXPECT_EQ(r.err, "");
            EXPECT_TRUE(read_file(dir.file("aloe_disparity.png")) == map) << "a different map";
        } else {
            failed++;
            EXPECT_NE(r.err, "");
            if (r.exit_status == 1) {   // the tool's own refusal, not the loader's: its line is last
                const size_t last = r.err.rfind('\n', r.err.size() >= 2 ? r.err.size() - 2 : 0);
                const size_t start = last == std::string::npos ? 0 : last + 1;
                EXPECT_EQ(r.err.compare(start, 7, "error: "), 0) << r.err;
            }
            EXPECT_FALSE(file_exists(dir.file("aloe_disparity.png")));
        }
    }
    // The sweep means something only if it saw both ends.
    EXPECT_GT(failed, 0);
    EXPECT_GT(finished, 0);
}
