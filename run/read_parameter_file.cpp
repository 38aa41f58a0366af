// run/read_parameter_file.cpp: read_parameter_file
//
// Fields are whitespace-separated tokens, so they may be spread over one line
// or many. Each token is read into a bounded buffer and converted as a whole:
// "12abc" is refused rather than read as 12, an over-long file name is refused
// rather than overrunning its buffer, and a number out of range is refused
// rather than wrapped. Every setting is echoed right after it is read, so the
// user sees how far the file got when a later field is refused.
//
// A name with a space in it, or a field left out, shifts every field after
// it; the refusal then quotes what it read and says how many fields the file
// holds, and text after the twelfth field is warned about, since it would
// otherwise be dropped without a word. The limits themselves are those of
// run/settings.h; the ones that depend on the image size are checked once
// the images are read.
#include "run/parameter_file.h"
#include "run/settings.h"
#include "main/failure.h"
#include "report/report.h"

#include <cctype>
#include <cerrno>
#include <cstring>

// Bytes read from a parameter file before it is refused: a real one is a
// few lines, and a device or a pipe that sends white space without end would
// otherwise keep the run waiting for a field for ever.
constexpr long PARAMETER_FILE_LIMIT = 1L << 20;

// The open parameter file, its name for the messages, and how many more
// bytes may be read from it.
struct parameter_reader {
    FILE *file;
    const char *path;
    long left;
};

// Next whitespace-delimited token into token[0..size-1]. Returns its length,
// 0 at end of file, size when the token does not fit (the rest of it is left
// unread; the caller refuses it), ZERO_BYTE when it holds a zero byte,
// which would silently cut a name short or end a number early, or
// TOO_LONG_FILE when *left bytes have been read without its end.
constexpr int ZERO_BYTE = -1;
constexpr int TOO_LONG_FILE = -2;
static int next_token(FILE *file, char *token, int size, long *left)
{
    int c;
    do {
        if (--*left < 0)
            return TOO_LONG_FILE;
        c = getc(file);
    } while (c != EOF && isspace(c));
    int n = 0;
    bool zero = false;
    while (c != EOF && !isspace(c)) {
        if (n == size - 1)
            return size;
        zero |= c == '\0';
        token[n++] = (char)c;
        if (--*left < 0)
            return TOO_LONG_FILE;
        c = getc(file);
    }
    token[n] = '\0';
    return zero ? ZERO_BYTE : n;
}

// Fields in the whole file, counted from its start; at most `cap`, where a
// hostile file stops the count.
static long count_fields(FILE *file, long cap)
{
    if (fseek(file, 0, SEEK_SET) != 0)
        return -1;
    long count = 0, left = PARAMETER_FILE_LIMIT;
    char token[FILENAME_SIZE];
    int n;
    while (count < cap && (n = next_token(file, token, sizeof token, &left)) != 0 &&
           n != TOO_LONG_FILE) {
        count++;
        if (n == (int)sizeof token) {  // the rest of a long token
            int c;
            while (--left >= 0 && (c = getc(file)) != EOF && !isspace(c)) {
            }
        }
    }
    return count;
}

[[noreturn]] static void refuse(parameter_reader *r, int field, const char *problem)
{
    fclose(r->file);
    settings_refuse(r->path, field, problem);
}

// A refusal that may come from shifted fields: add how many the file holds
// when that is not twelve.
[[noreturn]] static void refuse_shifted(parameter_reader *r, int field, const char *problem)
{
    const long count = count_fields(r->file, 10000);
    if (count < 0 || count == SETTING_FIELDS)
        refuse(r, field, problem);
    char text[300];
    snprintf(text, sizeof text,
             "%s; the file holds %s%ld fields, not %d (a field may be missing, and names cannot "
             "contain white space)", problem, count == 10000 ? "at least " : "", count,
             SETTING_FIELDS);
    refuse(r, field, text);
}

// No token where a field should be. Either the file ends too soon, or it
// cannot be read at all (a directory named like the parameter file, an I/O
// error), and then that is what the user needs to hear.
[[noreturn]] static void refuse_missing(parameter_reader *r, int field)
{
    if (ferror(r->file)) {
        int err = errno;   // still the failed read's: nothing has run since
        fclose(r->file);
        char problem[160];
        snprintf(problem, sizeof problem, "cannot read the parameter file: %s", strerror(err));
        file_error(r->path, problem);
    }
    refuse_shifted(r, field, "missing");
}

