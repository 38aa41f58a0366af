// main/output_file_open.cpp: output_file_open
//
// The temporary file is created with O_EXCL and mode 0666, so the umask
// applies as it does to any new output, and no file that someone else made -
// another run's temporary file, a name left by a run that was killed - is
// ever opened or removed: a name that is taken is skipped. The thread id makes
// the first name tried unique among the runs going on at once, even in one
// process.
#include "main/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

static const int MAX_LINKS = 40;          // as the kernel, before ELOOP
static const int MAX_ATTEMPTS = 100;      // temporary names tried before giving up
static const int MAX_BASE_IN_NAME = 200;  // of the output's name, kept in the temporary name

// Copies `text` into `buffer` of OUTPUT_PATH_SIZE bytes; false (ENAMETOOLONG) when it does not fit.
static bool copy_path(char *buffer, const char *text, size_t text_length)
{
    if (text_length >= (size_t)OUTPUT_PATH_SIZE) {
        errno = ENAMETOOLONG;
        return false;
    }
    memcpy(buffer, text, text_length);
    buffer[text_length] = '\0';
    return true;
}

// Follows `name` through symbolic links to the file the output really is, and
// lstat's it: *exists is false when nothing is there yet (a new file, or a
// link that leads nowhere, whose target is then created). -1 with errno set
// when the name cannot be followed.
static int resolve(const char *name, char *resolved, struct stat *st, bool *exists)
{
    if (name[0] == '\0') {
        errno = ENOENT;   // as open("") says
        return -1;
    }
    if (!copy_path(resolved, name, strlen(name)))
        return -1;
    for (int links = 0;; links++) {
        if (lstat(resolved, st) != 0) {
            if (errno != ENOENT)
                return -1;
            *exists = false;
            return 0;
        }
        if (!S_ISLNK(st->st_mode)) {
            *exists = true;
            return 0;
        }
        if (links == MAX_LINKS) {
            errno = ELOOP;
            return -1;
        }
        char link[OUTPUT_PATH_SIZE];
        ssize_t n = readlink(resolved, link, sizeof link);
        if (n < 0)
            return -1;
        if (n == (ssize_t)sizeof link) {
            errno = ENAMETOOLONG;
            return -1;
        }
        if (link[0] == '/') {
            if (!copy_path(resolved, link, (size_t)n))
                return -1;
        } else {
            // A relative link is relative to the directory that holds it.
            const char *slash = strrchr(resolved, '/');
            size_t dir_length = slash != nullptr ? (size_t)(slash - resolved) + 1 : 0;
            if (dir_length + (size_t)n >= (size_t)OUTPUT_PATH_SIZE) {
                errno = ENAMETOOLONG;
                return -1;
            }
            memcpy(resolved + dir_length, link, (size_t)n);
            resolved[dir_length + n] = '\0';
        }
    }
}

// Creates a new temporary file beside `target`; its name goes to `path`.
static int create_temporary(const char *target, char *path)
{
    const char *slash = strrchr(target, '/');
    int dir_length = slash != nullptr ? (int)(slash - target) + 1 : 0;
    const char *base = target + dir_length;
    long id = (long)gettid();
    for (int attempt = 0; attempt < MAX_ATTEMPTS; attempt++) {
        int length = snprintf(path, OUTPUT_PATH_SIZE, "%.*s.%.*s.%ld-%d.part", dir_length, target,
                              MAX_BASE_IN_NAME, base, id, attempt);
        if (length >= OUTPUT_PATH_SIZE) {
            errno = ENAMETOOLONG;
            return -1;
        }
        int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;   // errno is EEXIST
}

int output_file_open(const char *filename, output_file *out)
{
    out->filename = filename;
    out->path[0] = '\0';
    out->target[0] = '\0';
    char resolved[OUTPUT_PATH_SIZE];
    struct stat st;
    bool exists = false;
    if (resolve(filename, resolved, &st, &exists) != 0)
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
