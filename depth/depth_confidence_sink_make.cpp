// depth/depth_confidence_sink_make.cpp: depth_confidence_sink_make
//
// The confidence reaches a run's caller only through its sink, as one of the
// diagnostic maps; a cloud that leaves doubtful points out keeps a copy.
#include "depth/depth.h"
#include "main/failure.h"

#include <cstring>

// Each forwarder reads the next sink from its context and does nothing, or answers not cancelled,
// when that sink or its callback is null.
static void pass_report(void *context, const char *line)
{
    const vorex_sink *next = ((depth_confidence_sink *)context)->next;
    if (next != nullptr && next->report != nullptr)
        next->report(next->context, line);
}

static void pass_warning(void *context, const char *line)
{
    const vorex_sink *next = ((depth_confidence_sink *)context)->next;
    if (next != nullptr && next->warning != nullptr)
        next->warning(next->context, line);
}

static bool pass_cancelled(void *context)
{
    const vorex_sink *next = ((depth_confidence_sink *)context)->next;
    return next != nullptr && next->cancelled != nullptr && next->cancelled(next->context);
}

static void pass_step(void *context, int done, int total)
{
    const vorex_sink *next = ((depth_confidence_sink *)context)->next;
    if (next != nullptr && next->step != nullptr)
        next->step(next->context, done, total);
}

static void keep_diagnostic(void *context, const char *name, int width, int height,
                            const int *image_arr)
{
    depth_confidence_sink *keep = (depth_confidence_sink *)context;
    // Only the confidence map is kept, and each copy replaces the previous one, so the last one
    // sent is the one the cloud reads.
    if (strcmp(name, "duh_conf.tiff") == 0) {
        // For example, 640 x 480 pixels with 4-byte ints is 1,228,800 bytes.
        const size_t bytes = (size_t)width * height * sizeof(int);
        free(keep->confidence);
        keep->confidence = nullptr;
        keep->confidence = (int *)myMalloc(bytes);
        memcpy(keep->confidence, image_arr, bytes);
    }
    // Every diagnostic, the confidence map included, still reaches the caller's sink.
    const vorex_sink *next = keep->next;
    if (next != nullptr && next->diagnostic != nullptr)
        next->diagnostic(next->context, name, width, height, image_arr);
}

void depth_confidence_sink_make(const vorex_sink *next, depth_confidence_sink *keep)
{
    keep->next = next;
    keep->confidence = nullptr;
    // The sink's context is keep itself, so keep must stay at the same address while the sink is
    // used; confidence starts null and keep owns each copy made.
    keep->sink = {keep, pass_report, keep_diagnostic, pass_warning, pass_cancelled, pass_step};
}
