"""Where an installation keeps what the package reads: the prefixes."""

from __future__ import annotations

import sys
from pathlib import Path


def installed_prefixes() -> list[Path]:
    """Prefixes an installation may use: the one this package is installed
    under (``<prefix>/lib/python3.../dist-packages/plumex``) first."""
    here = Path(__file__).resolve().parent
    prefixes = [parent.parent for parent in here.parents if parent.name == "lib"][:1]
    prefixes += [Path(sys.prefix), Path("/usr/local"), Path("/usr")]
    return list(dict.fromkeys(prefixes))
