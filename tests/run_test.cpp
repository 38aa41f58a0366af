// tests/run_test.cpp: the settings table and the rules every way in applies
// through it, in process: the parameter file's and the command line's reading
// of a number (settings_parse_int, settings_parse_double), the library's and
// Python's check of a settings record (settings_check, vorex_check_settings).
// The whole-process tests keep one refused limit per way in.
#include "run/settings.h"
#include "depth/depth.h"
#include "main/failure.h"
#include "run/run_outputs.h"
#include "stereo/stereo_rules.h"
#include "tests/test_util.h"

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cmath>
#include <cstring>
#include <set>
#include <string>

namespace {

// Usable settings, against which one field at a time is changed.
vorex_settings usable()
{
    vorex_settings s;
    vorex_default_settings(&s);
    s.min_d1 = 0;
    s.max_d1 = 8;
    return s;
}

// What settings_check and vorex_check_settings say of `s`, as "<name>: <problem>".
std::string checked(const vorex_settings &s, int *pfield)
{
    char problem[300];
    settings_check(&s, pfield, problem, sizeof problem);
    vorex_failure failure;
    vorex_check_settings(&s, 0, 0, &failure);
    const std::string said =
        *pfield < 0 ? "" : std::string(SETTINGS[*pfield].name) + ": " + problem;
    EXPECT_EQ(failure.status, *pfield < 0 ? 0 : 1);
    EXPECT_EQ(failure.message, said);
    return said;
}

// The limits every way in quotes; a setting added to the table needs its row here.
struct LimitCase {
    const char *name;
    long long lo, hi;
};
const LimitCase kLimits[] = {
    {"min_d1", -1073741823, 1073741823},  // sentinels one beyond the range fit 32 bits
    {"max_d1", -1073741823, 1073741823},
    {"sample_rate_spatial", 1, INT_MAX},
    {"sample_rate_range", 1, 512},        // a wider colour cell rounds to none
    {"radius", INT_MIN, INT_MAX},         // any int, refused when it has no patch filter
    {"max_iterations", 0, INT_MAX},
    {"hash_table_size", 1, INT_MAX},
    {"epsilon", INT_MIN, INT_MAX},
    {"median_passes", 0, 2},
};

TEST(RunSettings, EachIntegerSettingIsRefusedJustBeyondItsLimitsAndTakenAtThem)
{
    for (int field = 0; field < SETTING_ROWS; field++) {
        const setting_row &row = SETTINGS[field];
        if (row.kind != SETTING_INT)
            continue;
        const LimitCase *limit = nullptr;
        for (const LimitCase &c : kLimits)
            if (row.name == std::string(c.name))
                limit = &c;
        ASSERT_NE(limit, nullptr) << row.name << ": no limits given for it here";
        EXPECT_EQ(row.lo, limit->lo) << row.name;
        EXPECT_EQ(row.hi, limit->hi) << row.name;
        const std::string limits = std::to_string(row.lo) + ".." + std::to_string(row.hi);
        for (long long value : {row.lo - 1, row.lo, row.hi, row.hi + 1}) {
            SCOPED_TRACE(std::string(row.name) + " = " + std::to_string(value));
            const bool inside = value >= row.lo && value <= row.hi;
            const std::string outside = std::to_string(value) + " is outside " + limits;

            int parsed = 12345;
            setting_text kind;
            char problem[160];
            settings_parse_int(std::to_string(value).c_str(), field, &parsed, &kind, problem,
                               sizeof problem);
            EXPECT_EQ(kind, inside ? SETTING_OK : SETTING_REFUSED);
            EXPECT_EQ(std::string(problem), inside ? "" : outside);
            EXPECT_EQ(parsed, inside ? value : 12345);

            // The command line's reading: the record untouched by a refusal,
            // which names the option.
            vorex_settings read = usable();
            const vorex_settings before = read;
            vorex_failure failure;
            vorex_read_setting(field, std::to_string(value).c_str(), &read, &failure);
            EXPECT_EQ(failure.status, inside ? 0 : 1);
            EXPECT_EQ(failure.kind, inside ? VOREX_FAILURE_NONE : VOREX_FAILURE_SETTING);
            EXPECT_EQ(std::string(failure.message),
                      inside ? "" : std::string(row.option) + " (" + row.name + "): " + outside);
            EXPECT_EQ(*settings_int(&read, row), inside ? value : *settings_int(&before, row));

            if (value < INT_MIN || value > INT_MAX)
                continue;  // no settings record holds it
            vorex_settings s = usable();
            // A range end at its limit, against the other end at the far one:
            // the range stays in order except where the two ends meet.
            if (field == FIELD_MIN_D1)
                s.max_d1 = DISPARITY_LIMIT;
            if (field == FIELD_MAX_D1)
                s.min_d1 = -DISPARITY_LIMIT;
            *settings_int(&s, row) = (int)value;
            int at = -2;
            const std::string said = checked(s, &at);
            if (!inside)
                EXPECT_EQ(said, std::string(row.name) + ": " + outside);
            else if (s.min_d1 == s.max_d1)
                EXPECT_EQ(said, std::string("max_d1: ") + SETTING_EQUAL_RANGE_PROBLEM);
            else if (field == FIELD_RADIUS && !stereo_radius_supported((int)value))
                EXPECT_EQ(said, "radius: " + std::to_string(value) +
                                    " is not one of 0, 2, 4, 7, 12");
            else
                EXPECT_EQ(said, "");
        }
        // Beyond a long long too: refused as out of its limits, never wrapped.
        for (const char *text : {"99999999999999999999", "-99999999999999999999"}) {
            int parsed = 12345;
            setting_text kind;
            char problem[160];
            settings_parse_int(text, field, &parsed, &kind, problem, sizeof problem);
            EXPECT_EQ(kind, SETTING_REFUSED) << text;
            EXPECT_EQ(std::string(problem), std::string(text) + " is outside " + limits);
            EXPECT_EQ(parsed, 12345);
        }
    }
}

// A parameter file holds the classic fields alone: the settings after them
// take their defaults, whatever the memory held (the median's passes were
// once left as they were, refused on one build and not another).
TEST(RunSettings, AParameterFileLeavesNoSettingUnset)
{
    TempDir dir;
    const std::string path = dir.file("vorex_input.txt");
    write_file(path, "l.png\nr.png\n8\n56\n8\n16\n4\n0.3\n300\n100003\n0\nd.png\n");
    vorex_parameters p;
    memset(&p, 0x5a, sizeof p);
    vorex_failure failure;
    vorex_read_parameter_file(path.c_str(), nullptr, &p, &failure);
    ASSERT_EQ(failure.status, 0) << failure.message;
    EXPECT_EQ(p.settings.data_term, VOREX_DATA_BOUNDS);
    vorex_settings defaults;
    vorex_default_settings(&defaults);
    for (int field = SETTING_FIELDS + 1; field < SETTING_ROWS; field++)
        EXPECT_EQ(*settings_int(&p.settings, SETTINGS[field]),
                  *settings_int(&defaults, SETTINGS[field]))
            << SETTINGS[field].name;
}

TEST(RunSettings, EachRealSettingIsAFiniteNumberOfAtLeastZero)
{
    struct Case {
        const char *text;
        double value;
        bool taken;
    };
    const Case cases[] = {
        {"-1e-300", -1e-300, false}, {"0", 0.0, true}, {"1e300", 1e300, true},
        {"inf", HUGE_VAL, false},    {"nan", NAN, false},
    };
    for (int field = 0; field < SETTING_ROWS; field++) {
        const setting_row &row = SETTINGS[field];
        if (row.kind != SETTING_DOUBLE)
            continue;
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(row.name) + " = " + c.text);
            double parsed = 12345;
            setting_text kind;
            char problem[160];
            settings_parse_double(c.text, field, &parsed, &kind, problem, sizeof problem);
            EXPECT_EQ(kind, c.taken ? SETTING_OK : SETTING_REFUSED);
            EXPECT_EQ(std::string(problem), c.taken ? "" : SETTING_DOUBLE_PROBLEM);
            vorex_settings read = usable();
            vorex_failure failure;
            vorex_read_setting(field, c.text, &read, &failure);
            EXPECT_EQ(std::string(failure.message),
                      c.taken ? "" : std::string(row.option) + " (" + row.name + "): " +
                                         SETTING_DOUBLE_PROBLEM);
            if (c.taken) {
                EXPECT_EQ(*settings_double(&read, row), c.value);
            }

            vorex_settings s = usable();
            *settings_double(&s, row) = c.value;
            int at = -2;
            EXPECT_EQ(checked(s, &at),
                      c.taken ? "" : std::string(row.name) + ": " + SETTING_DOUBLE_PROBLEM);
        }
    }
}

