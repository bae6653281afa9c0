"""Builds the plumex wheel (metadata in pyproject.toml).

The three libraries are built with CMake, in build-wheel/cmake, or taken
from the build tree named by PLUMEX_CMAKE_BUILD_DIR (CI reuses the tree its
tests ran on; a tree that has been configured is only brought up to date).
They go into plumex/libs with every shared library they load beyond the C
and C++ runtimes (FFTW, libtiff and libtiff's codecs, as the build machine
has them), each with the run path $ORIGIN, so that the wheel runs where
none of those is installed.  The values are those of the build tree's
libraries, bit for bit: the files are copies, only their run paths differ.
The catalogue goes in as plumex/catalogue.json, the Debian copyright files
of the bundled libraries into plumex/libs/licences, and plumex/libs/BUNDLED.txt
lists the Debian package and version of every bundled file.
"""

import os
import re
import shutil
import subprocess
from pathlib import Path

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py
from wheel.bdist_wheel import bdist_wheel

ROOT = Path(__file__).resolve().parent
LIBRARIES = ("_VarrowLib", "_DunlinLib", "_KestrelLib")
BUILD_BASE = ROOT / "build-wheel"

# The C and C++ runtimes every Linux machine with a C++ compiler's runtime
# has; everything else the libraries load travels in the wheel.
RUNTIME_LIBRARIES = frozenset({
    "linux-vdso.so.1", "ld-linux-x86-64.so.2", "libc.so.6", "libm.so.6", "libpthread.so.0", "libdl.so.2",
    "librt.so.1", "libstdc++.so.6", "libgcc_s.so.1",
})


def suite_version() -> str:
    """The version set once, in project() of the top CMakeLists.txt."""
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    match = re.search(r"project\(\s*feature_suite\s+VERSION\s+([0-9][0-9.]*)", text)
    if not match:
        raise RuntimeError("CMakeLists.txt: no VERSION in project(feature_suite ...)")
    return match.group(1)


def run(command) -> str:
    return subprocess.run([str(c) for c in command], check=True, capture_output=True, text=True).stdout


def build_libraries() -> Path:
    """The directory of the three built libraries."""
    build_dir = Path(os.environ.get("PLUMEX_CMAKE_BUILD_DIR") or BUILD_BASE / "cmake")
    cache = build_dir / "CMakeCache.txt"
    if cache.is_file():
        instrumented = re.search(r"^SUITE_(SANITIZE|TSAN):BOOL=ON$", cache.read_text(encoding="utf-8"), re.MULTILINE)
        if instrumented:
            raise RuntimeError(f"{build_dir} is a SUITE_{instrumented.group(1)} build; a wheel takes a plain one")
    else:
        subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release", "-DSUITE_TESTS=OFF"],
                       check=True)
    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(4, os.cpu_count() or 1))
    subprocess.run(["cmake", "--build", build_dir, "-j", jobs, "--target", *LIBRARIES], check=True)
    return build_dir / "lib"


def loaded_libraries(library: Path) -> dict[str, Path]:
    """Every shared library the loader maps for `library`, by the name its
    dependents ask for, except the runtimes."""
    found = {}
    for line in run(["ldd", library]).splitlines():
        name, _, rest = line.strip().partition(" => ")
        if name in RUNTIME_LIBRARIES or not rest or Path(name).name in RUNTIME_LIBRARIES:
            continue
        if rest.startswith("not found"):
            raise RuntimeError(f"{library} needs {name}, which the loader does not find")
        found[name] = Path(rest.split(" (")[0])
    return found


def debian_package(path: Path) -> tuple[str, str]:
    """The package that installed a file and its version; ("", "") off Debian."""
    if not shutil.which("dpkg"):
        return "", ""
    # A merged /usr has the loader find files under /lib that dpkg knows under /usr/lib.
    for candidate in (path, Path("/usr" + str(path)), path.resolve()):
        result = subprocess.run(["dpkg", "-S", str(candidate)], capture_output=True, text=True)
        if result.returncode == 0:
            package = result.stdout.split(":")[0].strip()
            version = run(["dpkg-query", "-W", "-f=${Version}", package]).strip()
            return package, version
    return "", ""


def bundle(built: Path, destination: Path) -> None:
    """The three libraries and what they load, each finding the others
    beside itself."""
    for tool, package in (("ldd", "libc-bin"), ("patchelf", "patchelf")):
        if not shutil.which(tool):
            raise RuntimeError(f"building the wheel needs {tool} (apt-get install {package})")
    destination.mkdir(parents=True, exist_ok=True)
    ours = [built / f"{name}.so" for name in LIBRARIES]
    theirs: dict[str, Path] = {}
    for library in ours:
        theirs.update(loaded_libraries(library))
    record_provenance(theirs, destination)
    copies = [destination / library.name for library in ours] + [destination / name for name in theirs]
    for source, copy in zip(ours + list(theirs.values()), copies):
        shutil.copyfile(source, copy)
        os.chmod(copy, 0o755)
        run(["patchelf", "--set-rpath", "$ORIGIN", copy])


def record_provenance(bundled: dict[str, Path], destination: Path) -> None:
    """BUNDLED.txt (each file's Debian package and version) and the
    packages' copyright files in licences/."""
    licences = destination / "licences"
    licences.mkdir(exist_ok=True)
    listing = ["# Shared libraries bundled beside the suite's own, as the build machine had them.",
               "# file\tDebian package\tversion\tinstalled as"]
    for name, source in sorted(bundled.items()):
        package, version = debian_package(source)
        listing.append(f"{name}\t{package or '-'}\t{version or '-'}\t{source}")
        copyright_file = Path("/usr/share/doc") / package / "copyright"
        if package and copyright_file.is_file():
            shutil.copyfile(copyright_file, licences / f"{package}.copyright")
    (destination / "BUNDLED.txt").write_text("\n".join(listing) + "\n", encoding="utf-8")


class BuildPyWithLibraries(build_py):
    """The package's sources, then its libraries and catalogue."""

    def run(self):
        super().run()
        package = Path(self.build_lib) / "plumex"
        libraries = package / "libs"
        if libraries.exists():
            shutil.rmtree(libraries)
        bundle(build_libraries(), libraries)
        shutil.copyfile(ROOT / "catalogue" / "catalogue.json", package / "catalogue.json")


class BinaryDistribution(Distribution):
    """Holds compiled code, so that it is built and installed per platform."""

    def has_ext_modules(self):
        return True


class PlatformWheel(bdist_wheel):
    """Any Python 3 (the package calls the libraries through ctypes), this
    platform only."""

    def get_tag(self):
        return ("py3", "none", super().get_tag()[2])


BUILD_BASE.mkdir(exist_ok=True)
setup(
    version=suite_version(),
    distclass=BinaryDistribution,
    cmdclass={"build_py": BuildPyWithLibraries, "bdist_wheel": PlatformWheel},
    # CMake's build tree is build/; setuptools works beside it.
    options={"build": {"build_base": str(BUILD_BASE / "setuptools")},
             "egg_info": {"egg_base": str(BUILD_BASE)}},
)
