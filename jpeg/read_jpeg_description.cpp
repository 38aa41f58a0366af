// jpeg/read_jpeg_description.cpp: read_jpeg_description
//
// Only the markers before the first scan are read, where the tool's writer
// puts its comment. A file libjpeg refuses has no description here, and says
// nothing: reading its pixels is what reports why. The comment is taken
// whole (a marker holds at most 65533 bytes): one cut short could lose the
// range it carries, or cut a number in two.
#include "jpeg/jpeg_files.h"
#include "main/failure.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

struct quiet_error_mgr {
    struct jpeg_error_mgr pub;   // first member: libjpeg's pointer is also ours
    jmp_buf setjmp_buffer;
};

static void quiet_error_exit(j_common_ptr cinfo)
{
    longjmp(((quiet_error_mgr *)cinfo->err)->setjmp_buffer, 1);
}

static void quiet_message(j_common_ptr, int) {}

void read_jpeg_description(const char *filename, char **pdescription)
{
    const JOCTET *volatile text = nullptr;
    volatile size_t length = 0;
    FILE *infile = fopen(filename, "rb");
    struct jpeg_decompress_struct cinfo;
    struct quiet_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr.pub);
    jerr.pub.error_exit = quiet_error_exit;
    jerr.pub.emit_message = quiet_message;
    // Here for longjmp() from quiet_error_exit() during jpeg_read_header(),
    // before anything below it has changed.
    if (infile != nullptr && setjmp(jerr.setjmp_buffer) == 0) {
        jpeg_create_decompress(&cinfo);
        jpeg_stdio_src(&cinfo, infile);
        jpeg_save_markers(&cinfo, JPEG_COM, 0xFFFF);
        jpeg_read_header(&cinfo, TRUE);
        for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next)
            if (m->marker == JPEG_COM) {
                text = m->data;
                length = m->data_length;
                break;
            }
    }
    // Copied before libjpeg lets go of it.
    char *description = (char *)malloc(length + 1);
    if (description != nullptr) {
        if (length > 0)
            memcpy(description, (const JOCTET *)text, length);
        description[length] = '\0';
    }
    if (infile != nullptr) {
        jpeg_destroy_decompress(&cinfo);
        fclose(infile);
    }
    if (description == nullptr)
        memory_error("malloc error in 'read_jpeg_description'", length + 1);
    *pdescription = description;
}
