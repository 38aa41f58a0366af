// tests/stereo_grid_test.cpp: bilateral grid construction, bistochastization
// and the vertex dump.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "main/failure.h"
#include "stereo/stereo.h"
#include "tests/test_util.h"
#include "tiff/tiff_files.h"

namespace {

// Tests the bilateral-grid stage, which puts each pixel of an interleaved RGB image into a
// five-dimensional cell (x, y, r, g, b) and builds three results: a mesh of occupied cells, a
// splat matrix listing each vertex's pixels, and per-dimension neighbour tables. The tests also
// cover stereo_build_Cn_Cs_matrix, which iterates per-vertex scales Cn and masses Cs over that
// store, and stereo_print_vert(s), which dump one vertex's cost curve to duh.in and its pixels to
// duh.tiff in the working directory. Grid owns a constructed store for one scope, Isolated builds
// a neighbourless store by hand, and InDir moves the process into a temporary directory so the
// dumps land there. Several tests recompute the expected cells and neighbour triples directly and
// compare them with what the library built. Failures are checked through run_failure messages,
// fatal-error death tests and an address-space sweep.
typedef std::array<int, 5> Coords;

// The three results of stereo_create_verts, with the lines it reported;
// released on scope exit as the pipeline releases them.
struct Grid {
    // Runs stereo_create_verts straight into the members; hash_size defaults to 1000 buckets when
    // a test does not care about the hash table.
    Grid(const std::vector<int> &rgb, int width, int height, int spatial, int range,
         int hash_size = 1000)
    {
        CollectingSink sink;
        stereo_create_verts(rgb.data(), width, height, spatial, range, hash_size, &m, &splat,
                            blur, sink.get());
        // Keeps every reported line; grid_line picks out the first, the printed grid size.
        out = sink.lines;
    }
    // Frees the mesh, splat matrix and neighbour tables together, in one call.
    ~Grid()
    {
        stereo_free_verts(m, splat, blur);
    }
    // Copying is disabled so that the three results are freed by exactly one destructor.
    Grid(const Grid &) = delete;
    Grid &operator=(const Grid &) = delete;

    // An empty mesh has max_index -1, so this yields 0 vertices.
    int nbr_verts() const { return (*m)->max_index + 1; }
    Coords coords(int v) const
    {
        Coords c;
        mesh_vert_get_data(m, v, c.data());
        return c;
    }
    // Vertex of pixel p, found through the splat matrix; -1 if none.
    int vert_of(int p) const
    {
        // Scans every vertex's slice offset_arr[v]..offset_arr[v + 1] of pixel_arr, which costs a
        // pass over all pixels per call; this is only acceptable because the test images are tiny.
        for (int v = 0; v < splat->nbr_verts; v++)
            for (int k = splat->offset_arr[v]; k < splat->offset_arr[v + 1]; k++)
                if (splat->pixel_arr[k] == p)
                    return v;
        return -1;
    }
    // Table d holds three ints per vertex, which the tests below read as (lower neighbour, the
    // vertex itself, upper neighbour); for v = 2 these are entries 6, 7 and 8.
    std::array<int, 3> triple(int d, int v) const
    {
        return {blur[d][3 * v], blur[d][3 * v + 1], blur[d][3 * v + 2]};
    }

    mesh m = nullptr;
    splat_matrix *splat = nullptr;
    int *blur[BLUR_DIMS] = {};
    std::string out;
};

// Pixels in raster order, three ints each, so the vector holds 3 * width * height values.
std::vector<int> uniform_image(int width, int height, int r, int g, int b)
{
    std::vector<int> rgb;
    for (int p = 0; p < width * height; p++)
        rgb.insert(rgb.end(), {r, g, b});
    return rgb;
}

// Colours from a few levels so that neighbouring cells are often occupied.
std::vector<int> random_image(int width, int height, unsigned long long seed)
{
    // Seeded, so each case sees the same image on every run.
    TestRng rng(seed);
    std::vector<int> rgb((size_t)width * height * 3);
    for (int &v : rgb)
        v = rng.uniform(0, 5) * 51;
    return rgb;
}

// If the output has no newline, find returns npos and the whole string is returned.
std::string grid_line(const Grid &g)
{
    return g.out.substr(0, g.out.find('\n'));
}

}  // namespace

// One non-black pixel per case, with the grid size the library should print and the cell that
// pixel should land in.
struct CellCase {
    int width, height, spatial, range;
    int x, y, r, g, b;  // one pixel and its colour; all others black
    const char *grid;   // the printed grid size
    Coords cell;        // the cell of that pixel
};
const CellCase kCells[] = {
    // 10 / 4 + 0.5 = 3.0: a half goes up
    {10, 6, 4, 32, 9, 5, 255, 0, 128, "3 x 2 x 8 x 8 x 8", {2, 1, 7, 0, 4}},
    // 36 / (72 / 14) is just below 7
    {72, 3, 5, 32, 36, 0, 0, 0, 0, "14 x 1 x 8 x 8 x 8", {6, 0, 0, 0, 0}},
    {4, 4, 4, 1, 0, 0, 200, 1, 255, "1 x 1 x 256 x 256 x 256", {0, 0, 200, 1, 255}},
    {4, 4, 4, 16, 0, 0, 200, 15, 16, "1 x 1 x 16 x 16 x 16", {0, 0, 12, 0, 1}},
    {4, 4, 4, 512, 0, 0, 200, 1, 255, "1 x 1 x 1 x 1 x 1", {0, 0, 0, 0, 0}},
    // extent 256 / 85: 255 would be bin 84.67, 3 is bin 0.996
    {4, 4, 4, 3, 0, 0, 255, 3, 4, "1 x 1 x 85 x 85 x 85", {0, 0, 84, 0, 1}},
};

