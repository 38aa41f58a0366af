// jpeg/jpeg_writer.h: the part of the JPEG writers that does not depend on
// the layout of their arrays. Internal to the jpeg area.
#ifndef VOREX_JPEG_JPEG_WRITER_H
#define VOREX_JPEG_JPEG_WRITER_H

// Fills `row` (width pixels of red, green and blue, one byte each) with row y
// of `source`.
typedef void (*jpeg_row_filler)(const void *source, int width, int y, unsigned char *row);

// Writes a width x height baseline JPEG at quality 85, with a comment marker
// holding `description` when it is not null, asking `fill` for each row.
void write_rows_into_jpeg(const char *filename, int width, int height, jpeg_row_filler fill,
                          const void *source, const char *description);

#endif
