// main/main.cpp: main
//
// The tool. Without arguments it is the classic run of the parameter file
// vorex_input.txt in the working directory, exactly as it always was. With
// arguments it takes a pair and options (vorex_run_pair), a parameter file
// anywhere (its names relative to its own directory), or --suggest-range.
// Progress goes to stdout, warnings and the one "error:" line to stderr;
// exit status 1 for a run that failed, 2 for a command line it cannot use.
//
// Numbers given as options are read with the parameter file's rules and
// messages ("12abc" is not a whole number, a value outside its limits is
// refused rather than wrapped), the setting named by its option.
#include "main/progress.h"

#include <CLI/CLI.hpp>

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <string>
#include <utility>
#include <vector>

// The status for a command line the tool cannot use. A library failure of kind request also
// carries status 2, so run_with_arguments shows those as usage errors too.
static const int USAGE_STATUS = 2;

// The sink's progress line, which the quiet sink leaves out. The line is written unchanged, so it
// carries its own newline; main makes stdout line-buffered, so each line shows at once.
static void print_line(void *context, const char *line)
{
    (void)context;
    fputs(line, stdout);
}

// Flushing stdout first keeps a warning after the progress printed before it when both end up on
// one terminal or in one file.
static void print_warning(void *context, const char *line)
{
    (void)context;
    fflush(stdout);
    fprintf(stderr, "warning: %s", line);
}

// The one "error:" line for a library failure. Its status comes back for main to exit with; stdout
// is flushed first so the line follows the progress before it.
static int fail(const vorex_failure &failure)
{
    fflush(stdout);
    fprintf(stderr, "error: %s\n", failure.message);
    return failure.status;
}

// Returns 2 so that every caller can hand the result straight back as the exit status.
static int usage_error(const std::string &message)
{
    fflush(stdout);
    fprintf(stderr, "error: %s\nRun 'vorex --help' for the ways to run the tool.\n",
            message.c_str());
    return USAGE_STATUS;
}

// A setting's option value that the parameter file's rules refuse.
struct setting_error {
    // Carries the library's refusal out of read_setting as an exception, so the loop over the
    // settings stops at the first bad value and one catch reports it.
    vorex_failure failure;
};

// The text of a setting's option into its field of *s, by the parameter
// file's rules.
static void read_setting(const std::string &text, int field, vorex_settings *s)
{
    setting_error e;
    // A status of 0 means the text was taken into its field of *s.
    vorex_read_setting(field, text.c_str(), s, &e.failure);
    if (e.failure.status != 0)
        throw e;
}

// The option of a setting, its help ending in its default.
static CLI::Option *add_setting_option(CLI::App *app, int field, const vorex_settings &defaults,
                                       std::string *value)
{
    // SETTINGS is indexed by field; the row gives the option's name, help, kind and the pointer
    // into vorex_settings that supplies the default.
    const setting_row &row = SETTINGS[field];
    std::string help = std::string(row.help) + "; ";
    // A row's own default_help comes first; otherwise the default is printed from defaults by the
    // row's kind. For example, an int field holding 3 adds "default 3".
    if (row.default_help[0] != '\0')
        help += row.default_help;
    else if (row.kind == SETTING_DOUBLE)
        help += "default " + CLI::detail::to_string(*settings_double(&defaults, row));
    else if (row.kind == SETTING_INT)
        help += "default " + std::to_string(*settings_int(&defaults, row));
    // The data terms' names are gathered for every row, but only a term setting uses them: to name
    // its default and to restrict its value.
    std::vector<std::string> terms;
    for (const data_term_name &term : DATA_TERMS) {
        terms.push_back(term.name);
        if (row.kind == SETTING_TERM && term.value == *settings_int(&defaults, row))
            help += "default " + std::string(term.name);
    }
    // The option keeps only the raw text in *value; read_setting converts it after parsing, so the
    // conversion is not CLI's own.
    CLI::Option *o = app->add_option(row.option, *value, help)->type_name(row.type_name);
    // Only a term setting is checked by CLI, so a name outside DATA_TERMS fails the parse and
    // comes back as a usage error.
    if (row.kind == SETTING_TERM)
        o->check(CLI::IsMember(terms));
    return o;
}

