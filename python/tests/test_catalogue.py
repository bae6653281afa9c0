"""The catalogue against the libraries: every length it gives is what the
library writes (sentinels after the buffer stay), and its names are usable
column names."""

import re
import subprocess
import sys

import numpy as np
import pytest

from conftest import REPOSITORY, coloured, textured

import plumex
from plumex import _libraries, extract
from plumex.images import host_image

SENTINEL = -123456.75
CATALOGUE = plumex.load_catalogue()


def _written_length(call, length: int) -> int:
    """Calls `call(out)` on a buffer longer than `length` filled with a
    sentinel and returns how many leading values it changed, after checking
    that it wrote nothing beyond `length`."""
    out = np.full(length + 8, SENTINEL)
    call(out)
    assert np.all(out[length:] == SENTINEL), "the library wrote past the catalogue's count"
    changed = np.nonzero(out[:length] != SENTINEL)[0]
    return int(changed[-1]) + 1 if changed.size else 0


@pytest.mark.parametrize("entry", CATALOGUE.families, ids=lambda e: e.label)
def test_family_length_is_what_the_library_writes(entry):
    lib = _libraries.varrow()
    assert lib.feature_length(entry.key) == entry.count
    host = host_image(coloured(13, 11) if entry.input == "colour" else textured(13, 11))
    pixels = host.rgb8 if entry.input == "colour" else host.grey
    colour = entry.input == "colour"
    written = _written_length(
        lambda out: lib.call(lib._features, _libraries._as_int32(pixels), 13, 11, entry.key.encode(),
                             b"Empty Transform", b"Empty Transform", _libraries._as_double(out), int(colour)),
        entry.count)
    # A family may leave trailing zeros, never trailing sentinels: it writes its whole count.
    assert written == entry.count


def _descriptor_call(entry, host):
    """The call of a catalogue descriptor on `host` as the package makes it,
    writing to the buffer it is given."""
    return lambda out: extract._descriptor(host, entry, out)


FIXED_DESCRIPTORS = [e for e in CATALOGUE.descriptors if not e.values_per_colour]


@pytest.mark.parametrize("entry", FIXED_DESCRIPTORS, ids=lambda e: e.key)
def test_descriptor_length_is_what_the_library_writes(entry):
    host = host_image(coloured(130, 129))
    if entry.library == "_DunlinLib":
        assert _libraries.dunlin().descriptor_length(entry.key) == entry.count
    else:
        assert extract._kestrel_length(entry) == entry.count
    written = _written_length(_descriptor_call(entry, host), entry.count)
    assert written <= entry.count
    # Codes may be 0, so a short write is only caught by the sentinel; the
    # full buffer must hold no sentinel at all.
    out = np.full(entry.count, SENTINEL)
    _descriptor_call(entry, host)(out)
    assert not np.any(out == SENTINEL)


def test_dominant_colour_values_are_seven_per_colour_and_the_handle_is_read_in_full():
    entry = CATALOGUE.entry("computeDCD_normalize0_variance1_spatial1_32_32_32")
    k = _libraries.kestrel()
    host = host_image(coloured(40, 50))
    result = k.dcd(host.rgb8, host.rows, host.cols)
    assert 1 <= result.colour_count <= entry.max_colours
    assert k.descriptor_length("returnDCD", result.colour_count, 1) == entry.values_per_colour * result.colour_count
    assert extract._kestrel_length(entry) == entry.values_per_colour
    assert entry.count == 2 + entry.max_colours * entry.values_per_colour


def test_names_are_unique_lower_case_identifiers():
    for entry in CATALOGUE.entries.values():
        assert len(entry.names) == entry.count, entry.key
        assert len(set(entry.names)) == entry.count, entry.key
        for name in entry.names:
            assert re.fullmatch(r"[a-z][a-z0-9_]*", name), (entry.key, name)
    # No label is a transform's too, so "<family>(<transform>)" says which is which.
    labels = [e.label for e in CATALOGUE.entries.values()] + [t.label for t in CATALOGUE.transforms.values()]
    assert len(labels) == len(set(labels))
    names = plumex.FeatureSet.default().names
    assert len(names) == len(set(names))


def test_names_follow_the_output_tables():
    assert CATALOGUE.entry("Zernike Coefficients").names[:9] == (
        "zernike_n0_m0", "zernike_n1_m1", "zernike_n2_m0", "zernike_n2_m2", "zernike_n3_m1", "zernike_n3_m3",
        "zernike_n4_m0", "zernike_n4_m2", "zernike_n4_m4")
    haralick = CATALOGUE.entry("Haralick Texture").names
    assert haralick[6:8] == ("difference_variance_mean", "difference_variance_range")
    assert haralick[-1] == "sum_of_squares_variance_range"
    assert CATALOGUE.entry("Radon Transform").names[3] == "angle135_bin0"
    assert CATALOGUE.entry("Comb Four Moments").names[:4] == (
        "comb_rows_kurtosis_bin0", "comb_rows_kurtosis_bin1", "comb_rows_kurtosis_bin2", "comb_rows_mean_bin0")
    assert CATALOGUE.entry("extractEHD").names[3 * 5 + 1] == "ehd_subimage03_horizontal"
    assert CATALOGUE.entry("computeRSD_grey128").names[:3] == (
        "rsd_angular00_radial1", "rsd_angular00_radial2", "rsd_angular01_radial0")


def test_reference_page_is_current():
    result = subprocess.run([sys.executable, str(REPOSITORY / "catalogue" / "render_markdown.py"), "--check"],
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
