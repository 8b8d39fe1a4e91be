"""What the package takes from the rest of the project at build time.

The status catalogue lives once, in adapter/status_catalogue.json, which is
compiled into the library; the package ships a copy made here for the
statuses' numbers and names (the words come from the library itself).
The version is the project's, from CMakeLists.txt. The build's own files
(build/ and the egg-info folder) go to a temporary folder, not into the
source tree, so that `pip install ./python` leaves the tree as it was.
Everything else is in pyproject.toml.
"""

import atexit
import re
import shutil
import tempfile
from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py

HERE = Path(__file__).resolve().parent
TABLE = "status_catalogue.json"
SOURCE = HERE.parent / "adapter" / TABLE


class BuildWithCatalogue(build_py):
    def run(self):
        if not SOURCE.is_file():
            raise SystemExit(f"{SOURCE} is missing: build the package from the project's tree")
        super().run()
        self.copy_file(str(SOURCE), str(Path(self.build_lib) / "dmtevbus" / TABLE))


def project_version():
    text = (HERE.parent / "CMakeLists.txt").read_text()
    return re.search(r"project\(dmTEVBus VERSION ([0-9.]+)", text).group(1)


SCRATCH = Path(tempfile.mkdtemp(prefix="dmtevbus-python-build-"))
atexit.register(shutil.rmtree, SCRATCH, ignore_errors=True)

setup(
    version=project_version(),
    cmdclass={"build_py": BuildWithCatalogue},
    options={"build": {"build_base": str(SCRATCH / "build")},
             "egg_info": {"egg_base": str(SCRATCH)}},
)
