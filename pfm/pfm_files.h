// pfm/pfm_files.h: writing float maps as PFM files.
//
// PFM is greyscale ("Pf") 32-bit floats with a text header; the scale's sign
// gives the byte order (negative: little-endian), and rows are stored bottom
// row first while the arrays here are top row first. The evaluation program
// reads what this writes.
#ifndef VOREX_PFM_PFM_FILES_H
#define VOREX_PFM_PFM_FILES_H

// Writes width*height floats with scale -1 (little_endian != 0) or 1. The
// file appears whole or not at all (main/output_file.h); a file that cannot
// be written ends the run through file_error.
void write_pfm_file(const char *filename, int width, int height, const float *disp_arr,
                    int little_endian);

#endif