TEST(StereoCreateVerts, PlacesPixelsInTheirCells)
{
    for (const CellCase &c : kCells) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " rates " << c.spatial
                                        << "/" << c.range);
        std::vector<int> rgb = uniform_image(c.width, c.height, 0, 0, 0);
        // Raster index of the chosen pixel; its three channels are then overwritten.
        const int p = c.y * c.width + c.x;
        rgb[3 * p] = c.r;
        rgb[3 * p + 1] = c.g;
        rgb[3 * p + 2] = c.b;
        Grid g(rgb, c.width, c.height, c.spatial, c.range);
        EXPECT_EQ(grid_line(g), std::string("Size of bilateral grid = ") + c.grid);
        const int v = g.vert_of(p);
        // Stops the case before coords would be read for a missing vertex (-1).
        ASSERT_GE(v, 0);
        EXPECT_EQ(g.coords(v), c.cell);
    }
}

TEST(StereoCreateVerts, UniformImageMakesOneVertex)
{
    // 4 / 4 + 0.5 rounds to one spatial cell per axis and 256 / 32 + 0.5 to 8 levels; every pixel
    // shares a colour, so all 16 pixels share one cell.
    Grid g(uniform_image(4, 4, 10, 20, 30), 4, 4, 4, 32);
    EXPECT_EQ(g.out,
              "Size of bilateral grid = 1 x 1 x 8 x 8 x 8\n"
              "Nbr of pixels = 16\n"
              "Nbr of verts = 1\n"
              "Ratio of pixels to verts = 16.000000\n"
              "Max nbr of verts in hash table = 1\n");
    ASSERT_EQ(g.nbr_verts(), 1);
    EXPECT_EQ(g.splat->nbr_pixels, 16);
    EXPECT_EQ(g.splat->nbr_verts, 1);
    // The single vertex's slice covers all 16 pixels, which are listed in raster order with weight
    // 1.
    EXPECT_EQ(g.splat->offset_arr[0], 0);
    EXPECT_EQ(g.splat->offset_arr[1], 16);
    for (int k = 0; k < 16; k++) {
        EXPECT_EQ(g.splat->pixel_arr[k], k);
        EXPECT_EQ(g.splat->weight_arr[k], 1);
    }
    // A vertex with no occupied neighbour names itself as both lower and upper neighbour in every
    // table.
    for (int d = 0; d < BLUR_DIMS; d++)
        EXPECT_EQ(g.triple(d, 0), (std::array<int, 3>{0, 0, 0})) << "table " << d;
}

TEST(StereoCreateVerts, PrintsStatisticsOfTheGrid)
{
    // Columns 0-1 and 2-3 fall in two x cells; one pixel differs in colour.
    std::vector<int> rgb = uniform_image(4, 2, 0, 0, 0);
    // Index 15 is the red channel of pixel 5, at x = 1 and y = 1.
    rgb[3 * 5] = 255;
    // Spatial rate 2 gives 2 x cells and range 64 gives 256 / 64 + 0.5 → 4 levels. Pixel 0 opens
    // the black cell at x cell 0, pixel 2 the black cell at x cell 1, and pixel 5 the red one, so
    // 8 / 3 = 2.666667. With a single bucket all three vertices share it.
    Grid one_bucket(rgb, 4, 2, 2, 64, 1);
    EXPECT_EQ(one_bucket.out,
              "Size of bilateral grid = 2 x 1 x 4 x 4 x 4\n"
              "Nbr of pixels = 8\n"
              "Nbr of verts = 3\n"
              "Ratio of pixels to verts = 2.666667\n"
              "Max nbr of verts in hash table = 3\n");
    // With 1000 buckets the same three vertices are expected to sit in separate buckets, so the
    // printed maximum drops to 1.
    Grid many_buckets(rgb, 4, 2, 2, 64, 1000);
    EXPECT_NE(many_buckets.out.find("Max nbr of verts in hash table = 1\n"), std::string::npos);
}

