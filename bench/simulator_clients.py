#!/usr/bin/python3
"""The simulator under slow, idle and greedy clients: how long a real
client waits for a value while 200 other connections are held (idle, or
each trickling a byte every 4 s, from another host or from the client's
own), and the simulator's resident memory before, during and after 64
connections that each send 9 MiB of small header fields.

    bench/simulator_clients.py SIMULATOR WORK [--smoke] [--requests N] [--out FILE]

Starts each simulator on a free 127.0.5.N (the benchmarks' loopback range)
through dmtevbus.testing and stops it by its pid. The connections that
play other hosts connect from 127.0.5.250 to .253.
"""

import argparse
import http.client
import json
import signal
import socket
import statistics
import subprocess
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "python"))
from dmtevbus.testing import SimulatorError, addresses_from, start_simulator  # noqa: E402

VALUE_PATH = "/kinoVectorTEV/v1/ConfigurationData/3/17/true"
OTHER_HOSTS = ["127.0.5.250", "127.0.5.251", "127.0.5.252", "127.0.5.253"]
CLIENT_TIMEOUT = 10.0
TRICKLE_EVERY = 4.0
FLOOD_BYTES = 9 * 1024 * 1024


class Simulator:
    def __init__(self, program, work, name, control=False):
        self.folder = work / name
        self.folder.mkdir(parents=True, exist_ok=True)
        extra = ["--control-port", "0"] if control else []

        def spawn(address, ready_file):
            with open(self.folder / "simulator.log", "w") as log:
                return subprocess.Popen(
                    [program, "--address", address, "--port", "0", "--quiet",
                     "--ready-file", ready_file] + extra,
                    stdout=log, stderr=subprocess.STDOUT)

        self.process, ready = start_simulator(spawn, self.folder / "ready.json",
                                              addresses_from("127.0.5.", salt=131))
        self.address = ready["address"]
        self.web_port = ready["web_port"]
        self.control_port = ready["control_port"]

    def rss_kib(self):
        for line in Path("/proc/%d/status" % self.process.pid).read_text().splitlines():
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
        return 0

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait()


def connect(address, port, source):
    held = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if source:
        held.bind((source, 0))
    held.settimeout(5)
    held.connect((address, port))
    return held


def hold(simulator, port, count, sources, trickle):
    held = []
    for i in range(count):
        connection = connect(simulator.address, port, sources[i % len(sources)])
        if trickle:
            connection.sendall(b"GET /kinoVectorTEV/v1/")
        held.append(connection)
    return held


class Trickler(threading.Thread):
    """A byte on every held connection every TRICKLE_EVERY seconds."""

    def __init__(self, held):
        super().__init__(daemon=True)
        self.held = held
        self.done = threading.Event()

    def run(self):
        while not self.done.wait(TRICKLE_EVERY):
            for connection in self.held:
                try:
                    connection.send(b"x")
                except OSError:
                    pass


def real_client(simulator, port, path, requests):
    """Seconds of each request on a connection of its own, and the
    statuses (0 for none within the client's time limit)."""
    seconds = []
    statuses = {}
    for _ in range(requests):
        begin = time.monotonic()
        status = 0
        try:
            client = http.client.HTTPConnection(simulator.address, port, timeout=CLIENT_TIMEOUT)
            client.request("GET", path)
            status = client.getresponse().status
            client.close()
        except OSError:
            pass
        seconds.append(time.monotonic() - begin)
        statuses[status] = statuses.get(status, 0) + 1
    return {
        "median_ms": round(statistics.median(seconds) * 1000, 1),
        "max_ms": round(max(seconds) * 1000, 1),
        "statuses": {str(k): v for k, v in sorted(statuses.items())},
    }


