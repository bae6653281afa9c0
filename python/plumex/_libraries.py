"""Finding, loading and calling the three feature libraries through ctypes.

Only the non-throwing ``Checked`` exports are called: an exception thrown by
the C++ code would end the Python process, a status code cannot.  Every
output buffer is sized by the library's own length query, so no call can
write past a buffer this module handed it.
"""

from __future__ import annotations

import ctypes
import functools
import logging
import os
import sys
import sysconfig
import tempfile
import threading
from pathlib import Path

import numpy as np

from ._install import installed_prefixes
from .errors import LibraryError, LibraryNotFoundError, UnknownKeyError, UnsupportedImageError

LIBRARY_DIR_VARIABLE = "PLUMEX_LIBRARY_DIR"
# Where a wheel puts the libraries, inside the package (setup.py).
WHEEL_LIBRARY_DIR = "libs"

# Status codes shared by the three libraries (docs/host-api.md).
_OK, _UNKNOWN_NAME, _OUT_OF_MEMORY, _INVALID_ARGUMENT, _UNSUPPORTED_INPUT = 0, 1, 2, 3, 4

_INT32_P = ctypes.POINTER(ctypes.c_int32)
_DOUBLE_P = ctypes.POINTER(ctypes.c_double)

# Every export may be called from several threads at once
# (docs/host-api.md); this lock only makes each library load once.
_load_lock = threading.Lock()


def _on_windows() -> bool:
    return sys.platform == "win32"


def library_file_name(stem: str) -> str:
    """The file a library is built as on this platform: ``_VarrowLib.dll``
    on Windows, ``_VarrowLib.so`` elsewhere."""
    return stem + (".dll" if _on_windows() else ".so")


def _candidate_dirs() -> list[Path]:
    """Where a library may be, in the order searched: the environment
    variable, the package's own directory of a wheel, the build tree beside
    this source tree, then the library directories of installed prefixes.
    Windows keeps DLLs beside the programs: ``build-windows/bin`` (the cross
    build), ``build/bin`` and ``<prefix>/bin``."""
    dirs: list[Path] = []
    configured = os.environ.get(LIBRARY_DIR_VARIABLE)
    if configured:
        dirs.extend(Path(p) for p in configured.split(os.pathsep) if p)
    here = Path(__file__).resolve().parent
    dirs.append(here / WHEEL_LIBRARY_DIR)
    source_tree = here.parent.parent
    if _on_windows():
        dirs += [source_tree / "build-windows" / "bin", source_tree / "build" / "bin"]
        dirs += [prefix / "bin" for prefix in installed_prefixes()]
        return dirs
    dirs.append(source_tree / "build" / "lib")
    multiarch = sysconfig.get_config_var("MULTIARCH") or ""
    for prefix in installed_prefixes():
        dirs.append(prefix / "lib")
        if multiarch:
            dirs.append(prefix / "lib" / multiarch)
    return dirs


def find_library(file_name: str) -> Path:
    """The path of a library file such as ``_VarrowLib.so`` (see
    library_file_name)."""
    searched = _candidate_dirs()
    for directory in searched:
        candidate = directory / file_name
        if candidate.is_file():
            return candidate
    raise LibraryNotFoundError(
        f"{file_name} not found; searched {', '.join(str(d) for d in searched)}; "
        f"set {LIBRARY_DIR_VARIABLE} to the directory that holds it"
    )


@functools.lru_cache(maxsize=1)
def _c_runtime():
    """The C runtime whose standard-output buffer the libraries write to,
    loaded on first use (nothing platform-specific is loaded at import): the
    process's own C library on POSIX systems, msvcrt.dll, which the DLLs
    link, on Windows."""
    runtime = ctypes.CDLL("msvcrt") if _on_windows() else ctypes.CDLL(None)
    runtime.fflush.argtypes = [ctypes.c_void_p]
    return runtime


