// eval/eval_png_bit_depth.cpp: eval_png_bit_depth
//
// A look at the signature and the IHDR chunk, for what the 8-bit reader cannot
// say in one line of ours: a file that is no PNG at all (libpng would print
// its own line before ours), and a 16-bit PNG, whose samples that reader
// narrows to 8 bits.
#include "eval/eval.h"
#include "main/failure.h"

#include <png.h>

#include <cstdio>

void eval_png_bit_depth(const char *filename, int *pbit_depth)
{
    // The signature, then the IHDR chunk, which must come first: its length
    // and type (8 bytes), width and height (8), then the bit depth.
    const size_t kSignatureBytes = 8, kBitDepthAt = 24;
    png_byte head[kBitDepthAt + 1];
    *pbit_depth = 0;
    FILE *file = fopen(filename, "rb");
    if (file == nullptr)
        return;  // the reader names the system's reason
    size_t n = fread(head, 1, sizeof head, file);
    fclose(file);
    if (n < kSignatureBytes || png_sig_cmp(head, 0, kSignatureBytes) != 0)
        file_error(filename, "not a PNG file");
    if (n == sizeof head)
        *pbit_depth = head[kBitDepthAt];
}
