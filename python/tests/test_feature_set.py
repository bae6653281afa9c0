"""The _VarrowLib part of a feature set computed in one library call per
input: the values of one call per family, bit for bit, and what happens to
a family that fails among the others."""

import ctypes

import numpy as np
import pytest

from conftest import coloured, textured

import plumex
from plumex import _libraries
from plumex.extract import Extractor, _family
from plumex.images import host_image

TWO_BY_TWO = np.array([[1, 2], [3, 4]], dtype=np.int32)
DEFAULT_FAMILIES = plumex.FeatureSet(plumex.FeatureSet.default().families, ())


def one_call_per_family(extractor: Extractor, image) -> np.ndarray:
    host = host_image(image)
    out = np.full(len(extractor.names), np.nan)
    position = 0
    for run in extractor.feature_set.families:
        _family(host, run, out[position:position + run.family.count])
        position += run.family.count
    return out


@pytest.mark.parametrize("image", [textured(40, 56), coloured(33, 47)], ids=["grey", "colour"])
def test_the_default_families_are_those_of_one_call_each(image):
    extractor = Extractor(DEFAULT_FAMILIES)
    assert extractor.vector(image).tobytes() == one_call_per_family(extractor, image).tobytes()


def test_a_family_that_fails_in_the_set_is_computed_alone(monkeypatch):
    extractor = Extractor(DEFAULT_FAMILIES)
    image = textured(24, 30)
    expected = extractor.vector(image)
    lib = _libraries.varrow()
    computed = lib.feature_set

    def first_request_fails(pixels, rows, cols, requests, **keywords):
        values, statuses = computed(pixels, rows, cols, requests, **keywords)
        values[:lib.feature_length(requests._keys[0][0].decode())] = np.nan
        statuses[0] = 2
        return values, statuses

    monkeypatch.setattr(lib, "feature_set", first_request_fails)
    errors = []
    assert extractor.vector(image, errors).tobytes() == expected.tobytes()
    assert errors == []


def test_every_request_of_a_failed_import_fails_on_its_own():
    lib = _libraries.varrow()
    requests = lib.requests([("Gini Coefficient", "Empty Transform", "Empty Transform"),
                             ("Pixel Intensity Statistics", "Fourier Transform", "Empty Transform")])
    assert (requests.count, requests.length) == (2, 6)
    # 65535 x 65535 doubles cannot be had here; the import fails before it reads a pixel.
    if _memory_beyond(40):
        pytest.skip("this machine might grant the 34 GB plane")
    values = np.zeros(6)
    statuses = np.full(2, -1, dtype=np.intc)
    status = lib._set(_libraries._as_int32(TWO_BY_TWO), 65535, 65535, requests.array, 2, _libraries._as_double(values),
                      0, statuses.ctypes.data_as(ctypes.POINTER(ctypes.c_int)))
    assert status == 2 and "bad allocation" in lib.last_error()
    assert statuses.tolist() == [2, 2]
    assert np.isnan(values).all()


def test_bad_request_lists_are_refused_before_any_image():
    lib = _libraries.varrow()
    with pytest.raises(KeyError, match="unknown transform key \"Nope\" in request 1"):
        lib.requests([("Gini Coefficient", "Empty Transform", "Empty Transform"),
                      ("Gini Coefficient", "Nope", "Empty Transform")])
    with pytest.raises(ValueError, match="a feature and two transforms"):
        lib.requests([("Gini Coefficient", "Empty Transform")])
    empty = lib.requests([])
    values, statuses = lib.feature_set(TWO_BY_TWO, 2, 2, empty)
    assert values.size == 0 and statuses.size == 0


def _memory_beyond(gigabytes: int) -> bool:
    with open("/proc/meminfo") as f:
        fields = {line.split(":")[0]: int(line.split()[1]) for line in f}
    return (fields["MemTotal"] + fields.get("SwapTotal", 0)) * 1024 >= gigabytes * 2**30
