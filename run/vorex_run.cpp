// run/vorex_run.cpp: vorex_run
//
// Everything that would let the run read an unloaded image, read past the
// smaller of two images, build an empty or overflowing grid, or replace one
// of its own images is refused here, before any heavy work and before any
// file is written. The parameter file has checked its settings as it read
// them; a record a program filled itself is checked here by the same rules,
// so the classic run, whose settings pass them, is refused nothing new.
#include "run/image_format.h"
#include "run/run.h"
#include "run/run_outputs.h"
#include "run/settings.h"
#include "main/failure.h"
#include "report/report.h"
#include "stereo/stereo_rules.h"

#include <cstring>
#include <utility>

// What the run holds, freed by the entry point however the run ends.
struct run_buffers {
    int *I1_arr;
    int *I2_arr;
    vorex_result result;
};

// The run itself; failures are thrown.
static void run(const vorex_parameters *p, const char *settings_name, const char *diagnostics_dir,
                bool describe, const vorex_sink *sink, run_buffers *b)
{
    const vorex_settings *s = &p->settings;
    for (const char *name : {p->filename1, p->filename2, p->filename_disp1})
        if (memchr(name, '\0', FILENAME_SIZE) == nullptr)
            failure_throw(VOREX_FAILURE_REQUEST, 2, "vorex_run: a file name of the parameters "
                          "(\"%.40s...\") does not end within %d characters", name,
                          FILENAME_SIZE);
    // A radius with no patch filter only draws a warning, from the parameter
    // file, as it always has, and a reversed range runs (every pixel max_d1).
    vorex_settings rules = *s;
    if (!stereo_radius_supported(rules.radius))
        rules.radius = 0;
    if (rules.max_d1 < rules.min_d1)
        std::swap(rules.min_d1, rules.max_d1);
    int field = -1;
    char problem[300];
    settings_check(&rules, &field, problem, sizeof problem);
    if (field >= 0)
        settings_refuse(settings_name, field, problem);
    run_check_outputs(p->filename1, p->filename2, p->filename_disp1, diagnostics_dir);
    image_format map_format;
    map_kind kind;
    map_kind_of(p->filename_disp1, false, &kind, &map_format);
    if (kind == MAP_NONE) {
        char extensions[80];
        image_extensions_list(true, extensions, sizeof extensions);
        report_warning(sink,
                       "%s: the map's name has no recognised extension (%s, %s): no map will "
                       "be written\n", p->filename_disp1, data_extension_name(DATA_PFM),
                       extensions);
    }

    int width = 0, height = 0;
    run_read_pair(p->filename1, p->filename2, true, sink, &width, &height, &b->I1_arr,
                  &b->I2_arr);
    settings_check_for_image(s, width, height, &field, problem, sizeof problem);
    if (field >= 0)
        settings_refuse(settings_name, field, problem);

    run_file_sink files;
    run_file_sink_make(sink, diagnostics_dir, false, &files);
    const vorex_sink *stage_sink = diagnostics_dir != nullptr ? &files.sink : sink;

    report_line(sink, "Getting the disparity map for image 1 ...\n");
    run_compute(s, 1, nullptr, width, height, b->I1_arr, b->I2_arr, stage_sink, &b->result);
    report_line(sink, "Getting the disparity map for image 1 ... done.\n");

    // With no format, the lines and the warning are the whole report; the run still succeeds.
    image_format reported = FORMAT_NONE;
    if (kind != MAP_PFM)
        run_format_of(p->filename_disp1, sink, &reported);
    if (kind == MAP_PFM || reported != FORMAT_NONE)
        run_write_map(p->filename_disp1, kind, map_format, s, describe, width, height,
                      b->result.disp_arr, b->result.disp_float_arr);
}

void vorex_run(const vorex_parameters *params, const char *settings_name,
               const char *diagnostics_dir, const vorex_sink *sink, vorex_failure *failure,
               bool describe)
{
    if (failure == nullptr)
        return;  // nowhere to say why: nothing is done
    run_buffers buffers = {};
    failure_catch(sink, failure, [&] {
        null_check("vorex_run", {{params, "params"}});
        run(params, settings_name, diagnostics_dir, describe, sink, &buffers);
    });
    free(buffers.I1_arr);
    free(buffers.I2_arr);
    vorex_free_result(&buffers.result);
}