TEST(StereoCreateVerts, NeighbourTablesOfTwoPixelImage)
{
    // Two pixels, the second with red 32, which is level 32 / 32 = 1 of 8.
    const std::vector<int> rgb = {0, 0, 0, 32, 0, 0};
    Grid g(rgb, 2, 1, 2, 32);
    EXPECT_EQ(grid_line(g), "Size of bilateral grid = 1 x 1 x 8 x 8 x 8");
    ASSERT_EQ(g.nbr_verts(), 2);
    EXPECT_EQ(g.coords(0), (Coords{0, 0, 0, 0, 0}));
    EXPECT_EQ(g.coords(1), (Coords{0, 0, 1, 0, 0}));
    for (int d = 0; d < BLUR_DIMS; d++) {
        SCOPED_TRACE(testing::Message() << "table " << d);
        // The two vertices differ only in coordinate 2 (red), so only table 2 links them;
        // everywhere else each vertex is its own neighbour.
        if (d == 2) {
            EXPECT_EQ(g.triple(d, 0), (std::array<int, 3>{0, 0, 1}));
            EXPECT_EQ(g.triple(d, 1), (std::array<int, 3>{0, 1, 1}));
        } else {
            EXPECT_EQ(g.triple(d, 0), (std::array<int, 3>{0, 0, 0}));
            EXPECT_EQ(g.triple(d, 1), (std::array<int, 3>{1, 1, 1}));
        }
    }
}

// Checks every structure of a grid against a direct recomputation.
TEST(StereoCreateVerts, AgreesWithDirectConstructionOnRandomImages)
{
    struct Case {
        int width, height, spatial, range, hash_size;
    };
    // The same image is built with 1 and 997 buckets, so the result is shown to be independent of
    // the table size. The last two cases have one colour level per axis (256 / 256 + 0.5 and 256 /
    // 512 + 0.5 both floor to 1).
    const Case cases[] = {{23, 17, 4, 64, 1}, {23, 17, 4, 64, 997}, {31, 9, 3, 100, 13},
                          {1, 7, 2, 256, 5}, {16, 16, 1, 512, 50}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " rates " << c.spatial
                                        << "/" << c.range << " buckets " << c.hash_size);
        const std::vector<int> rgb = random_image(c.width, c.height, c.width * 100 + c.spatial);
        Grid g(rgb, c.width, c.height, c.spatial, c.range, c.hash_size);
        const int n = g.nbr_verts();
        const int npix = c.width * c.height;
        int size[5];
        // Uses the same rounding as the library, floor(extent / rate + 0.5); lround turns the
        // double into an int.
        size[0] = (int)std::lround(std::floor((double)c.width / c.spatial + 0.5));
        size[1] = (int)std::lround(std::floor((double)c.height / c.spatial + 0.5));
        size[2] = size[3] = size[4] = (int)std::floor(256.0 / c.range + 0.5);

        // Cells in raster order of first meeting: vertex numbers 0, 1, 2, ...
        std::map<Coords, int> cell_vert;
        std::vector<int> pixel_vert(npix);
        for (int p = 0; p < npix; p++) {
            const int i = p % c.width, j = p / c.width;
            Coords cell;
            // For i below the extent the quotient is mathematically below size, so min only
            // catches floating-point rounding that reaches size itself.
            cell[0] = std::min((int)(i / ((double)c.width / size[0])), size[0] - 1);
            cell[1] = std::min((int)(j / ((double)c.height / size[1])), size[1] - 1);
            for (int k = 0; k < 3; k++)
                cell[2 + k] = std::min((int)(rgb[3 * p + k] / (256.0 / size[2])), size[2] - 1);
            // emplace keeps the first number a cell receives, so vertices are numbered in the
            // order that raster-ordered pixels first reach their cells; the test requires the
            // library to number them the same way.
            auto [it, created] = cell_vert.emplace(cell, (int)cell_vert.size());
            (void)created;
            pixel_vert[p] = it->second;
        }
        ASSERT_EQ(n, (int)cell_vert.size());
        ASSERT_EQ(g.splat->nbr_verts, n);
        ASSERT_EQ(g.splat->nbr_pixels, npix);
        // Pixel 0 always opens the first cell, so it must belong to vertex 0.
        EXPECT_EQ(pixel_vert[0], 0);
        for (const auto &[cell, v] : cell_vert)
            EXPECT_EQ(g.coords(v), cell);

        // Splat matrix: each vertex lists exactly its pixels, increasing.
        EXPECT_EQ(g.splat->offset_arr[0], 0);
        EXPECT_EQ(g.splat->offset_arr[n], npix);
        std::vector<int> seen(npix, 0);
        for (int v = 0; v < n; v++) {
            // Strictly increasing offsets mean no vertex has an empty pixel list.
            ASSERT_LT(g.splat->offset_arr[v], g.splat->offset_arr[v + 1]);
            for (int k = g.splat->offset_arr[v]; k < g.splat->offset_arr[v + 1]; k++) {
                const int p = g.splat->pixel_arr[k];
                ASSERT_TRUE(p >= 0 && p < npix);
                seen[p]++;
                EXPECT_EQ(pixel_vert[p], v) << "pixel " << p;
                // Within one vertex the pixels must appear in increasing index order.
                if (k > g.splat->offset_arr[v]) {
                    EXPECT_LT(g.splat->pixel_arr[k - 1], p);
                }
                EXPECT_EQ(g.splat->weight_arr[k], 1);
            }
        }
        // Together with the per-vertex check, this proves the slices partition the pixels.
        for (int p = 0; p < npix; p++)
            EXPECT_EQ(seen[p], 1) << "pixel " << p;

        // Neighbour tables: the occupied cell one step down/up, else the vertex.
        int nontrivial = 0;
        for (int d = 0; d < BLUR_DIMS; d++) {
            for (const auto &[cell, v] : cell_vert) {
                Coords lower = cell, upper = cell;
                // At the grid's edge, clamping makes the neighbour the cell itself, which maps
                // back to v.
                lower[d] = std::max(cell[d] - 1, 0);
                upper[d] = std::min(cell[d] + 1, size[d] - 1);
                auto lo = cell_vert.find(lower), up = cell_vert.find(upper);
                const std::array<int, 3> t = g.triple(d, v);
                // A missing neighbour cell means the triple repeats v in that slot.
                EXPECT_EQ(t[0], lo == cell_vert.end() ? v : lo->second);
                EXPECT_EQ(t[1], v);
                EXPECT_EQ(t[2], up == cell_vert.end() ? v : up->second);
                // Symmetry: v is the lower neighbour of its upper neighbour.
                if (t[2] != v) {
                    EXPECT_EQ(g.triple(d, t[2])[0], v);
                    nontrivial++;
                }
                if (t[0] != v) {
                    EXPECT_EQ(g.triple(d, t[0])[2], v);
                }
            }
        }
        // Guards against a vacuous pass in which no vertex has any real neighbour.
        EXPECT_GT(nontrivial, 0);
    }
}

