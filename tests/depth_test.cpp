// tests/depth_test.cpp: a rectified pair's camera - read from a calibration
// file, made from numbers, taken to the pair's size - and the depth map and
// point cloud the tool writes with it, run as a user runs it on a plane at
// a known depth.
#include "depth/depth.h"
#include "pfm/pfm_files.h"
#include "tests/test_util.h"
#include "tiff/tiff_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

// The camera of the tests' plane: Z = 100 * 200 / (12 + 5) = 1176.47...
const double kFocal = 200, kBaseline = 100, kDoffs = 5;
const int kDisparity = 12;
// The centre 47.5, 35.5 is the middle of a 96 x 72 pair, since (96 - 1) / 2 = 47.5 and (72 - 1) /
// 2 = 35.5. cam1's cx is 5 more than cam0's, which agrees with doffs=5. vmin..vmax brackets
// kDisparity, 12.
const char kCalib[] = "cam0=[200 0 47.5; 0 200 35.5; 0 0 1]\n"
                      "cam1=[200 0 52.5; 0 200 35.5; 0 0 1]\n"
                      "doffs=5\nbaseline=100\nwidth=96\nheight=72\nndisp=24\nisint=0\n"
                      "vmin=11\nvmax=13\ndyavg=0\n";

// Writes the text to calib.txt in dir, resets the camera to its defaults, then reads the file into
// it. The camera comes back even when the read failed, so callers check failure.status first. Each
// call overwrites the same calib.txt.
static vorex_camera read_calib_text(const TempDir &dir, const std::string &text,
                                    vorex_failure *failure)
{
    write_file(dir.file("calib.txt"), text);
    vorex_camera camera;
    vorex_default_camera(&camera);
    vorex_read_calib(dir.file("calib.txt").c_str(), &camera, failure);
    return camera;
}

TEST(DepthCalib, ReadsTheFileAsItIsWritten)
{
    TempDir dir;
    vorex_failure failure;
    // Every key of kCalib is present, so every field is set and has_centre and has_vrange are both
    // true.
    vorex_camera c = read_calib_text(dir, kCalib, &failure);
    ASSERT_EQ(failure.status, 0) << failure.message;
    EXPECT_EQ(c.focal, 200);
    EXPECT_EQ(c.cx, 47.5);
    EXPECT_EQ(c.cy, 35.5);
    EXPECT_TRUE(c.has_centre);
    EXPECT_EQ(c.doffs, 5);
    EXPECT_EQ(c.baseline, 100);
    EXPECT_EQ(c.width, 96);
    EXPECT_EQ(c.height, 72);
    EXPECT_EQ(c.ndisp, 24);
    EXPECT_TRUE(c.has_vrange);
    EXPECT_EQ(c.vmin, 11);
    EXPECT_EQ(c.vmax, 13);

    // Without doffs, the principal points' difference; Windows line ends and
    // spaces around the keys read the same.
    c = read_calib_text(dir, "cam0 = [3997.684 0 1176.728; 0 3997.684 1011.728; 0 0 1]\r\n"
                             "cam1=[3997.684 0 1307.839; 0 3997.684 1011.728; 0 0 1]\r\n"
                             "baseline=193.001\r\n", &failure);
    // This file has no doffs line, so doffs comes from cam1's cx minus cam0's: 1307.839 - 1176.728
    // = 131.111.
    ASSERT_EQ(failure.status, 0) << failure.message;
    EXPECT_NEAR(c.doffs, 1307.839 - 1176.728, 1e-9);
    // Keys the file leaves out stay at 0 or false, meaning no size, no ndisp and no vmin..vmax
    // bound.
    EXPECT_EQ(c.width, 0);
    EXPECT_EQ(c.ndisp, 0);
    EXPECT_FALSE(c.has_vrange);
}

// One calibration text the reader must refuse, and the start of the message it must give.
struct CalibRefusal {
    const char *text;
    const char *message;   // after "calib.txt: "
};
// Each entry breaks one rule: pair agreement, a single camera's matrix, a missing or repeated key,
// a bad number, an out-of-range value, a lone size, a line with no '='. In the last two,
// non-printing bytes come back as '?'.
const CalibRefusal kCalibRefusals[] = {
    {"cam0=[200 0 47; 0 200 35; 0 0 1]\ncam1=[210 0 52; 0 210 35; 0 0 1]\nbaseline=1\n",
     "not a rectified pair: the focal lengths differ (cam0 200, cam1 210)"},
    {"cam0=[200 0 47; 0 200 35; 0 0 1]\ncam1=[200 0 52; 0 200 37; 0 0 1]\nbaseline=1\n",
     "not a rectified pair: the rows do not line up (cy is 35 in cam0 and 37 in cam1)"},
    {"cam0=[200 0 47; 0 201 35; 0 0 1]\nbaseline=1\n",
     "line 1: cam0: not a rectified camera: the focal length across (200) differs from the "
     "one down (201)"},
    {"cam0=[200 3 47; 0 200 35; 0 0 1]\nbaseline=1\n",
     "line 1: cam0: not a rectified camera's matrix"},
    {"cam0=[200 0 47; 0 200 35]\nbaseline=1\n", "line 1: cam0: \"[200 0 47; 0 200 35]\" is "
                                                 "not a matrix"},
    {"cam0=[200 0 47; 0 200 35; 0 0 1]\n", "no baseline= line"},
    {"baseline=1\n", "no cam0="},
    {"cam0=[200 0 47; 0 200 35; 0 0 1]\nbaseline=12abc\n",
     "line 2: baseline: \"12abc\" is not a number"},
    {"cam0=[200 0 47; 0 200 35; 0 0 1]\nbaseline=1\nbaseline=2\n",
     "line 3: baseline given twice (line 2 too)"},
    {"cam0=[200 0 47; 0 200 35; 0 0 1]\nbaseline=-1\n", "line 2: baseline: must be above 0"},
    {"cam0=[200 0 47; 0 200 35; 0 0 1]\nbaseline=1\nwidth=96\n",
     "give width and height together"},
    {"cam0=[200 0 47; 0 200 35; 0 0 1]\nbaseline=1\nndisp=2.5\n",
     "line 3: ndisp: 2.5 is not a whole number"},
    {"cam0=[200 0 47; 0 200 35; 0 0 1]\nbaseline 1\n", "line 2: \"baseline 1\" is no key=value"},
    // A fourth row, or anything after the third row's ';', is no 3 x 3 matrix.
    {"cam0=[200 0 47; 0 200 35; 0 0 1; 9 9 9]\nbaseline=1\n",
     "line 1: cam0: \"[200 0 47; 0 200 35; 0 0 1; 9 9 9]\" is not a matrix"},
    {"cam0=[200 0 47; 0 200 35; 0 0 1;x]\nbaseline=1\n",
     "line 1: cam0: \"[200 0 47; 0 200 35; 0 0 1;x]\" is not a matrix"},
    // A binary file's bytes are not echoed to a terminal, which would obey them.
    {"\x1b]0;title\x07\xff\n", "line 1: \"?]0;title??\" is no key=value line"},
    {"cam0=[200 0 47; 0 200 35; 0 0 1]\nbaseline=\x1b[2J\n",
     "line 2: baseline: \"?[2J\" is not a number"},
};

