"""The installed python3-dmtevbus: found by Debian's python3, registered as
a pytest plugin, and a session through the installed library against the
installed simulator (dmtevbus-target from PATH)."""

import importlib.metadata
import sys

import dmtevbus
from dmtevbus.testing import Simulator

plugins = importlib.metadata.entry_points(group="pytest11")
if not any(entry.value == "dmtevbus.testing" for entry in plugins):
    sys.exit("dmtevbus.testing is not registered as a pytest plugin")
print(f"dmtevbus {dmtevbus.__version__} from {dmtevbus.__file__}")
with Simulator() as simulator, dmtevbus.Target(simulator.host) as target:
    target.set(3, 17, 43)
    value = target.get(3, 17)
if value != 43:
    sys.exit(f"the installed package read {value} back instead of 43")
print("set and read back 43 through the installed package and library")
