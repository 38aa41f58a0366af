// match/match_context_create.cpp: match_context_create
#include "match/match.h"
#include "main/failure.h"

// Zero-filled: each room's block is null and there are no workers until a run fills them.
void match_context_create(match_context **pcontext)
{
    *pcontext = (match_context *)myCalloc(1, sizeof(match_context));
}
