// image/image_normalize.cpp: image_normalize
//
// Maps min..max linearly onto 0..255: the division comes first and the
// multiplication second, then truncation toward zero; nothing is clamped.
// Each element is read once and then written at the same index, so `in` may
// equal `out`. With max == min there is no finite quotient; every output is 0
// then, and nothing is divided.
#include "image/image.h"

void image_normalize(const int *in, int *out, int count, int min, int max)
{
    if (max == min) {
        for (int i = 0; i < count; i++)
            out[i] = 0;
        return;
    }
    double range = (double)(max - min);
    for (int i = 0; i < count; i++)
        out[i] = (int)((double)(in[i] - min) / range * 255.0);
}
