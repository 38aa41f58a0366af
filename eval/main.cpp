// eval/main.cpp: main
//
// vorex_eval: scores a disparity map against a ground truth, prints the
// figures one per line ("name value", easy to read by eye and by scripts) and
// writes an error image and a colour-mapped disparity image. Mistakes on the
// command line end the run with one line on stderr and exit status 2; files
// that cannot be read or written, with one line naming the file and status 1.
// The procedures fail by throwing run_failure (main/failure.h); main alone
// turns that into the line and the status.
#include "eval/eval.h"
#include "main/failure.h"
#include "main/owned.h"
#include "run/settings.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

// The usage around the lists of extensions, which come from the tables.
static const char kUsageHead[] =
    "usage: vorex_eval [options] MAP TRUTH\n"
    "       vorex_eval [--range MIN_D1 MAX_D1] [--colour-image FILE] [--colour-range LO HI] MAP\n"
    "\n"
    "Scores MAP against TRUTH over the pixels whose truth is known; given a MAP\n"
    "alone, draws its colour-mapped picture only (over the map's own extent\n"
    "unless --colour-range is given) and prints its name.\n";
// The text after the MAP line. print_usage prints that line itself, because its lists of
// extensions come from the format tables.
static const char kUsage[] =
    "  TRUTH  PFM (infinity = unknown), a 16-bit PNG (disparity x 256, 0 = unknown)\n"
    "         or an 8-bit grey image (0 = unknown)\n"
    "\n"
    "Options:\n"
    "  --range MIN_D1 MAX_D1  min_d1 and max_d1 of the run that wrote an 8-bit MAP\n"
    "                         (needed only when the map does not carry them);\n"
    "                         each grey level is turned back into the disparity\n"
    "                         the tool's mapping gives it\n"
    "  --scale S              truth disparity = stored value / S (default 1; e.g. 4\n"
    "                         for a full-size 8-bit truth scored at quarter size)\n"
    "  --mask FILE            score only where this 8-bit grey image is 255 (e.g. a\n"
    "                         mask of the non-occluded pixels)\n"
    "  --kitti                print KITTI's D1 too: d1-all and d1-est\n"
    "  --json                 print the figures as one JSON object instead of lines\n"
    "  --error-image FILE     error image (default: MAP without extension + _error.png)\n"
    "  --colour-image FILE    disparity image (default: MAP without extension + _colour.png)\n"
    "  --colour-range LO HI   disparities at the ends of the colour map (default:\n"
    "                         the range of the scored truth)\n"
    "  --no-images            write neither image\n"
    "  -h, --help             this text\n"
    "\n"
    "Prints, one per line: pixels (known-truth pixels scored), invalid (of those,\n"
    "map values that are not finite), bad-0.5 bad-1.0 bad-2.0 bad-4.0 (% of\n"
    "scored pixels whose absolute error exceeds 0.5, 1, 2, 4, invalid ones\n"
    "counted as bad), mae and rms (mean absolute and root-mean-square error over\n"
    "valid scored pixels), invalid-share (% of scored pixels invalid), valid-bad-0.5\n"
    "to valid-bad-4.0 (% of scored pixels valid and bad: bad-N = valid-bad-N +\n"
    "invalid-share); with --kitti, d1-all (% of scored pixels wrong by more than 3\n"
    "and by more than 5% of the truth, invalid counted) and d1-est (% of valid\n"
    "scored pixels wrong so). A figure over no pixel is 0 (null in JSON).\n"
    "Error image: black unknown truth, magenta invalid, dark blue <= 0.5, light\n"
    "blue <= 1, pale yellow <= 2, orange <= 4, red > 4. Disparity image: viridis,\n"
    "non-finite values black, with a scale bar at its right.\n";

static void print_usage()
{
    char images[80];
    // With "." as the prefix and spaces between the names, the extensions fit into the MAP line's
    // parenthesis.
    image_extensions_named(".", " ", " ", images, sizeof images);
    fputs(kUsageHead, stdout);
    printf("  MAP    a float disparity map (.%s, either byte order; .%s), a 16-bit PNG\n"
           "         (disparity x 256, 0 = none), or the tool's 8-bit map\n"
           "         (%s), whose range comes from the map\n"
           "         or from --range\n",
           data_extension_name(DATA_PFM), data_extension_name(DATA_NPY), images);
    fputs(kUsage, stdout);
}