TEST(StereoCreateVerts, EmptyImageGivesEmptyStore)
{
    // Three zeros make data() non-null while width 0 means no pixel is ever read.
    const std::vector<int> rgb(3, 0);  // a valid pointer with no pixels behind it
    CollectingSink grid_sink;
    mesh m = nullptr;
    splat_matrix *splat = nullptr;
    int *blur[BLUR_DIMS] = {};
    stereo_create_verts(rgb.data(), 0, 4, 1, 32, 10, &m, &splat, blur, grid_sink.get());
    const std::string out = grid_sink.lines;
    EXPECT_NE(out.find("Nbr of pixels = 0\nNbr of verts = 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Max nbr of verts in hash table = 0\n"), std::string::npos) << out;
    // The mesh exists but is empty, and offset_arr still holds its single leading 0.
    EXPECT_EQ((*m)->max_index, -1);
    EXPECT_EQ(splat->nbr_verts, 0);
    EXPECT_EQ(splat->nbr_pixels, 0);
    EXPECT_EQ(splat->offset_arr[0], 0);

    double *Cn = nullptr;
    int *Cs = nullptr;
    CollectingSink sink;
    stereo_build_Cn_Cs_matrix(rgb.data(), 0, 4, m, splat, blur, &Cn, &Cs, sink.get());
    // On an empty store the iteration still runs once and reports a norm of 0.
    EXPECT_EQ(sink.lines, "iter = 1 max_norm= 0\n");
    // Cn and Cs come back allocated and are released with free.
    free(Cn);
    free(Cs);
    stereo_free_verts(m, splat, blur);
}

// However small the table asked, a lookup scans a chain of a few vertices
// (a table of one bucket once made it scan the whole grid, the time growing
// with the square of the vertices), and the statistic printed is still the
// asked table's: its fullest bucket by the hash, over every vertex.
TEST(StereoCreateGrid, ChainsStayShortWhateverTheTableAsked)
{
    // 96 x 64 = 6144 pixels of random colour; the {1, 1} grid below makes nearly one vertex per
    // pixel.
    const int width = 96, height = 64;
    TestRng rng(5);
    std::vector<int> rgb((size_t)3 * width * height);
    for (int &v : rgb)
        v = rng.uniform(0, 255);
    const struct {
        int spatial, range;
    } grids[] = {{1, 1}, {2, 16}, {4, 32}};  // a vertex per pixel, then fewer
    for (const auto &g : grids) {
        // Bucket counts from 1 up to large primes and non-primes; the chain bound must hold for
        // all of them.
        for (int size : {1, 2, 31, 32, 97, 1024, 1536, 1537, 100003}) {
            SCOPED_TRACE(testing::Message() << "cells " << g.spatial << "/" << g.range
                                            << ", " << size << " buckets asked");
            CollectingSink sink;
            mesh m = nullptr;
            std::vector<int> pixel_vert((size_t)width * height);
            int nbr_verts = 0, longest = -1;
            int *blur[BLUR_DIMS] = {};
            // Unlike stereo_create_verts, this call returns a per-pixel vertex array, the vertex
            // count and the longest chain scanned, and builds no splat matrix.
            stereo_create_grid(rgb.data(), width, height, g.spatial, g.range, size, &m,
                               pixel_vert.data(), &nbr_verts, blur, &longest, sink.get());
            // Recomputes the printed statistic by hashing every vertex's coordinates into the
            // asked number of buckets and taking the fullest bucket.
            std::vector<int> load(size);
            for (int v = 0; v < nbr_verts; v++) {
                int c[5];
                mesh_vert_get_data(m, v, c);
                load[hash_table_bucket(c, size)]++;
            }
            const int fullest = *std::max_element(load.begin(), load.end());
            EXPECT_NE(sink.lines.find("Max nbr of verts in hash table = " +
                                      std::to_string(fullest) + "\n"),
                      std::string::npos)
                << sink.lines;
            EXPECT_GE(longest, 1);
            // The chain bound of 16 holds however few buckets were asked for.
            EXPECT_LE(longest, 16) << nbr_verts << " vertices";
            // No splat matrix was made, so none is passed for freeing.
            stereo_free_verts(m, nullptr, blur);
        }
    }
}