// The range goes upward for every way in but the parameter file (which reads
// its own fields and keeps its reversed range): the cost term searches a
// reversed one the right way round, and its 8-bit map comes out grey-inverted
// against the range it carries.
TEST(RunSettings, TheRangeMustGoUpward)
{
    const struct {
        int min_d1, max_d1;
        const char *said;
    } kRanges[] = {
        {0, 8, ""},
        {-6, -5, ""},
        {8, 8, "max_d1: equals min_d1; the search range needs two disparities at least"},
        {53, 12, "max_d1: 12 is below min_d1 (53): a reversed range; give the lower end as "
                 "min_d1"},
        {-5, -6, "max_d1: -6 is below min_d1 (-5): a reversed range; give the lower end as "
                 "min_d1"},
    };
    for (const auto &c : kRanges) {
        SCOPED_TRACE(std::to_string(c.min_d1) + ".." + std::to_string(c.max_d1));
        vorex_settings s = usable();
        s.min_d1 = c.min_d1;
        s.max_d1 = c.max_d1;
        int at = -2;
        EXPECT_EQ(checked(s, &at), c.said);
        EXPECT_EQ(at, c.said[0] == '\0' ? -1 : FIELD_MAX_D1);
    }
}

// Every way in finds a setting by these: one of each per setting, and a
// default that the checks take.
TEST(RunSettings, TheTableNamesEachSettingOnceAndItsDefaultsAreUsable)
{
    std::set<std::string> names, options, keywords;
    std::set<int> listed;
    for (const setting_row &row : SETTINGS) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(names.insert(row.name).second);
        EXPECT_TRUE(options.insert(row.option).second);
        if (row.kind == SETTING_NAME)
            continue;
        EXPECT_TRUE(keywords.insert(row.keyword).second);
        EXPECT_TRUE(listed.insert(row.listed).second);
        EXPECT_EQ(strncmp(row.option, "--", 2), 0);
        if (row.kind == SETTING_INT) {
            EXPECT_LE(row.lo, row.default_value);
            EXPECT_GE(row.hi, row.default_value);
        }
    }
    int at = -2;
    EXPECT_EQ(checked(usable(), &at), "");
    EXPECT_EQ(at, -1);
}

}  // namespace

