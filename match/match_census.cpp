// match/match_census.cpp: match_census
#include "match/match.h"
#include "main/failure.h"
#include "main/owned.h"

#include <cstdlib>
#include <cstring>

constexpr int CENSUS_RUN = 32;

static int clamp_index(int i, int n)
{
    return i < 0 ? 0 : (i >= n ? n - 1 : i);
}

MATCH_CLONES("avx2", "default")
void match_census(const int *I_arr, int width, int height, uint64_t *census_arr)
{
    if (width <= 0 || height <= 0)
        return;
    const size_t n = (size_t)width * height;
    const owned<uint8_t> grey_block = owned_malloc<uint8_t>(n);
    uint8_t *grey = grey_block.get();
    for (size_t p = 0; p < n; p++) {
        const int *c = I_arr + 3 * p;
        grey[p] = (uint8_t)((77 * c[0] + 150 * c[1] + 29 * c[2] + 128) >> 8);
    }
    // Columns of each window, clamped once per image rather than per pixel.
    const owned<int> column_block = owned_malloc<int>((size_t)width + 6);
    int *column = column_block.get();
    for (int i = -3; i < width + 3; i++)
        column[i + 3] = clamp_index(i, width);
    for (int y = 0; y < height; y++) {
        const uint8_t *rows[7];
        for (int k = 0; k < 7; k++)
            rows[k] = grey + (size_t)clamp_index(y + k - 3, height) * width;
        uint64_t *out = census_arr + (size_t)y * width;
        for (int x = 0; x < width; x++) {
            // Away from the sides the window's columns need no clamping: there
            // a neighbour at a time over a run of pixels, which vectorises.
            if (x >= 3 && x + CENSUS_RUN + 3 <= width) {
                // Eight comparisons at a time into a byte per pixel, the
                // earliest in its top bit: byte-wide lanes, 32 to a register,
                // then six bytes to a word.
                typedef uint8_t lane __attribute__((vector_size(CENSUS_RUN)));
                typedef uint64_t words __attribute__((vector_size(8 * CENSUS_RUN)));
                lane centre;
                memcpy(&centre, rows[3] + x, sizeof centre);
                words bits = {};
                lane byte = {};
                int c = 0;
                for (int k = 0; k < 7; k++)
                    for (int l = 0; l < 7; l++) {
                        if (k == 3 && l == 3)
                            continue;
                        lane nbr;
                        memcpy(&nbr, rows[k] + x + l - 3, sizeof nbr);
                        byte = (byte << 1) | ((lane)(nbr < centre) & 1);
                        if (++c % 8 == 0) {
                            bits = bits << 8 | __builtin_convertvector(byte, words);
                            byte = lane{};
                        }
                    }
                memcpy(out + x, &bits, sizeof bits);
                x += CENSUS_RUN - 1;
                continue;
            }
            const int centre = rows[3][x];
            uint64_t bits = 0;
            for (int k = 0; k < 7; k++)
                for (int l = 0; l < 7; l++) {
                    if (k == 3 && l == 3)
                        continue;
                    bits = (bits << 1) | (uint64_t)(rows[k][column[x + l]] < centre);
                }
            out[x] = bits;
        }
    }
}