namespace {

// Vertices with the given pixel counts and no neighbours, built by hand.
struct Isolated {
    // Vertex v sits at x = v, owns masses[v] consecutive pixel numbers with weight 1, and names
    // itself in all three slots of every neighbour table, so no vertex has a neighbour.
    explicit Isolated(const std::vector<int> &masses)
    {
        mesh_new(&m);
        // Offsets accumulate the masses; for example, {3, 4} gives 0, 3, 7.
        offsets.push_back(0);
        for (size_t v = 0; v < masses.size(); v++) {
            Coords c = {(int)v, 0, 0, 0, 0};
            int index;
            mesh_create_vert(m, c.data(), &index);
            offsets.push_back(offsets.back() + masses[v]);
            for (int d = 0; d < BLUR_DIMS; d++)
                tables[d].insert(tables[d].end(), {index, index, index});
        }
        // Pixel numbers 0 to total - 1, with no image behind them.
        for (int k = 0; k < offsets.back(); k++)
            pixels.push_back(k);
        weights.assign(pixels.size(), 1);
        // Positional initialisation in the order of splat_matrix's fields: total pixels, weights,
        // pixels, vertex count, offsets.
        splat = {offsets.back(), weights.data(), pixels.data(), (int)masses.size(),
                 offsets.data()};
        // blur points into the table vectors, so they must not be resized afterwards; tests edit
        // their entries in place only.
        for (int d = 0; d < BLUR_DIMS; d++)
            blur[d] = tables[d].data();
    }
    ~Isolated() { mesh_free(m); }

    // Runs stereo_build_Cn_Cs_matrix and returns the lines it reported.
    std::string build()
    {
        CollectingSink sink;
        // No image is passed; the store alone is the input here.
        stereo_build_Cn_Cs_matrix(nullptr, 0, 0, m, &splat, blur, &Cn, &Cs, sink.get());
        return sink.lines;
    }

    mesh m = nullptr;
    std::vector<int> offsets, pixels, weights, tables[BLUR_DIMS];
    splat_matrix splat;
    int *blur[BLUR_DIMS];
    double *Cn = nullptr;
    int *Cs = nullptr;
};

}  // namespace

TEST(StereoBuildCnCsMatrix, SingleVertexConvergesInTwoIterations)
{
    Isolated g({20});
    // t = 5, c = sqrt(20 / 5) = 2; then t = 10, c = sqrt(40 / 10) = 2.
    EXPECT_EQ(g.build(), "iter = 1 max_norm= 1\niter = 2 max_norm= 0\n");
    EXPECT_EQ(g.Cn[0], 2.0);
    // Cs is the vertex's pixel count, unchanged by the iteration.
    EXPECT_EQ(g.Cs[0], 20);
    free(g.Cn);
    free(g.Cs);
}

TEST(StereoBuildCnCsMatrix, FivePixelVerticesKeepUnitScale)
{
    Isolated g({5, 5, 5});
    // A vertex of mass 5 is already at scale 1, so the first iteration changes nothing and the
    // loop stops.
    EXPECT_EQ(g.build(), "iter = 1 max_norm= 0\n");
    for (int v = 0; v < 3; v++) {
        EXPECT_EQ(g.Cn[v], 1.0);
        EXPECT_EQ(g.Cs[v], 5);
    }
    free(g.Cn);
    free(g.Cs);
}

TEST(StereoBuildCnCsMatrix, EmptyStorePrintsOneIteration)
{
    Isolated g({});
    // With no vertices the loop still runs one iteration of norm 0.
    EXPECT_EQ(g.build(), "iter = 1 max_norm= 0\n");
    free(g.Cn);
    free(g.Cs);
}

TEST(StereoBuildCnCsMatrix, CheckAgreesWithMassOnRandomImage)
{
    const std::vector<int> rgb = random_image(37, 29, 7);
    Grid g(rgb, 37, 29, 4, 64);
    const int n = g.nbr_verts();
    double *Cn = nullptr;
    int *Cs = nullptr;
    CollectingSink build_sink;
    stereo_build_Cn_Cs_matrix(rgb.data(), 37, 29, g.m, g.splat, g.blur, &Cn, &Cs,
                              build_sink.get());
    const std::string iters = build_sink.lines;

    // Iterations count up from 1 and stop at the first change below 1e-6.
    std::istringstream in(iters);
    std::string line;
    std::vector<double> norms;
    while (std::getline(in, line)) {
        int iter;
        double max_norm;
        // Every line must match the iteration format exactly, giving the iteration number and that
        // step's largest change.
        ASSERT_EQ(sscanf(line.c_str(), "iter = %d max_norm= %lg", &iter, &max_norm), 2) << line;
        EXPECT_EQ(iter, (int)norms.size() + 1);
        norms.push_back(max_norm);
    }
    ASSERT_GT(norms.size(), 2u);  // neighbours make it take several steps
    // Every norm but the last must be at least 1e-6 and the last below it, so the loop stops at
    // the first small change.
    for (size_t k = 0; k + 1 < norms.size(); k++)
        EXPECT_GE(norms[k], 1e-6) << "iteration " << k + 1;
    EXPECT_LT(norms.back(), 1e-6);

    CollectingSink check_sink;
    // The check takes Cs before Cn, the reverse of the order in which the build returns them.
    stereo_build_Cn_Cs_matrix_check(rgb.data(), 37, 29, g.m, g.splat, g.blur, Cs, Cn,
                                    check_sink.get());
    const std::string check = check_sink.lines;
    std::istringstream lines(check);
    int v = 0;
    while (std::getline(lines, line)) {
        int vert, mass;
        double product;
        ASSERT_EQ(sscanf(line.c_str(), "vert= %d (Cn B Cn) 1= %lf mass= %d", &vert, &product,
                         &mass),
                  3)
            << line;
        EXPECT_EQ(vert, v);
        // Mass is the vertex's pixel count, and (Cn B Cn) 1 must match it to within a relative
        // 1e-4.
        EXPECT_EQ(mass, g.splat->offset_arr[v + 1] - g.splat->offset_arr[v]);
        EXPECT_EQ(Cs[v], mass);
        EXPECT_GT(Cn[v], 0.0);
        EXPECT_NEAR(product, mass, 1e-4 * mass);
        v++;
    }
    // Exactly one check line per vertex.
    EXPECT_EQ(v, n);
    free(Cn);
    free(Cs);
}

