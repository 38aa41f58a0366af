// depth/depth_camera_for_pair.cpp: depth_camera_for_pair
//
// A pair made smaller (or larger) than the images a camera was calibrated on
// keeps its geometry when every length in pixels follows the pixels: the
// focal length, doffs and disparities by the ratio, and the centre as a
// position, whose pixel centres move by half a pixel (a pixel at x covers
// x - 0.5 .. x + 0.5, so x becomes (x + 0.5) * ratio - 0.5).
#include "depth/depth.h"
#include "main/failure.h"

#include <cmath>

[[noreturn]] static void refuse(const char *what, const char *problem, double value)
{
    failure_throw(VOREX_FAILURE_SETTING, 1, "%.300s: %s (it is %g)", what, problem, value);
}

void depth_camera_for_pair(const vorex_camera *camera, const char *what, int width, int height,
                           vorex_camera *out)
{
    const vorex_camera &c = *camera;
    if (!std::isfinite(c.focal) || c.focal <= 0.0)
        refuse(what, "the focal length must be a finite number above 0", c.focal);
    if (!std::isfinite(c.baseline) || c.baseline <= 0.0)
        refuse(what, "the baseline must be a finite number above 0", c.baseline);
    if (!std::isfinite(c.doffs))
        refuse(what, "doffs must be a finite number", c.doffs);
    if (c.has_centre && !std::isfinite(c.cx))
        refuse(what, "the centre's column must be a finite number", c.cx);
    if (c.has_centre && !std::isfinite(c.cy))
        refuse(what, "the centre's row must be a finite number", c.cy);
    if (c.ndisp < 0)
        refuse(what, "ndisp must be at least 0", c.ndisp);
    if (c.has_vrange && !(std::isfinite(c.vmin) && std::isfinite(c.vmax) && c.vmin <= c.vmax))
        failure_throw(VOREX_FAILURE_SETTING, 1, "%.300s: vmin..vmax must be finite and in "
                      "order (it is %g..%g)", what, c.vmin, c.vmax);
    if (c.width < 0 || c.height < 0 || (c.width == 0) != (c.height == 0))
        failure_throw(VOREX_FAILURE_SETTING, 1, "%.300s: the camera's size must be both 0 (the "
                      "pair's) or both above 0 (it is %d x %d)", what, c.width, c.height);
    if (width < 1 || height < 1)
        failure_throw(VOREX_FAILURE_SETTING, 1, "%.300s: no camera for a pair of %d x %d pixels",
                      what, width, height);

    *out = c;
    out->width = width;
    out->height = height;
    if (c.width != 0 && (c.width != width || c.height != height)) {
        const double across = (double)width / c.width, down = (double)height / c.height;
        // Sizes are whole pixels: a resized pair's side may be a pixel off the
        // other side's ratio, either way.
        if (std::fabs(height - c.height * across) > 1.0 && std::fabs(width - c.width * down) > 1.0)
            failure_throw(VOREX_FAILURE_SETTING, 1, "%.200s: the calibration is for %d x %d "
                          "pixels and the pair is %d x %d: the scales across (%.4g) and down "
                          "(%.4g) differ, so the pair is not the calibrated images resized",
                          what, c.width, c.height, width, height, across, down);
        out->focal = c.focal * across;
        out->doffs = c.doffs * across;
        if (c.has_centre) {
            out->cx = (c.cx + 0.5) * across - 0.5;
            out->cy = (c.cy + 0.5) * down - 0.5;
        }
        out->ndisp = c.ndisp > 0 ? (int)std::ceil(c.ndisp * across) : 0;
        out->vmin = c.vmin * across;
        out->vmax = c.vmax * across;
    }
    if (!c.has_centre) {
        out->cx = (width - 1) / 2.0;
        out->cy = (height - 1) / 2.0;
        out->has_centre = true;
    }
    // Numbers each finite may still overflow once scaled or multiplied, and
    // a camera whose baseline x focal is no number gives no depth anywhere.
    const double product = out->baseline * out->focal;
    if (!(std::isfinite(out->focal) && std::isfinite(out->doffs) && std::isfinite(product) &&
          product > 0.0 && std::isfinite(out->cx) && std::isfinite(out->cy)))
        failure_throw(VOREX_FAILURE_SETTING, 1, "%.300s: the numbers are beyond what depth can "
                      "be computed with (focal length %g, baseline %g, doffs %g for the pair)",
                      what, out->focal, out->baseline, out->doffs);
}
