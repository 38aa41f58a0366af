// output/output_file.h: writing an output file so that nobody sees it half written.
//
// A writer opens its output with output_file_open and writes through the
// descriptor it gets. For a new file, or one that replaces a regular file,
// that descriptor is a temporary file in the same directory: once the writer
// has closed it with every byte written, output_file_commit renames it over
// the output, and after a failed write output_file_discard removes it. So a
// reader, a second run in the same directory or a user after an interrupt
// finds either the old file, untouched, or the whole new one; a run killed
// mid-write leaves at most a hidden ".<name>.<id>.part" file beside it.
//
// An output that exists and is not a regular file (a device such as
// /dev/null, a FIFO, a pipe or a terminal reached as /dev/stdout) is written
// in place: no file may stand in for it. So is a descriptor the process
// holds, named as /dev/stdout, /dev/stderr, /dev/fd/N or /proc/self/fd/N,
// whatever it leads to: written through after what it already holds, as a
// shell's "> file" expects. A symbolic link is followed, so the file it
// leads to is replaced and the link stays a link.
#ifndef VOREX_OUTPUT_OUTPUT_FILE_H
#define VOREX_OUTPUT_OUTPUT_FILE_H

#include <sys/stat.h>

#include <cstdio>

constexpr int OUTPUT_PATH_SIZE = 4200;   // PATH_MAX and room for the temporary name's suffix

struct output_file {
    const char *filename;            // as the caller named the output, for its messages
    char path[OUTPUT_PATH_SIZE];     // what is written: the temporary file, or the output itself
    char target[OUTPUT_PATH_SIZE];   // what the temporary file becomes; "" when written in place
};

// Follows `name` through symbolic links to the file an output of that name
// really is (OUTPUT_PATH_SIZE bytes into `resolved`) and lstat's it into *st:
// *exists is false when nothing is there yet (a new file, or a link that
// leads nowhere, whose target is then created). -1 with errno set when the
// name cannot be followed (a loop of links, a name too long).
int output_file_resolve(const char *name, char *resolved, struct stat *st, bool *exists);

// Whether an output can be created under `filename`, checked before a run
// does any work by creating its temporary file and removing it again: 0, or
// the errno the writer would fail with (no such directory, a directory of
// that name, a directory it may not write in, a loop of links). An existing
// device or FIFO is not opened, since opening one can block or be seen.
int output_file_check(const char *filename);

// Whether `name1` and `name2` are one file, so that writing either would
// replace the other: the same existing file under any name (device and
// inode, through symbolic and hard links), or, when either does not exist
// yet, the same file once links and its directory's real path are followed.
void output_file_same(const char *name1, const char *name2, bool *psame);

// Returns a descriptor open for writing, which the writer closes, or -1 with
// errno set and nothing created. An existing regular file that cannot be
// opened for writing is refused as before, with its own errno, and left as it
// was; the new file takes over its permission bits (and, where allowed, its
// owner), so replacing a file changes only its contents.
int output_file_open(const char *filename, output_file *out);

// The temporary files' names: ".<name>.<writer>-<attempt>.part" beside
// `target` (the output's real path, its name cut to 200 bytes), where
// `writer` is the writing thread's id and `attempt` counts the names a writer
// found taken, below OUTPUT_PART_ATTEMPTS. -1 with errno ENAMETOOLONG when
// the name does not fit OUTPUT_PATH_SIZE bytes.
constexpr int OUTPUT_PART_ATTEMPTS = 100;
int output_file_part_name(const char *target, long writer, int attempt, char *path);

// What a writer killed while it wrote `filename` leaves: removes the
// temporary files that the thread `writer` (for a process's main thread, the
// process id) may have created for that output. For whoever ran the writer
// and saw it die; another writer's files are never touched. The number
// removed, or -1 with errno set when the name cannot be followed.
int output_file_remove_parts(const char *filename, long writer);

// Puts the written file in place, after the writer has closed the descriptor.
// If that fails, the temporary file is removed and the run ends through
// file_error; the old file is left as it was.
void output_file_commit(const output_file *out);

// Outputs written whole but not yet put in place, for a run whose outputs
// appear together or not at all (the argument mode's diagnostic images and
// colour picture wait for its map). A writer handed one keeps its temporary
// file there instead of putting it in place; the run then puts them all in
// place, or removes them all. Empty when zeroed.
constexpr int OUTPUT_HELD_MAX = 4;
struct output_held {
    int count;
    output_file files[OUTPUT_HELD_MAX];
};

// What a writer does with an output it has closed, every byte written: puts
// it in place (output_file_commit), or, with `held` not null, keeps it there.
void output_file_keep(const output_file *out, output_held *held);

// Puts the held outputs in place, the last held first. One that cannot be
// put in place ends the run through file_error, the others still held.
void output_held_commit(output_held *held);

// Removes the held outputs' temporary files (a run that failed).
void output_held_discard(output_held *held);

// After a failed write, once the descriptor is closed: removes the temporary
// file. Nothing written in place is ever removed.
void output_file_discard(const output_file *out);

// For writers that go through stdio: output_file_open, then the descriptor as
// a stream ("wb"). nullptr with errno set when either fails, with nothing left
// open or created; the message is the writer's to give, after it has let go
// of what it holds.
FILE *output_file_fopen(const char *filename, output_file *out);

// Closes a stream from output_file_fopen and puts the output in place (or
// keeps it in `held`, output_file_keep). If any write failed (the stream's
// error flag, or fclose writing out its buffer), removes the file instead and
// ends the run through file_error with "cannot write file: <reason>". The
// writer must hold nothing when it calls this.
void output_file_fclose(FILE *file, const output_file *out, output_held *held = nullptr);

// A writer whose output_file_fopen failed with `err` (errno, read before
// anything else could change it) ends the run here, through file_error with
// "cannot open for writing: <reason>"; it frees what it holds first.
[[noreturn]] void output_file_refuse(const char *filename, int err);

#endif