TEST(StereoGridDeathTest, BrokenNeighbourTripleIsFatal)
{
    Isolated g({3, 4});
    // Entry 3 * 1 + 1 is the middle (self) slot of vertex 1's triple in table 1.
    g.tables[1][3 * 1 + 1] = 0;  // vertex 1 claims to be vertex 0 in the y table
    EXPECT_DEATH(g.build(), "FATAL ERROR in stereo_build_Cn_Cs_matrix");
    const double Cn[2] = {1.0, 1.0};
    const int Cs[2] = {3, 4};
    // The check reports under the build's name, so both calls die with the same prefix.
    EXPECT_DEATH(
        stereo_build_Cn_Cs_matrix_check(nullptr, 0, 0, g.m, &g.splat, g.blur, Cs, Cn, nullptr),
        "FATAL ERROR in stereo_build_Cn_Cs_matrix");
}

namespace {

// Runs the enclosing scope inside `dir`, where the dump writes its files.
struct InDir {
    // Remembers the current directory, then enters dir; throws if either step fails, so the scope
    // never runs in the wrong place.
    explicit InDir(const std::string &dir)
    {
        // Paths longer than the buffer make getcwd fail, which is treated as an error.
        char buf[4096];
        if (getcwd(buf, sizeof buf) == nullptr || chdir(dir.c_str()) != 0)
            throw std::runtime_error("cannot enter " + dir);
        previous = buf;
    }
    ~InDir()
    {
        // Aborts rather than continuing in the temporary directory, which would misplace every
        // later test's files.
        if (chdir(previous.c_str()) != 0)
            abort();
    }
    std::string previous;
};

// A 4x2 image on a 2 x 1 x 4 x 4 x 4 grid with three vertices:
// vertex 0 holds pixels 0, 1, 4; vertex 1 pixels 2, 3, 6, 7; vertex 2 pixel 5.
std::vector<int> dump_image()
{
    // Every channel here stays below 64, so with range 64 all pixels share colour level 0, except
    // pixel 5, whose red 255 falls in level 3.
    std::vector<int> rgb;
    for (int p = 0; p < 8; p++)
        rgb.insert(rgb.end(), {10 + p, 20 + 2 * p, 30 + 3 * p});
    rgb[3 * 5] = 255;
    return rgb;
}

// The fixed closing lines of every duh.in.
const char kTrailer[] = "nodedepic symbolplot=yes\nmeshrendering volinside=yes\nframe/meshplot\n";

}  // namespace

// Which vertex to dump, its disparity range min_d1..max_d1, each pixel's lower and upper bounds,
// and the expected node lines.
struct DumpCase {
    const char *what;
    int vert, min_d1, max_d1;
    std::vector<int> lower, upper;  // per pixel of the 4x2 image
    const char *nodes;              // the node lines of duh.in
};
// Each expected line is a node number, 0, a disparity from min_d1 up to max_d1, and a value. In
// every case that value is the sum, over the vertex's pixels, of the distance from the disparity
// to the pixel's [lower, upper] interval; for the third case that is 4 * |d - 5|, giving 8, 4, 0,
// 4, 8. A reversed range yields no nodes.
const DumpCase kDumps[] = {
    {"three disparities", 0, 3, 5,
     {4, 3, 0, 0, 5, 0, 0, 0},
     {4, 5, 0, 0, 5, 0, 0, 0},
     // pixels 0, 1, 4 add (1 + 0 + 2), (0 + 0 + 1), (1 + 0 + 0)
     "1 0 3 3\n2 0 4 1\n3 0 5 1\n"},
    {"reversed range", 0, 5, 3, {4, 3, 0, 0, 5, 0, 0, 0}, {4, 5, 0, 0, 5, 0, 0, 0}, ""},
    {"bounds [5,5], m = 4", 1, 3, 7,
     {5, 5, 5, 5, 5, 5, 5, 5},
     {5, 5, 5, 5, 5, 5, 5, 5},
     "1 0 3 8\n2 0 4 4\n3 0 5 0\n4 0 6 4\n5 0 7 8\n"},
    {"other pixels' bounds ignored", 2, -1, 1,
     {0, 0, 0, 0, 0, -1, 0, 0},
     {0, 0, 0, 0, 0, 0, 0, 0},
     "1 0 -1 0\n2 0 0 0\n3 0 1 1\n"},
};