// The presets' names, as the library lists them.
static std::vector<std::string> preset_names()
{
    std::vector<std::string> names;
    const char *name = nullptr;
    // The comma expression calls vorex_preset_name before each test, and the null name it gives
    // past the last preset ends the loop.
    for (int i = 0; vorex_preset_name(i, &name), name != nullptr; i++)
        names.push_back(name);
    return names;
}

// --preset's help from the presets' table: the cost term's by their cells,
// then the bounds term's.
static std::string preset_help()
{
    std::string cost, cells, bounds;
    // A preset goes in the cost list when its term is the cost term, and otherwise in the bounds
    // list. Only cost presets add to cells, so cells lines up with cost name by name.
    for (const preset &p : PRESETS) {
        std::string &names = p.data_term == VOREX_DATA_COST ? cost : bounds;
        names += (names.empty() ? "" : ", ") + std::string(p.name);
        if (p.data_term == VOREX_DATA_COST)
            cells += (cells.empty() ? "" : ", ") + std::to_string(p.sample_rate_spatial);
    }
    // With cost presets a and b (cells 2 and 4) and bounds preset c, this gives "named settings:
    // a, b (the cost term with cells of 2, 4), c (the bounds term); ...".
    return "named settings: " + cost + " (the cost term with cells of " + cells + "), " + bounds +
           " (the bounds term); options given override it";
}

// The directory part of `path`, "" for a name without one.
static std::string directory_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return "";
    // "dir/f.txt" gives "dir", "/f.txt" gives "/" and not "", and "f.txt" gives "" (no directory).
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The parameter file's run with its names taken relative to its directory,
// where its outputs go too; messages still name the file as it was given.
static int run_parameter_file(const std::string &path, const vorex_sink *sink)
{
    vorex_parameters params;
    vorex_failure failure;
    // Read before any change of directory, so path is opened relative to the working directory, as
    // the user typed it.
    vorex_read_parameter_file(path.c_str(), sink, &params, &failure);
    if (failure.status != 0)
        return fail(failure);
    const std::string dir = directory_of(path);
    // chdir changes the working directory for the rest of the process; an empty dir, for a bare
    // name, leaves it where it is.
    if (!dir.empty() && chdir(dir.c_str()) != 0) {
        // Filled in as a library failure would be, so fail prints it the same way, with status 1.
        failure.status = 1;
        snprintf(failure.message, sizeof failure.message, "%s: cannot enter the directory: %s",
                 dir.c_str(), strerror(errno));
        return fail(failure);
    }
    vorex_run(&params, path.c_str(), "", sink, &failure, true);
    // A status of 0 is success; any other is printed and becomes the exit status.
    return failure.status != 0 ? fail(failure) : 0;
}

static int suggest_range(const std::string &left, const std::string &right)
{
    int width = 0, height = 0, *I1_arr = nullptr, *I2_arr = nullptr;
    vorex_failure failure;
    vorex_read_pair(left.c_str(), right.c_str(), &width, &height, &I1_arr, &I2_arr, &failure);
    if (failure.status != 0)
        return fail(failure);
    int min_d1 = 0, max_d1 = 0;
    vorex_suggest_range(width, height, I1_arr, I2_arr, &min_d1, &max_d1, &failure);
    // Both images are freed whether or not the suggestion failed, before its failure is reported.
    vorex_free_image(I1_arr);
    vorex_free_image(I2_arr);
    if (failure.status != 0)
        return fail(failure);
    // MIN and MAX on one line, for example "0 64".
    printf("%d %d\n", min_d1, max_d1);
    return 0;
}

// A number of a camera option, read whole ("12abc" is no number).
static bool camera_number(const std::string &option, const std::string &text, double *pvalue,
                          vorex_failure *failure)
{
    char *end = nullptr;
    const double value = strtod(text.c_str(), &end);
    failure->status = 0;
    // strtod must use up the whole text and give a finite value, so "", "12abc", "inf" and "nan"
    // are refused. The status was cleared above, so success leaves it 0.
    if (end == text.c_str() || *end != '\0' || !std::isfinite(value)) {
        failure->status = 1;
        failure->kind = VOREX_FAILURE_SETTING;
        // %.63s caps the quoted text at 63 bytes, so a long argument cannot crowd the option's
        // name out of the message.
        snprintf(failure->message, sizeof failure->message, "%s: \"%.63s\" is not a finite number",
                 option.c_str(), text.c_str());
        return false;
    }
    *pvalue = value;
    return true;
}

