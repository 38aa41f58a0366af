// run/vorex_run_pair_depth.cpp: vorex_run_pair_depth
#include "run/run.h"

void vorex_run_pair_depth(const vorex_pair_run *run, const vorex_depth_request *depth,
                          const vorex_sink *sink, vorex_failure *failure)
{
    // Unlike vorex_run_pair, this passes the depth request on and names this function in
    // null-check failures.
    run_pair_with_depth("vorex_run_pair_depth", run, depth, sink, failure);
}