TEST(StereoPrintVert, WritesCostCurveOfTheVertex)
{
    const std::vector<int> rgb = dump_image();
    Grid g(rgb, 4, 2, 2, 64);
    ASSERT_EQ(g.nbr_verts(), 3);
    ASSERT_EQ(g.vert_of(5), 2);
    TempDir dir;
    InDir in(dir.path);
    // Every call rewrites duh.in in the same directory, so each case reads only its own output.
    for (const DumpCase &c : kDumps) {
        SCOPED_TRACE(c.what);
        stereo_print_vert(rgb.data(), 4, 2, c.min_d1, c.max_d1, c.lower.data(), c.upper.data(),
                          g.m, g.splat, c.vert);
        EXPECT_EQ(read_file("duh.in"), std::string("coordinates node\n") + c.nodes + kTrailer);
    }
}

TEST(StereoPrintVert, ImageShowsOnlyTheVertexPixels)
{
    const std::vector<int> rgb = dump_image();
    Grid g(rgb, 4, 2, 2, 64);
    const std::vector<int> bounds(8, 0);
    TempDir dir;
    InDir in(dir.path);
    for (int v = 0; v < g.nbr_verts(); v++) {
        SCOPED_TRACE(testing::Message() << "vertex " << v);
        stereo_print_vert(rgb.data(), 4, 2, 0, 0, bounds.data(), bounds.data(), g.m, g.splat, v);
        int w = 0, h = 0, *image = nullptr, *alpha = nullptr;
        // Anything libtiff prints is captured and discarded to keep test output quiet.
        testing::internal::CaptureStderr();  // libtiff may warn about the alpha sample
        read_tiff_into_rgba_image_arr("duh.tiff", &w, &h, &image, &alpha);
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(w, 4);
        ASSERT_EQ(h, 2);
        for (int p = 0; p < 8; p++) {
            const bool own = g.vert_of(p) == v;
            // Only the vertex's own pixels are opaque with their colour; all others read back as
            // transparent black.
            EXPECT_EQ(alpha[p], own ? 255 : 0) << "pixel " << p;
            for (int k = 0; k < 3; k++)
                EXPECT_EQ(image[3 * p + k], own ? rgb[3 * p + k] : 0) << "pixel " << p;
        }
        free(image);
        free(alpha);
    }
}

TEST(StereoPrintVerts, LeavesTheDumpOfTheLastVertex)
{
    const std::vector<int> rgb = dump_image();
    Grid g(rgb, 4, 2, 2, 64);
    const std::vector<int> lower = {0, 1, 2, 3, 4, 5, 6, 7}, upper = lower;
    TempDir all_dir, last_dir;
    {
        InDir in(all_dir.path);
        // Dumps every vertex into the same two file names, so only the last vertex's dump
        // survives.
        stereo_print_verts(rgb.data(), 4, 2, 0, 7, lower.data(), upper.data(), g.m, g.splat);
    }
    {
        InDir in(last_dir.path);
        // A direct dump of vertex 2, the last of the three, to compare against.
        stereo_print_vert(rgb.data(), 4, 2, 0, 7, lower.data(), upper.data(), g.m, g.splat, 2);
    }
    for (const char *name : {"duh.in", "duh.tiff"}) {
        SCOPED_TRACE(name);
        const std::string last = read_file(last_dir.file(name));
        ASSERT_FALSE(last.empty());
        EXPECT_EQ(read_file(all_dir.file(name)), last);
    }
}

TEST(StereoPrintVerts, EmptyStoreWritesNoFile)
{
    Isolated g({});
    TempDir dir;
    {
        InDir in(dir.path);
        // With no vertices, stereo_print_verts creates neither file.
        stereo_print_verts(nullptr, 0, 0, 0, 5, nullptr, nullptr, g.m, &g.splat);
    }
    EXPECT_FALSE(file_exists(dir.file("duh.in")));
    EXPECT_FALSE(file_exists(dir.file("duh.tiff")));
}

TEST(StereoPrintVert, DumpThatCannotBeCreatedFailsTheRun)
{
    const std::vector<int> rgb = dump_image();
    Grid g(rgb, 4, 2, 2, 64);
    const std::vector<int> bounds(8, 0);
    // A directory in the way of either file; the image is written first.
    const struct {
        const char *blocked, *message;
    } cases[] = {{"duh.in", "duh.in: cannot create: "}, {"duh.tiff", "duh.tiff: "}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.blocked);
        TempDir dir;
        // A directory with the file's name makes creating that file fail.
        ASSERT_EQ(mkdir(dir.file(c.blocked).c_str(), 0755), 0);
        InDir in(dir.path);
        const std::string message = failure_message([&] {
            stereo_print_vert(rgb.data(), 4, 2, 0, 3, bounds.data(), bounds.data(), g.m, g.splat,
                              0);
        });
        // rfind(prefix, 0) == 0 tests that the message starts with the prefix naming the blocked
        // file.
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
    }
}

