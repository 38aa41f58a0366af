// tests/mesh_test.cpp: the vertex store and its hash table.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <vector>

#include "mesh/mesh.h"
#include "tests/test_util.h"

namespace {

typedef std::array<int, 5> Coords;

// A hash table of `size` buckets in the initial state, released on scope exit.
struct Table {
    explicit Table(int size) : size(size), buckets(size)
    {
        for (hash_bucket &b : buckets)
            b = hash_bucket{0, MESH_NBR_INC, -1, 0, nullptr};
    }
    ~Table()
    {
        for (hash_bucket &b : buckets)
            free(b.entries);
    }
    int size;
    std::vector<hash_bucket> buckets;
};

// Creates a vertex and enters it in the table, as grid construction does.
int add_vert(mesh m, Table &t, const Coords &c)
{
    int index = -2;
    mesh_create_vert(m, c.data(), &index);
    hash_table_insert_vert(t.buckets.data(), t.size, m, index);
    return index;
}

int lookup(mesh m, Table &t, const Coords &c)
{
    int index = -2;
    hash_table_get_vert(t.buckets.data(), t.size, m, c.data(), &index);
    return index;
}

}  // namespace

TEST(MeshStore, NewStoreIsEmpty)
{
    mesh m = nullptr;
    mesh_new(&m);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ((*m)->max_index, -1);
    EXPECT_EQ((*m)->nbr_alloc, 0);
    EXPECT_EQ((*m)->nbr_inc, 100);
    EXPECT_EQ((*m)->free_index, 0);
    mesh_free(m);
}

TEST(MeshStore, NumbersVerticesInCreationOrderAndGrowsBy100)
{
    mesh m = nullptr;
    mesh_new(&m);
    for (int n = 0; n < 250; n++) {
        Coords c = {n, n + 1, n % 7, 2 * n, 250 - n};
        int index = -2;
        mesh_create_vert(m, c.data(), &index);
        ASSERT_EQ(index, n);
        ASSERT_EQ((*m)->max_index, n);
        // 100 slots hold vertices 0..99; the 101st needs a second block.
        ASSERT_EQ((*m)->nbr_alloc, (n / 100 + 1) * 100) << "after vertex " << n;
    }
    for (int n = 0; n < 250; n++) {
        Coords got = {-1, -1, -1, -1, -1};
        mesh_vert_get_data(m, n, got.data());
        EXPECT_EQ(got, (Coords{n, n + 1, n % 7, 2 * n, 250 - n})) << "vertex " << n;
    }
    mesh_free(m);
}

struct BucketCase {
    int size;
    Coords coords;
    int bucket;
};
const BucketCase kBuckets[] = {
    {1000, {1, 2, 3, 4, 5}, 115},  // 1, 33, 26, 810, 115
    {1000, {0, 0, 0, 0, 0}, 0},
    {5, {3, 1, 2, 2, 5}, 3},
    {1, {9, 8, 7, 6, 5}, 0},
};

TEST(MeshHashTable, InsertionFillsTheBucketOfTheHash)
{
    for (const BucketCase &c : kBuckets) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " bucket " << c.bucket);
        EXPECT_EQ(hash_table_bucket(c.coords.data(), c.size), c.bucket);
        mesh m = nullptr;
        mesh_new(&m);
        Table t(c.size);
        int index = add_vert(m, t, c.coords);
        for (int b = 0; b < c.size; b++) {
            const hash_bucket &bucket = t.buckets[b];
            if (b == c.bucket) {
                ASSERT_EQ(bucket.max_index, 0);
                EXPECT_EQ(bucket.nbr_alloc, 100);
                EXPECT_EQ(bucket.entries[0].tag, 0);
                EXPECT_EQ(bucket.entries[0].vert_index, index);
            } else {
                EXPECT_EQ(bucket.max_index, -1) << "bucket " << b;
            }
        }
        mesh_free(m);
    }
}