// Exits with status 2 at once rather than throwing run_failure. It is only called while the
// command line is parsed, which happens before main's try block.
[[noreturn]] static void usage_error(const char *problem, const char *arg)
{
    fprintf(stderr, "vorex_eval: %s%s%s (vorex_eval --help for usage)\n", problem,
            arg != nullptr ? ": " : "", arg != nullptr ? arg : "");
    exit(2);
}

// Moves *i past the value it returns, so main's loop does not read that value again as a file or
// an option.
static const char *need_value(int argc, char **argv, int *i)
{
    if (*i + 1 >= argc)
        usage_error("missing value after", argv[*i]);
    return argv[++*i];
}

static int parse_int(const char *s)
{
    char *end = nullptr;
    errno = 0;
    long v = strtol(s, &end, 10);
    // An empty string is checked for because strtol would leave end at its start and report no
    // error. errno is cleared beforehand so that a leftover value cannot pass for ERANGE.
    if (s[0] == '\0' || *end != '\0' || errno != 0 || v < -DISPARITY_LIMIT || v > DISPARITY_LIMIT)
        usage_error("not a disparity", s);
    return (int)v;
}

static double parse_double(const char *s)
{
    char *end = nullptr;
    double v = strtod(s, &end);
    // Infinity and NaN are refused here, so --scale and --colour-range always hold finite numbers.
    if (s[0] == '\0' || *end != '\0' || !std::isfinite(v))
        usage_error("not a number", s);
    return v;
}

