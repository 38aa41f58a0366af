// tests/test_util.cpp: temporary directories, files, child processes and
// image fixtures for tests.
#include "tests/test_util.h"
#include "png/png_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

TempDir::TempDir()
{
    // mkdtemp rewrites the trailing six X's in place, so the pattern is copied into a writable,
    // NUL-terminated buffer; std::string::c_str() is const.
    std::string pattern = (std::filesystem::temp_directory_path() / "vorex-test-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    // The buffer now holds the name mkdtemp actually created, not the X pattern.
    path = buf.data();
}

TempDir::~TempDir()
{
    // The error_code overload of remove_all keeps the destructor from throwing; a directory that
    // cannot be removed is simply left behind.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), (std::streamsize)bytes.size());
}

std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    // Streaming rdbuf() copies the whole file; when the open failed nothing is inserted, so the
    // result is empty.
    s << f.rdbuf();
    return s.str();
}

bool file_exists(const std::string &path)
{
    return std::filesystem::exists(path);
}

// Appends the text verbatim with no separator, so `lines` is the plain concatenation of every
// call.
static void collect_line(void *context, const char *line)
{
    ((CollectingSink *)context)->lines += line;
}

static void collect_warning(void *context, const char *line)
{
    ((CollectingSink *)context)->warnings += line;
}

// Called back with the sink's context pointer, which CollectingSink sets to itself; the map values
// are copied, so image_arr need not outlive the call.
static void collect_map(void *context, const char *name, int width, int height,
                        const int *image_arr)
{
    DiagnosticMap map;
    map.name = name;
    map.width = width;
    map.height = height;
    // The size_t cast keeps width * height from overflowing int before it becomes an element
    // count.
    map.values.assign(image_arr, image_arr + (size_t)width * height);
    ((CollectingSink *)context)->maps.push_back(map);
}

// The sink's context is `this`, which is why CollectingSink forbids copying: a copy would keep
// pointing at the original.
CollectingSink::CollectingSink()
    : sink{this, collect_line, collect_map, collect_warning, nullptr, nullptr}
{
}

// Reads until read returns 0 at end of file; a negative return ends the loop too, keeping what was
// read so far.
static std::string slurp_fd(int fd)
{
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        s.append(buf, (size_t)n);
    return s;
}

RunResult run_program(const std::vector<std::string> &argv, const std::string &cwd)
{
    // Output goes to temporary files rather than pipes so a chatty child can
    // never block on a full pipe while we wait for it.
    FILE *out = tmpfile();
    FILE *err = tmpfile();
    RunResult r;
    // In the child, pid is 0; it redirects its output and replaces itself, and every failure path
    // ends in _exit so it never returns into the test.
    pid_t pid = fork();
    if (pid == 0) {
        // Exit status 127 is used both when chdir fails and when execv fails, so the caller sees
        // the same result for both.
        if (chdir(cwd.c_str()) != 0)
            _exit(127);
        // The temp-file descriptors share one file offset with the parent, so the child's writes
        // leave the offset at the end; the parent seeks back to 0 before reading.
        dup2(fileno(out), STDOUT_FILENO);
        dup2(fileno(err), STDERR_FILENO);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    // When the child neither exited nor was signalled, exit_status stays -1 and signal stays 0.
    waitpid(pid, &status, 0);
    if (WIFEXITED(status))
        r.exit_status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        r.signal = WTERMSIG(status);
    lseek(fileno(out), 0, SEEK_SET);
    lseek(fileno(err), 0, SEEK_SET);
    r.out = slurp_fd(fileno(out));
    r.err = slurp_fd(fileno(err));
    fclose(out);
    fclose(err);
    return r;
}

std::vector<int> random_values(TestRng &rng, size_t count)
{
    // `count` must be at least 1: front() and back() are then written over the random values. With
    // count 1, the single value ends as 255.
    std::vector<int> v(count);
    for (int &x : v)
        x = rng.uniform(0, 255);
    v.front() = 0;
    v.back() = 255;
    return v;
}

std::vector<int> take(int *arr, size_t count)
{
    std::vector<int> v(arr, arr + count);
    // The array is released with free, so it must come from malloc-family allocation and hold at
    // least `count` ints.
    free(arr);
    return v;
}

std::vector<std::string> names_in(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // directory_iterator yields entries in no fixed order and skips "." and "..". Sorting makes
    // the list comparable with EXPECT_EQ.
    std::sort(names.begin(), names.end());
    return names;
}

std::string failure_under_size_limit(unsigned long limit, const std::function<void()> &body)
{
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    // Only the soft limit changes; the hard limit stays as it was, so the soft limit can be raised
    // back afterwards.
    struct rlimit limited = {(rlim_t)limit, saved.rlim_max};
    // Ignoring SIGXFSZ makes an oversized write return EFBIG instead of killing the test process.
    // The previous handler is restored after the limit.
    void (*handler)(int) = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &limited);
    std::string message = failure_message(body);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, handler);
    return message;
}

