#!/usr/bin/env python3
"""Configuration reads through the Python package against the same reads
from C, on one target handle to the server that bench/run started.

Three sides, called alternately (one call each per iteration, in an order
that rotates every iteration) after one untimed call each:

- package: ``Target.get(3, 17, True)``, timed in Python;
- ctypes:  the library's function called directly through ctypes, timed
  in Python, to tell the package's own cost from that of ctypes;
- C:       the same call made and timed in C (bench/c_read_module.cpp),
  loaded into this process, so no Python is inside its time.

Rates come from the mean call, ratios from the median calls (other load
lands in bursts, which move a mean but hardly a median); each figure is the
median over the repetitions. Usage (bench/run passes these):

  python_reads.py HOST C_MODULE [--smoke] [--out FILE]

with DMTEVBUS_LIBRARY naming the library the C module links to and the
package importable. Exits 1 when the package reads at less than 0.90 of
C's rate (not with --smoke).
"""

import ctypes
import json
import statistics
import sys
import time

import dmtevbus

SERVED_VALUE = 42  # what the bench server answers for every read
TARGET_RATIO = 0.90


def sides(target, handle, module):
    get = handle.dmTEVBusTargetGetConfigurationData
    # The Target's own handle: the three sides share its connection.
    target_handle = target._handle
    timed_read = module.benchTimedRead
    timed_read.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint8,
                           ctypes.POINTER(ctypes.c_uint32), ctypes.POINTER(ctypes.c_int64)]
    timed_read.restype = ctypes.c_int32
    clock = time.perf_counter_ns

    def package():
        start = clock()
        value = target.get(3, 17, True)
        return clock() - start, value

    def bare():
        value = ctypes.c_uint32()
        start = clock()
        status = get(target_handle, 3, 17, ctypes.byref(value), 1)
        elapsed = clock() - start
        return elapsed, value.value if status == 0 else None

    def in_c():
        value = ctypes.c_uint32()
        nanoseconds = ctypes.c_int64()
        status = timed_read(target_handle, 3, 17, 1, ctypes.byref(value), ctypes.byref(nanoseconds))
        return nanoseconds.value, value.value if status == 0 else None

    return [("package", package), ("ctypes", bare), ("c", in_c)]


def run_once(measures, iterations):
    calls = {name: [] for name, _ in measures}
    for name, call in measures:
        if call()[1] != SERVED_VALUE:
            raise SystemExit(f"python_reads: the {name} side did not read {SERVED_VALUE}")
    first = 0
    for _ in range(iterations):
        for k in range(len(measures)):
            name, call = measures[(first + k) % len(measures)]
            nanoseconds, value = call()
            if value != SERVED_VALUE:
                raise SystemExit(f"python_reads: the {name} side failed")
            calls[name].append(nanoseconds)
        first = (first + 1) % len(measures)
    result = {}
    for name, times in calls.items():
        result[name + "_per_s"] = 1e9 * len(times) / sum(times)
        result[name + "_median_us"] = statistics.median(times) / 1000
    c_median = statistics.median(calls["c"])
    result["package_ratio"] = c_median / statistics.median(calls["package"])
    result["ctypes_ratio"] = c_median / statistics.median(calls["ctypes"])
    return result


def fmt(value, digits=0):
    return "{:,.{d}f}".format(value, d=digits).replace(",", " ")


def main():
    arguments = [a for a in sys.argv[1:] if not a.startswith("--")]
    smoke = "--smoke" in sys.argv
    out = None
    if "--out" in sys.argv:
        out = sys.argv[sys.argv.index("--out") + 1]
        arguments.remove(out)
    host, module_path = arguments
    iterations, repetitions = (200, 1) if smoke else (10000, 5)

    handle = dmtevbus.load()
    module = ctypes.CDLL(module_path)
    with dmtevbus.Target(host) as target:
        measures = sides(target, handle, module)
        runs = [run_once(measures, iterations) for _ in range(repetitions)]
    summary = {key: statistics.median(run[key] for run in runs) for key in runs[0]}
    summary.update(iterations=iterations, repetitions=repetitions)
    if out:
        with open(out, "w") as f:
            json.dump({"runs": runs, "summary": summary}, f, indent=1)

    print()
    print("Configuration reads from Python (%d per side, median of %d runs):" %
          (iterations, repetitions))
    print()
    print("| Side | Requests/s | Median call (µs) | C / side (median calls) |")
    print("|---|---:|---:|---:|")
    for name, label in (("package", "Target.get"), ("ctypes", "ctypes call"), ("c", "C")):
        ratio = "1" if name == "c" else fmt(summary[name + "_ratio"], 3)
        print("| %s | %s | %s | %s |" % (label, fmt(summary[name + "_per_s"]),
                                         fmt(summary[name + "_median_us"], 1), ratio))
    print()
    if smoke:
        return 0
    met = summary["package_ratio"] >= TARGET_RATIO
    print("| Target | Measured | Met |")
    print("|---|---:|---|")
    print("| package read >= %.2f of C | %s | %s |" % (TARGET_RATIO, fmt(summary["package_ratio"], 3),
                                                    "yes" if met else "NO"))
    print()
    if not met:
        print("bench/run: target missed: package read >= %.2f of C" % TARGET_RATIO, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
