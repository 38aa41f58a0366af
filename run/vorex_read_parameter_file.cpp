// run/vorex_read_parameter_file.cpp: vorex_read_parameter_file
#include "run/parameter_file.h"
#include "main/failure.h"

void vorex_read_parameter_file(const char *path, const vorex_sink *sink,
                               vorex_parameters *params, vorex_failure *failure)
{
    failure_catch(sink, failure, [&] { read_parameter_file(path, sink, params); });
}
