"""plumex.objects: one row per object of a label image, computed on the
object's box with the rest of the box set to 0."""

import numpy as np
import pandas as pd
import pytest
import tifffile
from PIL import Image

import plumex
from conftest import coloured, textured
from plumex.featureset import FeatureSet
from plumex.regions import GEOMETRY_COLUMNS, NOTE_COLUMN

STATISTICS = FeatureSet.from_mapping({"families": ["Pixel Intensity Statistics"]})
MINIMUM, MAXIMUM = 3, 4  # positions in the family's values: mean, median, deviation, minimum, maximum


def disc(shape, centre, radius):
    y, x = np.ogrid[:shape[0], :shape[1]]
    return (y - centre[0]) ** 2 + (x - centre[1]) ** 2 <= radius ** 2


def values(table, feature_set=STATISTICS):
    return table[feature_set.names].to_numpy()


def test_an_object_has_the_values_of_its_box_with_the_rest_set_to_zero():
    """Every value of the default set, bit for bit, against a crop made by
    hand; and with the surroundings kept, against the plain box."""
    image = coloured(170, 180)
    labels = np.zeros((170, 180), np.uint16)
    labels[disc(labels.shape, (75, 80), 65)] = 7  # large enough for every entry
    labels[120:165, 120:175] = 9  # overlaps the disc's box
    table = plumex.objects(image, labels)
    row = table[table["label"] == 7].iloc[0]
    box = (slice(10, 141), slice(15, 146))
    assert [row[c] for c in GEOMETRY_COLUMNS[4:]] == [10, 15, 141, 146] and row[NOTE_COLUMN] == ""
    crop = image[box] * (labels[box] == 7)[:, :, None]
    expected = plumex.features(crop)
    np.testing.assert_array_equal(row[expected.index].to_numpy(dtype=float), expected.to_numpy())

    kept = plumex.objects(image, labels, features=STATISTICS, keep_surroundings=True)
    np.testing.assert_array_equal(values(kept)[0], plumex.features(image[box], STATISTICS).to_numpy())


def test_geometry_of_gapped_touching_tiny_border_and_split_objects():
    labels = np.zeros((40, 50), np.int32)
    labels[0:10, 0:10] = 900           # at the corner
    labels[0:10, 10:20] = 5            # touches 900
    labels[20, 30] = 1                 # one pixel
    labels[35:40, 44:50] = 42          # at the far border
    labels[15:17, 0:2] = 42            # 42 again, apart from the rest of it
    labels[30:32, 0:3] = -4            # negative: background
    table = plumex.objects(textured(40, 50), labels, features=STATISTICS)
    assert list(table.columns) == GEOMETRY_COLUMNS + [NOTE_COLUMN] + STATISTICS.names
    assert list(table["label"]) == [1, 5, 42, 900]
    for _, row in table.iterrows():
        rows, cols = np.nonzero(labels == row["label"])
        assert row["area"] == len(rows)
        assert (row["centroid_row"], row["centroid_col"]) == (rows.mean(), cols.mean())
        assert [row[c] for c in GEOMETRY_COLUMNS[4:]] == [rows.min(), cols.min(), rows.max() + 1, cols.max() + 1]


def test_pixels_of_a_touching_neighbour_inside_the_box_are_zero():
    image = np.full((30, 30), 200, np.uint8)
    labels = np.zeros((30, 30), np.uint8)
    labels[5:25, 5:8] = 1               # an L: its box holds the square below
    labels[22:25, 5:25] = 1
    labels[8:22, 8:25] = 2              # touches the L, inside its box
    image[labels == 1] = 10
    table = plumex.objects(image, labels, features=STATISTICS)
    l_shape = values(table)[0]
    assert (l_shape[MINIMUM], l_shape[MAXIMUM]) == (0, 10)
    kept = values(plumex.objects(image, labels, features=STATISTICS, keep_surroundings=True))[0]
    assert (kept[MINIMUM], kept[MAXIMUM]) == (10, 200)