class _LibraryOutput:
    """Keeps what the C code prints on standard output and standard error
    off the caller's streams while at least one call that prints is running,
    and hands it to the ``plumex.libraries`` logger.

    _KestrelLib lists its bin transform tables on standard output and writes
    messages such as "Image size should be bigger than 128 x 128." on
    standard error; a caller who writes a table to standard output must not
    find them in it, nor a progress bar on standard error be broken by them.
    Calls on several threads overlap: the first one in points descriptors 1
    and 2 at a temporary file (at /dev/null when the logger would drop INFO
    records) and the last one out flushes the C library's buffers, restores
    both descriptors and logs each line it caught at INFO.  The redirection
    is process-wide: what another thread writes to those descriptors
    meanwhile is caught too."""

    _DESCRIPTORS = (1, 2)

    def __init__(self):
        self._lock = threading.Lock()
        self._depth = 0
        self._saved: list[int] = []
        self._capture = None

    def __enter__(self):
        with self._lock:
            if self._depth == 0:
                self._redirect()
            self._depth += 1
        return self

    def __exit__(self, *exc_info):
        with self._lock:
            self._depth -= 1
            if self._depth == 0:
                self._restore()
        return False

    def _redirect(self) -> None:
        for stream in (sys.stdout, sys.stderr):
            if stream is not None:
                stream.flush()
        _c_runtime().fflush(None)
        capture = tempfile.TemporaryFile() if LIBRARY_LOG.isEnabledFor(logging.INFO) else open(os.devnull, "wb")
        saved = []
        try:
            for fd in self._DESCRIPTORS:
                saved.append(os.dup(fd))
                os.dup2(capture.fileno(), fd)
        except BaseException:
            for fd, copy in zip(self._DESCRIPTORS, saved):
                os.dup2(copy, fd)
                os.close(copy)
            capture.close()
            raise
        self._saved, self._capture = saved, capture

    def _restore(self) -> None:
        _c_runtime().fflush(None)
        for fd, copy in zip(self._DESCRIPTORS, self._saved):
            os.dup2(copy, fd)
            os.close(copy)
        capture, self._saved, self._capture = self._capture, [], None
        with capture:
            if capture.name == os.devnull:
                return
            capture.seek(0)
            text = capture.read().decode("utf-8", "replace")
        for line in text.splitlines():
            if line.strip():
                LIBRARY_LOG.info("%s", line)


# What the libraries print themselves: shown only where logging is set up
# to show INFO records of this logger.
LIBRARY_LOG = logging.getLogger("plumex.libraries")
_library_output = _LibraryOutput()


def _as_int32(array: np.ndarray):
    return array.ctypes.data_as(_INT32_P)


def _as_double(array: np.ndarray):
    return array.ctypes.data_as(_DOUBLE_P)


class _Library:
    """One loaded library with its last-error export and length query."""

    def __init__(self, file_name: str, prefix: str, silence_output: bool):
        self.path = find_library(file_name)
        self.name = file_name
        try:
            self._dll = ctypes.CDLL(str(self.path))
        except OSError as e:
            raise LibraryError(f"cannot load {self.path}: {e}") from None
        self._last_error = self._function(f"{prefix}LastError", ctypes.c_char_p, [])
        self._silence_output = silence_output

    def _function(self, name, restype, argtypes):
        try:
            function = getattr(self._dll, name)
        except AttributeError:
            raise LibraryError(f"{self.path} lacks the export {name}: it is another library, or from another "
                               "version of the suite") from None
        function.restype = restype
        function.argtypes = argtypes
        return function

    def last_error(self) -> str:
        return (self._last_error() or b"").decode("utf-8", "replace")

    def call(self, function, *arguments) -> None:
        """Calls a Checked export and raises its failure as a Python error."""
        if self._silence_output:
            with _library_output:
                status = function(*arguments)
        else:
            status = function(*arguments)
        if status != _OK:
            raise self._error(status, self.last_error())

    def checked_length(self, status_or_length: int, what: str) -> int:
        if status_or_length < 0:
            raise self._error(-status_or_length, self.last_error() or what)
        return status_or_length

    def valid_names(self) -> list[str]:
        """The keys an unknown-key error lists."""
        return []

    def _error(self, status: int, message: str) -> Exception:
        """The Python exception of a status code and the library's message."""
        text = f"{self.name}: {message}"
        if status == _UNKNOWN_NAME:
            return UnknownKeyError(f"{text}; valid keys: {', '.join(repr(k) for k in self.valid_names())}")
        if status == _OUT_OF_MEMORY:
            return MemoryError(text)
        if status == _INVALID_ARGUMENT:
            return ValueError(text)
        if status == _UNSUPPORTED_INPUT:
            return UnsupportedImageError(text)
        return RuntimeError(text)


