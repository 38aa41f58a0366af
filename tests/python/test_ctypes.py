"""The shared library through ctypes alone, as a program in a language with
nothing but a C foreign-function interface binds it: the settings table read
by its functions, a map computed from arrays, a refusal with its kind.
VOREX_LIBRARY names the library (the consumer test gives the installed
one); else the build's libvorex.so."""

import ctypes
import os
from pathlib import Path

import numpy as np
import pytest

from conftest import BUILD
from test_depth import D, plane_pair, seen_by_both

LIBRARY = Path(os.environ.get("VOREX_LIBRARY", BUILD / "libvorex.so"))

FAILURE_MESSAGE_SIZE = 512
FAILURE_SETTING, FAILURE_REQUEST = 1, 2
DATA_COST = 1
SETTING_INT, SETTING_DOUBLE = 1, 2
FIELD_MIN_D1, FIELD_LAMBDA, FIELD_DATA_TERM, FIELD_MEDIAN_PASSES = 2, 7, 12, 13


class Settings(ctypes.Structure):
    _fields_ = [("min_d1", ctypes.c_int), ("max_d1", ctypes.c_int),
                ("sample_rate_spatial", ctypes.c_int), ("sample_rate_range", ctypes.c_int),
                ("radius", ctypes.c_int), ("lambda_", ctypes.c_double),
                ("max_iterations", ctypes.c_int), ("hash_table_size", ctypes.c_int),
                ("epsilon", ctypes.c_int), ("data_term", ctypes.c_int),
                ("median_passes", ctypes.c_int)]


class Failure(ctypes.Structure):
    _fields_ = [("status", ctypes.c_int), ("message", ctypes.c_char * FAILURE_MESSAGE_SIZE),
                ("kind", ctypes.c_int)]


class Result(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int),
                ("disp_arr", ctypes.POINTER(ctypes.c_int)),
                ("disp_float_arr", ctypes.POINTER(ctypes.c_float)),
                ("lbfgs_status", ctypes.c_int), ("nbr_verts", ctypes.c_int)]


class Setting(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("kind", ctypes.c_int),
                ("lo", ctypes.c_longlong), ("hi", ctypes.c_longlong),
                ("default_value", ctypes.c_double), ("help", ctypes.c_char_p),
                ("bounds_only", ctypes.c_bool)]


@pytest.fixture(scope="module")
def lib():
    assert LIBRARY.is_file(), f"{LIBRARY}: the shared library is not built"
    return ctypes.CDLL(str(LIBRARY))


def ranged_settings(lib):
    """The library's defaults over the plane pair's range, 0..24."""
    settings = Settings()
    lib.vorex_default_settings(ctypes.byref(settings))
    settings.min_d1, settings.max_d1 = 0, 24
    return settings


def rgb_array(image):
    """An image as the interface takes it: ints, three per pixel."""
    return np.ascontiguousarray(image, dtype=np.intc).ctypes.data_as(ctypes.POINTER(ctypes.c_int))


def test_the_settings_table_is_read_row_by_row(lib):
    count = ctypes.c_int(0)
    lib.vorex_setting_count(ctypes.byref(count))
    assert count.value == FIELD_MEDIAN_PASSES + 1
    rows = []
    for field in range(count.value):
        row, failure = Setting(), Failure()
        lib.vorex_setting_row(field, ctypes.byref(row), ctypes.byref(failure))
        assert failure.status == 0, failure.message
        rows.append(row)
    assert rows[FIELD_MIN_D1].name == b"min_d1" and rows[FIELD_MIN_D1].kind == SETTING_INT
    assert rows[FIELD_LAMBDA].name == b"lambda" and rows[FIELD_LAMBDA].kind == SETTING_DOUBLE
    assert rows[FIELD_LAMBDA].bounds_only and rows[FIELD_LAMBDA].help
    # The defaults the table gives are vorex_default_settings'.
    settings = Settings()
    lib.vorex_default_settings(ctypes.byref(settings))
    assert rows[FIELD_LAMBDA].default_value == settings.lambda_
    assert rows[FIELD_DATA_TERM].default_value == settings.data_term
    assert rows[FIELD_MEDIAN_PASSES].default_value == settings.median_passes == 2

    failure = Failure()
    lib.vorex_setting_row(count.value, ctypes.byref(Setting()), ctypes.byref(failure))
    assert (failure.status, failure.kind) == (2, FAILURE_REQUEST)
    assert b"no setting's field" in failure.message