TEST(RunSettings, TheDataTermIsReadByItsName)
{
    vorex_settings s = usable();
    vorex_failure failure;
    for (const data_term_name &term : DATA_TERMS) {
        vorex_read_setting(FIELD_DATA_TERM, term.name, &s, &failure);
        EXPECT_EQ(failure.status, 0) << term.name;
        EXPECT_EQ(s.data_term, term.value) << term.name;
    }
    vorex_read_setting(FIELD_DATA_TERM, "census", &s, &failure);
    EXPECT_EQ(failure.status, 1);
    EXPECT_EQ(failure.kind, VOREX_FAILURE_SETTING);
    EXPECT_EQ(std::string(failure.message),
              std::string(SETTINGS[FIELD_DATA_TERM].option) + " (data_term): 'census' is "
              "neither " + DATA_TERMS[0].name + " nor " + DATA_TERMS[1].name);
}


// The interface's view of the tables: a row per setting as the table has it,
// the presets and the data terms by index up to a null name, each name one
// the library takes.
TEST(RunSettings, TheInterfaceListsTheTablesRowsAndNames)
{
    int count = -1;
    vorex_setting_count(&count);
    EXPECT_EQ(count, SETTING_ROWS);
    vorex_failure failure;
    for (int field = 0; field < count; field++) {
        vorex_setting row;
        vorex_setting_row(field, &row, &failure);
        ASSERT_EQ(failure.status, 0) << failure.message;
        const setting_row &r = SETTINGS[field];
        EXPECT_STREQ(row.name, r.name);
        EXPECT_STREQ(row.help, r.help);
        EXPECT_EQ(row.kind, r.kind);
        EXPECT_EQ(row.lo, r.lo);
        EXPECT_EQ(row.hi, r.hi);
        EXPECT_EQ(row.default_value, r.default_value);
        EXPECT_EQ(row.bounds_only, r.bounds_only);
    }
    for (int field : {-1, count}) {
        vorex_setting row;
        vorex_setting_row(field, &row, &failure);
        EXPECT_EQ(failure.status, 2) << field;
        EXPECT_EQ(failure.kind, VOREX_FAILURE_REQUEST) << field;
    }

    std::string listed;
    const char *name = nullptr;
    int presets = 0;
    for (; vorex_preset_name(presets, &name), name != nullptr; presets++) {
        vorex_settings s = usable();
        vorex_apply_preset(name, &s, &failure);
        EXPECT_EQ(failure.status, 0) << name << ": " << failure.message;
        listed += (listed.empty() ? "" : ", ") + std::string(name);
    }
    EXPECT_EQ(presets, PRESET_COUNT);
    vorex_preset_name(-1, &name);
    EXPECT_EQ(name, nullptr);
    // A name no preset has is told the names in the same order.
    vorex_settings s = usable();
    vorex_apply_preset("quick", &s, &failure);
    EXPECT_EQ(std::string(failure.message), "preset: \"quick\" is not one of " + listed);

    int value = -2, terms = 0;
    for (; vorex_data_term_name(terms, &name, &value), name != nullptr; terms++) {
        vorex_read_setting(FIELD_DATA_TERM, name, &s, &failure);
        EXPECT_EQ(failure.status, 0) << name;
        EXPECT_EQ(s.data_term, value) << name;
    }
    EXPECT_EQ(terms, DATA_TERM_COUNT);
    EXPECT_EQ(value, -1);
}