def _output_buffer(out, length: int) -> np.ndarray:
    """A fresh buffer of exactly `length` doubles, or the caller's own after
    checking that it can hold them."""
    if out is None:
        return np.empty(length, dtype=np.float64)
    if not isinstance(out, np.ndarray) or out.dtype != np.float64 or not out.flags.c_contiguous or out.ndim != 1:
        raise ValueError("out must be a contiguous one-dimensional float64 numpy array")
    if not out.flags.writeable:
        raise ValueError("out must be writeable")
    if out.size < length:
        raise ValueError(f"out holds {out.size} doubles, the call writes {length}")
    return out


def _pixels(buffer, rows: int, cols: int, samples: int) -> np.ndarray:
    """The host pixel buffer: contiguous int32, `samples` per pixel.  Other
    integer types are converted when every value fits; anything else is the
    caller's to convert (``plumex.host_image`` does it for images)."""
    array = np.asarray(buffer)
    if array.dtype != np.int32:
        if not np.issubdtype(array.dtype, np.integer):
            raise ValueError(f"a pixel buffer holds integers, not {array.dtype}")
        if array.size and (int(array.min()) < -(2**31) or int(array.max()) >= 2**31):
            raise ValueError("pixel values must fit in 32-bit integers")
    array = np.ascontiguousarray(array, dtype=np.int32)
    if array.size != rows * cols * samples:
        raise ValueError(f"pixel buffer holds {array.size} values, {rows} x {cols} x {samples} expected")
    return array


@functools.lru_cache(maxsize=1024)
def _encoded(key: str) -> bytes:
    if not isinstance(key, str):
        raise TypeError(f"a key is a str, not {type(key).__name__}")
    return key.encode("utf-8")


class _FeatureRequest(ctypes.Structure):
    _fields_ = [("feature_name", ctypes.c_char_p), ("transform1_name", ctypes.c_char_p),
                ("transform2_name", ctypes.c_char_p)]


class FeatureRequests:
    """A list of (feature key, transform 1 key, transform 2 key) requests for
    `Varrow.feature_set`, checked and sized by the library once: an unknown
    key raises KeyError here, before any image."""

    def __init__(self, varrow: "Varrow", requests):
        self._keys = [tuple(_encoded(k) for k in request) for request in requests]
        if any(len(k) != 3 for k in self._keys):
            raise ValueError("a request names a feature and two transforms")
        self.count = len(self._keys)
        self.array = (_FeatureRequest * max(self.count, 1))(*self._keys)
        self.length = varrow.checked_length(varrow._set_length(self.array, self.count), "invalid request list")


class Varrow(_Library):
    """_VarrowLib: feature families after two transforms, one at a time or
    a list of them on one image."""

    def __init__(self):
        super().__init__(library_file_name("_VarrowLib"), "varrow", silence_output=False)
        self._features = self._function(
            "VarrowFeaturesChecked",
            ctypes.c_int,
            [_INT32_P, ctypes.c_int32, ctypes.c_int32, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, _DOUBLE_P,
             ctypes.c_int],
        )
        self._length = self._function("varrowFeatureLength", ctypes.c_int, [ctypes.c_char_p])
        self._lengths: dict[str, int] = {}
        request_p = ctypes.POINTER(_FeatureRequest)
        self._set = self._function(
            "VarrowFeatureSetChecked",
            ctypes.c_int,
            [_INT32_P, ctypes.c_int32, ctypes.c_int32, request_p, ctypes.c_int32, _DOUBLE_P, ctypes.c_int,
             ctypes.POINTER(ctypes.c_int)],
        )
        self._set_length = self._function("varrowFeatureSetLength", ctypes.c_int64, [request_p, ctypes.c_int32])

    def valid_names(self) -> list[str]:
        from . import catalogue

        cat = catalogue.load()
        return [e.key for e in cat.families] + list(cat.transforms)

    def feature_length(self, feature_key: str) -> int:
        """The library's count for a key, asked once per key and process:
        it is fixed by the family's class."""
        length = self._lengths.get(feature_key)
        if length is None:
            length = self.checked_length(self._length(_encoded(feature_key)), f"unknown feature key {feature_key!r}")
            self._lengths[feature_key] = length
        return length

    def features(self, pixels, rows, cols, feature_key, transform1="Empty Transform", transform2="Empty Transform",
                 is_colour=False, out=None) -> np.ndarray:
        """The values of one family; `pixels` holds rows x cols grey values
        or, with `is_colour`, as many red, green, blue triples."""
        length = self.feature_length(feature_key)
        values = _output_buffer(out, length)
        buffer = _pixels(pixels, rows, cols, 3 if is_colour else 1)
        self.call(self._features, _as_int32(buffer), rows, cols, _encoded(feature_key), _encoded(transform1),
                  _encoded(transform2), _as_double(values), 1 if is_colour else 0)
        return values[:length]

    def requests(self, requests) -> FeatureRequests:
        """`requests` ((feature, transform 1, transform 2) keys) prepared for feature_set."""
        return FeatureRequests(self, requests)

    def feature_set(self, pixels, rows, cols, requests: FeatureRequests, is_colour=False,
                    out=None) -> tuple[np.ndarray, np.ndarray]:
        """The values of every request one after another, computed in one
        call (the image imported once, each transform chain once), and each
        request's status: 0, or the status it failed with, its values then
        NaN.  A failure of the whole call (a bad argument) raises."""
        values = _output_buffer(out, requests.length)
        statuses = np.full(max(requests.count, 1), -1, dtype=np.intc)
        buffer = _pixels(pixels, rows, cols, 3 if is_colour else 1)
        status = self._set(_as_int32(buffer), rows, cols, requests.array, requests.count, _as_double(values),
                           1 if is_colour else 0, statuses.ctypes.data_as(ctypes.POINTER(ctypes.c_int)))
        # A call that fails as a whole writes no statuses.
        if status != _OK and statuses[0] == -1:
            raise self._error(status, self.last_error())
        return values[:requests.length], statuses[:requests.count]