def test_a_map_is_computed_from_arrays(lib):
    left, right = plane_pair()
    height, width = left.shape[:2]
    settings = ranged_settings(lib)
    size = ctypes.c_int(0)
    lib.vorex_default_hash_table_size(width, height, ctypes.byref(size))
    settings.hash_table_size = size.value
    assert settings.data_term == DATA_COST

    result, failure = Result(), Failure()
    left_arr, right_arr = rgb_array(left), rgb_array(right)
    lib.vorex_compute(ctypes.byref(settings), width, height, left_arr, right_arr, None,
                      ctypes.byref(result), ctypes.byref(failure))
    assert failure.status == 0, failure.message
    try:
        assert (result.width, result.height) == (width, height)
        disp = np.ctypeslib.as_array(result.disp_arr, shape=(height, width))
        seen = disp[:, seen_by_both(width)]
        assert np.mean(seen == D) > 0.9, np.unique(seen, return_counts=True)
    finally:
        lib.vorex_free_result(ctypes.byref(result))


def test_a_matcher_computes_pair_after_pair_in_its_arrays(lib):
    left, right = plane_pair()
    height, width = left.shape[:2]
    settings = ranged_settings(lib)
    left_arr, right_arr = rgb_array(left), rgb_array(right)
    expected, failure = Result(), Failure()
    lib.vorex_compute(ctypes.byref(settings), width, height, left_arr, right_arr, None,
                      ctypes.byref(expected), ctypes.byref(failure))
    assert failure.status == 0, failure.message
    matcher = ctypes.c_void_p()   # opaque: a pointer the library made
    lib.vorex_matcher_create(ctypes.byref(settings), -4, ctypes.byref(matcher),
                             ctypes.byref(failure))
    assert (failure.status, failure.kind, matcher.value) == (1, FAILURE_SETTING, None)
    assert failure.message.startswith(b"threads: -4 is outside 0..1024")
    lib.vorex_matcher_create(ctypes.byref(settings), 2, ctypes.byref(matcher),
                             ctypes.byref(failure))
    assert failure.status == 0, failure.message
    result = Result()   # zeroed, as a first call needs
    try:
        first = None
        for _ in range(2):
            lib.vorex_matcher_compute(matcher, width, height, left_arr, right_arr, None,
                                      ctypes.byref(result), ctypes.byref(failure))
            assert failure.status == 0, failure.message
            for name in ("disp_arr", "disp_float_arr"):
                np.testing.assert_array_equal(
                    np.ctypeslib.as_array(getattr(result, name), shape=(height, width)),
                    np.ctypeslib.as_array(getattr(expected, name), shape=(height, width)))
            address = ctypes.addressof(result.disp_arr.contents)
            assert first in (None, address)   # the second pair in the first one's arrays
            first = address
    finally:
        lib.vorex_free_result(ctypes.byref(result))
        lib.vorex_free_result(ctypes.byref(expected))
        lib.vorex_matcher_free(matcher)


def test_a_setting_no_run_can_use_fails_with_its_kind(lib):
    settings = ranged_settings(lib)
    failure = Failure()
    lib.vorex_read_setting(FIELD_MIN_D1, b"12abc", ctypes.byref(settings), ctypes.byref(failure))
    assert (failure.status, failure.kind) == (1, FAILURE_SETTING)
    assert b"min_d1" in failure.message
    settings.max_d1 = settings.min_d1
    lib.vorex_check_settings(ctypes.byref(settings), 64, 48, ctypes.byref(failure))
    assert (failure.status, failure.kind) == (1, FAILURE_SETTING)
    assert b"equals min_d1" in failure.message
    settings.max_d1 = 24
    lib.vorex_check_settings(ctypes.byref(settings), 64, 48, ctypes.byref(failure))
    assert failure.status == 0, failure.message


def names(lib, function):
    """The names `function` lists by index, up to its null."""
    out, name = [], ctypes.c_char_p()
    for index in range(100):
        if function == "vorex_preset_name":
            lib.vorex_preset_name(index, ctypes.byref(name))
        elif function == "vorex_image_extension":
            lib.vorex_image_extension(index, ctypes.byref(name))
        else:
            lib.vorex_data_term_name(index, ctypes.byref(name), None)
        if name.value is None:
            return out
        out.append(name.value.decode())
    raise AssertionError(f"{function} lists no end")


def test_the_presets_data_terms_and_extensions_are_the_librarys_and_the_packages(lib):
    import vorex
    from vorex import _vorex
    extensions = names(lib, "vorex_image_extension")
    assert tuple(extensions) == _vorex.IMAGE_EXTENSIONS and {"png", "tif", "JPG"} <= set(extensions)
    presets = names(lib, "vorex_preset_name")
    assert tuple(presets) == vorex.PRESETS and "default" in presets
    for preset in presets:
        settings, failure = Settings(), Failure()
        lib.vorex_apply_preset(preset.encode(), ctypes.byref(settings), ctypes.byref(failure))
        assert failure.status == 0, failure.message
    terms = names(lib, "vorex_data_term_name")
    assert set(terms) == {"cost", "bounds"}
    for term in terms:
        settings, failure = Settings(), Failure()
        lib.vorex_read_setting(FIELD_DATA_TERM, term.encode(), ctypes.byref(settings),
                               ctypes.byref(failure))
        assert failure.status == 0, failure.message
