"""The default feature set and sets read from YAML and JSON files."""

import json

import pytest

import plumex
from plumex.featureset import DEFAULT_CHAINS, SINGLE_TRANSFORMS

CATALOGUE = plumex.load_catalogue()


def test_default_set_runs_every_family_under_every_documented_chain():
    default = plumex.FeatureSet.default()
    grey_families = [f for f in CATALOGUE.families if f.input != "colour"]
    chains = 1 + len(SINGLE_TRANSFORMS) + len(DEFAULT_CHAINS)
    assert len(default.families) == len(grey_families) * chains + 1
    prefixes = {run.prefix for run in default.families}
    assert {"haralick", "haralick(fourier)", "haralick(hue)", "haralick(wavelet(fourier))",
            "colour_histogram"} <= prefixes
    assert "colour_histogram(fourier)" not in prefixes
    assert [d.key for d in default.descriptors] == [d.key for d in CATALOGUE.descriptors]
    assert default.count == len(default.names)


def test_colour_transforms_and_the_colour_histogram_take_the_colour_buffer():
    default = plumex.FeatureSet.default()
    colour = {run.prefix for run in default.families if run.needs_colour}
    assert "gini(colour)" in colour and "gini(hue)" in colour and "colour_histogram" in colour
    assert "gini" not in colour and "gini(fourier)" not in colour


def test_yaml_and_json_files_give_the_same_set(tmp_path):
    yaml_text = """
families:
  - family: Haralick Texture
    chains: [[], [Fourier], [Fourier Transform, wavelet]]
  - zernike
  - family: all
    chains: [[Edge]]
descriptors: [extractEHD, computeCSD_32]
"""
    (tmp_path / "set.yaml").write_text(yaml_text)
    document = {"families": [{"family": "haralick", "chains": [[], ["fourier"], ["fourier", "wavelet"]]},
                             {"family": "Zernike Coefficients"}, {"family": "all", "chains": [["edge"]]}],
                "descriptors": ["dunlin_ehd", "computeCSD_32"]}
    (tmp_path / "set.json").write_text(json.dumps(document))
    from_yaml = plumex.FeatureSet.from_file(tmp_path / "set.yaml")
    from_json = plumex.FeatureSet.from_file(tmp_path / "set.json")
    assert from_yaml.names == from_json.names
    assert [r.prefix for r in from_yaml.families[:4]] == ["haralick", "haralick(fourier)",
                                                          "haralick(wavelet(fourier))", "zernike"]
    assert len(from_yaml.families) == 4 + len(CATALOGUE.families)
    assert [d.key for d in from_yaml.descriptors] == ["extractEHD", "computeCSD_32"]


@pytest.mark.parametrize("document, message", [
    ({"families": ["Haralick Textures"]}, "unknown family 'Haralick Textures'; valid keys"),
    ({"families": [{"family": "gini", "chains": [["Fourier", "Wavelet", "Edge"]]}]}, "at most two transforms"),
    ({"families": [{"family": "gini", "chains": [["Laplace"]]}]}, "unknown transform 'Laplace'"),
    ({"descriptors": ["Gini Coefficient"]}, "is a family"),
    ({"familes": ["gini"]}, "unknown feature set sections: familes"),
    (["gini"], "a feature set is a mapping"),
])
def test_mistakes_in_a_file_name_the_file_and_the_mistake(tmp_path, document, message):
    path = tmp_path / "set.json"
    path.write_text(json.dumps(document))
    with pytest.raises(ValueError, match=message) as caught:
        plumex.FeatureSet.from_file(path)
    assert str(path) in str(caught.value)