TEST(DepthCalib, RefusesWhatIsNoRectifiedPairsCamera)
{
    TempDir dir;
    // Each text overwrites the one calib.txt, so each case reads only its own text.
    for (const CalibRefusal &c : kCalibRefusals) {
        SCOPED_TRACE(c.text);
        vorex_failure failure;
        read_calib_text(dir, c.text, &failure);
        EXPECT_EQ(failure.status, 1);
        EXPECT_EQ(failure.kind, VOREX_FAILURE_SETTING);
        // The message starts with the file's path and ": ", then the table's text.
        const std::string expected = dir.file("calib.txt") + ": " + c.message;
        // rfind(expected, 0) == 0 is a starts-with test, so text after the expected part is
        // allowed.
        EXPECT_EQ(std::string(failure.message).rfind(expected, 0), 0u) << failure.message;
    }
    vorex_failure failure;
    vorex_camera camera;
    // A path that does not exist is a FILE failure, not a SETTING one, because nothing was parsed.
    vorex_read_calib(dir.file("none.txt").c_str(), &camera, &failure);
    EXPECT_EQ(failure.kind, VOREX_FAILURE_FILE);
    EXPECT_NE(std::string(failure.message).find("cannot read the calibration"), std::string::npos);
    // A folder says so, not "read error".
    vorex_read_calib(dir.path.c_str(), &camera, &failure);
    EXPECT_EQ(failure.kind, VOREX_FAILURE_FILE);
    EXPECT_NE(std::string(failure.message).find("cannot read the calibration: Is a directory"),
              std::string::npos) << failure.message;
}

TEST(DepthCamera, ACalibrationOfAnotherSizeIsScaledToThePair)
{
    TempDir dir;
    vorex_failure failure;
    // Made for twice the pair's size: every length in pixels halves, and the
    // centre moves with the pixels' centres.
    const vorex_camera c = read_calib_text(
        dir, "cam0=[3997.684 0 1176.728; 0 3997.684 1011.728; 0 0 1]\n"
             "cam1=[3997.684 0 1307.839; 0 3997.684 1011.728; 0 0 1]\n"
             "doffs=131.111\nbaseline=193.001\nwidth=2964\nheight=1988\nndisp=280\n"
             "vmin=31\nvmax=257\n", &failure);
    ASSERT_EQ(failure.status, 0) << failure.message;
    vorex_camera half;
    // 1482 x 994 is exactly half of 2964 x 1988, so every length in pixels is scaled by 1/2.
    vorex_camera_for_pair(&c, 1482, 994, &half, &failure);
    ASSERT_EQ(failure.status, 0) << failure.message;
    EXPECT_DOUBLE_EQ(half.focal, 3997.684 / 2);
    EXPECT_DOUBLE_EQ(half.doffs, 131.111 / 2);
    // Scaling is about pixel centres: (1176.728 + 0.5) / 2 - 0.5 = 588.114, not 1176.728 / 2 =
    // 588.364.
    EXPECT_DOUBLE_EQ(half.cx, (1176.728 + 0.5) / 2 - 0.5);
    EXPECT_DOUBLE_EQ(half.cy, (1011.728 + 0.5) / 2 - 0.5);
    // The baseline is a length in the scene, not in pixels, so it keeps its value.
    EXPECT_EQ(half.baseline, 193.001);
    EXPECT_EQ(half.width, 1482);
    EXPECT_EQ(half.height, 994);
    // ndisp 280 halves to 140.
    EXPECT_EQ(half.ndisp, 140);
    int lo = -1, hi = -1;
    bool given = false;
    // With ndisp set, the range is 0..ndisp-1, here 0..139. ndisp takes precedence over
    // vmin..vmax, as the ndisp-24 row of the ranges table below also shows.
    vorex_camera_range(&half, &lo, &hi, &given);
    EXPECT_TRUE(given);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 139);
    // A disparity and its depth are one point whatever the size.
    const float d_full = 200.0f, d_half = 100.0f;
    float z_full = 0, z_half = 0;
    // Both calls convert one pixel with NAN as the value for unknown. With the disparity, focal
    // and doffs all halved, 193.001 * 1998.842 / (100 + 65.5555) gives the same depth as the full
    // size, about 2330.2.
    depth_of(&c, 1, 1, &d_full, NAN, &z_full);
    depth_of(&half, 1, 1, &d_half, NAN, &z_half);
    EXPECT_FLOAT_EQ(z_half, z_full);
    EXPECT_FLOAT_EQ(z_full, 193.001 * 3997.684 / (200 + 131.111));

    // An odd size halved is a pixel off one way: still the images resized.
    vorex_camera_for_pair(&c, 1482, 995, &half, &failure);
    EXPECT_EQ(failure.status, 0) << failure.message;
    vorex_camera_for_pair(&c, 1481, 994, &half, &failure);
    EXPECT_EQ(failure.status, 0) << failure.message;
    // Sides scaled by different ratios: a crop, not a resize.
    vorex_camera_for_pair(&c, 1482, 992, &half, &failure);
    EXPECT_EQ(failure.status, 1);
    vorex_camera_for_pair(&c, 1482, 900, &half, &failure);
    EXPECT_EQ(failure.status, 1);
    // The message gives both sizes, the calibration's first and the pair's second.
    EXPECT_NE(std::string(failure.message).find("the calibration is for 2964 x 1988 pixels and "
                                                "the pair is 1482 x 900"), std::string::npos)
        << failure.message;
}

