"""How the package finds and opens the libraries, Windows included: the
Windows names and places are simulated here, the DLLs replaced by a stand-in
that records what was opened."""

import ctypes
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import PYTHON_DIR

from plumex import _libraries

# The package under test: this source tree's, or an installed wheel's.
PACKAGE_DIR = Path(_libraries.__file__).resolve().parent


class _StandInFunction:
    restype = None
    argtypes = None


class _StandInLibrary:
    """Records the path ctypes was asked to open; every export exists."""

    opened: list = []

    def __init__(self, path, *args, **kwargs):
        _StandInLibrary.opened.append(path)

    def __getattr__(self, name):
        function = _StandInFunction()
        self.__dict__[name] = function
        return function


@pytest.fixture
def windows(monkeypatch, tmp_path):
    """A Windows process whose library directory holds the three DLLs (and,
    to be passed over, the Linux files of the same names)."""
    monkeypatch.setattr(sys, "platform", "win32")
    monkeypatch.setenv(_libraries.LIBRARY_DIR_VARIABLE, str(tmp_path))
    for stem in ("_VarrowLib", "_DunlinLib", "_KestrelLib"):
        (tmp_path / f"{stem}.dll").write_bytes(b"MZ")
        (tmp_path / f"{stem}.so").write_bytes(b"\x7fELF")
    monkeypatch.setattr(ctypes, "CDLL", _StandInLibrary)
    monkeypatch.setattr(_StandInLibrary, "opened", [])
    _libraries._c_runtime.cache_clear()
    yield tmp_path
    _libraries._c_runtime.cache_clear()


def test_windows_opens_the_three_dlls(windows):
    for kind in (_libraries.Varrow, _libraries.Dunlin, _libraries.Kestrel):
        kind()
    assert _StandInLibrary.opened == [str(windows / f"{stem}.dll")
                                      for stem in ("_VarrowLib", "_DunlinLib", "_KestrelLib")]


def test_windows_searches_the_program_directories(windows, monkeypatch):
    monkeypatch.delenv(_libraries.LIBRARY_DIR_VARIABLE)
    dirs = _libraries._candidate_dirs()
    source_tree = PACKAGE_DIR.parent.parent
    assert dirs[0] == PACKAGE_DIR / _libraries.WHEEL_LIBRARY_DIR
    assert dirs[1:3] == [source_tree / "build-windows" / "bin", source_tree / "build" / "bin"]
    assert all(d.name == "bin" for d in dirs[1:])


def test_windows_flushes_the_dlls_own_c_runtime(windows):
    _libraries._c_runtime()
    assert _StandInLibrary.opened == ["msvcrt"]


def test_linux_names_and_places_are_unchanged(monkeypatch):
    monkeypatch.setattr(sys, "platform", "linux")
    assert _libraries.library_file_name("_KestrelLib") == "_KestrelLib.so"
    assert PACKAGE_DIR.parent.parent / "build" / "lib" in _libraries._candidate_dirs()


def test_import_loads_no_library():
    """Importing the package opens nothing: a platform whose C library
    cannot be opened by name still imports it."""
    script = ("import ctypes\n"
              "def refuse(*args, **kwargs): raise OSError('opened at import')\n"
              "ctypes.CDLL = refuse\n"
              "import plumex, plumex._libraries\n")
    subprocess.run([sys.executable, "-c", script], check=True, cwd=PYTHON_DIR, timeout=60)
