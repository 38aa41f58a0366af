// run/vorex_matcher_settings.cpp: vorex_matcher_settings
#include "run/run.h"

// Each non-null output gets its copy; a null matcher leaves both untouched.
void vorex_matcher_settings(const vorex_matcher *matcher, vorex_settings *settings, int *pthreads)
{
    if (matcher == nullptr)
        return;
    if (settings != nullptr)
        *settings = matcher->settings;
    if (pthreads != nullptr)
        *pthreads = matcher->threads;
}
