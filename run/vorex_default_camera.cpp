// run/vorex_default_camera.cpp: vorex_default_camera
#include "vorex.h"

void vorex_default_camera(vorex_camera *camera)
{
    if (camera == nullptr)
        return;  // nowhere to put it, and no failure record to say so
    *camera = {};
}