// The camera the options give: a calibration file, or numbers.
struct camera_options {
    // The options' raw texts; each is read only when its option's count shows it was given.
    std::string calib, focal, baseline, doffs, centre, depth, cloud, min_confidence;
    // Kept so that camera_given, camera_usage and camera_request can ask each option whether it
    // was given.
    CLI::Option *o_calib, *o_focal, *o_baseline, *o_doffs, *o_centre, *o_depth, *o_cloud,
        *o_min_confidence;
};

// The cloud's placeholder, "FILE.ply".
static std::string cloud_file()
{
    // Taken from the data tables, so the placeholder follows DATA_PLY's extension.
    return std::string("FILE.") + data_extension_name(DATA_PLY);
}

static void add_camera_options(CLI::App *app, camera_options *c)
{
    // Each option stores only text; camera_usage checks the combinations and camera_request
    // converts the numbers.
    c->o_calib = app->add_option("--calib", c->calib, "the pair's camera from a calibration file "
                                 "(cam0=, cam1=, doffs=, baseline=, width=, height=, ndisp=); "
                                 "its ndisp gives the range when none is given")
                     ->type_name("FILE");
    c->o_focal = app->add_option("--focal", c->focal, "the camera's focal length in pixels, for "
                                 "depth and points without --calib")->type_name("F");
    c->o_baseline = app->add_option("--baseline", c->baseline, "the distance between the cameras; "
                                    "depth and points come in its unit")->type_name("B");
    c->o_doffs = app->add_option("--doffs", c->doffs, "added to every disparity before depth (the "
                                 "principal points' difference); default 0")->type_name("D");
    c->o_centre = app->add_option("--centre", c->centre, "image 1's principal point in pixels; "
                                  "default the image's middle")->type_name("CX,CY");
    char depth_names[120];
    // The depth formats' names come from the tables, so the help follows them.
    depth_names_list(depth_names, sizeof depth_names);
    c->o_depth = app->add_option("--depth", c->depth, std::string("also write the depth, baseline "
                                 "* f / (d + doffs): ") + depth_names)
                     ->type_name("FILE");
    c->o_cloud = app->add_option("--cloud", c->cloud, "also write the points as a binary PLY file "
                                 "(x y z, colour, confidence) in the camera's frame")
                     ->type_name(cloud_file());
    c->o_min_confidence = app->add_option("--min-confidence", c->min_confidence, "leave points "
                                          "of a confidence below N (0..255) out of the cloud; "
                                          "default 0")->type_name("N");
}

static bool camera_given(const camera_options &c)
{
    // Any camera option counts, including --depth, --cloud and --min-confidence. A true result
    // makes the command a run and sends a pair through vorex_run_pair_depth.
    for (CLI::Option *o : {c.o_calib, c.o_focal, c.o_baseline, c.o_doffs, c.o_centre, c.o_depth,
                           c.o_cloud, c.o_min_confidence})
        if (o->count() > 0)
            return true;
    return false;
}

