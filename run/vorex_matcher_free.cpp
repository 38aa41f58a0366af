// run/vorex_matcher_free.cpp: vorex_matcher_free
#include "run/run.h"
#include "match/match.h"

#include <cstdlib>

void vorex_matcher_free(vorex_matcher *matcher)
{
    if (matcher == nullptr)
        return;
    // The context is freed first, while the record holding its pointer still exists.
    match_context_free(matcher->context);
    free(matcher);
}