TEST(DepthCamera, NumbersAreCheckedAndTheCentreIsThePairsMiddle)
{
    vorex_camera c;
    vorex_default_camera(&c);
    c.focal = 200;
    c.baseline = 0.1;
    vorex_camera out;
    vorex_failure failure;
    // The camera has no size of its own, so any pair size is accepted. The centre defaults to the
    // pair's middle: (96 - 1) / 2 = 47.5 and (72 - 1) / 2 = 35.5.
    vorex_camera_for_pair(&c, 96, 72, &out, &failure);
    ASSERT_EQ(failure.status, 0) << failure.message;
    EXPECT_EQ(out.cx, 47.5);
    EXPECT_EQ(out.cy, 35.5);
    EXPECT_EQ(out.focal, 200);   // no size of its own: any pair's
    int lo = 0, hi = 0;
    bool given = true;
    // With neither ndisp nor has_vrange set, no range is given and lo and hi are left to the
    // caller.
    vorex_camera_range(&out, &lo, &hi, &given);
    EXPECT_FALSE(given);
    // The scene's extent when there is no bound, outward to whole disparities.
    const struct {
        int ndisp;
        bool has_vrange;
        double vmin, vmax;
        int lo, hi;
    } ranges[] = {{0, true, 10.4, 13.2, 10, 14}, {0, true, -3.5, 7, -4, 7}, {0, true, 5, 5, 5, 6},
                  {24, true, 10.4, 13.2, 0, 23}, {1, false, 0, 0, 0, 1}};
    for (const auto &r : ranges) {
        // Each row starts from the same checked camera and changes only the range fields.
        vorex_camera with = out;
        with.ndisp = r.ndisp;
        with.has_vrange = r.has_vrange;
        with.vmin = r.vmin;
        with.vmax = r.vmax;
        vorex_camera_range(&with, &lo, &hi, &given);
        EXPECT_TRUE(given);
        EXPECT_EQ(lo, r.lo) << r.ndisp << " " << r.vmin;
        EXPECT_EQ(hi, r.hi) << r.ndisp << " " << r.vmax;
    }

    struct {
        double focal, baseline, doffs;
        const char *message;
    } refusals[] = {
        {0, 1, 0, "camera: the focal length must be a finite number above 0 (it is 0)"},
        {NAN, 1, 0, "camera: the focal length must be a finite number above 0"},
        {200, -1, 0, "camera: the baseline must be a finite number above 0 (it is -1)"},
        {200, 1, INFINITY, "camera: doffs must be a finite number"},
        // Each finite, but their product is not: no depth anywhere.
        {1e200, 1e200, 0, "camera: the numbers are beyond what depth can be computed with"},
        {1e-200, 1e-200, 0, "camera: the numbers are beyond what depth can be computed with"},
    };
    for (const auto &r : refusals) {
        SCOPED_TRACE(r.message);
        // c is reused, so each row replaces the three numbers left by the row before.
        c.focal = r.focal;
        c.baseline = r.baseline;
        c.doffs = r.doffs;
        vorex_camera_for_pair(&c, 96, 72, &out, &failure);
        EXPECT_EQ(failure.status, 1);
        EXPECT_EQ(std::string(failure.message).rfind(r.message, 0), 0u) << failure.message;
    }
}

TEST(DepthCamera, DepthIsUnknownWhereTheDisparityIsOrPointsBehind)
{
    vorex_camera c;
    vorex_default_camera(&c);
    c.focal = 200;
    c.baseline = 100;
    // A negative doffs lets d + doffs reach zero or go below it at small disparities, which the
    // cases below probe.
    c.doffs = -2;
    // With doffs -2 the six disparities give d + doffs of 16, 0, -1, NaN, infinity and 5.5.
    const float disp[6] = {18, 2, 1, NAN, INFINITY, 7.5f};
    float z[6];
    vorex_failure failure;
    // The value written for unknown depths is the caller's. Here it is INFINITY, as a .pfm depth
    // map holds.
    vorex_depth(&c, 3, 2, disp, INFINITY, z, &failure);
    ASSERT_EQ(failure.status, 0) << failure.message;
    // 100 * 200 / (18 - 2) = 1250.
    EXPECT_FLOAT_EQ(z[0], 100.0f * 200 / 16);
    EXPECT_EQ(z[1], INFINITY);   // d + doffs = 0
    // d + doffs = -1 gives a negative depth, a point behind the cameras, so it counts as unknown.
    EXPECT_EQ(z[2], INFINITY);   // behind the cameras
    EXPECT_EQ(z[3], INFINITY);
    EXPECT_EQ(z[4], INFINITY);
    EXPECT_FLOAT_EQ(z[5], 100.0f * 200 / 5.5f);
    // The same input with NAN as the unknown value: the unknown pixels now carry NaN.
    vorex_depth(&c, 3, 2, disp, NAN, z, &failure);
    EXPECT_TRUE(std::isnan(z[1]) && std::isnan(z[3]));

    // A depth a float cannot hold, too far or too near, is none: never an
    // infinity in a .npy map, nor a point at the camera.
    const struct {
        double baseline, doffs;
        float disparity;
    } beyond[] = {{1e300, 0, 1}, {1e-30, 1e300, 1}, {1e-300, 0, 1}};
    for (const auto &b : beyond) {
        SCOPED_TRACE(b.baseline);
        c.baseline = b.baseline;
        c.doffs = b.doffs;
        float depth = 0;
        // A single pixel with NAN for unknown, so an out-of-range depth must come back as NaN, not
        // as infinity or 0.
        vorex_depth(&c, 1, 1, &b.disparity, NAN, &depth, &failure);
        ASSERT_EQ(failure.status, 0) << failure.message;
        EXPECT_TRUE(std::isnan(depth)) << depth;
    }
}