@pytest.mark.parametrize("dtype, largest, file_format", [
    (np.uint16, 65535, None), (np.uint32, 2**32 - 1, None), (np.int32, 2**31 - 1, None), (np.int64, 2**40, None),
    (np.float32, 2**24, None),  # whole numbers stored as floats
    (np.uint16, 65535, "png"), (np.uint32, 2**32 - 1, "tif"),
])
def test_label_images_of_16_and_32_bits(tmp_path, dtype, largest, file_format):
    labels = np.zeros((32, 32), dtype)
    labels[2:9, 3:12] = largest
    labels[20:30, 20:25] = 2
    if file_format == "png":
        path = tmp_path / "labels.png"
        Image.fromarray(labels).save(path)
        labels = path
    elif file_format == "tif":
        path = tmp_path / "labels.tif"
        tifffile.imwrite(path, labels)
        labels = path
    table = plumex.objects(textured(32, 32), labels, features=STATISTICS)
    assert list(table["label"]) == [2, largest]
    assert list(table["area"]) == [50, 63]


@pytest.mark.parametrize("labels, message", [
    (np.zeros((20, 21), np.uint8), "the label image is 20 x 21 pixels, the image 20 x 20: they must be the same size"),
    (np.full((20, 20), 0.5, np.float32), "a label image holds integers; this one holds fractions such as 0.5"),
    (np.full((20, 20), np.nan), "a label image holds integers; this one holds NaN or infinite values"),
    (np.zeros((20, 20), np.complex64), "a label image holds integers, not complex64"),
    (np.zeros((20, 20, 3), np.uint8), r"a label image is a 2-D array, not one of shape \(20, 20, 3\)"),
])
def test_unusable_label_images_are_refused(labels, message):
    with pytest.raises(ValueError, match=message):
        plumex.objects(textured(20, 20), labels, features=STATISTICS)


def test_an_entry_that_refuses_a_small_object_leaves_nan_and_a_note():
    cat = plumex.load_catalogue()
    refusing = next(e for e in cat.descriptors if e.export == "computeHTD")  # needs 128 x 128 or more
    feature_set = FeatureSet(STATISTICS.families, (refusing,))
    labels = np.zeros((200, 200), np.uint8)
    labels[10:30, 10:30] = 1
    labels[40:190, 40:190] = 2
    table = plumex.objects(textured(200, 200), labels, features=feature_set)
    descriptor_columns = [n for n in feature_set.names if n not in STATISTICS.names]
    small, large = table.iloc[0], table.iloc[1]
    assert small[NOTE_COLUMN].startswith(f"{refusing.label}: ")
    assert small[descriptor_columns].isna().all() and small[STATISTICS.names].notna().all()
    assert large[NOTE_COLUMN] == "" and large[feature_set.names].notna().all()


def test_one_pixel_objects_at_the_borders_go_through_the_whole_default_set():
    labels = np.zeros((20, 30), np.uint8)
    labels[0, 0], labels[19, 29], labels[10, 0] = 1, 2, 3
    table = plumex.objects(coloured(20, 30), labels)
    assert list(table["area"]) == [1, 1, 1]
    assert (table[NOTE_COLUMN] != "").all()
    assert table[FeatureSet.default().names].notna().any(axis=1).all()


def test_a_label_image_without_objects_gives_an_empty_table():
    table = plumex.objects(textured(16, 16), np.zeros((16, 16), np.uint8), features=STATISTICS)
    assert len(table) == 0
    assert list(table.columns) == GEOMETRY_COLUMNS + [NOTE_COLUMN] + STATISTICS.names
    assert isinstance(table, pd.DataFrame)


def test_threads_give_the_same_table():
    labels = np.zeros((96, 96), np.uint16)
    for k in range(16):
        top, left = 24 * (k // 4), 24 * (k % 4)
        labels[top + 2:top + 20, left + 1:left + 22] = 3 * k + 1
    feature_set = FeatureSet.from_mapping({"families": [{"family": "all", "chains": [[], ["Fourier"]]}],
                                           "descriptors": ["all"]})
    image = coloured(96, 96)
    alone = plumex.objects(image, labels, features=feature_set)
    pd.testing.assert_frame_equal(plumex.objects(image, labels, features=feature_set, workers=4), alone,
                                  check_exact=True)
    with pytest.raises(ValueError, match="workers must be at least 1"):
        plumex.objects(image, labels, features=feature_set, workers=0)
