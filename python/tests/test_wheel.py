"""An installed wheel holds everything its libraries load beyond the C and
C++ runtimes, and the package uses its own libraries and catalogue.

Skipped unless the package under test comes from a wheel (its libs
directory exists): scripts/test-wheel.sh runs these in a fresh virtual
environment."""

import importlib.metadata
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

import plumex
from conftest import REPOSITORY

PACKAGE = Path(plumex.__file__).resolve().parent
LIBS = PACKAGE / "libs"
pytestmark = pytest.mark.skipif(not LIBS.is_dir(), reason="the package under test is not installed from a wheel")

# The runtimes a machine that runs C++ programs has; nothing else may come
# from outside the wheel.
RUNTIMES = {"linux-vdso.so.1", "ld-linux-x86-64.so.2", "libc.so.6", "libm.so.6", "libpthread.so.0", "libdl.so.2",
            "librt.so.1", "libstdc++.so.6", "libgcc_s.so.1"}
OURS = {"_VarrowLib.so": "features", "_DunlinLib.so": "edge_texture", "_KestrelLib.so": "descriptors"}


def shared_objects() -> list[Path]:
    return sorted(p for p in LIBS.iterdir() if re.search(r"\.so(\.\d+)*$", p.name))


def dynamic_entries(path: Path, tag: str) -> list[str]:
    output = subprocess.run(["readelf", "-dW", str(path)], check=True, capture_output=True, text=True).stdout
    return re.findall(rf"\({tag}\)\s+.*?\[(.*)\]", output)


def test_every_library_needs_only_the_wheel_and_the_runtimes():
    files = {p.name for p in shared_objects()}
    assert set(OURS) <= files
    for library in shared_objects():
        needed = set(dynamic_entries(library, "NEEDED"))
        assert needed - RUNTIMES <= files, f"{library.name} needs {sorted(needed - RUNTIMES - files)}"
        if needed - RUNTIMES:
            assert dynamic_entries(library, "RUNPATH") == ["$ORIGIN"], library.name


def test_the_loader_takes_every_library_but_the_runtimes_from_the_wheel():
    for library in shared_objects():
        output = subprocess.run(["ldd", str(library)], check=True, capture_output=True, text=True).stdout
        for name, path in re.findall(r"^\s*(\S+) => (\S+)", output, re.MULTILINE):
            assert name in RUNTIMES or Path(path).resolve().parent == LIBS, f"{library.name}: {name} from {path}"


@pytest.mark.parametrize("library", sorted(OURS))
def test_the_exports_are_the_documented_ones(library):
    output = subprocess.run(["nm", "-D", "--defined-only", str(LIBS / library)], check=True, capture_output=True,
                            text=True).stdout
    exported = sorted(re.findall(r"^[0-9a-f]+ [TDBRVWuiG] (\S+)$", output, re.MULTILINE))
    documented = (REPOSITORY / OURS[library] / "include" / "exports.txt").read_text().split()
    assert exported == sorted(documented)


def test_the_package_loads_its_own_libraries_and_catalogue(tmp_path):
    script = ("import plumex, plumex._libraries as l\n"
              "for lib in (l.varrow(), l.dunlin(), l.kestrel()): print(lib.path)\n"
              "print(plumex.load_catalogue().path)\n")
    env = {k: v for k, v in os.environ.items() if not k.startswith("PLUMEX_") and k != "PYTHONPATH"}
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env, cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert [Path(p) for p in result.stdout.split()] == [LIBS / name for name in OURS] + [PACKAGE / "catalogue.json"]


def test_the_licence_notices_travel_with_the_wheel():
    files = {Path(f).name for f in importlib.metadata.files("plumex")}
    assert {"LICENSE", "NOTICE"} <= files
    notice = next(f for f in importlib.metadata.files("plumex") if Path(f).name == "NOTICE")
    assert "FFTW" in notice.read_text()
    bundled = (LIBS / "BUNDLED.txt").read_text()
    assert "libfftw3.so.3" in bundled
