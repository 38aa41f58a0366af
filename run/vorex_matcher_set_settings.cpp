// run/vorex_matcher_set_settings.cpp: vorex_matcher_set_settings
#include "run/run.h"
#include "main/failure.h"

void vorex_matcher_set_settings(vorex_matcher *matcher, const vorex_settings *settings,
                                vorex_failure *failure)
{
    if (failure == nullptr)
        return;  // nowhere to say why: nothing is done
    failure_catch(nullptr, failure, [&] {
        null_check("vorex_matcher_set_settings", {{matcher, "matcher"}, {settings, "settings"}});
    });
    if (failure->status != 0)
        return;
    // Width and height of zero leave the rules that depend on the pair's size to the compute call;
    // a refused record leaves the matcher's settings unchanged.
    vorex_check_settings(settings, 0, 0, failure);
    if (failure->status == 0)
        matcher->settings = *settings;
}
