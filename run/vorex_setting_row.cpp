// run/vorex_setting_row.cpp: vorex_setting_row
//
// The row points into SETTINGS, which lives as long as the library.
#include "run/vorex_internal.h"
#include "main/failure.h"

void vorex_setting_row(int field, vorex_setting *row, vorex_failure *failure)
{
    if (failure == nullptr)
        return;  // nowhere to say why: nothing is done
    failure_catch(nullptr, failure, [&] {
        null_check("vorex_setting_row", {{row, "row"}});
        if (field < 0 || field >= SETTING_ROWS)
            failure_throw(VOREX_FAILURE_REQUEST, 2,
                          "vorex_setting_row: %d is no setting's field (0..%d)", field,
                          SETTING_ROWS - 1);
        const setting_row &r = SETTINGS[field];
        row->name = r.name;
        row->kind = r.kind;
        row->lo = r.lo;
        row->hi = r.hi;
        row->default_value = r.default_value;
        row->help = r.help;
        row->bounds_only = r.bounds_only;
    });
}
