// main/parallel.h: items of work spread over threads.
//
// A stage whose pieces write apart (blocks of disparities, strips of rows)
// hands them out one at a time to `threads` workers, the caller's thread
// among them. Which worker takes which item varies from run to run; what an
// item writes must not depend on it, so results never depend on the count.
//
// Only the caller's thread speaks to the caller's sink: its callbacks may
// not be safe to call from another thread (Python's signal check is not).
// Each item gets a sink of its own whose lines are kept and passed on in the
// items' order once all are done, and whose cancel request is the caller's,
// as the caller's thread last heard it. That thread asks between its own
// items and, once it has none left, every 50 ms while the others finish,
// and reports each finished item as a step of `total`, from `done` on (with
// `total` 0, the steps items report themselves, those of its own items).
#ifndef VOREX_MAIN_PARALLEL_H
#define VOREX_MAIN_PARALLEL_H

#include "run/vorex_internal.h"

#include <functional>

// The work of item `item` on worker `worker` (0 .. threads - 1, the
// caller's thread 0), speaking to `sink`. The first failure an item throws
// stops the handing out and is thrown again once every worker is idle; a
// cancel request likewise ends the call with cancel_error. A thread the
// system cannot start leaves its share to the others.
typedef std::function<void(int item, int worker, const vorex_sink *sink)> parallel_work;
void parallel_run(int items, int threads, const vorex_sink *sink, long long done,
                  long long total, const parallel_work &work);

#endif
