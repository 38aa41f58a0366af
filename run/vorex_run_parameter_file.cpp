// run/vorex_run_parameter_file.cpp: vorex_run_parameter_file
#include "vorex.h"

void vorex_run_parameter_file(const char *path, const char *diagnostics_dir,
                              const vorex_sink *sink, vorex_failure *failure)
{
    vorex_parameters params;
    vorex_read_parameter_file(path, sink, &params, failure);
    if (failure->status == 0)
        vorex_run(&params, path, diagnostics_dir, sink, failure);
}
