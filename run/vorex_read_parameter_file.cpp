// run/vorex_read_parameter_file.cpp: vorex_read_parameter_file
#include "run/parameter_file.h"
#include "main/failure.h"

void vorex_read_parameter_file(const char *path, const vorex_sink *sink,
                               vorex_parameters *params, vorex_failure *failure)
{
    if (failure == nullptr)
        return;  // nowhere to say why: nothing is read
    // Both failure_catch and the reader get the sink; params is filled in place, with no local
    // copy held back until the read succeeds.
    failure_catch(sink, failure, [&] {
        null_check("vorex_read_parameter_file", {{path, "path"}, {params, "params"}});
        read_parameter_file(path, sink, params);
    });
}
