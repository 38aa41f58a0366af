// jpeg/read_jpeg_into_rgb_image_arr.cpp: read_jpeg_into_rgb_image_arr
//
// The JPEG decoder of the tool, with libjpeg's defaults for the file: no
// decompression parameter is changed. A colour file decodes to three samples
// per pixel; a greyscale file decodes to one, which fills all three channels.
// Four-component (CMYK/YCCK) files are refused rather than guessed at.
//
// libjpeg reports a file that ends early only as a warning and pads the image
// with grey; here that warning fails the read, so a truncated file never
// passes for an image. A file missing only its end marker is refused too: it
// has been cut, and the warning does not tell that apart from lost rows. So is
// image data that stops at a marker before its last block (a cut file with an
// end marker put back), which libjpeg pads the same way.
//
// Warnings that the compressed data is corrupt fail the read too: bytes the
// decoder had no use for (padding after the last block among them: the two
// cannot be told apart), an invalid Huffman or arithmetic code, a restart
// marker out of sequence, a progressive scan that does not fit the ones
// before. After any of them the rest of the image is garbage. A changed byte
// that still decodes as valid data cannot be caught: JPEG has no checksum.
// Warnings about what surrounds the pixels (the JFIF version, the Adobe
// transform, zeroed scan parameters in a baseline file) are shown once and
// reading goes on.
//
// Every libjpeg error comes back to the setjmp below, which releases what the
// call holds and ends the run through file_error after libjpeg's own message.
#include "jpeg/jpeg_files.h"
#include "image/image.h"
#include "main/failure.h"

#include <csetjmp>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

struct my_error_mgr {
    struct jpeg_error_mgr pub;   // first member: libjpeg's pointer is also ours
    jmp_buf setjmp_buffer;       // longjmp() here to get back to the reader
    volatile bool corrupt_data;  // set before a longjmp for a warning of corrupt data
};

static void my_error_exit(j_common_ptr cinfo)
{
    my_error_mgr *myerr = (my_error_mgr *)cinfo->err;
    (*cinfo->err->output_message)(cinfo);
    longjmp(myerr->setjmp_buffer, 1);
}

static bool is_corrupt_data(int msg_code)
{
    switch (msg_code) {
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_HUFF_BAD_CODE:
#if JPEG_LIB_VERSION >= 70 || defined(C_ARITH_CODING_SUPPORTED) || defined(D_ARITH_CODING_SUPPORTED)
    case JWRN_ARITH_BAD_CODE:   // declared only where arithmetic coding is built in
#endif
    case JWRN_MUST_RESYNC:
    case JWRN_BOGUS_PROGRESSION:
        return true;
    default:
        return false;
    }
}

// The standard manager's handling of warnings and trace messages, except that
// running out of image data - at the end of the file or at a marker - and
// corrupt image data are errors.
static void my_emit_message(j_common_ptr cinfo, int msg_level)
{
    struct jpeg_error_mgr *err = cinfo->err;
    if (msg_level < 0) {
        if (err->msg_code == JWRN_JPEG_EOF || err->msg_code == JWRN_HIT_MARKER)
            (*err->error_exit)(cinfo);
        if (is_corrupt_data(err->msg_code)) {
            ((my_error_mgr *)err)->corrupt_data = true;
            (*err->error_exit)(cinfo);
        }
        if (err->num_warnings == 0 || err->trace_level >= 3)   // the first warning only
            (*err->output_message)(cinfo);
        err->num_warnings++;
    } else if (err->trace_level >= msg_level) {
        (*err->output_message)(cinfo);
    }
}

void read_jpeg_into_rgb_image_arr(const char *filename, int *pw, int *ph, int **pimage_arr)
{
    FILE *infile = fopen(filename, "rb");
    if (infile == nullptr) {
        int err = errno;
        fprintf(stderr, "can't open %s\n", filename);
        char problem[256];
        snprintf(problem, sizeof problem, "cannot open for reading: %s", strerror(err));
        file_error(filename, problem);
    }

    struct jpeg_decompress_struct cinfo;
    struct my_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr.pub);
    jerr.pub.error_exit = my_error_exit;
    jerr.pub.emit_message = my_emit_message;
    jerr.corrupt_data = false;
    int *volatile rgb = nullptr;   // changed after setjmp, freed after a longjmp
    // Here for longjmp() from my_error_exit() during jpeg_create_decompress(),
    // jpeg_read_header(), jpeg_start_decompress(), jpeg_read_scanlines() or
    // jpeg_finish_decompress().
    if (setjmp(jerr.setjmp_buffer)) {
        jpeg_destroy_decompress(&cinfo);
        fclose(infile);
        free(rgb);
        if (jerr.corrupt_data)
            file_error(filename, "corrupt JPEG image data");
        file_error(filename, "not a JPEG file, or truncated or corrupt JPEG data");
    }

    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, infile);
    jpeg_read_header(&cinfo, TRUE);
    // Nothing is scaled, so the output has the size of the header. Refuse a
    // size before jpeg_start_decompress allocates for it.
    try {
        image_size_check(filename, cinfo.image_width, cinfo.image_height);
    } catch (const run_failure &) {   // a refused size: let go of libjpeg and the file
        jpeg_destroy_decompress(&cinfo);
        fclose(infile);
        throw;
    }
    jpeg_start_decompress(&cinfo);

    int components = cinfo.output_components;
    if (components != 1 && components != 3) {
        jpeg_destroy_decompress(&cinfo);
        fclose(infile);
        if (components == 4)
            file_error(filename, "CMYK/YCCK JPEG files are not supported");
        char problem[96];
        snprintf(problem, sizeof problem, "JPEG files with %d colour components are not supported",
                 components);
        file_error(filename, problem);
    }
    int row_stride = (int)cinfo.output_width * components;
    JSAMPARRAY buffer = (*cinfo.mem->alloc_sarray)((j_common_ptr)&cinfo, JPOOL_IMAGE,
                                                   (JDIMENSION)row_stride, 1);

    int width = (int)cinfo.output_width, height = (int)cinfo.output_height;
    int *out = nullptr;
    try {
        out = (int *)myMalloc((size_t)width * height * 3 * sizeof(int));
    } catch (const run_failure &) {   // out of memory: let go of libjpeg and the file
        jpeg_destroy_decompress(&cinfo);
        fclose(infile);
        throw;
    }
    rgb = out;
    while (cinfo.output_scanline < cinfo.output_height) {
        int i = (int)cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, buffer, 1);
        const JSAMPLE *row = buffer[0];
        int *pixel = out + (size_t)i * width * 3;
        if (components == 3) {
            for (int j = 0; j < 3 * width; j++)
                pixel[j] = row[j];
        } else {
            for (int j = 0; j < width; j++)
                pixel[3 * j + 0] = pixel[3 * j + 1] = pixel[3 * j + 2] = row[j];
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    fclose(infile);

    *pw = width;
    *ph = height;
    *pimage_arr = out;
}