// Drops the extension only if its dot comes after the last slash: "out/left.pfm" becomes
// "out/left", and "run.1/map" stays as it is.
static std::string stem(const char *path)
{
    std::string s = path;
    size_t dot = s.find_last_of('.');
    size_t slash = s.find_last_of('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        s.erase(dot);
    return s;
}

// What the command line asks for.
struct eval_options {
    // Leaving both values at 0 makes min_d1 >= max_d1, which eval_read_map reads as "no --range"
    // and so turns to the map's own text.
    int min_d1, max_d1;        // 0, 0 without --range
    double scale;
    const char *error_image;   // null until main gives the default name
    const char *colour_image;  // likewise
    bool have_colour_range;
    double colour_lo, colour_hi;
    // Cleared by --no-images. When it is false, neither picture is written and no output name is
    // checked.
    bool images;
    const char *mask;          // null without --mask
    bool kitti, json;
    const char *map, *truth;
};

// One figure: its name, on its line and as its key in the JSON object, and
// its value, printed with `decimals` places (-1 for a count). A figure over
// no pixel is 0 on its line, as it always was, and null in JSON.
struct figure {
    char name[16];
    double value;
    int decimals;
    // False when the value is taken over no pixel; print_figures then writes null in JSON.
    bool defined;
};
// Two counts, the bad-N figures, mae and rms, invalid-share, the valid-bad-N figures and the two
// KITTI figures. With four thresholds that is 15.
constexpr int MAX_FIGURES = 2 + EVAL_THRESHOLDS + 2 + 1 + EVAL_THRESHOLDS + 2;

// Every figure the run reports, in the order of the lines: first those every
// earlier version printed, which scripts read by name, then the newer ones.
static void figures_of(const eval_scores *s, bool kitti, figure *figures, int *pcount)
{
    // False when every scored pixel is invalid. mae, rms and d1-est, which are taken over valid
    // pixels only, are then flagged as undefined.
    const bool valid = s->count > s->invalid;
    int n = 0;
    auto add = [&](const char *name, double value, int decimals, bool defined) {
        figure *f = &figures[n++];
        snprintf(f->name, sizeof f->name, "%s", name);
        f->value = value;
        f->decimals = decimals;
        f->defined = defined;
    };
    // Sixteen bytes are enough for the longest generated name, "valid-bad-0.5" plus its NUL.
    char name[16];
    add("pixels", (double)s->count, -1, true);
    add("invalid", (double)s->invalid, -1, true);
    for (int t = 0; t < EVAL_THRESHOLDS; t++) {
        snprintf(name, sizeof name, "bad-%.1f", EVAL_THRESHOLD[t]);
        add(name, s->bad[t], 3, true);
    }
    add("mae", s->mean_abs_error, 4, valid);
    add("rms", s->rms_error, 4, valid);
    add("invalid-share", s->invalid_share, 3, true);
    for (int t = 0; t < EVAL_THRESHOLDS; t++) {
        snprintf(name, sizeof name, "valid-bad-%.1f", EVAL_THRESHOLD[t]);
        add(name, s->valid_bad[t], 3, true);
    }
    if (kitti) {
        add("d1-all", s->d1_all, 3, true);
        add("d1-est", s->d1_est, 3, valid);
    }
    *pcount = n;
}

// "name value" lines, or one JSON object whose numbers keep every digit.
static void print_figures(const figure *figures, int count, bool json)
{
    for (int i = 0; i < count; i++) {
        const figure *f = &figures[i];
        if (json) {
            // The first key opens the object and each later key is preceded by a comma, so the
            // loop writes valid JSON without a trailing separator.
            printf("%s\"%s\": ", i == 0 ? "{" : ", ", f->name);
            if (!f->defined)
                printf("null");
            else if (f->decimals < 0)
                printf("%lld", (long long)f->value);
            else
                printf("%.17g", f->value);
        } else if (f->decimals < 0) {
            printf("%s %lld\n", f->name, (long long)f->value);
        } else {
            printf("%s %.*f\n", f->name, f->decimals, f->value);
        }
    }
    if (json)
        printf("}\n");
}

// A map alone: its picture over --colour-range, else over the map's own
// finite extent.
static void draw(const eval_options *o)
{
    int width = 0, height = 0;
    owned<float> disp_arr;
    // owned_out hands the array to disp_arr, so the map's memory is released even when a later
    // step throws.
    eval_read_map(o->map, o->min_d1, o->max_d1, &width, &height, owned_out(disp_arr));
    double lo = o->colour_lo, hi = o->colour_hi;
    // The first finite value sets both ends, and later ones widen them; for values 3, inf and 7
    // the range is 3..7.
    if (!o->have_colour_range) {
        bool any = false;
        for (size_t p = 0; p < (size_t)width * height; p++)
            if (std::isfinite(disp_arr[p])) {
                lo = any ? std::fmin(lo, disp_arr[p]) : disp_arr[p];
                hi = any ? std::fmax(hi, disp_arr[p]) : disp_arr[p];
                any = true;
            }
    }
    eval_write_colour_image(o->colour_image, width, height, disp_arr.get(), lo, hi);
    printf("colour-image %s\n", o->colour_image);
}

static void evaluate(const eval_options *o)
{
    int width = 0, height = 0, twidth = 0, theight = 0;
    owned<float> disp_arr, truth_arr;
    eval_read_map(o->map, o->min_d1, o->max_d1, &width, &height, owned_out(disp_arr));
    eval_read_truth(o->truth, o->scale, &twidth, &theight, owned_out(truth_arr));
    // The sizes are compared before the mask is applied, so eval_apply_mask is also held to the
    // map's size.
    if (width != twidth || height != theight) {
        char problem[160];
        snprintf(problem, sizeof problem, "truth is %d x %d but the map (%s) is %d x %d", twidth,
                 theight, o->map, width, height);
        file_error(o->truth, problem);
    }

    // The mask sets unscored pixels to infinity in the truth, so everything below, including the
    // colour range and the black pixels of the error image, follows the mask.
    if (o->mask != nullptr)
        eval_apply_mask(o->mask, width, height, truth_arr.get());

    const size_t n = (size_t)width * height;
    eval_scores s;
    eval_score(n, disp_arr.get(), truth_arr.get(), &s);
    // The mask is blamed first when one is given, since its 255 pixels may simply miss every known
    // truth.
    if (s.count == 0) {   // every figure would be a meaningless 0
        if (o->mask != nullptr)
            file_error(o->mask, "no pixel of the mask's 255 has a known truth: there is nothing "
                                "to score");
        file_error(o->truth, "no pixel has a known truth: there is nothing to score");
    }
    figure figures[MAX_FIGURES];
    int count = 0;
    figures_of(&s, o->kitti, figures, &count);
    print_figures(figures, count, o->json);
    // The figures are printed and flushed before any picture is written, so a failed write still
    // leaves them on stdout.
    fflush(stdout);

    if (o->images) {
        double colour_lo = o->colour_lo, colour_hi = o->colour_hi;
        // The default colour range runs over the scored truth, not over the map, so the map and
        // the truth share one scale.
        if (!o->have_colour_range) {
            bool any = false;
            for (size_t p = 0; p < n; p++)
                if (std::isfinite(truth_arr[p])) {
                    colour_lo = any ? std::fmin(colour_lo, truth_arr[p]) : truth_arr[p];
                    colour_hi = any ? std::fmax(colour_hi, truth_arr[p]) : truth_arr[p];
                    any = true;
                }
        }
        eval_write_error_image(o->error_image, width, height, disp_arr.get(), truth_arr.get());
        eval_write_colour_image(o->colour_image, width, height, disp_arr.get(), colour_lo,
                                colour_hi);
    }
}

int main(int argc, char **argv)
{
    // The values follow the fields of eval_options in order, so changing the struct means changing
    // this initializer too.
    eval_options o = {0, 0, 1.0, nullptr, nullptr, false, 0.0, 0.0, true, nullptr, false, false,
                      nullptr, nullptr};
    const char *files[2] = {nullptr, nullptr};
    int nfiles = 0;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (strcmp(a, "-h") == 0 || strcmp(a, "--help") == 0) {
            print_usage();
            return 0;
        } else if (strcmp(a, "--range") == 0) {
            o.min_d1 = parse_int(need_value(argc, argv, &i));
            o.max_d1 = parse_int(need_value(argc, argv, &i));
            // A reversed range and an empty one get different messages; only the reversed one
            // echoes the values.
            if (o.min_d1 > o.max_d1) {
                char range[64];
                snprintf(range, sizeof range, "%d %d", o.min_d1, o.max_d1);
                usage_error("reversed range: --range needs MIN_D1 below MAX_D1", range);
            }
            if (o.min_d1 == o.max_d1)
                usage_error("--range needs MIN_D1 below MAX_D1", nullptr);
        } else if (strcmp(a, "--scale") == 0) {
            o.scale = parse_double(need_value(argc, argv, &i));
            // parse_double has already refused non-finite values, so this check only has to reject
            // zero and negatives.
            if (o.scale <= 0.0)
                usage_error("--scale must be positive", argv[i]);
        } else if (strcmp(a, "--error-image") == 0) {
            o.error_image = need_value(argc, argv, &i);
        } else if (strcmp(a, "--colour-image") == 0) {
            o.colour_image = need_value(argc, argv, &i);
        } else if (strcmp(a, "--colour-range") == 0) {
            o.colour_lo = parse_double(need_value(argc, argv, &i));
            o.colour_hi = parse_double(need_value(argc, argv, &i));
            if (o.colour_lo >= o.colour_hi)
                usage_error("--colour-range needs LO below HI", nullptr);
            o.have_colour_range = true;
        } else if (strcmp(a, "--no-images") == 0) {
            o.images = false;
        } else if (strcmp(a, "--mask") == 0) {
            o.mask = need_value(argc, argv, &i);
        } else if (strcmp(a, "--kitti") == 0) {
            o.kitti = true;
        } else if (strcmp(a, "--json") == 0) {
            o.json = true;
        } else if (a[0] == '-' && a[1] != '\0') {
            usage_error("unknown option", a);
        } else if (nfiles == 2) {
            usage_error("more than two files given", a);
        } else {
            files[nfiles++] = a;
        }
    }
    if (nfiles == 0)
        usage_error("expected a MAP and a TRUTH file, or a MAP alone for its picture", nullptr);
    o.map = files[0];
    o.truth = files[1];
    // These options only change scoring, so they are refused when no truth is given rather than
    // silently ignored.
    if (o.truth == nullptr && (o.mask != nullptr || o.kitti || o.json))
        usage_error("--mask, --kitti and --json score a map: give its TRUTH too", nullptr);
    // The strings live until main returns, which keeps the c_str pointers stored in pictures and
    // in o valid for the whole run.
    const std::string error_name = o.error_image ? o.error_image : stem(o.map) + "_error.png";
    const std::string colour_name = o.colour_image ? o.colour_image : stem(o.map) + "_colour.png";
    // In the order they are written; a map alone has its colour picture only.
    const eval_picture pictures[2] = {
        {error_name.c_str(), "error image", "--error-image", o.error_image != nullptr},
        {colour_name.c_str(), "colour picture", "--colour-image", o.colour_image != nullptr},
    };
    // These assignments must come after pictures is built, because each picture's given flag reads
    // whether its option was still null.
    o.error_image = error_name.c_str();
    o.colour_image = colour_name.c_str();

    try {
        // A map alone writes its colour picture only, so that picture is checked against the map
        // and nothing else. With --no-images and a truth, nothing is written and nothing is
        // checked.
        if (o.truth == nullptr)
            eval_check_outputs(o.map, nullptr, nullptr, pictures + 1, 1);
        else if (o.images)
            eval_check_outputs(o.map, o.truth, o.mask, pictures, 2);
        if (o.truth != nullptr)
            evaluate(&o);
        else
            draw(&o);
    } catch (const run_failure &failure) {
        // The failure's report goes to stdout, and its message goes to stderr with its status as
        // the exit status. Only failures that reach this point become exit statuses.
        fputs(failure.report, stdout);
        fflush(stdout);
        fprintf(stderr, "error: %s\n", failure.message);
        return failure.status;
    }
    return 0;
}
