// main/null_check.cpp: null_check
//
// A program that hands the library a null pointer where something must be
// has made a mistake in its request: the call says which pointer, rather
// than crash on it.
#include "main/failure.h"

void null_check(const char *function, std::initializer_list<given_pointer> given)
{
    for (const given_pointer &g : given)
        if (g.pointer == nullptr)
            failure_throw(VOREX_FAILURE_REQUEST, 2, "%s: %s is null", function, g.name);
}