// What is wrong with the camera options together, or "".
static std::string camera_usage(const camera_options &c)
{
    // Each option is paired with its text, so an empty value is caught first, whichever option it
    // is.
    const struct {
        CLI::Option *o;
        const std::string &value;
    } named[] = {{c.o_calib, c.calib},   {c.o_focal, c.focal}, {c.o_baseline, c.baseline},
                 {c.o_doffs, c.doffs},   {c.o_centre, c.centre}, {c.o_depth, c.depth},
                 {c.o_cloud, c.cloud},   {c.o_min_confidence, c.min_confidence}};
    // An option given with an empty value is refused before any combination is checked.
    for (const auto &n : named)
        if (n.o->count() > 0 && n.value.empty())
            return n.o->get_name() + ": the value is empty";
    // numbers is true when any of --focal, --baseline, --doffs or --centre is given.
    const bool numbers = c.o_focal->count() + c.o_baseline->count() + c.o_doffs->count() +
                         c.o_centre->count() > 0;
    // The order of these checks decides which message a mixed command gets: conflict first, then
    // incomplete numbers, then missing camera, then a stray --min-confidence.
    if (c.o_calib->count() > 0 && numbers)
        return "give the camera by --calib or by --focal and --baseline, not both";
    // For example, --doffs 3 alone makes numbers true without --focal, so it is refused here.
    if (numbers && (c.o_focal->count() == 0 || c.o_baseline->count() == 0))
        return "a camera by numbers needs --focal and --baseline (--doffs and --centre may "
               "follow)";
    // --depth or --cloud with neither --calib nor any number.
    if ((c.o_depth->count() > 0 || c.o_cloud->count() > 0) && c.o_calib->count() == 0 &&
        !numbers)
        return "depth and points need a camera: give --calib FILE, or --focal F --baseline B";
    // --min-confidence without --cloud is refused even when a camera is given.
    if (c.o_min_confidence->count() > 0 && c.o_cloud->count() == 0)
        return "--min-confidence chooses the points of a cloud: give --cloud " + cloud_file();
    return "";
}

// The camera and the request the options give; failure->status 1 with a
// refusal of a value.
static void camera_request(const camera_options &c, vorex_camera *camera,
                           vorex_depth_request *request, vorex_failure *failure)
{
    // Cleared first; vorex_read_calib or camera_number sets it when it refuses a value.
    failure->status = 0;
    // Defaults first, so the fields the options leave out keep vorex_default_camera's values.
    vorex_default_camera(camera);
    *request = {camera, nullptr, c.o_depth->count() > 0 ? c.depth.c_str() : nullptr,
                c.o_cloud->count() > 0 ? c.cloud.c_str() : nullptr, 0, nullptr};
    // With --calib, the file both names the camera and supplies its numbers; any refusal comes
    // from the reader.
    if (c.o_calib->count() > 0) {
        request->camera_name = c.calib.c_str();
        request->filename_calib = c.calib.c_str();
        vorex_read_calib(c.calib.c_str(), camera, failure);
    } else {
        // camera_usage has already required --focal and --baseline whenever any number option is
        // given, so both texts are present here. The first bad one stops the rest.
        if (!camera_number("--focal", c.focal, &camera->focal, failure) ||
            !camera_number("--baseline", c.baseline, &camera->baseline, failure))
            return;
        if (c.o_doffs->count() > 0 && !camera_number("--doffs", c.doffs, &camera->doffs, failure))
            return;
        // CX,CY is split at the first comma: "320,240" gives cx 320 and cy 240. "320" has no
        // comma, and in "320,240,1" the second part "240,1" is no number.
        if (c.o_centre->count() > 0) {
            const size_t comma = c.centre.find(',');
            if (comma == std::string::npos ||
                !camera_number("--centre", c.centre.substr(0, comma), &camera->cx, failure) ||
                !camera_number("--centre", c.centre.substr(comma + 1), &camera->cy, failure)) {
                // This replaces camera_number's message for either half with one that names the
                // whole value.
                failure->status = 1;
                failure->kind = VOREX_FAILURE_SETTING;
                snprintf(failure->message, sizeof failure->message,
                         "--centre: \"%.63s\" is not CX,CY (two finite numbers)", c.centre.c_str());
                return;
            }
            // Set only when a centre is given; otherwise has_centre stays as vorex_default_camera
            // left it.
            camera->has_centre = true;
        }
        // A zero or negative focal length or baseline is refused. Depth is baseline * f / (d +
        // doffs), so either would make every depth zero or negative.
        for (const auto &check : {std::make_pair("--focal", camera->focal),
                                  std::make_pair("--baseline", camera->baseline)})
            if (check.second <= 0.0) {
                failure->status = 1;
                failure->kind = VOREX_FAILURE_SETTING;
                snprintf(failure->message, sizeof failure->message, "%s: %g is not above 0",
                         check.first, check.second);
                return;
            }
    }
    // Reached with a nonzero status only when vorex_read_calib refused the file; the number branch
    // returns on every refusal.
    if (failure->status == 0 && c.o_min_confidence->count() > 0) {
        char *end = nullptr;
        const long n = strtol(c.min_confidence.c_str(), &end, 10);
        // Base 10, the whole text, within 0..255: "300", "-1", "12abc" and "" are refused.
        // strtol's clamped LONG_MAX or LONG_MIN also fail the range test, so errno is not needed.
        if (*end != '\0' || end == c.min_confidence.c_str() || n < 0 || n > 255) {
            failure->status = 1;
            failure->kind = VOREX_FAILURE_SETTING;
            snprintf(failure->message, sizeof failure->message,
                     "--min-confidence: \"%.63s\" is not a whole number within 0..255",
                     c.min_confidence.c_str());
            return;
        }
        request->min_confidence = (int)n;
    }
}

