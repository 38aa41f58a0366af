// depth/depth_read_calib.cpp: depth_read_calib
//
// The calibration files that come with rectified datasets: one "key=value"
// a line, the cameras as 3 x 3 matrices in brackets with rows split by ';'.
// A key the camera has no use for (isint, dyavg, ...) is passed over, but a
// key given twice, a number that does not read as a whole, or a matrix that
// is not a pinhole's is refused with its line: a camera misread gives depths
// that look plausible and are wrong.
#include "depth/depth.h"
#include "main/failure.h"

#include <cerrno>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Bytes read before the file is refused: a calibration is a dozen short
// lines, and a device sending text without end would hold the run for ever.
constexpr long CALIB_FILE_LIMIT = 1L << 20;
// Focal lengths of a rectified pair are one number written twice; they may
// differ in the last digit printed, not more.
constexpr double SAME_FOCAL = 1e-6;
// Rows line up when the principal points' rows agree to a hundredth of a
// pixel: the files print three decimals.
constexpr double SAME_ROW = 0.01;

[[noreturn]] static void refuse(const char *path, int line, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
static void refuse(const char *path, int line, const char *format, ...)
{
    char problem[FAILURE_MESSAGE_SIZE - 120];
    va_list args;
    va_start(args, format);
    vsnprintf(problem, sizeof problem, format, args);
    va_end(args);
    if (line > 0)
        failure_throw(VOREX_FAILURE_SETTING, 1, "%.100s: line %d: %s", path, line, problem);
    failure_throw(VOREX_FAILURE_SETTING, 1, "%.100s: %s", path, problem);
}

// A line as a message may quote it: a byte that is no printable ASCII (an
// escape sequence a terminal would obey, a binary file's junk) as '?'.
static std::string shown(const std::string &text)
{
    std::string out = text.substr(0, 60);
    for (char &c : out)
        if (c < 0x20 || c > 0x7e)
            c = '?';
    return out;
}

// A whole number's text, or false.
static bool read_number(const std::string &text, double *pvalue)
{
    const char *start = text.c_str();
    while (*start == ' ' || *start == '\t')
        start++;
    char *end = nullptr;
    const double value = strtod(start, &end);
    if (end == start)
        return false;
    while (*end == ' ' || *end == '\t')
        end++;
    if (*end != '\0' || !std::isfinite(value))
        return false;
    *pvalue = value;
    return true;
}

// "[a b c; d e f; g h i]" into m[9], row by row.
static bool read_matrix(const std::string &text, double m[9])
{
    size_t open = text.find('['), close = text.rfind(']');
    if (open == std::string::npos || close == std::string::npos || close < open ||
        text.find_first_not_of(" \t", close + 1) != std::string::npos ||
        text.find_first_not_of(" \t") != open)
        return false;
    std::string inside = text.substr(open + 1, close - open - 1);
    int row = 0, count = 0;
    size_t at = 0;
    while (row < 3) {
        size_t semi = inside.find(';', at);
        std::string part = inside.substr(at, semi == std::string::npos ? std::string::npos
                                                                         : semi - at);
        const char *p = part.c_str();
        for (int k = 0; k < 3; k++) {
            char *end = nullptr;
            const double v = strtod(p, &end);
            if (end == p || !std::isfinite(v))
                return false;
            m[count++] = v;
            p = end;
        }
        while (*p == ' ' || *p == '\t')
            p++;
        if (*p != '\0')
            return false;
        row++;
        at = semi == std::string::npos ? inside.size() : semi + 1;
        if (semi == std::string::npos)
            break;
    }
    // A ';' may close the last row; anything after it would be a fourth.
    return row == 3 && count == 9 && inside.find_first_not_of(" \t", at) == std::string::npos;
}

struct calib_lines {
    double cam[2][9];
    int cam_line[2];
    double doffs, baseline, vmin, vmax, width, height, ndisp;
    int doffs_line, baseline_line, vmin_line, vmax_line, width_line, height_line, ndisp_line;
};

// A pinhole camera with square pixels: [f 0 cx; 0 f cy; 0 0 1].
static void check_pinhole(const char *path, const calib_lines &c, int k)
{
    const double *m = c.cam[k];
    if (m[1] != 0.0 || m[3] != 0.0 || m[6] != 0.0 || m[7] != 0.0 || m[8] != 1.0)
        refuse(path, c.cam_line[k], "cam%d: not a rectified camera's matrix [f 0 cx; 0 f cy; "
               "0 0 1] (a skew or a last row other than 0 0 1)", k);
    if (!(m[0] > 0.0))
        refuse(path, c.cam_line[k], "cam%d: the focal length must be above 0 (it is %g)", k,
               m[0]);
    if (std::fabs(m[0] - m[4]) > SAME_FOCAL * m[0])
        refuse(path, c.cam_line[k], "cam%d: not a rectified camera: the focal length across "
               "(%g) differs from the one down (%g), and pixels must be square", k, m[0], m[4]);
}

static int whole(const char *path, int line, const char *key, double value, int lo)
{
    if (value != std::floor(value) || value < lo || value > 1e9)
        refuse(path, line, "%s: %g is not a whole number of at least %d", key, value, lo);
    return (int)value;
}

void depth_read_calib(const char *path, vorex_camera *camera)
{
    FILE *file = fopen(path, "rb");
    if (file == nullptr) {
        char problem[200];
        snprintf(problem, sizeof problem, "cannot read the calibration: %s", strerror(errno));
        file_error(path, problem);
    }
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0 && (long)text.size() <= CALIB_FILE_LIMIT)
        text.append(buffer, n);
    const int err = ferror(file) != 0 ? (errno != 0 ? errno : EIO) : 0;
    fclose(file);
    if (err != 0) {
        char problem[200];
        snprintf(problem, sizeof problem, "cannot read the calibration: %s", strerror(err));
        file_error(path, problem);
    }
    if ((long)text.size() > CALIB_FILE_LIMIT)
        refuse(path, 0, "more than %ld bytes: a calibration file is a few lines",
               CALIB_FILE_LIMIT);

    calib_lines c = {};
    struct number_key {
        const char *key;
        double *value;
        int *line;
    };
    const number_key numbers[] = {
        {"doffs", &c.doffs, &c.doffs_line},   {"baseline", &c.baseline, &c.baseline_line},
        {"width", &c.width, &c.width_line},   {"height", &c.height, &c.height_line},
        {"ndisp", &c.ndisp, &c.ndisp_line},   {"vmin", &c.vmin, &c.vmin_line},
        {"vmax", &c.vmax, &c.vmax_line},
    };
    int line = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string l = text.substr(at, end - at);
        at = end + 1;
        line++;
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
        if (l.find('\0') != std::string::npos)
            refuse(path, line, "holds a zero byte: not a calibration file");
        if (l.find_first_not_of(" \t") == std::string::npos || l[l.find_first_not_of(" \t")] == '#')
            continue;
        const size_t eq = l.find('=');
        if (eq == std::string::npos)
            refuse(path, line, "\"%s\" is no key=value line", shown(l).c_str());
        std::string key = l.substr(0, eq);
        key.erase(0, key.find_first_not_of(" \t"));
        key.erase(key.find_last_not_of(" \t") + 1);
        const std::string value = l.substr(eq + 1);
        if (key == "cam0" || key == "cam1") {
            const int k = key[3] - '0';
            if (c.cam_line[k] != 0)
                refuse(path, line, "%s given twice (line %d too)", key.c_str(), c.cam_line[k]);
            if (!read_matrix(value, c.cam[k]))
                refuse(path, line, "%s: \"%s\" is not a matrix [f 0 cx; 0 f cy; 0 0 1]",
                       key.c_str(), shown(value).c_str());
            c.cam_line[k] = line;
            continue;
        }
        for (const number_key &nk : numbers) {
            if (key != nk.key)
                continue;
            if (*nk.line != 0)
                refuse(path, line, "%s given twice (line %d too)", nk.key, *nk.line);
            if (!read_number(value, nk.value))
                refuse(path, line, "%s: \"%s\" is not a number", nk.key,
                       shown(value).c_str());
            *nk.line = line;
        }
    }
    if (c.cam_line[0] == 0)
        refuse(path, 0, "no cam0=[f 0 cx; 0 f cy; 0 0 1] line: image 1's camera is needed");
    if (c.baseline_line == 0)
        refuse(path, 0, "no baseline= line: depth needs the distance between the cameras");
    check_pinhole(path, c, 0);
    if (c.cam_line[1] != 0) {
        check_pinhole(path, c, 1);
        if (std::fabs(c.cam[0][0] - c.cam[1][0]) > SAME_FOCAL * c.cam[0][0])
            refuse(path, 0, "not a rectified pair: the focal lengths differ (cam0 %g, cam1 %g), "
                   "so one disparity is not one depth across the image", c.cam[0][0],
                   c.cam[1][0]);
        if (std::fabs(c.cam[0][5] - c.cam[1][5]) > SAME_ROW)
            refuse(path, 0, "not a rectified pair: the rows do not line up (cy is %g in cam0 "
                   "and %g in cam1), and matching searches along rows", c.cam[0][5],
                   c.cam[1][5]);
    }
    if (!(c.baseline > 0.0))
        refuse(path, c.baseline_line, "baseline: must be above 0 (it is %g)", c.baseline);
    if ((c.width_line != 0) != (c.height_line != 0))
        refuse(path, 0, "give width and height together, or neither");

    vorex_default_camera(camera);
    camera->focal = c.cam[0][0];
    camera->cx = c.cam[0][2];
    camera->cy = c.cam[0][5];
    camera->has_centre = true;
    camera->baseline = c.baseline;
    camera->doffs = c.doffs_line != 0 ? c.doffs
                    : c.cam_line[1] != 0 ? c.cam[1][2] - c.cam[0][2] : 0.0;
    if (c.width_line != 0) {
        camera->width = whole(path, c.width_line, "width", c.width, 1);
        camera->height = whole(path, c.height_line, "height", c.height, 1);
    }
    if (c.ndisp_line != 0)
        camera->ndisp = whole(path, c.ndisp_line, "ndisp", c.ndisp, 1);
    if ((c.vmin_line != 0) != (c.vmax_line != 0))
        refuse(path, 0, "give vmin and vmax together, or neither");
    if (c.vmin_line != 0) {
        if (c.vmin > c.vmax)
            refuse(path, c.vmax_line, "vmax (%g) is below vmin (%g)", c.vmax, c.vmin);
        camera->vmin = c.vmin;
        camera->vmax = c.vmax;
        camera->has_vrange = true;
    }
}
