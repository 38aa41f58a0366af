// output/output_file_open.cpp: output_file_open
//
// The temporary file is created with O_EXCL and mode 0666, so the umask
// applies as it does to any new output, and no file that someone else made -
// another run's temporary file, a name left by a run that was killed - is
// ever opened or removed: a name that is taken is skipped. The thread id makes
// the first name tried unique among the runs going on at once, even in one
// process.
#include "output/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

// Creates a new temporary file beside `target`; its name goes to `path`.
static int create_temporary(const char *target, char *path)
{
    long id = (long)gettid();
    for (int attempt = 0; attempt < OUTPUT_PART_ATTEMPTS; attempt++) {
        if (output_file_part_name(target, id, attempt, path) != 0)
            return -1;
        int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;   // errno is EEXIST
}

// Copies a name into OUTPUT_PATH_SIZE bytes; false (ENAMETOOLONG) when it does not fit.
static bool copy_name(const char *name, char *path)
{
    const size_t length = strlen(name);
    if (length >= (size_t)OUTPUT_PATH_SIZE) {
        errno = ENAMETOOLONG;
        return false;
    }
    memcpy(path, name, length + 1);
    return true;
}

// The descriptor a name such as /dev/stdout or /proc/self/fd/3 stands for,
// or -1 for any other name.
static int descriptor_named(const char *name)
{
    if (strcmp(name, "/dev/stdout") == 0)
        return 1;
    if (strcmp(name, "/dev/stderr") == 0)
        return 2;
    for (const char *prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        const size_t length = strlen(prefix);
        if (strncmp(name, prefix, length) != 0 || name[length] == '\0')
            continue;
        int fd = 0;
        for (const char *c = name + length; *c != '\0'; c++) {
            if (*c < '0' || *c > '9' || fd > 100000000)
                return -1;
            fd = 10 * fd + (*c - '0');
        }
        return fd;
    }
    return -1;
}

int output_file_open(const char *filename, output_file *out)
{
    out->filename = filename;
    out->path[0] = '\0';
    out->target[0] = '\0';
    // A descriptor the process holds (a shell's "> file" reached as
    // /dev/stdout) is written through, after what it already has: renaming a
    // new file over its file would lose every line written to it before and
    // after, and opening it anew would write over them.
    const int held = descriptor_named(filename);
    if (held >= 0 && fcntl(held, F_GETFD) != -1) {
        if (!copy_name(filename, out->path))
            return -1;
        return fcntl(held, F_DUPFD_CLOEXEC, 0);
    }
    // A pipe or a socket reached through /dev/stdout or /proc/self/fd/N is
    // the end of a link that names no file ("pipe:[1234]"), which following
    // the links by hand would take for a file to create: the kernel, which
    // follows them itself, tells what is there.
    struct stat there;
    if (stat(filename, &there) == 0 && !S_ISREG(there.st_mode) && !S_ISDIR(there.st_mode)) {
        if (!copy_name(filename, out->path))
            return -1;
        return open(filename, O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
    }
    char resolved[OUTPUT_PATH_SIZE];
    struct stat st;
    bool exists = false;
    if (output_file_resolve(filename, resolved, &st, &exists) != 0)
        return -1;

    if (exists && !S_ISREG(st.st_mode)) {
        // A directory fails here with EISDIR, as it always has.
        memcpy(out->path, resolved, sizeof resolved);
        return open(resolved, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    }
    if (exists) {
        // A file that could not be overwritten is not replaced either.
        int probe = open(resolved, O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (probe < 0)
            return -1;
        close(probe);
    }
    int fd = create_temporary(resolved, out->path);
    if (fd < 0)
        return -1;
    if (exists) {
        // Owner first: changing it may clear the set-id bits that the mode restores.
        if (fchown(fd, st.st_uid, st.st_gid) != 0) {
            // Only root may give a file away; the new file keeps the writer's owner.
        }
        fchmod(fd, st.st_mode & 07777);
    }
    memcpy(out->target, resolved, sizeof resolved);
    return fd;
}
