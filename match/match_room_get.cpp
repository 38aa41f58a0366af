// match/match_room_get.cpp: match_room_get
#include "match/match.h"
#include "main/failure.h"

#include <cstdlib>

// Returns the room's block, allocating a new one only when there is none or it is smaller than
// bytes, which discards the old contents; a request for zero bytes still allocates one byte.
void *match_room_get(match_room *room, size_t bytes)
{
    if (room->block == nullptr || bytes > room->size) {
        free(room->block);
        room->block = nullptr;
        room->size = 0;
        room->block = myMalloc(bytes > 0 ? bytes : 1);
        room->size = bytes;
    }
    return room->block;
}
