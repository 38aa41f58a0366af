// run/vorex_read_setting.cpp: vorex_read_setting
//
// The field comes from the caller: one no row has, or a file name (which no
// settings record holds), is a mistake in the request, not a setting.
#include "run/settings.h"
#include "main/failure.h"

#include <cstring>

void vorex_read_setting(int field, const char *text, vorex_settings *settings,
                        vorex_failure *failure)
{
    if (failure == nullptr)
        return;  // nowhere to say why: nothing is done
    failure_catch(nullptr, failure, [&] {
        if (field < 0 || field >= SETTING_ROWS)
            failure_throw(VOREX_FAILURE_REQUEST, 2,
                          "vorex_read_setting: %d is no setting's field (0..%d)", field,
                          SETTING_ROWS - 1);
        const setting_row &row = SETTINGS[field];
        if (row.kind == SETTING_NAME)
            failure_throw(VOREX_FAILURE_REQUEST, 2,
                          "vorex_read_setting: field %d is the %s, which no settings record "
                          "holds", field, row.name);
        null_check("vorex_read_setting", {{text, "text"}, {settings, "settings"}});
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
