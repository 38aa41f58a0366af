// run/vorex_read_setting.cpp: vorex_read_setting
#include "run/settings.h"
#include "main/failure.h"

#include <cstring>

void vorex_read_setting(int field, const char *text, vorex_settings *settings,
                        vorex_failure *failure)
{
    failure_catch(nullptr, failure, [&] {
        const setting_row &row = SETTINGS[field];
        char problem[160];
        if (row.kind == SETTING_TERM) {
            for (const data_term_name &term : DATA_TERMS)
                if (strcmp(text, term.name) == 0) {
                    *settings_int(settings, row) = term.value;
                    return;
                }
            snprintf(problem, sizeof problem, "'%.60s' is neither %s nor %s", text,
                     DATA_TERMS[0].name, DATA_TERMS[1].name);
            settings_refuse(nullptr, field, problem);
        }
        setting_text kind;
        settings_parse(text, field, settings, &kind, problem, sizeof problem);
        if (kind != SETTING_OK)
            settings_refuse(nullptr, field, problem);
    });
}
