// pfm/pfm_files.h: reading and writing float maps as PFM files.
//
// PFM is greyscale ("Pf") 32-bit floats with a text header; the scale's sign
// gives the byte order (negative: little-endian), and rows are stored bottom
// row first while the arrays here are top row first.
#ifndef VOREX_PFM_PFM_FILES_H
#define VOREX_PFM_PFM_FILES_H

// Writes width*height floats with scale -1 (little_endian != 0) or 1. The
// file appears whole or not at all (output/output_file.h); a file that cannot
// be written ends the run through file_error.
void write_pfm_file(const char *filename, int width, int height, const float *disp_arr,
                    int little_endian);

// Greyscale PFM in either byte order into a width*height float array (created
// here; the caller frees it). A file that is not one, is truncated, or
// declares a size beyond the image limit fails through file_error.
void read_pfm_file(const char *filename, int *pwidth, int *pheight, float **pdisp_arr);

#endif
