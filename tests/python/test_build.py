"""Building the package from the source tree, as `pip install ./python`
does, leaves the tree as it was: no build/ or egg-info folder in it."""

import subprocess
import sys
from pathlib import Path

PACKAGE = Path(__file__).resolve().parents[2] / "python"


def files_under(folder):
    return {path.relative_to(folder) for path in folder.rglob("*")
            if "__pycache__" not in path.parts}


def test_a_build_writes_nothing_into_the_source_tree(tmp_path):
    before = files_under(PACKAGE)
    built = subprocess.run(
        [sys.executable, "-m", "pip", "wheel", "--quiet", "--no-deps", "--no-index",
         "--no-build-isolation", "--disable-pip-version-check", "-w", str(tmp_path),
         str(PACKAGE)],
        capture_output=True, text=True, timeout=300)
    assert built.returncode == 0, built.stderr
    assert [wheel.name for wheel in tmp_path.glob("*.whl")]
    assert files_under(PACKAGE) - before == set()