TEST(StereoPrintVert, FailedWriteRemovesTheDump)
{
    if (!file_exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    const std::vector<int> rgb = dump_image();
    Grid g(rgb, 4, 2, 2, 64);
    const std::vector<int> bounds(8, 0);
    TempDir dir;
    // Opening succeeds; the data cannot be flushed.
    ASSERT_EQ(symlink("/dev/full", dir.file("duh.in").c_str()), 0);
    InDir in(dir.path);
    const std::string message = failure_message([&] {
        stereo_print_vert(rgb.data(), 4, 2, 0, 3, bounds.data(), bounds.data(), g.m, g.splat, 0);
    });
    EXPECT_EQ(message.rfind("duh.in: cannot write: ", 0), 0u) << message;
    // The failed dump removes the name duh.in, which is the link itself, while the device it
    // pointed to stays in place.
    EXPECT_FALSE(file_exists(dir.file("duh.in")));
    EXPECT_TRUE(file_exists("/dev/full"));
}

// Address space of the process, in bytes.
static size_t address_space()
{
    // The first field of /proc/self/statm is the total program size in pages, which is converted
    // to bytes with the page size.
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    statm >> pages;
    return pages * (size_t)sysconf(_SC_PAGESIZE);
}

// The grid under address-space limits that run out at one stage after
// another: while the vertices are found (the store and the chains grow),
// then in the neighbour tables and the splat arrays of a grid whose
// vertices are all made. Each attempt builds the grid or fails with the
// allocator's message, handing out nothing, and a half-made grid's blocks
// are not freed twice.
TEST(StereoGrid, MemoryThatRunsOutWhileBuildingHandsOutNothing)
{
#ifdef __SANITIZE_ADDRESS__
    // The sanitizer's own small blocks fail under limits this tight and end
    // the process; its build sweeps the tool's allocations instead (bad_input_test).
    GTEST_SKIP() << "address-space limits this tight stop the sanitizer itself";
#endif
    // Colours at random and cells of one pixel and one level: nearly a vertex
    // per pixel, so the store and the tables are megabytes.
    const int width = 200, height = 150;
    std::vector<int> rgb((size_t)3 * width * height);
    // A fixed linear congruential sequence; bits 16 to 23 of each state become one channel value.
    unsigned state = 12345;
    for (int &v : rgb) {
        state = state * 1103515245u + 12345u;
        v = (int)(state >> 16) & 255;
    }
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
    int failed_finding = 0, failed_after = 0, built = 0;
    for (size_t quarters = 0; quarters <= 16; quarters++) {
        SCOPED_TRACE(testing::Message() << quarters << " quarters of a megabyte of headroom");
        CollectingSink sink;
        // Reserved before the limit is set, so appending the few reported lines is not expected to
        // allocate under it.
        sink.lines.reserve(4096);
        mesh m = nullptr;
        splat_matrix *splat = nullptr;
        int *blur[BLUR_DIMS];
        for (int d = 0; d < BLUR_DIMS; d++)
            blur[d] = rgb.data();  // not null: the call must empty the tables
        rlimit limited = saved;
        // Headroom grows by 1 << 18 bytes (a quarter of a megabyte) per step, from 0 up to 4 MiB
        // above the current size.
        limited.rlim_cur = address_space() + (quarters << 18);
        // An existing limit at or below the one planned would make the sweep meaningless, so the
        // test is skipped.
        if (saved.rlim_cur != RLIM_INFINITY && saved.rlim_cur <= limited.rlim_cur)
            GTEST_SKIP() << "the address space is limited already";
        std::string message;
        ASSERT_EQ(setrlimit(RLIMIT_AS, &limited), 0);
        try {
            stereo_create_verts(rgb.data(), width, height, 1, 1, 1000, &m, &splat, blur,
                                sink.get());
        } catch (const run_failure &f) {
            message = f.message;
        }
        // The limit is lifted before any expectation runs, so gtest's own allocations are not
        // starved.
        ASSERT_EQ(setrlimit(RLIMIT_AS, &saved), 0);
        if (message.empty()) {
            built++;
            // Cells of one pixel and one level should give a vertex for most pixels.
            EXPECT_GT((*m)->max_index, width * height / 2);
            stereo_free_verts(m, splat, blur);
            continue;
        }
        EXPECT_EQ(message.rfind("out of memory: an allocation of ", 0), 0u) << message;
        // On failure every output pointer must be reset to null, including the tables that started
        // out non-null.
        EXPECT_EQ(m, nullptr);
        EXPECT_EQ(splat, nullptr);
        for (int d = 0; d < BLUR_DIMS; d++)
            EXPECT_EQ(blur[d], nullptr);
        (sink.lines.find("Nbr of verts") == std::string::npos ? failed_finding : failed_after)++;
    }
    // The sweep means something only if it saw each stage fail, and a grid made.
    EXPECT_GT(failed_finding, 0);
    EXPECT_GT(failed_after, 0);
    EXPECT_GT(built, 0);
}
