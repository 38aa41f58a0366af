// tests/test_util.cpp: temporary directories, files and child processes for tests.
#include "tests/test_util.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "vorex-test-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path = buf.data();
}

TempDir::~TempDir()
{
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
    s << f.rdbuf();
    return s.str();
}

bool file_exists(const std::string &path)
{
    return std::filesystem::exists(path);
}

static void collect_line(void *context, const char *line)
{
    ((CollectingSink *)context)->lines += line;
}

static void collect_warning(void *context, const char *line)
{
    ((CollectingSink *)context)->warnings += line;
}

static void collect_map(void *context, const char *name, int width, int height,
                        const int *image_arr)
{
    DiagnosticMap map;
    map.name = name;
    map.width = width;
    map.height = height;
    map.values.assign(image_arr, image_arr + (size_t)width * height);
    ((CollectingSink *)context)->maps.push_back(map);
}

CollectingSink::CollectingSink() : sink{this, collect_line, collect_map, collect_warning} {}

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
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0)
            _exit(127);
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
