// run/parameter_file.h: the classic run's parameter file.
//
// The failure conventions every area shares are in main/failure.h; the
// library's interface is vorex.h.
#ifndef VOREX_RUN_PARAMETER_FILE_H
#define VOREX_RUN_PARAMETER_FILE_H

#include "run/vorex_internal.h"

#define PARAMETER_FILE VOREX_PARAMETER_FILE

// Reads and echoes (to the sink) the twelve settings of `path`, warning about
// an unsupported radius. A file that cannot be read, a missing or malformed
// field, or a value that the run cannot work with fails the run through
// file_error, naming the setting, before anything heavy happens.
void read_parameter_file(const char *path, const vorex_sink *sink, vorex_parameters *params);

#endif