TEST(MeshHashTable, LookupMissesEmptyBucketsAndNearTuples)
{
    mesh m = nullptr;
    mesh_new(&m);
    Table t(7);
    const Coords stored = {1, 2, 3, 4, 5};
    int index = add_vert(m, t, stored);
    EXPECT_EQ(lookup(m, t, stored), index);

    Coords empty_bucket = {0, 0, 0, 0, 0};
    ASSERT_NE(hash_table_bucket(empty_bucket.data(), 7), hash_table_bucket(stored.data(), 7));
    EXPECT_EQ(lookup(m, t, empty_bucket), -1);

    // Adding the table size to any one coordinate keeps the bucket.
    for (int k = 0; k < 5; k++) {
        SCOPED_TRACE(testing::Message() << "coordinate " << k);
        Coords near = stored;
        near[k] += 7;
        ASSERT_EQ(hash_table_bucket(near.data(), 7), hash_table_bucket(stored.data(), 7));
        EXPECT_EQ(lookup(m, t, near), -1);
    }
    mesh_free(m);
}

TEST(MeshHashTable, FindsEveryVertexWhateverTheTableSize)
{
    for (int size : {1, 7, 1000}) {
        SCOPED_TRACE(testing::Message() << "size " << size);
        mesh m = nullptr;
        mesh_new(&m);
        Table t(size);
        TestRng rng(size);
        std::map<Coords, int> expected;
        for (int n = 0; n < 400; n++) {
            Coords c;
            for (int &v : c)
                v = rng.uniform(0, 9);
            if (lookup(m, t, c) != -1)
                continue;
            expected[c] = add_vert(m, t, c);
        }
        ASSERT_GT(expected.size(), 300u);  // with size 1 one bucket grows past 100 entries
        int total = 0;
        for (const hash_bucket &b : t.buckets)
            total += b.max_index + 1;
        EXPECT_EQ(total, (int)expected.size());  // each vertex in exactly one bucket
        for (const auto &[c, index] : expected)
            EXPECT_EQ(lookup(m, t, c), index);
        mesh_free(m);
    }
}

// However small the table asked, a grid keeps buckets for a quarter of its
// pixels at least: a prime number of them, not the hash's multiplier 31.
TEST(MeshHashTable, EffectiveSizeIsAQuarterOfThePixelsAtLeast)
{
    const struct {
        int size, nbr_pixels, effective;
    } cases[] = {
        {100003, 89000, 100003},   // the example's: as asked
        {22250, 89000, 22250},     // exactly a quarter, though no prime: as asked
        {22249, 89000, 22259},     // just below: the first prime from 22250
        {1, 89000, 22259},
        {62, 89000, 22259},
        {1, 120, 37},              // 30 is no prime, and 31 is the hash's multiplier
        {1, 16, 5},
        {1, 1, 1},                 // a quarter of one pixel, rounded up: as asked
        {1, 5, 2},
        {7, 0, 7},                 // no pixels: as asked
        {44739242, 178956970, 44739259},  // the most pixels a pair holds
        {2147483647, 178956970, 2147483647},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << ", " << c.nbr_pixels
                                        << " pixels");
        int effective = -1;
        hash_table_effective_size(c.size, c.nbr_pixels, &effective);
        EXPECT_EQ(effective, c.effective);
    }
}

TEST(MeshDeathTest, ReadingAFreeSlotIsFatal)
{
    mesh m = nullptr;
    mesh_new(&m);
    Table t(3);
    const Coords c0 = {0, 0, 0, 0, 0};
    const Coords c1 = {1, 0, 0, 0, 0};
    add_vert(m, t, c0);
    add_vert(m, t, c1);
    (*m)->verts[1].tag = ~2;  // slot 1 freed by hand, next free slot 2
    EXPECT_DEATH(
        {
            int got[5];
            mesh_vert_get_data(m, 1, got);
        },
        "FATAL ERROR in mesh_vert_get_data");
    // A lookup reaching the free slot through its bucket trips the same check.
    EXPECT_DEATH(lookup(m, t, c1), "FATAL ERROR in mesh_vert_get_data");
    mesh_free(m);
}
