"""What the package takes from the rest of the project at build time.

The sentences live once, in tools/cli/status_sentences.json, which the
``dmtevbus`` tool is built from; the package ships a copy made here, so
that both say the same. The version is the project's, from CMakeLists.txt.
Everything else is in pyproject.toml.
"""

import re
from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py

HERE = Path(__file__).resolve().parent
TABLE = "status_sentences.json"
SOURCE = HERE.parent / "tools" / "cli" / TABLE


class BuildWithSentences(build_py):
    def run(self):
        if not SOURCE.is_file():
            raise SystemExit(f"{SOURCE} is missing: build the package from the project's tree")
        super().run()
        self.copy_file(str(SOURCE), str(Path(self.build_lib) / "dmtevbus" / TABLE))


def project_version():
    text = (HERE.parent / "CMakeLists.txt").read_text()
    return re.search(r"project\(dmTEVBus VERSION ([0-9.]+)", text).group(1)


setup(version=project_version(), cmdclass={"build_py": BuildWithSentences})
