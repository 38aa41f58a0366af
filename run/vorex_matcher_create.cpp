// run/vorex_matcher_create.cpp: vorex_matcher_create
#include "run/run.h"
#include "main/owned.h"
#include "match/match.h"

void vorex_matcher_create(const vorex_settings *settings, int threads, vorex_matcher **pmatcher,
                          vorex_failure *failure)
{
    if (failure == nullptr)
        return;  // nowhere to say why: nothing is done
    if (pmatcher != nullptr)
        *pmatcher = nullptr;
    failure_catch(nullptr, failure, [&] {
        null_check("vorex_matcher_create", {{settings, "settings"}, {pmatcher, "pmatcher"}});
    });
    if (failure->status != 0)
        return;
    // The rules the pair's size decides wait for the pair.
    vorex_check_settings(settings, 0, 0, failure);
    if (failure->status != 0)
        return;
    failure_catch(nullptr, failure, [&] {
        owned_record<vorex_matcher> m((vorex_matcher *)myCalloc(1, sizeof(vorex_matcher)));
        run_threads(threads, &m->threads);
        m->settings = *settings;
        match_context_create(&m->context);
        *pmatcher = m.release();
    });
}
