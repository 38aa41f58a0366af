// run/settings_report_radius.cpp: settings_report_radius
#include "run/settings.h"
#include "stereo/stereo_rules.h"
#include "report/report.h"

// A supported radius is passed silently; any other gets two report lines and then a warning that
// names path, the radius's field number and the supported radii.
void settings_report_radius(const vorex_sink *sink, const char *path, int radius)
{
    if (stereo_radius_supported(radius))
        return;
    char radii[64];
    // The list is built once and used in both the report line and the warning.
    stereo_radii_list(radii, sizeof radii);
    report_line(sink, "Patch radius is not recognized!\n");
    report_line(sink, "Supported: %s\n", radii);
    report_warning(sink,
                   "%s: %s (field %d): %d is not one of %s: no patch matches, and "
                   "the map is the middle of the range everywhere\n", path,
                   SETTINGS[FIELD_RADIUS].name, FIELD_RADIUS + 1, radius, radii);
}
