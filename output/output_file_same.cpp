// output/output_file_same.cpp: output_file_same
//
// Files are compared by identity, not by name, since many names reach one
// file (a ./ prefix, a symbolic link, a hard link). A file that does not
// exist yet has no identity, so it is compared by where writing it would
// put it: the file at the end of its links, in its directory's real path.
#include "output/output_file.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

// The file writing `name` replaces or creates. A name that cannot be
// followed stands for itself; writing it fails later in its own words.
static std::string written_file(const char *name)
{
    char resolved[OUTPUT_PATH_SIZE];
    struct stat st;
    bool exists = false;
    if (output_file_resolve(name, resolved, &st, &exists) != 0)
        return name;
    const char *slash = strrchr(resolved, '/');
    const std::string dir = slash == nullptr ? "." : std::string(resolved, slash - resolved + 1);
    char real_dir[PATH_MAX];
    if (realpath(dir.c_str(), real_dir) == nullptr)
        return resolved;
    return std::string(real_dir) + "/" + (slash == nullptr ? resolved : slash + 1);
}

void output_file_same(const char *name1, const char *name2, bool *psame)
{
    struct stat st1, st2;
    if (stat(name1, &st1) == 0 && stat(name2, &st2) == 0)
        *psame = st1.st_dev == st2.st_dev && st1.st_ino == st2.st_ino;
    else
        *psame = written_file(name1) == written_file(name2);
}