TEST(DepthCamera, EveryWayInSaysWhichKindOfFailureItIs)
{
    TempDir dir;
    vorex_camera camera;
    vorex_default_camera(&camera);
    camera.focal = 200;
    camera.baseline = 1;
    const std::vector<float> disp(12, 3.0f);
    // Twelve pixels make a 4 x 3 image: 12 disparities, 36 colour values (three per pixel) and 12
    // confidences.
    const std::vector<int> rgb(36, 100), confidence(12, 255);
    const std::string z = dir.file("z.pfm"), c = dir.file("c.ply");
    const struct {
        const char *what;
        // Status 2 marks a malformed request. Status 1 marks a well-formed call that failed on a
        // file or a setting.
        int status, kind;
        std::function<void(vorex_failure *)> call;
    } cases[] = {
        {"a depth map name no writer takes", 2, VOREX_FAILURE_REQUEST,
         [&](vorex_failure *f) {
             // .tif is not one of the names the depth writer takes.
             vorex_write_depth(dir.file("z.tif").c_str(), &camera, 4, 3, disp.data(), f);
         }},
        {"a depth map into a folder that is not there", 1, VOREX_FAILURE_FILE,
         [&](vorex_failure *f) {
             vorex_write_depth(dir.file("no/z.npy").c_str(), &camera, 4, 3, disp.data(), f);
         }},
        {"a cloud name that is no PLY's", 2, VOREX_FAILURE_REQUEST,
         [&](vorex_failure *f) {
             vorex_write_cloud(dir.file("c.xyz").c_str(), &camera, 4, 3, disp.data(), rgb.data(),
                               confidence.data(), 0, f);
         }},
        {"a cloud without the confidence", 2, VOREX_FAILURE_REQUEST,
         [&](vorex_failure *f) {
             // A null confidence is refused as a request error, not read.
             vorex_write_cloud(c.c_str(), &camera, 4, 3, disp.data(), rgb.data(), nullptr, 0, f);
         }},
        {"a cloud of a confidence beyond 255", 1, VOREX_FAILURE_SETTING,
         [&](vorex_failure *f) {
             // A minimum confidence of 256 is past 0..255, so it is a bad setting, not a bad
             // request.
             vorex_write_cloud(c.c_str(), &camera, 4, 3, disp.data(), rgb.data(),
                               confidence.data(), 256, f);
         }},
        {"a camera without a baseline", 1, VOREX_FAILURE_SETTING,
         [&](vorex_failure *f) {
             vorex_camera none;
             vorex_default_camera(&none);
             none.focal = 200;
             // Only the focal length is set. The baseline keeps its default value, which the
             // writer refuses.
             vorex_write_depth(z.c_str(), &none, 4, 3, disp.data(), f);
         }},
        {"no camera", 2, VOREX_FAILURE_REQUEST,
         [&](vorex_failure *f) {
             std::vector<float> out(12);
             // A null camera is refused before the disparities are read.
             vorex_depth(nullptr, 4, 3, disp.data(), NAN, out.data(), f);
         }},
        {"a pair run asking for depth without a camera", 2, VOREX_FAILURE_REQUEST,
         [&](vorex_failure *f) {
             const std::string left = dir.file("l.png"), map = dir.file("m.pfm");
             vorex_settings s;
             vorex_default_settings(&s);
             s.min_d1 = 0;
             s.max_d1 = 8;
             const vorex_pair_run r = {left.c_str(), left.c_str(), map.c_str(), s, false, true,
                                       false, "", nullptr, 0};
             // The depth request has a depth path but no camera and no calibration, so the pair
             // run refuses before matching.
             const vorex_depth_request d = {nullptr, nullptr, z.c_str(), nullptr, 0, nullptr};
             vorex_run_pair_depth(&r, &d, nullptr, f);
         }},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        vorex_failure failure;
        // failure is filled only by the call. status, kind and a non-empty message are all
        // checked.
        k.call(&failure);
        EXPECT_EQ(failure.status, k.status) << failure.message;
        EXPECT_EQ(failure.kind, k.kind) << failure.message;
        EXPECT_NE(failure.message[0], '\0');
        // Whatever the case, no output was left behind: z.pfm, c.ply and the disparity map m.pfm
        // all stay absent.
        EXPECT_FALSE(file_exists(z) || file_exists(c) || file_exists(dir.file("m.pfm")));
    }
}

// ---- files ----

