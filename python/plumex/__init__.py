"""plumex: the image feature libraries from Python.

    import plumex
    image = plumex.read_image("data/astronaut.tif")
    haralick = plumex.family(image, "Haralick Texture", "Fourier Transform")
    print(haralick["contrast_mean"])
    table = plumex.batch(["images/"], output="features.csv")
    cells = plumex.objects(image, labels)       # one row per object of a label image

Values are named by the catalogue (``plumex.catalogue.load()``); images come
in as numpy arrays (see ``plumex.images`` for the conversions) or files.
"""

# The suite's version (the libraries' and featurize's too).
__version__ = "0.2.0"

from ._libraries import LIBRARY_DIR_VARIABLE, LibraryNotFoundError, UnsupportedImageError
from .batch import BatchInterrupted, BatchStopped, batch, image_files, read_table
from .catalogue import Catalogue
from .catalogue import load as load_catalogue
from .extract import Extractor, descriptor, family, features
from .featureset import FeatureSet
from .images import ImageFileError, host_image, page_count, read_image
from .regions import objects

__all__ = [
    "__version__", "BatchInterrupted", "BatchStopped", "read_table", "LIBRARY_DIR_VARIABLE", "LibraryNotFoundError", "UnsupportedImageError", "batch", "image_files", "Catalogue",
    "load_catalogue", "Extractor", "descriptor", "family", "features", "FeatureSet", "ImageFileError",
    "host_image", "page_count", "read_image", "objects",
]