class Dunlin(_Library):
    """_DunlinLib: the local edge histogram and the Gabor texture."""

    def __init__(self):
        super().__init__(library_file_name("_DunlinLib"), "dunlin", silence_output=False)
        signature = [_INT32_P, ctypes.c_int32, ctypes.c_int32, _DOUBLE_P]
        self._exports = {
            "extractEHD": self._function("extractEHDChecked", ctypes.c_int, signature),
            "extractHTD": self._function("extractHTDChecked", ctypes.c_int, signature),
        }
        self._length = self._function("dunlinDescriptorLength", ctypes.c_int, [ctypes.c_char_p])

    def valid_names(self) -> list[str]:
        return list(self._exports)

    def descriptor_length(self, export_name: str) -> int:
        return self.checked_length(self._length(_encoded(export_name)), f"unknown export {export_name!r}")

    def descriptor(self, export_name, grey, rows, cols, out=None) -> np.ndarray:
        length = self.descriptor_length(export_name)
        values = _output_buffer(out, length)
        buffer = _pixels(grey, rows, cols, 1)
        self.call(self._exports[export_name], _as_int32(buffer), rows, cols, _as_double(values))
        return values[:length]


class KestrelDCDResult:
    """Dominant colours read back from a descriptor handle."""

    def __init__(self, values: np.ndarray, colour_count: int, spatial_coherency: int):
        self.values = values
        self.colour_count = colour_count
        self.spatial_coherency = spatial_coherency