def latency_case(program, work, name, control, count, trickle, other_host, requests):
    simulator = Simulator(program, work, name, control)
    try:
        port = simulator.control_port if control else simulator.web_port
        held = hold(simulator, port, count, OTHER_HOSTS[:1] if other_host else [None], trickle)
        trickler = Trickler(held)
        trickler.start()
        # The server takes up every connection before the real client comes.
        time.sleep(1.0)
        path = "/api/simulator" if control else VALUE_PATH
        result = real_client(simulator, port, path, requests)
        trickler.done.set()
        trickler.join()
        for connection in held:
            connection.close()
        return result
    finally:
        simulator.stop()


def flood_case(program, work, connections):
    """RSS in KiB before, at its peak during, and a second after the
    floods; each flood comes from one of four other hosts."""
    simulator = Simulator(program, work, "flood")
    try:
        before = simulator.rss_kib()
        field = b"X-Flood: 1\r\n"
        flood = b"GET " + VALUE_PATH.encode() + b" HTTP/1.1\r\nHost: t\r\n" + field * (
            FLOOD_BYTES // len(field))
        statuses = {}
        lock = threading.Lock()

        def send_flood(i):
            status = "none"
            try:
                connection = connect(simulator.address, simulator.web_port,
                                     OTHER_HOSTS[i % len(OTHER_HOSTS)])
                connection.settimeout(30)
                try:
                    connection.sendall(flood)
                    connection.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
                reply = connection.recv(64)
                status = reply.split(b" ")[1].decode() if reply.startswith(b"HTTP/") else "none"
                connection.close()
            except OSError:
                pass
            with lock:
                statuses[status] = statuses.get(status, 0) + 1

        senders = [threading.Thread(target=send_flood, args=(i,)) for i in range(connections)]
        peak = before
        for sender in senders:
            sender.start()
        while any(sender.is_alive() for sender in senders):
            peak = max(peak, simulator.rss_kib())
            time.sleep(0.05)
        time.sleep(1.0)
        after = simulator.rss_kib()
        return {"connections": connections, "rss_before_kib": before, "rss_peak_kib": peak,
                "rss_after_kib": after, "replies": statuses}
    finally:
        simulator.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("simulator")
    parser.add_argument("work", type=Path)
    parser.add_argument("--smoke", action="store_true", help="fewer requests and floods")
    parser.add_argument("--requests", type=int,
                        help="a real client's requests in each case (default 20, 3 with --smoke)")
    parser.add_argument("--out", type=Path)
    options = parser.parse_args()
    requests = options.requests or (3 if options.smoke else 20)
    cases = [
        ("no other connections", False, 0, False, True),
        ("200 idle, another host", False, 200, False, True),
        ("200 idle, the client's host", False, 200, False, False),
        ("200 trickling, another host", False, 200, True, True),
        ("200 trickling, the client's host", False, 200, True, False),
        ("control: 200 trickling, another host", True, 200, True, True),
    ]
    results = {"latency": [], "flood": None}
    try:
        for index, (name, control, count, trickle, other) in enumerate(cases):
            result = latency_case(options.simulator, options.work, "latency-%d" % index,
                                  control, count, trickle, other, requests)
            result["case"] = name
            results["latency"].append(result)
            print("%-38s median %7.1f ms  max %7.1f ms  statuses %s" % (
                name, result["median_ms"], result["max_ms"], result["statuses"]))
        flood = flood_case(options.simulator, options.work, 8 if options.smoke else 64)
        results["flood"] = flood
        print("%d header floods of 9 MiB: RSS %.1f MiB before, %.1f MiB at the peak, "
              "%.1f MiB after; replies %s" % (
                  flood["connections"], flood["rss_before_kib"] / 1024,
                  flood["rss_peak_kib"] / 1024, flood["rss_after_kib"] / 1024, flood["replies"]))
    except SimulatorError as error:
        sys.exit("simulator_clients: %s" % error)
    if options.out:
        options.out.write_text(json.dumps(results, indent=2) + "\n")


if __name__ == "__main__":
    main()
