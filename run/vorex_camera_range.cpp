// run/vorex_camera_range.cpp: vorex_camera_range
//
// ndisp first: it is the bound the datasets give for searching, where vmin
// and vmax are the extent of their truth, which a search right at its ends
// would clip. A range of one disparity is widened to two, since a run needs
// two ends that differ. With nowhere to put an answer nothing is done: the
// function has no failure record to say why.
#include "vorex.h"

#include <cmath>

void vorex_camera_range(const vorex_camera *camera, int *pmin_d1, int *pmax_d1, bool *pgiven)
{
    if (pmin_d1 == nullptr || pmax_d1 == nullptr || pgiven == nullptr)
        return;
    *pgiven = camera != nullptr;
    if (camera == nullptr) {
        return;
    } else if (camera->ndisp > 0) {
        *pmin_d1 = 0;
        *pmax_d1 = camera->ndisp > 1 ? camera->ndisp - 1 : 1;
    } else if (camera->has_vrange && std::fabs(camera->vmin) < 1e9 &&
               std::fabs(camera->vmax) < 1e9) {
        *pmin_d1 = (int)std::floor(camera->vmin);
        *pmax_d1 = (int)std::ceil(camera->vmax);
        if (*pmax_d1 == *pmin_d1)
            *pmax_d1 = *pmin_d1 + 1;
    } else {
        *pgiven = false;
    }
}
