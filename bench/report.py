#!/usr/bin/env python3
"""Prints the benchmark results as a table and checks the targets.

Reads the JSON that bench/dmtevbus_bench writes (--benchmark_out). Each
figure is the median over the repetitions of a benchmark. Rates are from the
mean call of a side; ratios, and the growth from 65 536 to 1 048 576 words,
from the median calls, which other load on the machine moves far less.
Exits 1 when a target is missed, or when a benchmark ended with an error.
"""
import json
import statistics
import sys


def base_name(run_name):
    """firmware_write/65536/iterations:40/repeats:5 -> firmware_write/65536"""
    return "/".join(part for part in run_name.split("/") if ":" not in part)


def load(path):
    with open(path) as f:
        data = json.load(f)
    runs = {}
    errors = []
    for entry in data["benchmarks"]:
        if entry.get("run_type") != "iteration":
            continue
        if entry.get("error_occurred"):
            errors.append("%s: %s" % (base_name(entry["run_name"]), entry.get("error_message", "")))
            continue
        runs.setdefault(base_name(entry["run_name"]), []).append(entry)
    return data.get("context", {}), runs, errors


def median(runs, name, counter):
    values = [r[counter] for r in runs.get(name, []) if counter in r]
    return statistics.median(values) if values else None


def fmt(value, digits=0):
    if value is None:
        return "-"
    return "{:,.{d}f}".format(value, d=digits).replace(",", " ")


def main():
    path = sys.argv[1]
    check = "--no-targets" not in sys.argv[2:]
    context, runs, errors = load(path)
    m = lambda name, counter: median(runs, name, counter)

    print()
    print("Machine: %s CPUs at %s MHz; %s" % (context.get("num_cpus"), context.get("mhz_per_cpu"),
                                             context.get("library_build_type", "")))
    print()
    print("| Measure | Adapter | Raw libcurl | Ratio |")
    print("|---|---:|---:|---:|")
    for name, label in (("configuration_read", "Configuration read (requests/s)"),
                        ("configuration_write", "Configuration write (requests/s)")):
        print("| %s | %s | %s | %s |" % (label, fmt(m(name, "adapter_per_s")),
                                         fmt(m(name, "raw_per_s")), fmt(m(name, "ratio"), 3)))
    print()
    print("| Firmware block (words) | Adapter (words/s) | Raw cJSON (words/s) | Raw loop (words/s) "
          "| Adapter / raw cJSON | Adapter / raw loop | Adapter peak (bytes/word) "
          "| Raw cJSON peak (bytes/word) |")
    print("|---:|---:|---:|---:|---:|---:|---:|---:|")
    for words in (256, 4096, 65536, 1048576):
        name = "firmware_write/%d" % words
        print("| %s | %s | %s | %s | %s | %s | %s | %s |" % (
            fmt(words), fmt(m(name, "adapter_words_per_s")), fmt(m(name, "raw_cjson_words_per_s")),
            fmt(m(name, "raw_loop_words_per_s")), fmt(m(name, "ratio_cjson"), 3),
            fmt(m(name, "ratio_loop"), 3), fmt(m(name, "adapter_peak_bytes_per_word"), 1),
            fmt(m(name, "raw_cjson_peak_bytes_per_word"), 1)))
    print()
    print("| Configuration read through the adapter | nginx (requests/s) | Simulator (requests/s) "
          "| Simulator / nginx |")
    print("|---|---:|---:|---:|")
    name = "configuration_read_servers"
    print("| Alternating blocks of reads | %s | %s | %s |" % (
        fmt(m(name, "nginx_per_s")), fmt(m(name, "simulator_per_s")), fmt(m(name, "ratio"), 3)))
    print()
    print("| Configuration read | Handle (requests/s) | Eight functions (requests/s) "
          "| Handle / eight |")
    print("|---|---:|---:|---:|")
    name = "handle_read"
    print("| Alternating reads, one run | %s | %s | %s |" % (
        fmt(m(name, "handle_per_s")), fmt(m(name, "eight_per_s")), fmt(m(name, "ratio"), 3)))
    print()
    print("| Flash of 16 blocks of 256 words | With an observer (flashes/s) "
          "| Without (flashes/s) | With / without |")
    print("|---|---:|---:|---:|")
    name = "flash_observer"
    print("| Alternating flashes, one run | %s | %s | %s |" % (
        fmt(m(name, "observer_flashes_per_s")), fmt(m(name, "plain_flashes_per_s")),
        fmt(m(name, "ratio"), 3)))
    print()
    print("| Flash, 5 ms per block | One target alone (s) | Eight targets, eight threads (s) "
          "| Eight / one | Eight targets (words/s) |")
    print("|---|---:|---:|---:|---:|")
    for entry in sorted(n for n in runs if n.startswith("fleet_flash/")):
        print("| %s blocks of 256 words | %s | %s | %s | %s |" % (
            entry.split("/")[1], fmt(m(entry, "alone_s"), 3), fmt(m(entry, "fleet_s"), 3),
            fmt(m(entry, "fleet_over_alone"), 2), fmt(m(entry, "fleet_words_per_s"))))
    print()
    print("| Create + delete (per s) | %s |" % fmt(m("create_delete", "per_s")))
    print()
    print("| Reply (bytes) | Adapter allocations, first read | Adapter allocations per read "
          "| All allocations per read (libcurl included) |")
    print("|---:|---:|---:|---:|")
    for size in (2, 1023, 1024, 3000):
        name = "allocations_per_read/%d" % size
        print("| %s | %s | %s | %s |" % (fmt(size), fmt(m(name, "adapter_allocs_first_read"), 1),
                                         fmt(m(name, "adapter_allocs_per_read"), 2),
                                         fmt(m(name, "all_allocs_per_read"), 2)))
    print()

    failures = ["error: " + e for e in errors]
    if check:
        rate_64k = m("firmware_write/65536", "adapter_median_words_per_s")
        rate_1m = m("firmware_write/1048576", "adapter_median_words_per_s")
        growth = rate_1m / rate_64k if rate_64k and rate_1m else None
        targets = [
            ("configuration read >= 0.97 of raw", m("configuration_read", "ratio"),
             lambda v: v >= 0.97),
            ("configuration write >= 0.97 of raw", m("configuration_write", "ratio"),
             lambda v: v >= 0.97),
            ("read through a handle within 3 % of the eight functions'",
             m("handle_read", "ratio"), lambda v: 0.97 <= v <= 1.03),
            ("firmware write at 65 536 words >= 0.90 of raw cJSON",
             m("firmware_write/65536", "ratio_cjson"), lambda v: v >= 0.90),
            ("median words/s at 1 048 576 within 20 % of 65 536", growth, lambda v: 0.8 <= v <= 1.2),
            ("peak heap <= 120 bytes/word at 65 536 words",
             m("firmware_write/65536", "adapter_peak_bytes_per_word"), lambda v: v <= 120),
            ("peak heap <= 120 bytes/word at 1 048 576 words",
             m("firmware_write/1048576", "adapter_peak_bytes_per_word"), lambda v: v <= 120),
        ]
        print("| Target | Measured | Met |")
        print("|---|---:|---|")
        for label, value, met in targets:
            if value is None:
                # Left out by a filter; a benchmark that failed is reported above.
                print("| %s | not run | - |" % label)
                continue
            ok = met(value)
            print("| %s | %s | %s |" % (label, fmt(value, 3), "yes" if ok else "NO"))
            if not ok:
                failures.append("target missed: " + label)
        print()
    for failure in failures:
        print("bench/run: " + failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