// The extensions come from one table: every name the interface lists selects
// a format, and the lists messages give are the table's, whole or in small
// letters, cut short rather than overrun.
TEST(RunSettings, TheImageExtensionsAreOneTable)
{
    std::string all;
    const char *ext = nullptr;
    int count = 0;
    for (; vorex_image_extension(count, &ext), ext != nullptr; count++) {
        image_format format = FORMAT_NONE;
        image_format_of(("a." + std::string(ext)).c_str(), &format);
        EXPECT_NE(format, FORMAT_NONE) << ext;
        all += (all.empty() ? "" : ", ") + std::string(ext);
    }
    EXPECT_EQ(count, IMAGE_EXTENSION_COUNT);
    char text[80];
    image_extensions_list(false, text, sizeof text);
    EXPECT_EQ(std::string(text), "tiff, TIFF, tif, TIF, png, PNG, jpeg, JPEG, jpg, JPG");
    EXPECT_EQ(std::string(text), all);
    image_extensions_list(true, text, sizeof text);
    EXPECT_EQ(std::string(text), "tiff, tif, png, jpeg, jpg");
    char shorter[8];
    image_extensions_list(false, shorter, sizeof shorter);
    EXPECT_EQ(std::string(shorter), "tiff, T");
}

// The lists the argument mode's messages give come from the same tables as
// the choice of a reader or writer: every small-letter extension once, each
// name listed one the writer takes, and the texts users have always read.
TEST(RunSettings, TheMessagesListTheTablesNames)
{
    char text[160];
    image_extensions_named(".", ", ", " or ", text, sizeof text);
    EXPECT_EQ(std::string(text), ".png, .tif, .tiff, .jpg or .jpeg");
    image_extensions_named("", " ", " ", text, sizeof text);
    EXPECT_EQ(std::string(text), "png tif tiff jpg jpeg");
    std::set<int> named;
    for (const image_extension &e : IMAGE_EXTENSIONS) {
        const bool small = islower((unsigned char)e.ext[0]) != 0;
        EXPECT_EQ(e.named >= 0, small) << e.ext;
        if (small) {
            EXPECT_TRUE(named.insert(e.named).second) << e.ext;
        }
    }
    EXPECT_EQ((int)named.size(), *named.rbegin() + 1) << "the positions run 0, 1, 2, ...";
    char shorter[9];
    image_extensions_named(".", ", ", " or ", shorter, sizeof shorter);
    EXPECT_EQ(std::string(shorter), ".png, .t");

    map_names_list(text, sizeof text);
    EXPECT_EQ(std::string(text), ".pfm (floats), .png, .tif, .tiff, .jpg or .jpeg");
    depth_names_list(text, sizeof text);
    EXPECT_EQ(std::string(text), ".pfm (infinity where unknown) or .npy (NaN)");
    EXPECT_STREQ(data_extension_name(DATA_PLY), "ply");
    EXPECT_STREQ(data_extension_name(DATA_NONE), "");
}