// A .npy file of float32 as numpy writes it: its shape, and the values.
static std::vector<float> read_npy(const std::string &path, int *w, int *h)
{
    const std::string bytes = read_file(path);
    // The magic bytes and format version 1.0 come first, and then a two-byte header length. A
    // shorter file or other bytes give an empty vector.
    if (bytes.size() < 10 || bytes.compare(0, 8, "\x93NUMPY\x01\x00", 8) != 0)
        return {};
    // The header length is little-endian: bytes 0x76, 0x00 mean 118, so the data starts at 10 +
    // 118 = 128.
    const size_t header = (unsigned char)bytes[8] | (unsigned char)bytes[9] << 8;
    const std::string dict = bytes.substr(10, header);
    // The magic, the length and the header together end on a multiple of 64.
    EXPECT_EQ((10 + header) % 64, 0u);
    EXPECT_NE(dict.find("'descr': '<f4'"), std::string::npos) << dict;
    EXPECT_NE(dict.find("'fortran_order': False"), std::string::npos) << dict;
    // numpy writes the shape as (rows, columns), so the first number is the height and the second
    // the width.
    if (sscanf(dict.c_str() + dict.find("'shape': (") + 10, "%d, %d", h, w) != 2)
        return {};
    std::vector<float> v((size_t)*w * *h);
    // The file holds exactly w * h float32 values after the header, 4 bytes each.
    EXPECT_EQ(bytes.size(), 10 + header + v.size() * 4);
    // The copy is capped at the bytes actually present, so a short file leaves the rest as zeros
    // and is not read past its end.
    memcpy(v.data(), bytes.data() + 10 + header, std::min(v.size() * 4, bytes.size() - 10 - header));
    return v;
}

static std::vector<float> read_pfm(const std::string &path, int *w, int *h)
{
    float *arr = nullptr;
    read_pfm_file(path.c_str(), w, h, &arr);
    // The reader allocates the array. It is copied into the vector and then released with free.
    std::vector<float> v(arr, arr + (size_t)*w * *h);
    free(arr);
    return v;
}

// A PLY file's header lines and its vertices, 16 bytes each.
struct Cloud {
    // Every header line, up to and including end_header.
    std::vector<std::string> header;
    // The vertex count parsed from the "element vertex N" line.
    size_t count = 0;
    std::string body;
    // Float k of vertex i: 0 is x, 1 is y, 2 is z. memcpy is used because the body's bytes need
    // not be aligned for a float.
    float at(size_t i, int k) const
    {
        float f;
        memcpy(&f, body.data() + 16 * i + 4 * k, 4);
        return f;
    }
    // Byte k of vertex i after its three floats: 0..2 are red, green and blue, and 3 is
    // confidence.
    int byte(size_t i, int k) const { return (unsigned char)body[16 * i + 12 + k]; }
};

static Cloud read_cloud(const std::string &path)
{
    const std::string bytes = read_file(path);
    Cloud c;
    size_t at = 0;
    while (at < bytes.size()) {
        // Each header line ends at '\n'. The header stops at end_header, and everything after that
        // is the binary body.
        const size_t end = bytes.find('\n', at);
        c.header.push_back(bytes.substr(at, end - at));
        at = end + 1;
        if (c.header.back() == "end_header")
            break;
        // Only the line with the vertex count matches this pattern. Any other line leaves count
        // unchanged.
        sscanf(c.header.back().c_str(), "element vertex %zu", &c.count);
    }
    c.body = bytes.substr(at);
    return c;
}

// A plane across the whole pair at kDisparity: image 1 column x shows what
// image 2 shows at x - kDisparity.
static StereoPair plane_pair(int width, int height)
{
    return stereo_step_pair(width, height, kDisparity, kDisparity, 0, 5, 31);
}

// Columns whose scene point image 2 shows, with the matching window's margin.
static bool seen_by_both(int x)
{
    // With a disparity of 12 and a window margin of 4, columns 16 and up are seen by both images:
    // 80 of 96 columns.
    return x >= kDisparity + 4;
}

TEST(DepthCamera, ACloudHoldsNoPointBeyondAFloat)
{
    TempDir dir;
    vorex_camera c;
    vorex_default_camera(&c);
    c.focal = 200;
    // A huge baseline makes the depth large but still within a float, so X overflows only through
    // the centre.
    c.baseline = 1e30;
    // The centre is set by hand, so the test chooses cx itself.
    c.has_centre = true;
    c.cy = 0;
    const float disp[2] = {4, 4};
    const int rgb[6] = {1, 2, 3, 4, 5, 6}, confidence[2] = {255, 255};
    const std::string path = dir.file("c.ply");
    // A centre so far off the image that X overflows a float: no point.
    for (double cx : {0.0, 1e300}) {
        SCOPED_TRACE(cx);
        c.cx = cx;
        vorex_failure failure;
        vorex_write_cloud(path.c_str(), &c, 2, 1, disp, rgb, confidence, 0, &failure);
        ASSERT_EQ(failure.status, 0) << failure.message;
        const Cloud cloud = read_cloud(path);
        EXPECT_EQ(cloud.count, cx == 0 ? 2u : 0u);
        // The body holds exactly count vertices of 16 bytes, so dropped points leave no bytes
        // behind.
        ASSERT_EQ(cloud.body.size(), 16 * cloud.count);
        for (size_t i = 0; i < cloud.count; i++)
            for (int k = 0; k < 3; k++)
                EXPECT_TRUE(std::isfinite(cloud.at(i, k)));
    }
}

