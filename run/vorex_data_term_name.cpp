// run/vorex_data_term_name.cpp: vorex_data_term_name
#include "run/vorex_internal.h"

void vorex_data_term_name(int index, const char **pname, int *pvalue)
{
    // Callers can walk indices from 0 until the name is null; outside the table the value is -1.
    const bool listed = index >= 0 && index < DATA_TERM_COUNT;
    if (pname != nullptr)
        *pname = listed ? DATA_TERMS[index].name : nullptr;
    if (pvalue != nullptr)
        *pvalue = listed ? DATA_TERMS[index].value : -1;
}