class Kestrel(_Library):
    """_KestrelLib: the MPEG-7 visual descriptors."""

    def __init__(self):
        super().__init__(library_file_name("_KestrelLib"), "kestrel", silence_output=True)
        i32, u8 = ctypes.c_int32, ctypes.c_ubyte
        f = self._function
        self._csd = f("computeCSDChecked", ctypes.c_int, [_INT32_P, i32, i32, i32, _DOUBLE_P])
        self._scd = f("computeSCDChecked", ctypes.c_int, [_INT32_P, i32, i32, i32, _DOUBLE_P])
        self._cld = f("computeCLDChecked", ctypes.c_int, [_INT32_P, i32, i32, i32, i32, _DOUBLE_P])
        self._ehd = f("computeEHDChecked", ctypes.c_int, [_INT32_P, i32, i32, _DOUBLE_P])
        self._htd = f("computeHTDChecked", ctypes.c_int, [_INT32_P, u8, i32, i32, _DOUBLE_P])
        self._rsd = f("computeRSDChecked", ctypes.c_int, [_INT32_P, _INT32_P, i32, i32, _DOUBLE_P])
        self._dcd = f("computeDCDChecked", ctypes.c_int,
                      [_INT32_P, u8, u8, u8, i32, i32, i32, i32, i32, _INT32_P, ctypes.POINTER(ctypes.c_void_p)])
        self._read_dcd = f("returnDCDChecked", ctypes.c_int, [ctypes.c_void_p, u8, u8, _DOUBLE_P, _INT32_P])
        self._release_dcd = f("releaseDCDChecked", ctypes.c_int, [ctypes.c_void_p])
        self._length = f("kestrelDescriptorLength", ctypes.c_int, [ctypes.c_char_p, i32, i32])

    def valid_names(self) -> list[str]:
        return ["computeCSD", "computeSCD", "computeCLD", "computeHTD", "computeEHD", "computeRSD", "returnDCD"]

    def descriptor_length(self, export_name: str, parameter1: int = 0, parameter2: int = 0) -> int:
        return self.checked_length(self._length(_encoded(export_name), int(parameter1), int(parameter2)),
                                   f"unknown export {export_name!r}")

    def _colour(self, rgb, rows, cols):
        return _pixels(rgb, rows, cols, 3)

    def csd(self, rgb, rows, cols, descriptor_size=256, out=None):
        values = _output_buffer(out, n := self.descriptor_length("computeCSD", descriptor_size))
        self.call(self._csd, _as_int32(self._colour(rgb, rows, cols)), descriptor_size, rows, cols, _as_double(values))
        return values[:n]

    def scd(self, rgb, rows, cols, coefficients=256, out=None):
        values = _output_buffer(out, n := self.descriptor_length("computeSCD", coefficients))
        self.call(self._scd, _as_int32(self._colour(rgb, rows, cols)), coefficients, rows, cols, _as_double(values))
        return values[:n]

    def cld(self, rgb, rows, cols, y_coefficients=6, c_coefficients=3, out=None):
        values = _output_buffer(out, n := self.descriptor_length("computeCLD", y_coefficients, c_coefficients))
        self.call(self._cld, _as_int32(self._colour(rgb, rows, cols)), y_coefficients, c_coefficients, rows, cols,
                  _as_double(values))
        return values[:n]

    def ehd(self, rgb, rows, cols, out=None):
        values = _output_buffer(out, n := self.descriptor_length("computeEHD"))
        self.call(self._ehd, _as_int32(self._colour(rgb, rows, cols)), rows, cols, _as_double(values))
        return values[:n]

    def htd(self, grey8, rows, cols, full_layer=False, out=None):
        values = _output_buffer(out, n := self.descriptor_length("computeHTD", 1 if full_layer else 0))
        buffer = _pixels(grey8, rows, cols, 1)
        self.call(self._htd, _as_int32(buffer), 1 if full_layer else 0, rows, cols, _as_double(values))
        return values[:n]

    def rsd(self, rgb, mask, rows, cols, out=None):
        values = _output_buffer(out, n := self.descriptor_length("computeRSD"))
        self.call(self._rsd, _as_int32(self._colour(rgb, rows, cols)), _as_int32(_pixels(mask, rows, cols, 1)), rows,
                  cols, _as_double(values))
        return values[:n]

    def dcd(self, rgb, rows, cols, normalize=False, variance=True, spatial=True, bins=(32, 32, 32)):
        """Extracts the dominant colours, reads them back and releases the
        handle again, whatever happens in between."""
        buffer = self._colour(rgb, rows, cols)
        count = ctypes.c_int32(0)
        handle = ctypes.c_void_p(None)
        self.call(self._dcd, _as_int32(buffer), int(normalize), int(variance), int(spatial), bins[0], bins[1], bins[2],
                  rows, cols, ctypes.byref(count), ctypes.byref(handle))
        try:
            n = self.descriptor_length("returnDCD", count.value, 1 if variance else 0)
            values = np.empty(max(n, 1), dtype=np.float64)
            coherency = ctypes.c_int32(0)
            self.call(self._read_dcd, handle, int(variance), int(spatial), _as_double(values), ctypes.byref(coherency))
            return KestrelDCDResult(values[:n], count.value, coherency.value)
        finally:
            self.call(self._release_dcd, handle)


_loaded: dict[type, _Library] = {}


def library(kind: type):
    """The process's one instance of a library wrapper, loaded on first use."""
    loaded = _loaded.get(kind)
    if loaded is None:
        with _load_lock:
            loaded = _loaded.get(kind)
            if loaded is None:
                loaded = _loaded[kind] = kind()
    return loaded


def varrow() -> Varrow:
    return library(Varrow)


def dunlin() -> Dunlin:
    return library(Dunlin)


def kestrel() -> Kestrel:
    return library(Kestrel)
