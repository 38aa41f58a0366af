// tests/test_util.h: helpers shared by the test executables.
#ifndef VOREX_TESTS_TEST_UTIL_H
#define VOREX_TESTS_TEST_UTIL_H

#include "main/failure.h"
#include "main/report.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Runs `body` and ends the process as the tool ends a failed run: the
// failure's report line on stdout, "error: <message>" on stderr, its exit
// status. For death tests of procedures that fail the run.
template <class Body> void as_tool(Body body)
{
    try {
        body();
    } catch (const run_failure &failure) {
        fputs(failure.report, stdout);
        fflush(stdout);
        fprintf(stderr, "error: %s\n", failure.message);
        exit(failure.status);
    }
}

// The message of the run_failure that `body` throws, "" when it throws none.
template <class Body> std::string failure_message(Body body)
{
    try {
        body();
    } catch (const run_failure &failure) {
        return failure.message;
    }
    return "";
}

// A diagnostic map as a run hands it to its sink.
struct DiagnosticMap {
    std::string name;
    int width = 0, height = 0;
    std::vector<int> values;
    bool operator==(const DiagnosticMap &o) const
    {
        return name == o.name && width == o.width && height == o.height && values == o.values;
    }
};

// A sink that keeps everything a run hands it: the report lines one after
// another as the tool would print them, the warnings likewise, and the
// diagnostic maps in the order they came. `sink` refers to this record, so
// the record stays where it was made.
struct CollectingSink {
    CollectingSink();
    CollectingSink(const CollectingSink &) = delete;
    CollectingSink &operator=(const CollectingSink &) = delete;
    const vorex_sink *get() const { return &sink; }
    std::string lines;
    std::string warnings;
    std::vector<DiagnosticMap> maps;
    vorex_sink sink;
};

// A fresh empty directory under the system's temporary directory; removed with
// everything in it when the returned object goes out of scope.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string path;
    std::string file(const std::string &name) const { return path + "/" + name; }
};

// Writes `bytes` to `path` (binary), replacing the file.
void write_file(const std::string &path, const std::string &bytes);
// Whole contents of `path`; empty when it cannot be read.
std::string read_file(const std::string &path);
bool file_exists(const std::string &path);

// Runs `argv[0]` with `argv` in directory `cwd`, capturing stdout and stderr.
struct RunResult {
    int exit_status = -1;  // exit code, or -1 when the process did not exit normally
    int signal = 0;        // terminating signal, 0 when it exited
    std::string out;
    std::string err;
};
RunResult run_program(const std::vector<std::string> &argv, const std::string &cwd);

// Deterministic pseudo-random numbers for fixtures (xorshift; the same on every
// machine, unlike std::uniform_int_distribution).
struct TestRng {
    unsigned long long state;
    explicit TestRng(unsigned long long seed) : state(seed * 2654435761ULL + 1) {}
    unsigned next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return (unsigned)(state >> 11);
    }
    int uniform(int lo, int hi) { return lo + (int)(next() % (unsigned)(hi - lo + 1)); }
};

#endif