// Each name of a table selects its format and nothing else does: the data
// files' extensions are no image's, and the writers of maps, depth and
// clouds take exactly the names their lists give.
TEST(RunSettings, TheDataFilesAreOneTable)
{
    const struct {
        const char *name;
        data_format data;
        map_kind map;
        depth_kind depth;
        bool cloud;
    } cases[] = {
        {"a.pfm", DATA_PFM, MAP_PFM, DEPTH_PFM, false},
        {"a.PFM", DATA_PFM, MAP_PFM, DEPTH_PFM, false},
        {"a.npy", DATA_NPY, MAP_NONE, DEPTH_NPY, false},
        {"a.NPY", DATA_NPY, MAP_NONE, DEPTH_NPY, false},
        {"a.ply", DATA_PLY, MAP_NONE, DEPTH_NONE, true},
        {"a.PLY", DATA_PLY, MAP_NONE, DEPTH_NONE, true},
        {"a.png", DATA_NONE, MAP_8BIT, DEPTH_NONE, false},
        {"a.Pfm", DATA_NONE, MAP_NONE, DEPTH_NONE, false},   // compared as written
        {"pfm", DATA_NONE, MAP_NONE, DEPTH_NONE, false},
        {"a.pfm.txt", DATA_NONE, MAP_NONE, DEPTH_NONE, false},
        {"a.ply.npy", DATA_NPY, MAP_NONE, DEPTH_NPY, false},  // the last dot's
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        data_format data;
        data_format_of(c.name, &data);
        EXPECT_EQ(data, c.data);
        map_kind map;
        map_kind_of(c.name, false, &map, nullptr);
        EXPECT_EQ(map, c.map);
        depth_kind depth;
        depth_kind_of(c.name, &depth);
        EXPECT_EQ(depth, c.depth);
        EXPECT_EQ(depth_is_cloud_name(c.name), c.cloud);
    }
    for (const data_extension &e : DATA_EXTENSIONS) {
        image_format format;
        image_format_of(("a." + std::string(e.ext)).c_str(), &format);
        EXPECT_EQ(format, FORMAT_NONE) << e.ext;
    }
    data_format none = DATA_PLY;
    data_format_of(nullptr, &none);
    EXPECT_EQ(none, DATA_NONE);
    // Every spelling in small letters is in the lists the messages give.
    char maps[160], depths[160];
    map_names_list(maps, sizeof maps);
    depth_names_list(depths, sizeof depths);
    for (const image_extension &e : IMAGE_EXTENSIONS) {
        if (e.named >= 0) {
            EXPECT_NE(std::string(maps).find("." + std::string(e.ext)), std::string::npos);
        }
    }
    for (const depth_format &f : DEPTH_FORMATS)
        EXPECT_NE(std::string(depths).find("." + std::string(data_extension_name(f.format)) +
                                           " ("),
                  std::string::npos);
}

// However long a directory's name, a refusal of outputs that are one file
// ends whole, quoting as much of the name as leaves room for its end.
TEST(RunOutputs, ARefusalNamingALongDirectoryEndsWhole)
{
    TempDir dir;
    std::string deep = dir.path;
    while (deep.size() < 600)
        deep += "/.";
    const std::string image = dir.file("left.png");
    write_file(image, "not read");
    const std::string long_image = deep + "/left.png";
    const struct {
        const char *what;
        std::string map, diagnostics, picture, input;
        std::string start;
    } cases[] = {
        {"the map is a diagnostic image", dir.file("duh_disp.tiff"), deep, "", image,
         dir.file("duh_disp.tiff") + ": the disparity map would replace the diagnostic image " +
             deep.substr(0, 200) + " of the same run"},
        {"the picture is a diagnostic image", dir.file("m.pfm"), deep,
         dir.file("duh_conf.tiff"), image,
         dir.file("duh_conf.tiff") + ": the colour picture would replace the diagnostic image " +
             deep.substr(0, 200) + " of the same run"},
        {"the map is an image named at length", image, "", "", long_image,
         image + ": the disparity map would replace image 1 (" + long_image.substr(0, 200) +
             ")"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string said = failure_message([&] {
            run_check_outputs(c.input.c_str(), dir.file("right.png").c_str(), c.map.c_str(),
                              c.diagnostics.empty() ? nullptr : c.diagnostics.c_str(),
                              c.picture.empty() ? nullptr : c.picture.c_str());
        });
        EXPECT_EQ(said, c.start + "; choose another name");
    }
}