// The first argument after "--" that names one of the tool's options
// ("-o", "-ofile", "--min-d=3"), or "" for none: "--" ends the options, so
// it was taken for a name.
static std::string option_after_double_dash(const CLI::App &app, int argc, char **argv)
{
    int i = 1;
    // Finds the first "--". With none, i ends at argc and the loop below does nothing.
    while (i < argc && strcmp(argv[i], "--") != 0)
        i++;
    for (i++; i < argc; i++) {
        const std::string arg = argv[i];
        std::string name;
        // A long option is looked up by its name up to any '=', so "--min-d=3" looks up "--min-d".
        // A short option is looked up by its first two characters, so "-ofile" looks up "-o".
        if (arg.rfind("--", 0) == 0 && arg.size() > 2)
            name = arg.substr(0, arg.find('='));
        else if (arg[0] == '-' && arg.size() > 1)
            name = arg.substr(0, 2);
        // Only names the app really has count, so something like "--foo" stays a file name.
        if (!name.empty() && app.get_option_no_throw(name) != nullptr)
            return arg;
    }
    return "";
}

// The usage block shown under --help; the formatter set on the app removes CLI's generated usage
// line, so this block is the only one.
static const char DESCRIPTION_HEAD[] =
    "vorex: the dense disparity map of a rectified stereo pair.\n"
    "\n"
    "Usage:\n"
    "  vorex LEFT RIGHT -o MAP [options]  the map of LEFT; the range is suggested when\n"
    "                                     --min-d and --max-d are not given\n"
    "  vorex PARAMETER_FILE               the run a parameter file describes, its names\n"
    "                                     relative to its directory, outputs there too\n"
    "  vorex                              the run of vorex_input.txt in the working directory\n"
    "  vorex --suggest-range LEFT RIGHT   print a disparity range for the pair: MIN MAX\n"
    "\n";
// This continues the MAP sentence that description() starts, so it opens in the middle of a
// sentence.
static const char DESCRIPTION_TAIL[] =
    "map with min-d as 0 and max-d as 255 (three equal channels; the file says so);\n"
    ".png with --16bit disparity x 256 as 16-bit grey. Settings not given are the\n"
    "default preset's. With the pair's camera (--calib FILE, or --focal and --baseline),\n"
    "--depth writes its depth and --cloud its points.";

// The help's text before the options; the map's formats from the tables.
static std::string description()
{
    char images[80];
    // The image extensions come from the format tables, so a format added there shows up in the
    // help without a change here.
    image_extensions_named(".", ", ", ", ", images, sizeof images);
    return std::string(DESCRIPTION_HEAD) + "MAP: ." + data_extension_name(DATA_PFM) +
           " writes 32-bit float disparities; " + images + " an 8-bit\n" + DESCRIPTION_TAIL;
}

class usage_formatter : public CLI::Formatter {
  public:
    std::string make_usage(const CLI::App *, std::string) const override
    {
        return "";   // the description holds the one usage block
    }
};