[[noreturn]] static void refuse_endless(parameter_reader *r)
{
    fclose(r->file);
    char problem[160];
    snprintf(problem, sizeof problem,
             "more than %ld bytes read without the end of the file: a parameter file is a few "
             "lines", PARAMETER_FILE_LIMIT);
    file_error(r->path, problem);
}

// The next token of `field` into token[0..size-1]: refused when missing or
// holding a zero byte; its length, `size` when it did not fit.
static int read_token(parameter_reader *r, int field, char *token, int size)
{
    const int n = next_token(r->file, token, size, &r->left);
    if (n == TOO_LONG_FILE)
        refuse_endless(r);
    if (n == 0)
        refuse_missing(r, field);
    if (n == ZERO_BYTE)
        refuse(r, field, "holds a zero byte");
    return n;
}

static void read_name(parameter_reader *r, int field, char *name)
{
    if (read_token(r, field, name, FILENAME_SIZE) == FILENAME_SIZE)
        refuse(r, field, "longer than 79 characters");
}

// The next token, for a number field: refused as read_token refuses it, or
// when too long to be any number the field accepts.
static void read_number_token(parameter_reader *r, int field, const char *what, char *token,
                              int size)
{
    if (read_token(r, field, token, size) == size) {
        char problem[120];
        snprintf(problem, sizeof problem, "\"(a token of 63 characters and more)\" is not %s",
                 what);
        refuse_shifted(r, field, problem);
    }
}

// What the text of a number field says, refused as its kind is: text that
// is no number at all may come from shifted fields.
static void refuse_number(parameter_reader *r, int field, setting_text kind,
                          const char *problem)
{
    if (kind == SETTING_NOT_A_NUMBER)
        refuse_shifted(r, field, problem);
    if (kind == SETTING_REFUSED)
        refuse(r, field, problem);
}

// A numeric field into its place in *s.
static void read_number(parameter_reader *r, int field, vorex_settings *s)
{
    char token[64];
    read_number_token(r, field,
                      SETTINGS[field].kind == SETTING_DOUBLE ? "a number" : "a whole number",
                      token, sizeof token);
    setting_text kind;
    char problem[160];
    settings_parse(token, field, s, &kind, problem, sizeof problem);
    refuse_number(r, field, kind, problem);
}

void read_parameter_file(const char *path, const vorex_sink *sink, vorex_parameters *params)
{
    FILE *file = fopen(path, "r");
    if (file == nullptr) {
        char problem[160];
        snprintf(problem, sizeof problem, "cannot open the parameter file: %s", strerror(errno));
        file_error(path, problem);
    }
    parameter_reader r = {file, path, PARAMETER_FILE_LIMIT};
    vorex_parameters p;
    vorex_settings &s = p.settings;
    // The settings no field of the file holds take their defaults.
    vorex_default_settings(&s);
    s.data_term = VOREX_DATA_BOUNDS;

    for (int field = 0; field < SETTING_FIELDS; field++) {
        const setting_row &row = SETTINGS[field];
        if (row.kind == SETTING_NAME) {
            char *name = (char *)&p + row.offset;
            read_name(&r, field, name);
            report_line(sink, "%s = %s\n", row.echo, name);
        } else {
            read_number(&r, field, &s);
            if (row.kind == SETTING_DOUBLE)
                report_line(sink, "%s = %g\n", row.echo, *settings_double(&s, row));
            else
                report_line(sink, "%s = %d\n", row.echo, *settings_int(&s, row));
        }
        if (field == FIELD_MAX_D1 && s.max_d1 == s.min_d1)
            refuse(&r, FIELD_MAX_D1, SETTING_EQUAL_RANGE_PROBLEM);
        if (field == FIELD_RADIUS)
            settings_report_radius(sink, path, s.radius);
    }

    char extra[FILENAME_SIZE];
    const int n = next_token(file, extra, sizeof extra, &r.left);
    if (n == TOO_LONG_FILE)
        refuse_endless(&r);
    if (n != 0) {
        const long count = count_fields(file, 10000);
        report_warning(sink,
                       "%s: text after the twelfth field is ignored (the file holds %s%ld fields; "
                       "names cannot contain white space)\n",
                       path, count == 10000 ? "at least " : "", count);
    }
    fclose(file);
    *params = p;
}
