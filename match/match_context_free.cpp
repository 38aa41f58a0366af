// match/match_context_free.cpp: match_context_free
#include "match/match.h"

#include <cstdlib>

void match_context_free(match_context *context)
{
    // A null context is ignored, so own_context may free one it never made.
    if (context == nullptr)
        return;
    match_context *c = context;
    match_room *rooms[] = {&c->census[0], &c->census[1], &c->rgb[0],    &c->rgb[1],
                           &c->disp[0],   &c->disp[1],   &c->distinct,  &c->reliable,
                           &c->grey};
    for (match_room *r : rooms)
        free(r->block);
    // Each view's arrays go through match_view_clear; pixel_vert, a room of its own, is freed
    // here.
    for (match_view &v : c->view) {
        match_view_clear(&v);
        free(v.pixel_vert.block);
    }
    // Each worker's rooms are freed before the workers array, and that array before the context,
    // since each is reached through the one after it.
    for (int w = 0; w < c->nbr_workers; w++) {
        match_worker *k = &c->workers[w];
        match_room *own[] = {&k->costs,  &k->tables, &k->places, &k->verts,     &k->curves,
                             &k->volume, &k->sums,   &k->path_work, &k->wta, &k->second};
        for (match_room *r : own)
            free(r->block);
    }
    free(c->workers);
    free(c);
}