// Parses the command line, checks how the options combine, then takes one of four paths: the
// classic run, --suggest-range, a parameter file, or a pair. A command line it refuses returns 2
// through usage_error; a refused value or a failed run returns its own status through fail.
static int run_with_arguments(int argc, char **argv, const vorex_sink *sink,
                              const vorex_sink *quiet_sink)
{
    // The defaults feed the options' help, and they are also the settings a pair run starts from,
    // before any preset or option.
    vorex_settings defaults;
    vorex_default_settings(&defaults);

    CLI::App app(description(), "vorex");
    // The formatter's empty usage line leaves DESCRIPTION_HEAD's block as the only usage text in
    // --help.
    app.formatter(std::make_shared<usage_formatter>());
    app.set_version_flag("--version", "vorex " VOREX_VERSION);
    std::vector<std::string> files;
    std::string map, diagnostics, colour, threads_text;
    // Indexed by field. A field that settings_listed does not list keeps a null option, and every
    // loop below skips it.
    std::string values[SETTING_ROWS];
    CLI::Option *options[SETTING_ROWS] = {};
    std::string preset;
    bool quiet = false, verbose = false, sixteen_bit = false, suggest = false;
    app.add_option("files", files, "LEFT RIGHT, or PARAMETER_FILE")->type_name("");
    auto *o_map = app.add_option("-o,--output", map, "the disparity map to write")
                      ->type_name("MAP");
    // The settings' options, in the order the help lists them.
    for (int listed = 0; settings_listed(listed) >= 0; listed++) {
        const int field = settings_listed(listed);
        options[field] = add_setting_option(&app, field, defaults, &values[field]);
    }
    auto *o_preset =
        app.add_option("--preset", preset,
                       preset_help())
            ->check(CLI::IsMember(preset_names()))
            ->type_name("NAME");
    // The preset and every setting option, so any_run_option can tell whether any of them was
    // given.
    std::vector<CLI::Option *> settings_options = {o_preset};
    for (CLI::Option *o : options)
        if (o != nullptr)
            settings_options.push_back(o);
    // Indexed directly: these fields, and FIELD_HASH_TABLE_SIZE below, must be among the listed
    // ones, or count() would be called through a null pointer.
    CLI::Option *o_min = options[FIELD_MIN_D1], *o_max = options[FIELD_MAX_D1];
    auto *o_16 = app.add_flag("--16bit", sixteen_bit,
                              "write a .png map as 16-bit disparity x 256 (0: no value)");
    auto *o_diag = app.add_option("--diagnostics", diagnostics,
                                  "directory for duh_disp.tiff and duh_conf.tiff; default: the "
                                  "map's directory")->type_name("DIR");
    auto *o_colour = app.add_option("--colour", colour,
                                    "also write a PNG picture of the map in colour, with its scale")
                         ->type_name("FILE");
    camera_options camera_opts;
    add_camera_options(&app, &camera_opts);
    auto *o_threads = app.add_option("--threads", threads_text,
                                     "threads of the cost term (the map is the same for any "
                                     "count); default 0: one per core")
                          ->type_name("N");
    app.add_flag("--quiet", quiet, "no progress on standard output");
    app.add_flag("--verbose", verbose,
                 "also the per-disparity and per-iteration lines of the stages");
    app.add_flag("--suggest-range", suggest,
                 "print a disparity range for LEFT RIGHT (MIN MAX) and stop");
    // A CLI::ParseError covers unknown options, missing values and failed IsMember checks; all of
    // them become usage errors with status 2.
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success &e) {
        return app.exit(e);   // --help, --version: printed on stdout, status 0
    } catch (const CLI::ParseError &e) {
        return usage_error(e.what());
    }

    // --quiet swaps in the sink without the progress line; warnings still reach stderr.
    const vorex_sink *out = quiet ? quiet_sink : sink;
    // True when any option that belongs to a run was given. --quiet, --verbose and --suggest-range
    // are left out, so they never make a command a run by themselves.
    bool any_run_option = o_map->count() > 0 || o_16->count() > 0 || o_diag->count() > 0 ||
                          o_colour->count() > 0 || o_threads->count() > 0 ||
                          camera_given(camera_opts);
    for (CLI::Option *o : settings_options)
        any_run_option |= o->count() > 0;
    // An empty value is a slip (an unset shell variable), never a wish for the default.
    if (o_map->count() > 0 && map.empty())
        return usage_error("-o: the map's name is empty");
    if (o_colour->count() > 0 && colour.empty())
        return usage_error("--colour: the picture's name is empty");
    if (o_diag->count() > 0 && diagnostics.empty())
        return usage_error("--diagnostics: the directory's name is empty (leave the option out "
                           "for the map's directory)");
    // The camera combinations are checked before the path is chosen, so a bad one is refused
    // whichever path would have followed.
    const std::string camera_problem = camera_usage(camera_opts);
    if (!camera_problem.empty())
        return usage_error(camera_problem);
    if (files.empty() && !suggest && !any_run_option) {
        // --quiet alone: the classic run, without its progress.
        vorex_failure failure;
        // The same call main makes without arguments, but with out, so that --quiet takes effect.
        // --verbose has no effect on this path.
        vorex_run_parameter_file(VOREX_PARAMETER_FILE, "", out, &failure);
        return failure.status != 0 ? fail(failure) : 0;
    }
    if (suggest) {
        // Exactly two names and no run option. --quiet and --verbose pass because they are not run
        // options.
        if (files.size() != 2 || any_run_option)
            return usage_error("--suggest-range takes the two images and no other options");
        return suggest_range(files[0], files[1]);
    }
    // A single name is taken as a parameter file unless image_format_of finds an image format for
    // it; then a hint is printed instead.
    if (files.size() == 1) {
        image_format format;
        image_format_of(files[0].c_str(), &format);
        if (format != FORMAT_NONE)
            return usage_error("one image given (" + files[0] + "): give LEFT RIGHT -o MAP for "
                               "a pair, a parameter file, or nothing for the classic run of "
                               VOREX_PARAMETER_FILE " in the working directory");
        // Checked before the general rule, so --threads gets its own reason. Any other run option
        // falls to the next message.
        if (o_threads->count() > 0)
            return usage_error("--threads: a parameter file's run is the bounds term's, which "
                               "runs on one thread; --threads is for LEFT RIGHT -o MAP");
        if (any_run_option)
            return usage_error("a parameter file holds the settings and the map's name: give it "
                               "alone (--quiet aside), or give LEFT RIGHT -o MAP");
        return run_parameter_file(files[0], out);
    }
    // files is empty here only when run options came without names, as in "vorex -o map.pfm".
    if (files.empty())
        return usage_error("no images given");
    // Looked for only with more than two names. In "vorex -- a.png b.png -o map.pfm", "-o" and
    // "map.pfm" are taken as names, and the scan finds "-o".
    const std::string stray = files.size() > 2 ? option_after_double_dash(app, argc, argv) : "";
    if (!stray.empty())
        return usage_error(stray + " comes after --, which ends the options: every argument "
                           "after it is a name. Give the options before it: vorex -o MAP [options] "
                           "-- LEFT RIGHT");
    // With three names and no -o, the message offers the third name as the map.
    if (files.size() > 2)
        return usage_error(map.empty() && files.size() == 3
                               ? "three names given: two images and, without -o, " + files[2] +
                                     ": did you mean -o " + files[2] + " for the map?"
                               : "more than two images given");
    // The hint names the float format's extension from the data tables.
    if (map.empty())
        return usage_error(std::string("no map given: add -o MAP (.") +
                           data_extension_name(DATA_PFM) + " for float disparities)");
    // One bound alone is refused. With neither given, the range is suggested.
    if (o_min->count() != o_max->count())
        return usage_error("give --min-d and --max-d together, or neither for a suggested range");

    vorex_pair_run r;
    r.filename1 = files[0].c_str();
    r.filename2 = files[1].c_str();
    r.filename_map = map.c_str();
    r.settings = defaults;
    // The count of --min-d alone decides, since the check above made the two counts equal.
    r.suggest_range = o_min->count() == 0;
    // Depends on the option alone: a preset that changes the hash table size still leaves this
    // true.
    r.default_hash = options[FIELD_HASH_TABLE_SIZE]->count() == 0;
    r.sixteen_bit = sixteen_bit;
    // A named string because r.diagnostics_dir may point into it, so it must outlive the run. It
    // is "" for a map named without a directory.
    const std::string beside_map = directory_of(map);
    r.diagnostics_dir = o_diag->count() > 0 ? diagnostics.c_str() : beside_map.c_str();
    // A null name means no colour picture is written.
    r.filename_colour = o_colour->count() > 0 ? colour.c_str() : nullptr;
    r.threads = 0;
    if (o_threads->count() > 0) {
        char *end = nullptr;
        // errno is cleared so that a number beyond long's range, which strtol clamps and flags
        // with ERANGE, is refused. "8x" and "-1" are refused too.
        errno = 0;
        const long n = strtol(threads_text.c_str(), &end, 10);
        if (end == threads_text.c_str() || *end != '\0' || errno != 0 || n < 0 ||
            n > VOREX_MAX_THREADS) {
            vorex_failure failure;
            failure.status = 1;
            failure.kind = VOREX_FAILURE_SETTING;
            snprintf(failure.message, sizeof failure.message,
                     "--threads: \"%.63s\" is not a whole number within 0..%d (0: one per "
                     "core)", threads_text.c_str(), VOREX_MAX_THREADS);
            // Status 1 and not 2: the command line is well formed, but its value is refused.
            return fail(failure);
        }
        r.threads = (int)n;
    }
    // The preset replaces the defaults first; the given options then override it field by field.
    if (o_preset->count() > 0) {
        vorex_failure failure;
        vorex_apply_preset(preset.c_str(), &r.settings, &failure);
        if (failure.status != 0)
            return fail(failure);
    }
    try {
        // Fields are read in field order, not in command-line order, and the first refused value
        // ends the run with its message.
        for (int field = 0; field < SETTING_ROWS; field++)
            if (options[field] != nullptr && options[field]->count() > 0)
                read_setting(values[field], field, &r.settings);
    } catch (const setting_error &e) {
        return fail(e.failure);
    }
    vorex_camera camera;
    vorex_depth_request depth_request;
    // Decides between vorex_run_pair_depth and vorex_run_pair below; camera_usage has already
    // refused the combinations that cannot work.
    const bool with_camera = camera_given(camera_opts);
    if (with_camera) {
        vorex_failure failure;
        camera_request(camera_opts, &camera, &depth_request, &failure);
        if (failure.status != 0)
            return fail(failure);
    }
    // On a terminal, a line per stage shows how far the run has come.
    progress_sink progress;
    // stderr is passed only when it is a terminal and --quiet is not set; otherwise null is
    // passed.
    progress_sink_make(out, verbose, !quiet && isatty(STDERR_FILENO) ? stderr : nullptr,
                       &progress);
    vorex_failure failure;
    if (with_camera)
        vorex_run_pair_depth(&r, &depth_request, &progress.sink, &failure);
    else
        vorex_run_pair(&r, &progress.sink, &failure);
    // Cleared whether the run succeeded or failed, before anything about the result is printed.
    progress_sink_clear(&progress);
    // A request failure from the library (status 2) is shown as a usage error, with the --help
    // hint.
    if (failure.status == USAGE_STATUS)
        return usage_error(failure.message);
    return failure.status != 0 ? fail(failure) : 0;
}

