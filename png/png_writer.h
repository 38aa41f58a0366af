// png/png_writer.h: the part of the PNG writers that does not depend on the
// layout of their arrays. Internal to the png area.
#ifndef VOREX_PNG_PNG_WRITER_H
#define VOREX_PNG_PNG_WRITER_H

// Fills `row` (the file's bytes of row y: width pixels of the writer's
// channels and bit depth, 16-bit samples most significant byte first) from
// `source`.
typedef void (*png_row_filler)(const void *source, int width, int y, unsigned char *row);

// Writes a width x height PNG, no chunk beyond what libpng requires and a
// "Description" text chunk when `description` is not null, asking `fill` for
// each row in turn. `bit_depth` and `color_type` are 8 with
// PNG_COLOR_TYPE_RGB or PNG_COLOR_TYPE_RGB_ALPHA, or 16 with
// PNG_COLOR_TYPE_GRAY.
// With `held` (output/output_file.h) the written file waits there to be put
// in place with the run's other outputs.
struct output_held;
void write_rows_into_png(const char *filename, int width, int height, int bit_depth,
                         int color_type, png_row_filler fill, const void *source,
                         const char *description, output_held *held = nullptr);

#endif
