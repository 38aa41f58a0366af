// image/image_and_stages.h: the stages the patch AND filters are made of.
//
// Internal to image/. A filter is a short list of separable stages, each an
// AND of the taps -m*step..m*step along one axis. A tap beyond the edge is
// clamped to the edge pixel, which leaves the AND over the clipped window
// unchanged, so a list whose taps add up to -r..r along both axes erodes a
// mask by the (2r+1)x(2r+1) patch clipped to the image.
#ifndef VOREX_IMAGE_IMAGE_AND_STAGES_H
#define VOREX_IMAGE_IMAGE_AND_STAGES_H

enum image_and_axis { IMAGE_AND_ROWS, IMAGE_AND_COLS };

struct image_and_stage {
    image_and_axis axis;  // IMAGE_AND_ROWS: taps along x; IMAGE_AND_COLS: along y
    int step;             // distance between neighbouring taps, 1 or more
    int m;                // taps on each side of the centre: 1 or 2
};

// Runs the stages in order from `in` to `out` through one scratch mask. Their
// number must be even: the stages alternate between the scratch mask and the
// output, so the first writes only the scratch mask, the whole input is read
// before the output is written, and `in` may equal `out`.
void image_and_stages(int width, int height, const int *in, int *out,
                      const image_and_stage *stages, int nbr_stages);

#endif
