// jpeg/write_rows_into_jpeg.cpp: write_rows_into_jpeg
//
// A baseline JPEG at quality 85 from three-component RGB rows; every other
// compression parameter is libjpeg's default.
//
// The file is written beside the output and put in place whole (see
// output/output_file.h). libjpeg's standard error exit would end the process
// with the partly written file still on disk; this writer's error exit jumps
// back instead, so the file is closed and removed before the run ends through
// file_error, after libjpeg's own message. The row buffer and the file are
// had before libjpeg starts, so nothing that can fail the run comes between
// the setjmp and the libjpeg calls.
#include "jpeg/jpeg_writer.h"
#include "jpeg/jpeg_files.h"
#include "main/failure.h"
#include "output/output_file.h"

#include <csetjmp>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

static const int QUALITY = 85;

struct write_error_mgr {
    struct jpeg_error_mgr pub;   // first member: libjpeg's pointer is also ours
    jmp_buf setjmp_buffer;       // longjmp() here to get back to the writer
};

static void write_error_exit(j_common_ptr cinfo)
{
    write_error_mgr *myerr = (write_error_mgr *)cinfo->err;
    (*cinfo->err->output_message)(cinfo);
    longjmp(myerr->setjmp_buffer, 1);
}

void write_rows_into_jpeg(const char *filename, int width, int height, jpeg_row_filler fill,
                          const void *source, const char *description)
{
    // Cut short, it would no longer say what it said, and nobody would know.
    if (description != nullptr && strlen(description) > JPEG_COMMENT_LIMIT) {
        char problem[160];
        snprintf(problem, sizeof problem, "a description of %zu bytes is longer than a JPEG "
                 "comment holds (%zu)", strlen(description), JPEG_COMMENT_LIMIT);
        file_error(filename, problem);
    }
    JSAMPLE *samples = (JSAMPLE *)myMalloc((size_t)width * 3);
    output_file out;
    FILE *outfile = output_file_fopen(filename, &out);
    if (outfile == nullptr) {
        int err = errno;
        free(samples);
        fprintf(stderr, "can't open %s\n", filename);
        output_file_refuse(filename, err);
    }

    struct jpeg_compress_struct cinfo;
    struct write_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr.pub);
    jerr.pub.error_exit = write_error_exit;
    // Here for longjmp() from write_error_exit() during jpeg_create_compress(),
    // jpeg_start_compress(), jpeg_write_scanlines() or jpeg_finish_compress().
    if (setjmp(jerr.setjmp_buffer)) {
        jpeg_destroy_compress(&cinfo);
        fclose(outfile);
        output_file_discard(&out);
        free(samples);
        file_error(filename, "cannot write JPEG data");
    }
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, outfile);

    cinfo.image_width = (JDIMENSION)width;
    cinfo.image_height = (JDIMENSION)height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, QUALITY, TRUE);   // TRUE: quantisation tables fit baseline
    jpeg_start_compress(&cinfo, TRUE);
    if (description != nullptr)
        jpeg_write_marker(&cinfo, JPEG_COM, (const JOCTET *)description,
                          (unsigned int)strlen(description));

    JSAMPROW row_pointer[1] = {samples};
    while (cinfo.next_scanline < cinfo.image_height) {
        fill(source, width, (int)cinfo.next_scanline, samples);
        jpeg_write_scanlines(&cinfo, row_pointer, 1);
    }
    jpeg_finish_compress(&cinfo);   // flushes the file; a failed write jumps back
    jpeg_destroy_compress(&cinfo);
    free(samples);
    output_file_fclose(outfile, &out);
}
