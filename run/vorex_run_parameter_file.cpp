// run/vorex_run_parameter_file.cpp: vorex_run_parameter_file
#include "run/parameter_file.h"
#include "main/failure.h"
#include "report/report.h"

#include <cstring>

void vorex_run_parameter_file(const char *path, const char *diagnostics_dir,
                              const vorex_sink *sink, vorex_failure *failure)
{
    vorex_parameters params;
    try {
        read_parameter_file(path, sink, &params);
    } catch (const run_failure &f) {
        failure->status = f.status;
        memcpy(failure->message, f.message, sizeof failure->message);
        return;
    }
    vorex_run(&params, path, diagnostics_dir, sink, failure);
}
