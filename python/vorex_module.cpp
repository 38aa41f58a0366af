// python/vorex_module.cpp: PYBIND11_MODULE(_vorex)
//
// The compiled half of the Python package; vorex/__init__.py checks and
// documents the arguments and is what users call. Every computation and every
// file access runs with the GIL released, so threads run pairs side by side:
// the sink only collects into C++ containers, and Python objects are made
// once the GIL is held again. A computation can be interrupted with Ctrl-C
// (KeyboardInterrupt) while it runs. A library failure becomes a Python exception
// with the library's message (ValueError for settings and inputs, OSError
// for files, MemoryError, RuntimeError for the rest); no C++ exception leaves
// the module unconverted.
#include "run/vorex_internal.h"
#include "depth/depth.h"
#include "output/output_file.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <memory>
#include <new>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace py = pybind11;

using rgb_array = py::array_t<uint8_t, py::array::c_style>;

[[noreturn]] static void raise(PyObject *type, const std::string &message)
{
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

// A library failure as Python's exception for its kind; `other` for the rest.
[[noreturn]] static void raise_failure(const vorex_failure &failure, PyObject *other)
{
    switch (failure.kind) {
    case VOREX_FAILURE_MEMORY:
        raise(PyExc_MemoryError, failure.message);
    case VOREX_FAILURE_SETTING:
    case VOREX_FAILURE_REQUEST:
        raise(PyExc_ValueError, failure.message);
    default:
        raise(other, failure.message);
    }
}

// Width and height of an array of H x W pixels (its first two dimensions),
// which the library's images and maps can hold.
static void pixels_size(const py::array &a, const std::string &what, int *pwidth, int *pheight)
{
    if (a.shape(0) < 1 || a.shape(1) < 1 ||
        (long long)a.shape(0) * a.shape(1) > VOREX_MAX_PIXELS)
        raise(PyExc_ValueError, what + ": " + std::to_string(a.shape(1)) + " x " +
                                    std::to_string(a.shape(0)) +
                                    " pixels: at least one and at most 178956970 are needed");
    *pwidth = (int)a.shape(1);
    *pheight = (int)a.shape(0);
}

// Width and height of an H x W x 3 array; anything else is refused.
static void rgb_size(const rgb_array &a, const char *what, int *pwidth, int *pheight)
{
    if (a.ndim() != 3 || a.shape(2) != 3)
        raise(PyExc_ValueError, std::string(what) + ": expected an H x W x 3 array");
    pixels_size(a, what, pwidth, pheight);
}

static void pair_size(const rgb_array &left, const rgb_array &right, int *pwidth, int *pheight)
{
    int width2 = 0, height2 = 0;
    rgb_size(left, "left", pwidth, pheight);
    rgb_size(right, "right", &width2, &height2);
    if (width2 != *pwidth || height2 != *pheight)
        raise(PyExc_ValueError, "right: image is " + std::to_string(width2) + " x " +
                                    std::to_string(height2) + " but left is " +
                                    std::to_string(*pwidth) + " x " + std::to_string(*pheight));
}

// The library's RGB image array into *image_arr, whose memory a matcher
// keeps from one pair to the next; `bgr` swaps the first and the last channel.
static void image_arr_into(const uint8_t *data, size_t nbr_pixels, bool bgr,
                           std::vector<int> *image_arr)
{
    image_arr->resize(nbr_pixels * 3);
    int *out = image_arr->data();
    const int r = bgr ? 2 : 0, b = bgr ? 0 : 2;
    for (size_t p = 0; p < nbr_pixels; p++) {
        out[3 * p + 0] = data[3 * p + r];
        out[3 * p + 1] = data[3 * p + 1];
        out[3 * p + 2] = data[3 * p + b];
    }
}

static std::vector<int> image_arr_of(const uint8_t *data, size_t nbr_pixels, bool bgr)
{
    std::vector<int> image_arr;
    image_arr_into(data, nbr_pixels, bgr, &image_arr);
    return image_arr;
}

// What the sink receives during a computation. The callbacks run inside the
// library (some inside liblbfgs, a C library) and must not throw: memory that
// runs out is noted and raised once the computation has returned.
struct collected {
    std::vector<std::string> report;    // the lines the tool prints on stdout
    std::vector<std::string> warnings;  // without their line breaks
    std::vector<uint8_t> unsmoothed;    // "duh_disp.tiff"
    std::vector<uint8_t> confidence;    // "duh_conf.tiff"
    bool out_of_memory = false;
    std::atomic<bool> cancel{false};    // set on Ctrl-C, polled by the library
};

static bool collect_cancel(void *context)
{
    return ((collected *)context)->cancel.load();
}

// Runs `work` in a thread of its own while the calling thread waits with the
// GIL released, taking it every 100 ms to let Python run its signal handlers:
// only the main thread can, and it would otherwise hear Ctrl-C only once the
// computation had returned. When a handler raises (KeyboardInterrupt),
// `cancel` asks the library to stop, and once the work has ended the
// exception is raised in its place. An exception of the work (memory for the
// arrays) is raised as if it had been thrown here.
template <typename Work>
static void run_interruptibly(std::atomic<bool> *cancel, Work work)
{
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false, interrupted = false;
    std::exception_ptr thrown;
    {
        py::gil_scoped_release release;
        std::thread worker([&] {
            try {
                work();
            } catch (...) {
                thrown = std::current_exception();
            }
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
            finished.notify_one();
        });
        std::unique_lock<std::mutex> lock(mutex);
        while (!finished.wait_for(lock, std::chrono::milliseconds(100), [&] { return done; })) {
            if (interrupted)
                continue;
            lock.unlock();
            {
                py::gil_scoped_acquire acquire;
                interrupted = PyErr_CheckSignals() != 0;   // the exception stays set
            }
            if (interrupted)
                cancel->store(true);
            lock.lock();
        }
        lock.unlock();
        worker.join();
    }
    if (interrupted)
        throw py::error_already_set();
    if (thrown)
        std::rethrow_exception(thrown);
}

static void collect_report(void *context, const char *line)
{
    collected *c = (collected *)context;
    try {
        c->report.emplace_back(line);
    } catch (const std::bad_alloc &) {
        c->out_of_memory = true;
    }
}

static void collect_warning(void *context, const char *line)
{
    collected *c = (collected *)context;
    try {
        std::string w(line);
        if (!w.empty() && w.back() == '\n')
            w.pop_back();
        c->warnings.push_back(w);
    } catch (const std::bad_alloc &) {
        c->out_of_memory = true;
    }
}

// Low 8 bits, as the TIFF writer keeps them, so the maps equal the tool's files.
static void collect_diagnostic(void *context, const char *name, int width, int height,
                               const int *image_arr)
{
    collected *c = (collected *)context;
    std::vector<uint8_t> &map = strcmp(name, "duh_conf.tiff") == 0 ? c->confidence : c->unsmoothed;
    try {
        map.resize((size_t)width * height);
    } catch (const std::bad_alloc &) {
        c->out_of_memory = true;
        return;
    }
    for (size_t p = 0; p < map.size(); p++)
        map[p] = (uint8_t)image_arr[p];
}

static py::array_t<uint8_t> grey_array(const std::vector<uint8_t> &map, int width, int height)
{
    py::array_t<uint8_t> a({height, width});
    if (!map.empty())
        memcpy(a.mutable_data(), map.data(), map.size());
    return a;
}

// Hands a malloc'd block to numpy, which frees it with the array.
template <typename T>
static py::array_t<T> owned_array(T *block, int width, int height)
{
    py::capsule owner(block, [](void *p) { free(p); });
    return py::array_t<T>({height, width}, block, owner);
}

// The settings (not the file names) in the order the tool lists them.
static std::vector<const setting_row *> listed_rows()
{
    std::vector<const setting_row *> rows;
    for (int listed = 0; settings_listed(listed) >= 0; listed++)
        rows.push_back(&SETTINGS[settings_listed(listed)]);
    return rows;
}

// The settings of a dict keyed by the package's keywords (vorex/__init__.py
// has checked their types and the C int range). An int it leaves to the
// pair (None: hash_size) is sized to a width x height pair, as the command
// line does.
static vorex_settings settings_of(const py::dict &given, int width, int height)
{
    vorex_settings s;
    vorex_default_settings(&s);
    for (const setting_row &row : SETTINGS) {
        if (row.kind == SETTING_NAME)
            continue;
        const py::object value = given[row.keyword];
        if (row.kind == SETTING_DOUBLE) {
            *settings_double(&s, row) = value.cast<double>();
        } else if (row.kind == SETTING_INT && value.is_none()) {
            vorex_default_hash_table_size(width, height, settings_int(&s, row));
        } else if (row.kind == SETTING_INT) {
            *settings_int(&s, row) = value.cast<int>();
        } else {
            const std::string name = value.cast<std::string>();
            int term = -1;
            std::string terms;
            for (const data_term_name &t : DATA_TERMS) {
                if (name == t.name)
                    term = t.value;
                terms += (terms.empty() ? "" : " nor ") + std::string(t.name);
            }
            if (term < 0)
                raise(PyExc_ValueError, "data_term: '" + name + "' is neither " + terms);
            *settings_int(&s, row) = term;
        }
    }
    return s;
}

// The rules a pair's size does not decide, for a Matcher made before its
// pairs: a range each pair suggests (min_d None) and a table sized to each
// (hash_size None) count as usable.
static void check_settings(const py::dict &given)
{
    py::dict d(given);
    if (d["min_d"].is_none() || d["max_d"].is_none()) {
        d["min_d"] = 0;
        d["max_d"] = 1;
    }
    const vorex_settings s = settings_of(d, 1, 1);
    vorex_failure failure;
    vorex_check_settings(&s, 0, 0, &failure);
    if (failure.status != 0)
        raise(PyExc_ValueError, failure.message);
}

// The package's Matcher: the library's matcher, and the arrays the images
// are converted into, kept from one pair to the next. The settings come with
// each pair (the package's Matcher keeps them), so Matchers of other
// settings may share one. One pair at a time: a second thread waits for the
// first, without the GIL, which the first takes to hear Ctrl-C.
struct matcher_object {
    vorex_matcher *matcher = nullptr;
    std::vector<int> I1_arr, I2_arr;
    std::mutex busy;

    explicit matcher_object(int threads)
    {
        vorex_settings s;   // stand-ins until the first pair's
        vorex_default_settings(&s);
        s.min_d1 = 0, s.max_d1 = 1;
        vorex_failure failure;
        vorex_matcher_create(&s, threads, &matcher, &failure);
        if (failure.status != 0)
            raise_failure(failure, PyExc_RuntimeError);
    }
    ~matcher_object() { vorex_matcher_free(matcher); }
    matcher_object(const matcher_object &) = delete;
    matcher_object &operator=(const matcher_object &) = delete;

    int threads() const
    {
        int count = 0;
        vorex_matcher_settings(matcher, nullptr, &count);
        return count;
    }
};

static py::dict compute(matcher_object &m, const rgb_array &left, const rgb_array &right,
                        bool bgr, const py::dict &settings)
{
    int width = 0, height = 0;
    pair_size(left, right, &width, &height);
    const vorex_settings s = settings_of(settings, width, height);
    vorex_failure failure;
    vorex_check_settings(&s, width, height, &failure);
    if (failure.status != 0)
        raise(PyExc_ValueError, failure.message);
    std::unique_lock<std::mutex> busy(m.busy, std::defer_lock);
    {
        py::gil_scoped_release release;
        busy.lock();
    }
    vorex_matcher_set_settings(m.matcher, &s, &failure);
    if (failure.status != 0)
        raise(PyExc_ValueError, failure.message);

    const size_t nbr_pixels = (size_t)width * height;
    collected c;
    const vorex_sink sink = {&c,           collect_report, collect_diagnostic,
                             collect_warning, collect_cancel, nullptr};
    vorex_result result;
    std::vector<uint8_t> map8(nbr_pixels);
    std::vector<int> normalized(nbr_pixels);  // now: nothing throws once result holds memory
    const uint8_t *left_data = left.data(), *right_data = right.data();
    memset(&result, 0, sizeof result);
    // Freed however this ends: a run ended as Ctrl-C came, or a raise.
    const std::unique_ptr<vorex_result, void (*)(vorex_result *)> result_owner(&result,
                                                                            vorex_free_result);
    failure.status = 0;
    const auto work = [&] {
        image_arr_into(left_data, nbr_pixels, bgr, &m.I1_arr);
        image_arr_into(right_data, nbr_pixels, bgr, &m.I2_arr);
        vorex_matcher_compute(m.matcher, width, height, m.I1_arr.data(), m.I2_arr.data(), &sink,
                              &result, &failure);
        if (failure.status == 0) {
            vorex_grey_map(width, height, result.disp_arr, s.min_d1, s.max_d1,
                           normalized.data());
            for (size_t p = 0; p < nbr_pixels; p++)
                map8[p] = (uint8_t)normalized[p];
        }
    };
    run_interruptibly(&c.cancel, work);
    if (failure.status != 0) {
        if (failure.kind == VOREX_FAILURE_MEMORY)
            raise(PyExc_MemoryError, failure.message);
        raise(PyExc_RuntimeError, failure.message);
    }
    if (c.out_of_memory)
        raise(PyExc_MemoryError, "out of memory: the progress lines or a diagnostic map");

    py::dict out;
    out["disparity"] = owned_array(result.disp_float_arr, width, height);
    result.disp_float_arr = nullptr;  // numpy's now
    out["rounded"] = owned_array(result.disp_arr, width, height);
    result.disp_arr = nullptr;
    out["map8"] = grey_array(map8, width, height);
    out["unsmoothed"] = grey_array(c.unsmoothed, width, height);
    out["confidence"] = grey_array(c.confidence, width, height);
    out["lbfgs_status"] = result.lbfgs_status;
    out["nbr_verts"] = result.nbr_verts;
    out["hash_table_size"] = s.hash_table_size;
    out["report"] = c.report;
    out["warnings"] = c.warnings;
    return out;
}

// The library's smallest side once a pair is reduced (main/vorex_suggest_range.cpp).
static const int SUGGEST_MIN_SIDE = 24;

static py::tuple suggest_range(const rgb_array &left, const rgb_array &right, bool bgr)
{
    int width = 0, height = 0;
    pair_size(left, right, &width, &height);
    // A side that is short already stays short once reduced. Said before the
    // arrays are converted: a 1 x 50M pair took 1.2 GB to be told.
    if (width < SUGGEST_MIN_SIDE || height < SUGGEST_MIN_SIDE)
        raise(PyExc_ValueError, "images: a pair of " + std::to_string(width) + " x " +
                                    std::to_string(height) +
                                    " pixels is too small to suggest a range (24 x 24 at least "
                                    "once reduced to at most 400 pixels across); give the range");
    int min_d1 = 0, max_d1 = 0;
    vorex_failure failure;
    {
        py::gil_scoped_release release;
        const size_t nbr_pixels = (size_t)width * height;
        const std::vector<int> I1_arr = image_arr_of(left.data(), nbr_pixels, bgr);
        const std::vector<int> I2_arr = image_arr_of(right.data(), nbr_pixels, bgr);
        vorex_suggest_range(width, height, I1_arr.data(), I2_arr.data(), &min_d1, &max_d1,
                            &failure);
    }
    if (failure.status != 0)
        raise(PyExc_ValueError, failure.message);
    return py::make_tuple(min_d1, max_d1);
}

// By keyword, in the order the tool lists them; the settings whose default
// the pair decides (the range, hash_table_size) are left out.
static py::dict default_settings(const std::string &preset)
{
    vorex_settings s;
    memset(&s, 0, sizeof s);
    vorex_default_settings(&s);
    if (!preset.empty()) {
        vorex_failure failure;
        vorex_apply_preset(preset.c_str(), &s, &failure);
        if (failure.status != 0)
            raise(PyExc_ValueError, failure.message);
    }
    py::dict d;
    for (const setting_row *row : listed_rows()) {
        if (row->default_help[0] != '\0')
            continue;
        if (row->kind == SETTING_DOUBLE)
            d[row->keyword] = *settings_double(&s, *row);
        else if (row->kind == SETTING_INT)
            d[row->keyword] = *settings_int(&s, *row);
        else
            for (const data_term_name &t : DATA_TERMS)
                if (t.value == *settings_int(&s, *row))
                    d[row->keyword] = t.name;
    }
    return d;
}

// The settings table for the package and the batch: each setting's keyword,
// its name in messages, its kind ("int", "float", "term") and an int's
// limits, in the order the tool lists them.
static py::list settings_table()
{
    static const char *const kinds[] = {"", "int", "float", "term"};  // by setting_kind
    py::list rows;
    for (const setting_row *row : listed_rows()) {
        py::dict d;
        d["keyword"] = row->keyword;
        d["name"] = row->name;
        d["kind"] = kinds[row->kind];
        d["lo"] = row->lo;
        d["hi"] = row->hi;
        rows.append(d);
    }
    return rows;
}

// The format's first extension in the table ("tiff", "png", "jpeg"), or
// None for a name the readers and writers refuse.
static py::object image_format_name(const std::string &path)
{
    image_format format = FORMAT_NONE;
    image_format_of(path.c_str(), &format);
    for (const image_extension &e : IMAGE_EXTENSIONS)
        if (e.format == format && format != FORMAT_NONE)
            return py::str(e.ext);
    return py::none();
}

// The readers and writers take C strings, which a zero byte would cut short:
// refused as Python's open() refuses it.
static void refuse_zero_byte(const std::string &path)
{
    if (path.find('\0') != std::string::npos)
        raise(PyExc_ValueError, "embedded null byte in the file name");
}

static py::array_t<uint8_t> read_image(const std::string &path)
{
    refuse_zero_byte(path);
    image_format format = FORMAT_NONE;
    image_format_of(path.c_str(), &format);
    if (format == FORMAT_NONE)
        raise(PyExc_ValueError, path + ": cannot read an image with this file name extension");
    int width = 0, height = 0;
    int *image_arr = nullptr;
    vorex_failure failure;
    {
        py::gil_scoped_release release;
        vorex_read_image(path.c_str(), &width, &height, &image_arr, &failure);
    }
    if (failure.status != 0)
        raise_failure(failure, PyExc_OSError);
    const std::unique_ptr<int, void (*)(int *)> owner(image_arr, vorex_free_image);
    py::array_t<uint8_t> a({height, width, 3});
    uint8_t *out = a.mutable_data();
    for (size_t i = 0; i < (size_t)width * height * 3; i++)
        out[i] = (uint8_t)image_arr[i];
    return a;
}

// An H x W grey or H x W x 3 RGB array, in the format the extension selects.
static void write_image(const std::string &path, const rgb_array &image)
{
    refuse_zero_byte(path);
    image_format format = FORMAT_NONE;
    image_format_of(path.c_str(), &format);
    if (format == FORMAT_NONE)
        raise(PyExc_ValueError, path + ": cannot write an image with this file name extension");
    const bool rgb = image.ndim() == 3 && image.shape(2) == 3;
    if (!(image.ndim() == 2 || rgb))
        raise(PyExc_ValueError, path + ": expected an H x W or H x W x 3 array");
    int width = 0, height = 0;
    pixels_size(image, path, &width, &height);
    vorex_failure failure;
    {
        py::gil_scoped_release release;
        const size_t count = (size_t)width * height * (rgb ? 3 : 1);
        std::vector<int> image_arr(image.data(), image.data() + count);
        vorex_write_image(path.c_str(), width, height, rgb ? 3 : 1, image_arr.data(), &failure);
    }
    if (failure.status != 0)
        raise_failure(failure, PyExc_OSError);
}

// What the file that is no image is, by its extension in small letters
// ("pfm", "npy", "ply"), or None for another name.
static py::object data_format_name(const std::string &path)
{
    data_format format = DATA_NONE;
    data_format_of(path.c_str(), &format);
    if (format == DATA_NONE)
        return py::none();
    return py::str(data_extension_name(format));
}

// "pfm", "png16", "8bit", or None for a name no map is written under, as the
// tool chooses by the name (with sixteen_bit only a PNG name is a map).
static py::object map_kind_name(const std::string &path, bool sixteen_bit)
{
    map_kind kind = MAP_NONE;
    image_format format = FORMAT_NONE;
    map_kind_of(path.c_str(), sixteen_bit, &kind, &format);
    switch (kind) {
    case MAP_PFM:
        return py::str(data_extension_name(DATA_PFM));
    case MAP_PNG16:
        return py::str("png16");
    case MAP_8BIT:
        return py::str("8bit");
    case MAP_NONE:
        break;
    }
    return py::none();
}

static void map_size(const py::array &a, const std::string &path, int *pwidth, int *pheight)
{
    if (a.ndim() != 2)
        raise(PyExc_ValueError, path + ": expected an H x W map");
    pixels_size(a, path, pwidth, pheight);
}

// A run's map under `path`, through the tool's own writer, so the file is the
// one the tool writes for the same run and name, its description included.
static void write_map(const std::string &path, bool sixteen_bit,
                      const py::array_t<int32_t, py::array::c_style> &rounded,
                      const py::array_t<float, py::array::c_style> &disparity,
                      const py::dict &settings)
{
    refuse_zero_byte(path);
    map_kind kind = MAP_NONE;
    image_format format = FORMAT_NONE;
    map_kind_of(path.c_str(), sixteen_bit, &kind, &format);
    if (kind == MAP_NONE) {
        char names[120];
        map_names_list(names, sizeof names);
        raise(PyExc_ValueError,
              path + (sixteen_bit ? ": sixteen_bit writes a PNG: the map's name must end in .png"
                                  : ": the map's name must end in " + std::string(names)));
    }
    int width = 0, height = 0;
    map_size(disparity, path, &width, &height);
    if (rounded.ndim() != 2 || rounded.shape(0) != height || rounded.shape(1) != width)
        raise(PyExc_ValueError, path + ": the rounded map and the disparity differ in size");
    const vorex_settings s = settings_of(settings, width, height);
    vorex_failure failure;
    vorex_check_settings(&s, width, height, &failure);
    if (failure.status != 0)
        raise(PyExc_ValueError, failure.message);
    {
        py::gil_scoped_release release;
        // The library's record of a run; the arrays stay numpy's.
        vorex_result result = {width, height, const_cast<int *>(rounded.data()),
                               const_cast<float *>(disparity.data()), 0, 0};
        vorex_write_map(path.c_str(), sixteen_bit, &s, &result, &failure);
    }
    if (failure.status != 0)
        raise_failure(failure, PyExc_OSError);
}

// The picture of a map as a PNG, disparities lo..hi along the colour map.
static void write_colour(const std::string &path,
                         const py::array_t<float, py::array::c_style> &disparity, double lo,
                         double hi)
{
    refuse_zero_byte(path);
    image_format format = FORMAT_NONE;
    image_format_of(path.c_str(), &format);
    if (format != FORMAT_PNG)
        raise(PyExc_ValueError, path + ": a colour picture is a PNG: the name must end in .png");
    int width = 0, height = 0;
    map_size(disparity, path, &width, &height);
    vorex_failure failure;
    {
        py::gil_scoped_release release;
        vorex_write_colour(path.c_str(), width, height, disparity.data(), lo, hi, &failure);
    }
    if (failure.status != 0)
        raise_failure(failure, PyExc_OSError);
}

// Bytes under `path` through the library's writer, as a map is written: for
// what the batch writes in formats of its own (a .npy array, its summary).
// Any contiguous buffer (bytes, a memoryview of a BytesIO), taken as it is.
static void write_file(const std::string &path, const py::buffer &data)
{
    refuse_zero_byte(path);
    const py::buffer_info info = data.request();   // held, so the buffer stays as it is
    if (info.ndim != 1 || info.itemsize != 1 || info.strides[0] != 1)
        raise(PyExc_ValueError, path + ": expected bytes or a contiguous buffer of bytes");
    vorex_failure failure;
    {
        py::gil_scoped_release release;
        vorex_write_file(path.c_str(), info.ptr, (size_t)info.size, &failure);
    }
    if (failure.status != 0)
        raise_failure(failure, PyExc_OSError);
}

// What a process killed while it wrote `path` leaves, removed: the writer's
// hidden part files, which only the library knows how to name. For a batch
// whose worker process died; `writer` is that process's id (its main thread
// wrote). How many were removed; OSError when the name cannot be followed.
static int remove_part_files(const std::string &path, long writer)
{
    refuse_zero_byte(path);
    int removed = output_file_remove_parts(path.c_str(), writer);
    if (removed < 0)
        raise(PyExc_OSError, path + ": " + std::strerror(errno));
    return removed;
}

// What the tool's main does, for processes that only compute pairs (a
// batch's workers): memory freed by one stage stays with the process for the
// next instead of going back to the system, where a fresh page is costly (as
// on virtual machines). Not for a user's interpreter, whose memory it holds.
static void keep_freed_memory()
{
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
}

// A camera as the package hands it over: a dict of focal, baseline, doffs,
// cx, cy, width, height, ndisp, vmin, vmax, None for what is not given.
static vorex_camera camera_of(const py::dict &d)
{
    vorex_camera c;
    vorex_default_camera(&c);
    auto number = [&](const char *key, double *value) {
        if (!d.contains(key) || d[key].is_none())
            return false;
        *value = d[key].cast<double>();
        return true;
    };
    auto whole = [&](const char *key, int *value) {
        if (d.contains(key) && !d[key].is_none())
            *value = d[key].cast<int>();
    };
    number("focal", &c.focal);
    number("baseline", &c.baseline);
    number("doffs", &c.doffs);
    const bool has_cx = number("cx", &c.cx), has_cy = number("cy", &c.cy);
    if (has_cx != has_cy)
        raise(PyExc_ValueError, "camera: give cx and cy together, or neither (the middle)");
    c.has_centre = has_cx;
    whole("width", &c.width);
    whole("height", &c.height);
    whole("ndisp", &c.ndisp);
    const bool has_vmin = number("vmin", &c.vmin), has_vmax = number("vmax", &c.vmax);
    if (has_vmin != has_vmax)
        raise(PyExc_ValueError, "camera: give vmin and vmax together, or neither");
    c.has_vrange = has_vmin;
    return c;
}

static py::dict camera_dict(const vorex_camera &c)
{
    py::dict d;
    d["focal"] = c.focal;
    d["baseline"] = c.baseline;
    d["doffs"] = c.doffs;
    d["cx"] = c.has_centre ? py::object(py::float_(c.cx)) : py::object(py::none());
    d["cy"] = c.has_centre ? py::object(py::float_(c.cy)) : py::object(py::none());
    d["width"] = c.width > 0 ? py::object(py::int_(c.width)) : py::object(py::none());
    d["height"] = c.height > 0 ? py::object(py::int_(c.height)) : py::object(py::none());
    d["ndisp"] = c.ndisp > 0 ? py::object(py::int_(c.ndisp)) : py::object(py::none());
    d["vmin"] = c.has_vrange ? py::object(py::float_(c.vmin)) : py::object(py::none());
    d["vmax"] = c.has_vrange ? py::object(py::float_(c.vmax)) : py::object(py::none());
    return d;
}

static py::dict read_calib(const std::string &path)
{
    refuse_zero_byte(path);
    vorex_camera camera;
    vorex_failure failure;
    {
        py::gil_scoped_release release;
        vorex_read_calib(path.c_str(), &camera, &failure);
    }
    if (failure.status != 0)
        raise_failure(failure, PyExc_OSError);
    return camera_dict(camera);
}

// The camera for a width x height pair, and the range it gives (None when none).
static py::tuple camera_for_pair(const py::dict &given, int width, int height)
{
    const vorex_camera camera = camera_of(given);
    vorex_camera scaled;
    vorex_failure failure;
    vorex_camera_for_pair(&camera, width, height, &scaled, &failure);
    if (failure.status != 0)
        raise_failure(failure, PyExc_ValueError);
    int min_d = 0, max_d = 0;
    bool has_range = false;
    vorex_camera_range(&scaled, &min_d, &max_d, &has_range);
    return py::make_tuple(camera_dict(scaled), has_range ? py::object(py::make_tuple(min_d, max_d))
                                                         : py::object(py::none()));
}

static py::array_t<float> depth(const py::array_t<float, py::array::c_style> &disparity,
                                const py::dict &given)
{
    int width = 0, height = 0;
    map_size(disparity, "depth", &width, &height);
    const vorex_camera camera = camera_of(given);
    py::array_t<float> out({height, width});
    vorex_failure failure;
    {
        py::gil_scoped_release release;
        vorex_depth(&camera, width, height, disparity.data(), NAN, out.mutable_data(), &failure);
    }
    if (failure.status != 0)
        raise_failure(failure, PyExc_ValueError);
    return out;
}

static void write_depth(const std::string &path, const py::dict &given,
                        const py::array_t<float, py::array::c_style> &disparity)
{
    refuse_zero_byte(path);
    int width = 0, height = 0;
    map_size(disparity, path, &width, &height);
    const vorex_camera camera = camera_of(given);
    vorex_failure failure;
    {
        py::gil_scoped_release release;
        vorex_write_depth(path.c_str(), &camera, width, height, disparity.data(), &failure);
    }
    if (failure.status != 0)
        raise_failure(failure, PyExc_OSError);
}

static void write_cloud(const std::string &path, const py::dict &given,
                        const py::array_t<float, py::array::c_style> &disparity,
                        const rgb_array &left, bool bgr,
                        const py::array_t<uint8_t, py::array::c_style> &confidence,
                        int min_confidence)
{
    refuse_zero_byte(path);
    int width = 0, height = 0, image_width = 0, image_height = 0;
    map_size(disparity, path, &width, &height);
    rgb_size(left, "left", &image_width, &image_height);
    if (image_width != width || image_height != height || confidence.ndim() != 2 ||
        confidence.shape(0) != height || confidence.shape(1) != width)
        raise(PyExc_ValueError, path + ": the map, left and the confidence must have one size");
    const vorex_camera camera = camera_of(given);
    const size_t n = (size_t)width * height;
    vorex_failure failure;
    {
        py::gil_scoped_release release;
        std::vector<int> rgb = image_arr_of(left.data(), n, bgr);
        std::vector<int> conf(confidence.data(), confidence.data() + n);
        vorex_write_cloud(path.c_str(), &camera, width, height, disparity.data(), rgb.data(),
                          conf.data(), min_confidence, &failure);
    }
    if (failure.status != 0)
        raise_failure(failure, PyExc_OSError);
}

PYBIND11_MODULE(_vorex, m)
{
    m.doc() = "The vorex library; use the vorex package, which checks the arguments.";
    py::class_<matcher_object>(m, "Matcher")
        .def(py::init<int>(), py::arg("threads"))
        .def_property_readonly("threads", &matcher_object::threads)
        .def("compute", &compute, py::arg("left"), py::arg("right"), py::arg("bgr"),
             py::arg("settings"));
    m.attr("MAX_THREADS") = VOREX_MAX_THREADS;
    m.def("check_settings", &check_settings, py::arg("settings"));
    m.def("suggest_range", &suggest_range, py::arg("left"), py::arg("right"), py::arg("bgr"));
    m.def("default_settings", &default_settings, py::arg("preset"));
    // The library's names, in its order, for the package and the batch.
    py::list presets, terms;
    const char *name = nullptr;
    for (int i = 0; vorex_preset_name(i, &name), name != nullptr; i++)
        presets.append(name);
    for (int i = 0; vorex_data_term_name(i, &name, nullptr), name != nullptr; i++)
        terms.append(name);
    m.attr("PRESETS") = py::tuple(presets);
    m.attr("DATA_TERMS") = py::tuple(terms);
    py::list extensions;
    for (int i = 0; vorex_image_extension(i, &name), name != nullptr; i++)
        extensions.append(name);
    m.attr("IMAGE_EXTENSIONS") = py::tuple(extensions);
    // The files that are no image, by format ("pfm": ("pfm", "PFM"), ...), and
    // the names each writer takes, as the library chooses (map_kind_of,
    // depth_kind_of, depth_is_cloud_name), in the tables' order.
    py::dict data_extensions;
    for (const data_extension &e : DATA_EXTENSIONS) {
        const char *format = data_extension_name(e.format);
        py::list spellings = data_extensions.contains(format)
                                 ? py::list(data_extensions[format])
                                 : py::list();
        spellings.append(e.ext);
        data_extensions[format] = py::tuple(spellings);
    }
    m.attr("DATA_EXTENSIONS") = data_extensions;
    char images[80];
    image_extensions_named(".", ", ", ", ", images, sizeof images);
    m.attr("IMAGE_NAMES") = images;   // ".png, .tif, ...", as the tool's help lists them
    py::list map_names, depth_names, cloud_names;
    auto sort_name = [&](const char *ext) {
        const std::string name = std::string("a.") + ext;
        map_kind kind;
        map_kind_of(name.c_str(), false, &kind, nullptr);
        depth_kind depth;
        depth_kind_of(name.c_str(), &depth);
        if (kind != MAP_NONE)
            map_names.append(ext);
        if (depth != DEPTH_NONE)
            depth_names.append(ext);
        if (depth_is_cloud_name(name.c_str()))
            cloud_names.append(ext);
    };
    for (const data_extension &e : DATA_EXTENSIONS)
        sort_name(e.ext);
    for (const image_extension &e : IMAGE_EXTENSIONS)
        sort_name(e.ext);
    m.attr("MAP_EXTENSIONS") = py::tuple(map_names);
    m.attr("DEPTH_EXTENSIONS") = py::tuple(depth_names);
    m.attr("CLOUD_EXTENSIONS") = py::tuple(cloud_names);
    m.def("data_format", &data_format_name, py::arg("path"));
    m.def("settings_table", &settings_table);
    m.def("keep_freed_memory", &keep_freed_memory);
    m.def("image_format", &image_format_name, py::arg("path"));
    m.def("read_image", &read_image, py::arg("path"));
    m.def("write_image", &write_image, py::arg("path"), py::arg("image"));
    m.def("map_kind", &map_kind_name, py::arg("path"), py::arg("sixteen_bit"));
    m.def("write_map", &write_map, py::arg("path"), py::arg("sixteen_bit"), py::arg("rounded"),
          py::arg("disparity"), py::arg("settings"));
    m.def("write_colour", &write_colour, py::arg("path"), py::arg("disparity"), py::arg("lo"),
          py::arg("hi"));
    m.def("read_calib", &read_calib, py::arg("path"));
    m.def("camera_for_pair", &camera_for_pair, py::arg("camera"), py::arg("width"),
          py::arg("height"));
    m.def("depth", &depth, py::arg("disparity"), py::arg("camera"));
    m.def("write_depth", &write_depth, py::arg("path"), py::arg("camera"), py::arg("disparity"));
    m.def("write_cloud", &write_cloud, py::arg("path"), py::arg("camera"), py::arg("disparity"),
          py::arg("left"), py::arg("bgr"), py::arg("confidence"), py::arg("min_confidence"));
    m.def("write_file", &write_file, py::arg("path"), py::arg("data"));
    m.def("remove_part_files", &remove_part_files, py::arg("path"), py::arg("writer"));
}