bool make_null_device(const std::string &path)
{
    // Needs the privilege to create device nodes; otherwise mknod fails and errno tells why.
    return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
}

void expect_failed_write_leaves_old_file(
    const WriteCase &c, const std::string &problem,
    const std::function<void(const std::string &)> &check_written)
{
    SCOPED_TRACE(testing::Message() << c.name << (c.old_file ? " over an old file" : ""));
    TempDir dir;
    std::string path = dir.file(c.name);
    const std::string old_bytes = "the previous file, which must survive";
    if (c.old_file)
        write_file(path, old_bytes);
    // 4096 bytes is the per-file limit the header's contract promises; body's run_failure message
    // is captured.
    std::string message = failure_under_size_limit(4096, [&] { c.write(path.c_str()); });
    const std::string named = path + ": ";
    EXPECT_EQ(message.substr(0, named.size()), named) << message;
    // The size test comes first because substr would throw when named is longer than the message.
    EXPECT_TRUE(message.size() >= named.size()
                && std::regex_match(message.substr(named.size()), std::regex(problem)))
        << message << "\nexpected the problem " << problem;
    // An old file must be untouched, and no leftover file may sit beside it; without an old file
    // the directory must stay empty.
    if (c.old_file) {
        EXPECT_EQ(read_file(path), old_bytes);
        EXPECT_EQ(names_in(dir.path), std::vector<std::string>{c.name});
    } else {
        EXPECT_EQ(names_in(dir.path), std::vector<std::string>{});
    }
    // Without the limit the same write succeeds and leaves only its file.
    c.write(path.c_str());
    check_written(path);
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{c.name});
}

std::vector<int> smooth_texture(int width, int height, int cell, unsigned seed)
{
    TestRng rng(seed);
    // Two extra lattice points per axis keep lx + 1 and ly + 1 inside. Example: width 10, cell 4
    // gives lw 4; x 9 has lx 2, reads lattice column 3, and fx is 0.25.
    const int lw = width / cell + 2, lh = height / cell + 2;
    std::vector<int> lattice((size_t)lw * lh * 3);
    for (int &v : lattice)
        v = rng.uniform(0, 255);
    auto at = [&](int lx, int ly, int c) { return lattice[3 * ((size_t)ly * lw + lx) + c]; };
    std::vector<int> t((size_t)width * height * 3);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            const int lx = x / cell, ly = y / cell;
            const double fx = (x % cell) / (double)cell, fy = (y % cell) / (double)cell;
            for (int c = 0; c < 3; c++) {
                const double top = at(lx, ly, c) * (1 - fx) + at(lx + 1, ly, c) * fx;
                const double bottom = at(lx, ly + 1, c) * (1 - fx) + at(lx + 1, ly + 1, c) * fx;
                // std::lround rounds halves away from zero, so the blend of integer colours stays
                // within 0..255.
                t[3 * ((size_t)y * width + x) + c] = (int)std::lround(top * (1 - fy) + bottom * fy);
            }
        }
    return t;
}

