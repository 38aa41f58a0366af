"""Finds the build under test: VOREX_BUILD (default: the repository's build/)
holds the tool, in eval/ vorex_eval and in python/ the module. Subprocesses and Dask workers
inherit the same PYTHONPATH."""

import os
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("VOREX_BUILD", ROOT / "build")).resolve()
PACKAGE = BUILD / "python"

sys.path.insert(0, str(PACKAGE))
os.environ["PYTHONPATH"] = os.pathsep.join(
    [str(PACKAGE)] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p])


@pytest.fixture(scope="session")
def tool():
    path = BUILD / "vorex"
    assert path.is_file(), f"{path}: the tool is not built (set VOREX_BUILD)"
    return path


@pytest.fixture(scope="session")
def vorex_eval():
    path = BUILD / "eval" / "vorex_eval"
    assert path.is_file(), f"{path}: vorex_eval is not built (set VOREX_BUILD)"
    return path


def pytest_configure(config):
    # Debian's Dask and tornado disagree about event loops; nothing of ours.
    config.addinivalue_line("filterwarnings",
                            "ignore:make_current is deprecated:DeprecationWarning")