// Without arguments it is the classic run with progress; any argument sends the command line
// through run_with_arguments.
int main(int argc, char **argv)
{
    // Memory freed by one stage stays with the process for the next instead
    // of going back to the system: where a fresh page costs microseconds (as
    // on virtual machines), touching new pages stage after stage was a large
    // share of a run. Peak memory grows by a few per cent at most.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    // With INT_MAX, the heap's top is never handed back to the system. Blocks under 32 MiB (32 <<
    // 20) come from the heap; larger ones are mapped and returned when freed.
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
    // Lines as they happen, to a file or a pipe as to a terminal.
    setvbuf(stdout, nullptr, _IOLBF, 0);

    // Progress to stdout and warnings to stderr; the other slots stay null.
    const vorex_sink sink = {nullptr, print_line, nullptr, print_warning, nullptr, nullptr};
    if (argc > 1) {
        // The same sink without the progress line, used for --quiet.
        const vorex_sink quiet_sink = {nullptr, nullptr, nullptr, print_warning, nullptr,
                                         nullptr};
        return run_with_arguments(argc, argv, &sink, &quiet_sink);
    }
    vorex_failure failure;
    // The same classic run as a command line with nothing to do but --quiet, only with progress.
    vorex_run_parameter_file(VOREX_PARAMETER_FILE, "", &sink, &failure);
    if (failure.status != 0)
        return fail(failure);
    return 0;
}
