"""plumex: the image feature libraries from Python.

    import plumex
    image = plumex.read_image("data/astronaut.tif")
    haralick = plumex.family(image, "Haralick Texture", "Fourier Transform")
    print(haralick["contrast_mean"])
    table = plumex.batch(["images/"], output="features.csv")
    cells = plumex.objects(image, labels)       # one row per object of a label image

Values are named by the catalogue (``plumex.load_catalogue()``); images come
in as numpy arrays (see ``plumex.images`` for the conversions) or files.
The exceptions are those of ``plumex.errors``, all re-exported here.  What
the libraries print themselves goes to the ``plumex.libraries`` logger, and
nowhere unless logging is configured to show it.
"""

# The suite's version (the libraries' and featurize's too).
__version__ = "0.2.0"

from ._libraries import LIBRARY_DIR_VARIABLE
from .batch import batch, image_files, read_table
from .catalogue import Catalogue
from .catalogue import load as load_catalogue
from .errors import (BatchInterrupted, BatchStopped, CatalogueError, ClusterUnfitError, ComputationWarning,
                     FeatureSetError, ImageError, ImageFileError, LibraryError, LibraryNotFoundError, OutputInUseError,
                     PlumexError, TableMismatchError, UnknownKeyError, UnsupportedImageError)
from .extract import Extractor, descriptor, family, features
from .featureset import FeatureSet
from .images import host_image, page_count, read_image
from .regions import objects

__all__ = [
    "__version__", "LIBRARY_DIR_VARIABLE", "batch", "image_files", "read_table", "Catalogue", "load_catalogue",
    "Extractor", "descriptor", "family", "features", "FeatureSet", "host_image", "page_count", "read_image",
    "objects", "BatchInterrupted", "BatchStopped", "CatalogueError", "ClusterUnfitError", "ComputationWarning",
    "FeatureSetError", "ImageError", "ImageFileError", "LibraryError", "LibraryNotFoundError", "OutputInUseError",
    "PlumexError", "TableMismatchError", "UnknownKeyError", "UnsupportedImageError",
]
