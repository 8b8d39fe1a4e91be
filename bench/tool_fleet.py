#!/usr/bin/python3
"""The tool on a fleet: 32 simulated targets, each taking 5 ms more per
firmware block, flashed by one dmtevbus run (--host 32 times) against 32
runs one after another. Prints both times and their ratio, and writes them
as JSON with --out. Then Ctrl-C in the middle of a long flash, on one
target and on the fleet: the time from the signal to the tool's end, which
each flash reaches at its next block.

    bench/tool_fleet.py TOOL SIMULATOR WORK [--smoke] [--out FILE]

Starts the simulators on free 127.0.5.N (the benchmarks' loopback range)
through dmtevbus.testing and stops them by their pids. Each flash is checked: every run must exit 0
and every target must hold the image byte for byte.
"""

import argparse
import json
import signal
import statistics
import subprocess
import sys
import time
from pathlib import Path

# The package's simulator launcher, from the source tree.
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "python"))
from dmtevbus.testing import SimulatorError, addresses_from, start_simulator  # noqa: E402

TARGETS = 32
BLOCK_DELAY_MS = 5
BLOCK_WORDS = 256
PARALLEL = 16  # the tool's default --parallel


def start_simulators(simulator, work, count):
    scenario = work / "scenario.json"
    scenario.write_text(json.dumps({"faults": [
        {"match": {"kind": "write"}, "behaviour": {"type": "delay", "ms": BLOCK_DELAY_MS}}]}))
    started = []
    # One walk over the range for all of them, each taking the next free one.
    addresses = addresses_from("127.0.5.", salt=97)
    try:
        while len(started) < count:
            folder = work / ("target-%d" % len(started))
            folder.mkdir(exist_ok=True)

            def spawn(address, ready_file):
                with open(folder / "simulator.log", "w") as log:
                    return subprocess.Popen(
                        [simulator, "--address", address, "--port", "0", "--slots", "1",
                         "--firmware-dir", str(folder), "--scenario", str(scenario), "--quiet",
                         "--ready-file", ready_file],
                        stdout=log, stderr=subprocess.STDOUT)

            process, ready = start_simulator(spawn, folder / "ready.json", addresses)
            started.append((ready["address"], folder, process))
    except SimulatorError as error:
        stop(started)
        sys.exit("tool_fleet: %s (%d started of %d)" % (error, len(started), count))
    return started


def stop(started):
    for _, _, process in started:
        process.send_signal(signal.SIGTERM)
    for _, _, process in started:
        process.wait()


def timed(command):
    begin = time.monotonic()
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    seconds = time.monotonic() - begin
    if done.returncode != 0:
        sys.exit("tool_fleet: %s exited with %d:\n%s%s" % (" ".join(command[:4]), done.returncode,
                                                           done.stdout, done.stderr))
    return seconds


def interrupted(command, after):
    """Seconds from Ctrl-C, sent `after` seconds into the run, to the
    tool's end; every target's JSON object must say where it stood."""
    process = subprocess.Popen(command + ["--json"], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
    time.sleep(after)
    begin = time.monotonic()
    process.send_signal(signal.SIGINT)
    out, _ = process.communicate()
    seconds = time.monotonic() - begin
    objects = [json.loads(line) for line in out.splitlines() if line.strip()]
    if process.returncode != 130 or not objects or not all(
            o.get("interrupted") and "stage" in o and "wordsSent" in o for o in objects):
        sys.exit("tool_fleet: Ctrl-C ended %s with %d:\n%s" % (" ".join(command[:4]),
                                                               process.returncode, out))
    return seconds


def check_images(started, image):
    for host, folder, _ in started:
        stored = folder / "slot-0.bin"
        if not stored.exists() or stored.read_bytes() != image:
            sys.exit("tool_fleet: %s does not hold the image" % host)
        stored.unlink()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tool")
    parser.add_argument("simulator")
    parser.add_argument("work", type=Path)
    parser.add_argument("--smoke", action="store_true")
    parser.add_argument("--out", type=Path)
    options = parser.parse_args()
    options.work.mkdir(parents=True, exist_ok=True)
    blocks = 4 if options.smoke else 64
    rounds = 1 if options.smoke else 3
    image = bytes((i * 7 + i // 256) & 0xFF for i in range(blocks * BLOCK_WORDS * 4))
    image_path = options.work / "image.bin"
    image_path.write_bytes(image)
    flash = ["flash", "0", str(image_path), "--block-words", str(BLOCK_WORDS)]

    started = start_simulators(options.simulator, options.work, TARGETS)
    try:
        hosts = [host for host, _, _ in started]
        one_run, one_after_another = [], []
        for _ in range(rounds):
            command = [options.tool]
            for host in hosts:
                command += ["--host", host]
            one_run.append(timed(command + flash))
            check_images(started, image)
            one_after_another.append(
                sum(timed([options.tool, "--host", host] + flash) for host in hosts))
            check_images(started, image)
        # 1024 blocks, over 5 s a target: Ctrl-C finds every flash under way.
        long_image = options.work / "long.bin"
        long_image.write_bytes(bytes(1024 * BLOCK_WORDS * 4))
        long_flash = ["flash", "0", str(long_image), "--block-words", str(BLOCK_WORDS)]
        cancel_one, cancel_fleet = [], []
        for _ in range(rounds):
            cancel_one.append(interrupted([options.tool, "--host", hosts[0]] + long_flash, 1.0))
            # As many as run at once: each one's flash is under way.
            command = [options.tool]
            for host in hosts[:PARALLEL]:
                command += ["--host", host]
            cancel_fleet.append(interrupted(command + long_flash, 1.0))
    finally:
        stop(started)

    fleet = statistics.median(one_run)
    serial = statistics.median(one_after_another)
    result = {
        "targets": TARGETS, "blocks": blocks, "blockWords": BLOCK_WORDS,
        "blockDelayMs": BLOCK_DELAY_MS, "rounds": rounds,
        "oneRunSeconds": fleet, "oneAfterAnotherSeconds": serial, "ratio": serial / fleet,
        "ctrlCOneTargetSeconds": statistics.median(cancel_one),
        "ctrlCFleetSeconds": statistics.median(cancel_fleet),
    }
    print("tool on a fleet: %d targets, %d blocks of %d words each, %d ms per block"
          % (TARGETS, blocks, BLOCK_WORDS, BLOCK_DELAY_MS))
    print("  one run, --host x%d (16 at once): %8.2f s" % (TARGETS, fleet))
    print("  %d runs one after another:        %8.2f s" % (TARGETS, serial))
    print("  ratio:                             %8.1fx" % (serial / fleet))
    print("  Ctrl-C to the end, one target:     %8.3f s" % result["ctrlCOneTargetSeconds"])
    print("  Ctrl-C to the end, %d targets:     %8.3f s" % (PARALLEL, result["ctrlCFleetSeconds"]))
    if options.out:
        options.out.write_text(json.dumps(result, indent=2) + "\n")


if __name__ == "__main__":
    main()