TEST(DepthRun, APlaneAtAKnownDepthComesBackAtIt)
{
    // A doffs of the size real rigs have (tens to hundreds of pixels): 0.5 %
    // of depth is then 0.36 of a disparity, more than the matcher's sub-pixel
    // error on a plane (up to about 0.1 at the last column), less than half a
    // disparity, so a whole disparity wrong still fails.
    const double doffs = 60;
    const StereoPair p = plane_pair(96, 72);
    ToolDir t;
    t.write_pair(p);
    RunResult r = t.run({"left.png", "right.png", "-o", "m.pfm", "--min-d", "0", "--max-d", "24",
                         "--focal", "200", "--baseline", "100", "--doffs", "60", "--depth",
                         "z.pfm", "--cloud", "c.ply"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.out.find("Depth map written to z.pfm\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Point cloud written to c.ply\n"), std::string::npos) << r.out;
    int w = 0, h = 0;
    const std::vector<float> z = read_pfm(t.dir.file("z.pfm"), &w, &h);
    ASSERT_EQ(w * h, 96 * 72);
    // 100 * 200 / (12 + 60) = 277.78, so the 0.5 % tolerance is about 1.39 in depth.
    const double truth = kBaseline * kFocal / (kDisparity + doffs);
    size_t checked = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            if (seen_by_both(x) && std::isfinite(z[(size_t)y * w + x])) {
                ASSERT_NEAR(z[(size_t)y * w + x], truth, 0.005 * truth) << x << ", " << y;
                checked++;
            }
    // 80 seen columns times 72 rows is 5760 pixels, and at least 99 % of them must have a finite
    // depth within the tolerance.
    EXPECT_GT(checked, (size_t)(80 * 72 * 0.99));

    // The same depths as .npy, NaN where unknown (nowhere here), and the
    // points: one per pixel of known depth, each where its pixel and depth put it.
    r = t.run({"left.png", "right.png", "-o", "m.pfm", "--min-d", "0", "--max-d", "24",
               "--focal", "200", "--baseline", "100", "--doffs", "60", "--depth", "z.npy"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    int nw = 0, nh = 0;
    // The two formats hold the same depths. The vectors compare equal only because no value here
    // is NaN.
    EXPECT_EQ(read_npy(t.dir.file("z.npy"), &nw, &nh), z);
    EXPECT_EQ(nw, 96);
    EXPECT_EQ(nh, 72);
    // A centre given puts the points where it says.
    r = t.run({"left.png", "right.png", "-o", "m.pfm", "--min-d", "0", "--max-d", "24",
               "--focal", "200", "--baseline", "100", "--doffs", "60", "--centre", "10.5,-20",
               "--cloud", "centred.ply"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const Cloud centred = read_cloud(t.dir.file("centred.ply"));
    ASSERT_EQ(centred.count, (size_t)96 * 72);
    ASSERT_EQ(centred.body.size(), centred.count * 16);
    // Pixel 0 is column 0, row 0, and the second pixel is column 50, row 40. X uses x - 10.5 and Y
    // uses y - (-20) = y + 20.
    for (size_t i : {(size_t)0, (size_t)96 * 40 + 50}) {
        const int x = (int)(i % 96), y = (int)(i / 96);
        EXPECT_FLOAT_EQ(centred.at(i, 0), (float)((x - 10.5) * z[i] / kFocal));
        EXPECT_FLOAT_EQ(centred.at(i, 1), (float)((y + 20) * z[i] / kFocal));
    }

    const Cloud c = read_cloud(t.dir.file("c.ply"));
    ASSERT_GE(c.header.size(), 2u);
    EXPECT_EQ(c.header[0], "ply");
    EXPECT_EQ(c.header[1], "format binary_little_endian 1.0");
    const std::string properties[] = {"property float x", "property float y", "property float z",
                                      "property uchar red", "property uchar green",
                                      "property uchar blue", "property uchar confidence"};
    // The seven property lines sit just before end_header, which is the header's last entry, so
    // they start 8 lines from its end.
    const size_t first = c.header.size() - 8;
    for (int k = 0; k < 7; k++)
        EXPECT_EQ(c.header[first + k], properties[k]);
    // Every pixel has a known depth here, so there is one point per pixel, in row-major order.
    EXPECT_EQ(c.count, (size_t)96 * 72);
    ASSERT_EQ(c.body.size(), c.count * 16);
    for (size_t i = 0; i < c.count; i++) {
        const int x = (int)(i % 96), y = (int)(i / 96);
        const float zi = z[i];
        // z is written as the map's float unchanged, so it must be equal. x and y are computed in
        // double and rounded, so they are compared within float precision.
        EXPECT_EQ(c.at(i, 2), zi);
        EXPECT_FLOAT_EQ(c.at(i, 0), (float)((x - 47.5) * zi / kFocal));
        EXPECT_FLOAT_EQ(c.at(i, 1), (float)((y - 35.5) * zi / kFocal));
        // Each point's colour is its pixel's red, green and blue from image 1.
        for (int k = 0; k < 3; k++)
            ASSERT_EQ(c.byte(i, k), p.left[3 * i + k]) << i;
    }
}

TEST(DepthRun, MinConfidenceLeavesTheDoubtfulPointsOut)
{
    const StereoPair p = plane_pair(96, 72);
    ToolDir t;
    t.write_pair(p);
    RunResult r = t.run({"left.png", "right.png", "-o", "m.pfm", "--min-d", "0", "--max-d", "24",
                         "--focal", "200", "--baseline", "100", "--cloud", "c.ply",
                         "--min-confidence", "100"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    int w = 0, h = 0, *conf = nullptr;
    // The run also writes duh_conf.tiff. Its values are the confidences the cloud filter compares
    // with 100.
    read_tiff_into_image_arr(t.dir.file("duh_conf.tiff").c_str(), &w, &h, &conf);
    ASSERT_EQ(w * h, 96 * 72);
    std::vector<int> kept;
    // A pixel is kept when its confidence is 100 or more. kept records those confidences in
    // row-major order, the order of the points.
    for (int i = 0; i < w * h; i++)
        if (conf[i] >= 100)
            kept.push_back(conf[i]);
    free(conf);
    ASSERT_LT(kept.size(), (size_t)w * h);   // the fixture has doubtful pixels to leave out
    ASSERT_GT(kept.size(), 0u);
    const Cloud c = read_cloud(t.dir.file("c.ply"));
    // The cloud holds exactly the kept pixels, and each point's fourth byte is its pixel's
    // confidence.
    ASSERT_EQ(c.count, kept.size());
    ASSERT_EQ(c.body.size(), c.count * 16);
    for (size_t i = 0; i < c.count; i++)
        ASSERT_EQ(c.byte(i, 3), kept[i]) << i;
}

TEST(DepthRun, ACalibrationAtTwiceThePairsSizeGivesTheScaledCamerasDepthAndRange)
{
    const StereoPair p = plane_pair(96, 72);
    ToolDir t;
    t.write_pair(p);
    // Every pixel length is twice the plane's camera: focal 400, doffs 10, ndisp 48 for 192 x 144.
    // Halved, this gives focal 200, doffs 5 and ndisp 24.
    write_file(t.dir.file("calib.txt"),
               "cam0=[400 0 95.5; 0 400 71.5; 0 0 1]\ncam1=[400 0 105.5; 0 400 71.5; 0 0 1]\n"
               "doffs=10\nbaseline=100\nwidth=192\nheight=144\nndisp=48\n");
    RunResult r = t.run({"left.png", "right.png", "-o", "a.pfm", "--calib", "calib.txt",
                         "--depth", "a_z.pfm", "--cloud", "a.ply"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // ndisp 48 halves to 24, which becomes the range 0..23 when no --min-d or --max-d is given.
    EXPECT_NE(r.out.find("Disparity range from the camera: 0..23 (give --min-d and --max-d to "
                         "set it)\n"), std::string::npos) << r.out;
    // (95.5 + 0.5) / 2 - 0.5 = 47.5: the pair's middle, as the numbers' default.
    r = t.run({"left.png", "right.png", "-o", "b.pfm", "--min-d", "0", "--max-d", "23",
               "--focal", "200", "--baseline", "100", "--doffs", "5", "--depth", "b_z.pfm",
               "--cloud", "b.ply"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // The same camera given by numbers, with the same range, must give byte-identical disparity
    // map, depth map and cloud.
    EXPECT_EQ(read_file(t.dir.file("a.pfm")), read_file(t.dir.file("b.pfm")));
    EXPECT_EQ(read_file(t.dir.file("a_z.pfm")), read_file(t.dir.file("b_z.pfm")));
    EXPECT_EQ(read_file(t.dir.file("a.ply")), read_file(t.dir.file("b.ply")));
    // The cloud must also be non-empty, so the equality above is not two empty files.
    EXPECT_FALSE(read_file(t.dir.file("a.ply")).empty());
}

struct DepthRefusal {
    std::vector<std::string> args;   // after LEFT RIGHT -o m.pfm --min-d 0 --max-d 24
    const char *calib;               // written as calib.txt when not null
    int status;
    const char *message;
};
// Status 2 is for a request that cannot be run as given. Status 1 is for a value, calibration or
// file that fails when checked.
const DepthRefusal kDepthRefusals[] = {
    {{"--calib", "calib.txt", "--depth", "z.pfm"},
     "cam0=[200 0 47; 0 200 35; 0 0 1]\ncam1=[200 0 52; 0 200 37; 0 0 1]\nbaseline=1\n", 1,
     "error: calib.txt: not a rectified pair: the rows do not line up (cy is 35 in cam0 and 37 "
     "in cam1)"},
    {{"--calib", "calib.txt", "--depth", "z.pfm"},
     "cam0=[200 0 47; 0 200 35; 0 0 1]\ncam1=[210 0 52; 0 210 35; 0 0 1]\nbaseline=1\n", 1,
     "error: calib.txt: not a rectified pair: the focal lengths differ"},
    {{"--calib", "calib.txt", "--depth", "z.pfm"},
     "cam0=[200 0 47; 0 200 35; 0 0 1]\nbaseline=1\nwidth=192\nheight=100\n", 1,
     "error: calib.txt: the calibration is for 192 x 100 pixels and the pair is 96 x 72"},
    {{"--calib", "missing.txt"}, nullptr, 1,
     "error: missing.txt: cannot read the calibration: No such file or directory"},
    {{"--focal", "200", "--baseline", "1", "--depth", "z.txt"}, nullptr, 2,
     "error: z.txt: the depth map's name must end in .pfm (infinity where unknown) or .npy"},
    {{"--focal", "200", "--baseline", "1", "--cloud", "c.xyz"}, nullptr, 2,
     "error: c.xyz: the point cloud is a PLY file: its name must end in .ply"},
    {{"--depth", "z.pfm"}, nullptr, 2, "error: depth and points need a camera: give --calib "
                                       "FILE, or --focal F --baseline B"},
    {{"--calib", "calib.txt", "--focal", "200", "--baseline", "1"}, "", 2,
     "error: give the camera by --calib or by --focal and --baseline, not both"},
    {{"--focal", "200", "--depth", "z.pfm"}, nullptr, 2,
     "error: a camera by numbers needs --focal and --baseline"},
    {{"--focal", "200", "--baseline", "1", "--min-confidence", "9"}, nullptr, 2,
     "error: --min-confidence chooses the points of a cloud: give --cloud FILE.ply"},
    {{"--focal", "200", "--baseline", "1", "--depth", ""}, nullptr, 2,
     "error: --depth: the value is empty"},
    {{"--focal", "12abc", "--baseline", "1", "--depth", "z.pfm"}, nullptr, 1,
     "error: --focal: \"12abc\" is not a finite number\n"},
    {{"--focal", "200", "--baseline", "-1", "--depth", "z.pfm"}, nullptr, 1,
     "error: --baseline: -1 is not above 0\n"},
    {{"--focal", "200", "--baseline", "1", "--centre", "40", "--depth", "z.pfm"}, nullptr, 1,
     "error: --centre: \"40\" is not CX,CY (two finite numbers)\n"},
    {{"--focal", "200", "--baseline", "1", "--cloud", "c.ply", "--min-confidence", "256"},
     nullptr, 1, "error: --min-confidence: \"256\" is not a whole number within 0..255\n"},
    // The outputs are held to the map's rules.
    {{"--focal", "200", "--baseline", "1", "--depth", "m.pfm"}, nullptr, 1,
     "error: m.pfm: the depth map would replace the disparity map m.pfm of the same run"},
    {{"--focal", "200", "--baseline", "1", "--depth", "no/z.npy"}, nullptr, 2,
     "error: no/z.npy: cannot open for writing: No such file or directory"},
};

TEST(DepthRun, RefusalsSayWhatIsWrongAndWriteNothing)
{
    const StereoPair p = plane_pair(96, 72);
    ToolDir t;
    t.write_pair(p);
    for (const DepthRefusal &c : kDepthRefusals) {
        // The fixed arguments every case shares. Each case appends its own.
        std::vector<std::string> args = {"left.png", "right.png", "-o", "m.pfm", "--min-d", "0",
                                          "--max-d", "24"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string shown;
        for (const std::string &a : args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        // A case with a calibration overwrites calib.txt, and the file stays for later cases. ""
        // writes an empty file.
        if (c.calib != nullptr)
            write_file(t.dir.file("calib.txt"), c.calib);
        RunResult r = t.run(args);
        EXPECT_EQ(r.exit_status, c.status);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // No refusal leaves any output, including the disparity map named by -o.
        for (const char *name : {"m.pfm", "z.pfm", "z.npy", "c.ply", "duh_disp.tiff"})
            EXPECT_FALSE(t.exists(name)) << name;
    }
}

TEST(DepthRun, NoOutputReplacesTheCalibrationFile)
{
    const StereoPair p = plane_pair(96, 72);
    ToolDir t;
    t.write_pair(p);
    // The folder d receives the diagnostic images in the last case.
    ASSERT_EQ(mkdir(t.dir.file("d").c_str(), 0755), 0);
    const struct {
        std::vector<std::string> args;   // after LEFT RIGHT --min-d 0 --max-d 24 --calib calib.txt
        const char *message;
    } cases[] = {
        {{"-o", "cal.pfm"}, "error: cal.pfm: the disparity map would replace the calibration "
                            "file calib.txt; choose another name"},
        {{"-o", "m.pfm", "--depth", "hard.npy"},
         "error: hard.npy: the depth map would replace the calibration file calib.txt"},
        {{"-o", "m.pfm", "--cloud", "cal.ply"},
         "error: cal.ply: the point cloud would replace the calibration file calib.txt"},
        {{"-o", "m.pfm", "--colour", "cal.png"},
         "error: cal.png: the colour picture would replace the calibration file calib.txt"},
        {{"-o", "m.pfm", "--diagnostics", "d", "--depth", "z.pfm"},
         "error: d/duh_conf.tiff: the diagnostic image would replace the calibration file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        // calib.txt is rewritten before each case, so the check that it is unchanged tests only
        // that case's run.
        write_file(t.dir.file("calib.txt"), kCalib);
        // The old links are removed first, because symlink fails if the name already exists. Each
        // output name is then made to point at calib.txt.
        for (const char *link : {"cal.pfm", "cal.ply", "cal.png", "d/duh_conf.tiff"}) {
            unlink(t.dir.file(link).c_str());
            ASSERT_EQ(symlink(t.dir.file("calib.txt").c_str(), t.dir.file(link).c_str()), 0);
        }
        unlink(t.dir.file("hard.npy").c_str());
        // A hard link has a name of its own but shares calib.txt's file, so the refusal must
        // compare files, not only names.
        ASSERT_EQ(link(t.dir.file("calib.txt").c_str(), t.dir.file("hard.npy").c_str()), 0);
        std::vector<std::string> args = {"left.png", "right.png", "--min-d", "0", "--max-d", "24",
                                         "--calib", "calib.txt"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = t.run(args);
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // calib.txt must hold exactly kCalib after the refused run.
        EXPECT_EQ(read_file(t.dir.file("calib.txt")), kCalib);
        for (const char *name : {"m.pfm", "z.pfm", "duh_disp.tiff", "d/duh_disp.tiff"})
            EXPECT_FALSE(t.exists(name)) << name;
    }
}

TEST(DepthRun, AnOutputThatWouldReplaceAnImageIsRefused)
{
    const StereoPair p = plane_pair(96, 72);
    ToolDir t;
    // The right image's name contains .pfm, yet it is an input, not an output.
    t.write_pair(p, "left.png", "right.pfm.png");
    const std::string before = read_file(t.dir.file("left.png"));
    // The link's target is relative, so it resolves to left.png in the same directory.
    ASSERT_EQ(symlink("left.png", t.dir.file("l.ply").c_str()), 0);
    RunResult r = t.run({"left.png", "right.pfm.png", "-o", "m.pfm", "--min-d", "0", "--max-d",
                         "24", "--focal", "200", "--baseline", "1", "--cloud", "l.ply"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.err.find("error: l.ply: the point cloud would replace image 1 (left.png); "
                         "choose another name"), std::string::npos) << r.err;
    // The refused run left image 1's bytes unchanged, and no disparity map was written.
    EXPECT_EQ(read_file(t.dir.file("left.png")), before);
    EXPECT_FALSE(t.exists("m.pfm"));
}

}  // namespace