StereoPair stereo_step_pair(int width, int height, int d_far, int d_near, int row_shift, int cell,
                            unsigned seed)
{
    // pad keeps x + d_near inside the texture width; r0 rows above and below keep ys in range.
    // Example: row_shift -3 gives r0 3 and ys = y + 6, at most height + 5, within tall = height +
    // 6.
    const int pad = d_near + 2, r0 = std::abs(row_shift), tall = height + 2 * r0;
    const std::vector<int> far = smooth_texture(width + pad, tall, cell, seed);
    const std::vector<int> near = smooth_texture(width + pad, tall, cell, seed + 1);
    auto tex = [&](const std::vector<int> &t, int x, int y, int c) {
        return t[3 * ((size_t)y * (width + pad) + x) + c];
    };
    StereoPair p{width, height, std::vector<int>((size_t)width * height * 3), {}};
    // Copying left only gives right the same size; every element is overwritten below.
    p.right = p.left;
    const int half = width / 2;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            for (int c = 0; c < 3; c++) {
                const size_t i = 3 * ((size_t)y * width + x) + c;
                p.left[i] = x < half ? tex(far, x, y + r0, c) : tex(near, x, y + r0, c);
                const int xn = x + d_near, xf = x + d_far, ys = y + r0 - row_shift;
                // Image 2 shows the near surface where its shifted column lands in the near half,
                // otherwise the far surface at the far disparity.
                p.right[i] = xn >= half ? tex(near, xn, ys, c) : tex(far, xf, ys, c);
            }
    return p;
}

// The pair whose images hold left(x, y, c) and right(x, y, c).
static StereoPair stereo_make_pair(int width, int height,
                                   const std::function<int(int, int, int)> &left,
                                   const std::function<int(int, int, int)> &right)
{
    StereoPair p{width, height, std::vector<int>((size_t)width * height * 3), {}};
    p.right = p.left;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            for (int c = 0; c < 3; c++) {
                const size_t i = 3 * ((size_t)y * width + x) + c;
                p.left[i] = left(x, y, c);
                p.right[i] = right(x, y, c);
            }
    return p;
}

StereoPair stereo_square_pair(int width, int height, int d_back, int d_square, int side, int cell,
                              unsigned seed)
{
    // Texture column x + pad is scene column x, so that negative disparities
    // stay inside the textures.
    const int pad = std::max(std::abs(d_back), std::abs(d_square)) + 2, tw = width + 2 * pad;
    const std::vector<int> back = smooth_texture(tw, height, cell, seed);
    const std::vector<int> square = smooth_texture(tw, height, cell, seed + 1);
    // Example: width 20, side 7 gives x0 6, so the square covers columns 6 to 12.
    const int x0 = (width - side) / 2, y0 = (height - side) / 2;
    auto in_square = [&](int x, int y) { return x >= x0 && x < x0 + side && y >= y0 && y < y0 + side; };
    auto at = [&](const std::vector<int> &texture, int x, int y, int c) {
        return texture[3 * ((size_t)y * tw + x + pad) + c];
    };
    // Image 2 shows the square where scene column x + d_square lies in it.
    return stereo_make_pair(
        width, height,
        [&](int x, int y, int c) { return at(in_square(x, y) ? square : back, x, y, c); },
        [&](int x, int y, int c) {
            return in_square(x + d_square, y) ? at(square, x + d_square, y, c)
                                              : at(back, x + d_back, y, c);
        });
}

StereoPair stereo_random_dot_pair(int width, int height, int d, int row_shift, int dot,
                                  unsigned seed)
{
    const int x1 = 30, r0 = std::abs(row_shift);
    // max(d, 0) widens the field for positive d; a negative d stays inside only while d is at
    // least -30, since x1 is 30.
    const int fw = (x1 + std::max(d, 0) + width) / dot + 2, fh = (height + 2 * r0) / dot + 2;
    TestRng rng(seed);
    std::vector<int> field((size_t)fw * fh);
    for (int &v : field)
        v = 255 * rng.uniform(0, 1);
    // Integer division maps each dot-by-dot block of pixels to one field value. With dot 4, pixel
    // x 0 is field column 30, dot 7, two pixels in.
    auto at = [&](int x, int y) { return field[(size_t)(y / dot) * fw + x / dot]; };
    return stereo_make_pair(
        width, height, [&](int x, int y, int) { return at(x1 + x, y + r0); },
        [&](int x, int y, int) { return at(x1 + x + d, y + r0 - row_shift); });
}

void ToolDir::write_pair(const StereoPair &p, const std::string &left,
                         const std::string &right) const
{
    write_rgb_image_arr_into_png(dir.file(left).c_str(), p.width, p.height, p.left.data());
    write_rgb_image_arr_into_png(dir.file(right).c_str(), p.width, p.height, p.right.data());
}

RunResult ToolDir::run(std::vector<std::string> args, const std::string &cwd) const
{
    // args is taken by value, so prepending the tool as argv[0] leaves the caller's vector
    // unchanged.
    args.insert(args.begin(), TOOL_PATH);
    return run_program(args, cwd.empty() ? dir.path : cwd);
}
