// output/output_file_resolve.cpp: output_file_resolve
//
// Links are followed by hand rather than with realpath, since the file at
// the end of them may not exist yet: a link that leads nowhere names the
// file that writing through it creates.
#include "output/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

static const int MAX_LINKS = 40;   // as the kernel, before ELOOP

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

int output_file_resolve(const char *name, char *resolved, struct stat *st, bool *exists)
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
