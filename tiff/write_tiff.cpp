// tiff/write_tiff.cpp: write_tiff
//
// The common TIFF writer: `data` holds h rows of w * sampleperpixel bytes with
// no gap between rows. 1 sample is written as black-is-zero grey, 4 as RGB whose
// fourth sample is left undeclared (no ExtraSamples tag), uncompressed, one
// scanline at a time.
//
// The file is written beside the output and put in place whole (see
// output/output_file.h). A file that cannot be created or written ends the run
// through file_error, after libtiff's own messages, with nothing written left
// behind and any earlier file under the name untouched.
#include "tiff/tiff_files.h"
#include "main/failure.h"
#include "output/output_file.h"

#include <tiffio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

[[noreturn]] static void cannot_open(const char *filename, int err)
{
    char problem[256];
    snprintf(problem, sizeof problem, "cannot open for writing: %s",
             err != 0 ? strerror(err) : "refused by libtiff");
    file_error(filename, problem);
}

[[noreturn]] static void give_up(TIFF *tif, const output_file *out, const char *problem)
{
    TIFFClose(tif);
    output_file_discard(out);
    file_error(out->filename, problem);
}

void write_tiff(const char *filename, const unsigned char *data, int w, int h, int sampleperpixel,
                const char *description, output_held *held)
{
    if (w <= 0 || h <= 0 || (sampleperpixel != 1 && sampleperpixel != 4))
        error_handler("write_tiff");

    output_file out;
    int fd = output_file_open(filename, &out);
    if (fd < 0)
        cannot_open(filename, errno);
    // libtiff writes the header here: a device that is full fails already.
    errno = 0;
    TIFF *tif = TIFFFdOpen(fd, filename, "w");
    if (tif == nullptr) {
        int err = errno;
        close(fd);   // TIFFFdOpen leaves a descriptor it refused open
        output_file_discard(&out);
        cannot_open(filename, err);
    }

    int photometric = sampleperpixel == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB;
    bool tags_set = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, (uint32_t)w) == 1
                    && TIFFSetField(tif, TIFFTAG_IMAGELENGTH, (uint32_t)h) == 1
                    && TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, sampleperpixel) == 1
                    && TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8) == 1
                    && TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) == 1
                    && TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1
                    && TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric) == 1
                    && TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE) == 1;
    if (tags_set && description != nullptr)
        tags_set = TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, description) == 1;
    if (!tags_set)
        give_up(tif, &out, "cannot set the TIFF header fields");

    size_t row_bytes = (size_t)w * sampleperpixel;
    for (int r = 0; r < h; r++) {
        // Uncompressed and without a predictor, libtiff does not touch the row,
        // so handing it a non-const pointer is safe.
        void *row = const_cast<unsigned char *>(data + (size_t)r * row_bytes);
        if (TIFFWriteScanline(tif, row, (uint32_t)r, 0) == -1)
            give_up(tif, &out, "cannot write TIFF image data");
    }
    // TIFFClose reports nothing, so flush the last strip and the directory
    // first, where a failure can still be seen.
    if (TIFFFlush(tif) != 1)
        give_up(tif, &out, "cannot write TIFF image data");
    TIFFClose(tif);
    output_file_keep(&out, held);
}
