// run/vorex_run_parameter_file.cpp: vorex_run_parameter_file
#include "main/failure.h"

void vorex_run_parameter_file(const char *path, const char *diagnostics_dir,
                              const vorex_sink *sink, vorex_failure *failure)
{
    if (failure == nullptr)
        return;  // nowhere to say why: nothing is done
    // Checked here because path is used on its own below.
    failure_catch(sink, failure, [&] { null_check("vorex_run_parameter_file", {{path, "path"}}); });
    if (failure->status != 0)
        return;
    vorex_parameters params;
    // The run starts only if the file was read without failure, and the path goes to vorex_run as
    // the settings name used when a setting is refused.
    vorex_read_parameter_file(path, sink, &params, failure);
    if (failure->status == 0)
        vorex_run(&params, path, diagnostics_dir, sink, failure);
}
