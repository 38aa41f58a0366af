// main/progress_line_fit.cpp: progress_line_fit
//
// A display line longer than the terminal wraps, and the "\r\033[K" that
// wipes it then wipes only its last row: the rows above stay behind as
// debris, one more at every redraw. The last column is left free as well,
// since some terminals wrap as soon as it is written. Columns are counted as
// characters of UTF-8 (a file name in the stage's text may hold any), which
// is what most terminals show one column each.
#include "main/progress.h"

#include <cstdio>

// Bytes of the first `chars` characters of `text` (all of it when shorter).
static size_t bytes_of(const char *text, int chars)
{
    size_t n = 0;
    for (; text[n] != '\0'; n++)
        if (((unsigned char)text[n] & 0xC0) != 0x80 && chars-- == 0)
            break;
    return n;
}

static int chars_of(const char *text)
{
    int chars = 0;
    for (; *text != '\0'; text++)
        chars += ((unsigned char)*text & 0xC0) != 0x80;
    return chars;
}

void progress_line_fit(const char *stage, const char *tail, int columns, char *line, size_t size)
{
    if (columns <= 0) {
        snprintf(line, size, "%s%s", stage, tail);
        return;
    }
    const int room = columns - 1, tail_chars = chars_of(tail);
    if (chars_of(stage) + tail_chars <= room) {
        snprintf(line, size, "%s%s", stage, tail);
    } else if (tail_chars < room) {
        // How far and for how long say most: the stage's text gives way.
        snprintf(line, size, "%.*s%s", (int)bytes_of(stage, room - tail_chars), stage, tail);
    } else {
        char whole[PROGRESS_LINE_SIZE];
        snprintf(whole, sizeof whole, "%s%s", stage, tail);
        snprintf(line, size, "%.*s", (int)bytes_of(whole, room), whole);
    }
}
