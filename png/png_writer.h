// png/png_writer.h: the part of the PNG writers that does not depend on the
// layout of their arrays. Internal to the png area.
#ifndef VOREX_PNG_PNG_WRITER_H
#define VOREX_PNG_PNG_WRITER_H

// Fills `row` (the file's bytes of row y, `channels` per pixel) from `source`.
typedef void (*png_row_filler)(const void *source, int width, int y, unsigned char *row);

// Writes a width x height 8-bit PNG of colour type `color_type` (PNG_COLOR_TYPE_RGB
// or PNG_COLOR_TYPE_RGB_ALPHA), no chunk beyond what libpng requires, asking
// `fill` for each row in turn.
void write_rows_into_png(const char *filename, int width, int height, int color_type,
                         png_row_filler fill, const void *source);

#endif
