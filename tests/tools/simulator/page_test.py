#!/usr/bin/python3
"""The simulator's live page in headless Chromium.

Starts dmtevbus-target with a control port on its own loopback address
(127.0.10.N), opens the page at the control port's root and checks, as a
test engineer would see it, that it follows the simulator while it is open:
a value written through the library (the dmtevbus tool) shows, a receiving
slot shows its words and a stored one its CRC-32, a fault injected through
the control API shows with its count and is cleared by its switch on the
page, after which the library's next call succeeds again; request paths
show as text, and a simulator that stopped is told. A page from another
local origin that tries to change the simulator (fetch in no-cors mode, form
posts) changes nothing, and with a control token the page asks for it once
and then works as without one.

  page_test.py --simulator PATH --tool PATH [--screenshot FILE]

--screenshot saves the page, with a value, a receiving slot and a fault, to
FILE (docs/simulator-page.png is made so). Exits 77 (skipped) when chromium
is not installed; any other lack is a failure.
"""

import argparse
import base64
import http.server
import json
import os
import signal
import subprocess
import sys
import tempfile
import threading
import urllib.error
import urllib.parse
import urllib.request
import zlib

# The package's simulator launcher, from the source tree.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "python"))
from dmtevbus.testing import addresses_from, start_simulator  # noqa: E402

SKIPPED = 77
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
# The page test's loopback addresses; the locator port is fixed, so each
# family of tests has its own third octet.
ADDRESS_PREFIX = "127.0.10."
# Where the page from another origin is served: an address of the same
# family that no simulator of this test takes (they count from .1).
ELSEWHERE_ADDRESS = ADDRESS_PREFIX + "254"
# Generous bounds for waits on conditions; they pass as soon as the
# condition holds.
START_SECONDS = 30
PAGE_SECONDS = 30

# Only loopback is ever asked, whatever proxy the environment names.
LOOPBACK = urllib.request.build_opener(urllib.request.ProxyHandler({}))


class Simulator:
    """dmtevbus-target as a child process on the first free 127.0.10.N."""

    def __init__(self, program, firmware_dir, token=None):
        self.token = token
        extra = []
        if token is not None:
            token_file = os.path.join(firmware_dir, "token")
            with open(token_file, "w") as file:
                file.write(token + "\n")
            extra = ["--control-token-file", token_file]
        self.output_file = os.path.join(firmware_dir, "simulator.log")

        def spawn(address, ready_file):
            with open(self.output_file, "w") as output:
                return subprocess.Popen(
                    [program, "--address", address, "--control-port", "0", "--slots", "2",
                     "--firmware-dir", firmware_dir, "--ready-file", ready_file, *extra],
                    stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT)

        # .254 is left for the page from another origin.
        try:
            self.process, ready = start_simulator(
                spawn, os.path.join(firmware_dir, "ready.json"),
                addresses_from(ADDRESS_PREFIX, count=253), timeout=START_SECONDS)
        except RuntimeError as error:
            raise RuntimeError("%s: %s" % (error, self.printed())) from None
        self.address = ready["address"]
        self.control = "http://%s:%d" % (self.address, ready["control_port"])
        self.web = "http://%s:%d" % (self.address, ready["web_port"])

    def printed(self):
        """What it printed so far."""
        with open(self.output_file) as output:
            return output.read()

    def call(self, method, path, body=None):
        """A control API call; its decoded JSON reply (None when empty)."""
        headers = {"Content-Type": "application/json"}
        if self.token is not None:
            headers["Authorization"] = "Bearer " + self.token
        request = urllib.request.Request(
            self.control + path, method=method,
            data=None if body is None else json.dumps(body).encode(), headers=headers)
        with LOOPBACK.open(request, timeout=START_SECONDS) as reply:
            text = reply.read()
        return json.loads(text) if text else None

    def target(self, method, path, body=None):
        """A request to the web server under /kinoVectorTEV/v1/; the body."""
        request = urllib.request.Request(
            self.web + "/kinoVectorTEV/v1/" + path, method=method,
            data=None if body is None else body.encode())
        try:
            with LOOPBACK.open(request, timeout=START_SECONDS) as reply:
                return reply.read().decode()
        except urllib.error.HTTPError as refusal:
            return refusal.read().decode()

    def stop(self):
        if self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(START_SECONDS)
            except subprocess.TimeoutExpired:
                os.kill(self.process.pid, signal.SIGKILL)
                self.process.wait()


class Browser:
    """Headless Chromium through chromedriver, with its profile in a
    temporary folder, in a session of its own so that it ends whole."""

    def __init__(self, profile_dir):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service

        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for argument in (
                "--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--user-data-dir=" + profile_dir, "--window-size=1280,1000",
                "--hide-scrollbars", "--force-device-scale-factor=1",
                # Nothing but the page: no updates, reports or look-ups
                # elsewhere, and a dead proxy for anything not on loopback.
                "--no-first-run", "--no-default-browser-check", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--disable-extensions",
                "--disable-default-apps", "--disable-domain-reliability",
                "--disable-client-side-phishing-detection", "--metrics-recording-only",
                "--proxy-server=http://127.0.0.1:9"):
            options.add_argument(argument)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        self.service = Service(executable_path=CHROMEDRIVER, popen_kw={"start_new_session": True})
        self.driver = webdriver.Chrome(service=self.service, options=options)

    def quit(self):
        try:
            self.driver.quit()
        finally:
            # Whatever of the session is left (chromedriver, a browser
            # process that outlived quit), by its group's id.
            process = self.service.process
            if process is not None:
                try:
                    os.killpg(process.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                process.wait()


def run_tool(tool, address, *arguments):
    return subprocess.run([tool, "--host", address, *arguments], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=START_SECONDS)


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def save_full_page(driver, path):
    """The whole page as a PNG, not only the window's part of it."""
    size = driver.execute_cdp_cmd("Page.getLayoutMetrics", {})["cssContentSize"]
    shot = driver.execute_cdp_cmd("Page.captureScreenshot", {
        "format": "png", "captureBeyondViewport": True,
        "clip": {"x": 0, "y": 0, "width": size["width"], "height": size["height"], "scale": 1}})
    with open(path, "wb") as file:
        file.write(base64.b64decode(shot["data"]))


def check_page(simulator, browser, tool, screenshot):
    from selenium.common.exceptions import StaleElementReferenceException
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    driver = browser.driver

    def wait_for(what, condition):
        """Waits until condition(driver) is true; the page is re-drawn while
        it is read, so an element that went stale is asked for again."""
        try:
            return WebDriverWait(driver, PAGE_SECONDS, ignored_exceptions=(
                StaleElementReferenceException,)).until(condition)
        except Exception as error:
            raise AssertionError("the page never showed %s; it shows:\n%s" % (
                what, driver.find_element(By.TAG_NAME, "main").text)) from error

    def text_of(selector):
        found = driver.find_elements(By.CSS_SELECTOR, selector)
        return found[0].text if found else None

    driver.get(simulator.control + "/")
    wait_for("the simulator's address", lambda d: text_of("#address") == simulator.address)
    wait_for("that it is live", lambda d: text_of("#link") == "live")
    control_port = simulator.control.rsplit(":", 1)[1]
    for selector, shown in (("#control-port", "port " + control_port),
                            ("#locator-port", "port 3580"), ("#https-port", "none")):
        check(text_of(selector) == shown, "%s: %s" % (selector, text_of(selector)))

    # A value written through the library shows, the working one only.
    written = run_tool(tool, simulator.address, "set", "3", "17", "42")
    check(written.returncode == 0, "set failed: " + written.stdout + written.stderr)
    wait_for("value 3/17 = 42", lambda d: text_of('#values tr[data-key="3/17"] .working') == "42")
    check(text_of('#values tr[data-key="3/17"] .persistent') == "0", "the persistent value changed")

    # A download in progress shows its words; a finished one its size and
    # CRC-32.
    check(simulator.target("GET", "firmware/StartDownload/1") == "true", "start refused")
    check(simulator.target("PUT", "firmware/Write/1/1024", json.dumps(list(range(1024)))) == "",
          "block refused")
    wait_for("slot 1 receiving 1,024 words",
             lambda d: (text_of('#slots tr[data-slot="1"] .words') or "").startswith("1,024 words"))
    image = bytes(range(256)) * 16
    with tempfile.NamedTemporaryFile(suffix=".bin") as file:
        file.write(image)
        file.flush()
        flashed = run_tool(tool, simulator.address, "flash", "0", file.name)
    check(flashed.returncode == 0, "flash failed: " + flashed.stdout + flashed.stderr)
    crc = "%08x" % zlib.crc32(image)
    wait_for("slot 0 stored with CRC-32 " + crc,
             lambda d: text_of('#slots tr[data-slot="0"] .crc') == crc)

    # A fault shows, with its count rising as it fires.
    fault = simulator.call("POST", "/api/faults", {
        "match": {"kind": "configuration-read", "first": 3, "second": 17},
        "behaviour": {"type": "error", "code": -50002, "status": 500}})
    row = '#faults tr[data-fault="%d"]' % fault["id"]
    wait_for("fault %d" % fault["id"], lambda d: text_of(row + " .fired") == "0")
    refused = run_tool(tool, simulator.address, "get", "3", "17")
    check(refused.returncode == 1, "get with the fault in force: exit %d, %s" % (
        refused.returncode, refused.stdout + refused.stderr))
    wait_for("fault %d fired once" % fault["id"], lambda d: text_of(row + " .fired") == "1")
    wait_for("the faulted request", lambda d: text_of("#requests tr.faulted") is not None)

    if screenshot:
        save_full_page(driver, screenshot)

    # Its switch on the page clears it, and the library's call succeeds.
    def click_clear(d):
        d.find_element(By.CSS_SELECTOR, 'button[data-fault-id="%d"]' % fault["id"]).click()
        return True

    wait_for("the fault's switch", click_clear)
    wait_for("no faults", lambda d: text_of(row) is None)
    check(simulator.call("GET", "/api/faults")["faults"] == [], "the fault is still in force")
    read = run_tool(tool, simulator.address, "get", "3", "17")
    check(read.returncode == 0 and read.stdout.strip() == "42",
          "get after clearing the fault: exit %d, %s" % (
              read.returncode, read.stdout + read.stderr))

    # A path is shown as the text it is, never as markup.
    markup = '<b id="injected">x</b>'
    simulator.target("GET", urllib.parse.quote(markup))
    wait_for("the path with markup as text",
             lambda d: any(markup in cell.text
                           for cell in d.find_elements(By.CSS_SELECTOR, "#requests .path")))
    check(not driver.find_elements(By.ID, "injected"), "a request path became markup")

    # The page fetched nothing from elsewhere and ran without errors.
    origin = simulator.control
    fetched = driver.execute_script(
        "return performance.getEntriesByType('resource').map((entry) => entry.name)")
    elsewhere = [name for name in fetched if not name.startswith(origin + "/")]
    check(not elsewhere, "fetched from elsewhere: %s" % elsewhere)
    errors = [entry["message"] for entry in driver.get_log("browser")
              if entry["level"] == "SEVERE"]
    check(not errors, "errors in the browser: %s" % errors)

    # A simulator that has gone is told, not shown as if it were live.
    simulator.stop()
    wait_for("that the simulator is not reachable", lambda d: text_of("#link") == "not reachable")


# What a page elsewhere tries: requests a browser sends without asking the
# simulator first (no-cors fetches, form posts, one with a text/plain body
# that reads as a fault's JSON). Its title turns "done" once all are sent.
ATTACK_PAGE = """<!DOCTYPE html>
<title>running</title>
<iframe name="sink"></iframe>
<form id="reset" method="POST" action="CONTROL/api/reset" target="sink"></form>
<form id="fault" method="POST" action="CONTROL/api/faults" target="sink" enctype="text/plain">
  <input name='{"match":{"kind":"configuration-read"},"behaviour":{"type":"hold","ms":1},"x":"'
         value='"}'>
</form>
<script>
const control = "CONTROL";
const fault = '{"match":{"kind":"configuration-read"},"behaviour":{"type":"hold","ms":1}}';
function submitted(form) {
  return new Promise((done) => {
    document.querySelector("iframe").onload = done;
    setTimeout(done, 10000);
    form.submit();
  });
}
(async () => {
  await Promise.allSettled([
    fetch(control + "/api/reset", {method: "POST", mode: "no-cors"}),
    fetch(control + "/api/faults", {method: "POST", mode: "no-cors", body: fault,
                                    headers: {"Content-Type": "text/plain"}}),
  ]);
  await submitted(document.getElementById("reset"));
  await submitted(document.getElementById("fault"));
  document.title = "done";
})();
</script>
"""


def serve_elsewhere(page):
    """Serves the page at the root of another local origin; the server."""

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            body = page.encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *arguments):
            pass

    server = http.server.ThreadingHTTPServer((ELSEWHERE_ADDRESS, 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def check_other_origin_changes_nothing(simulator, browser):
    from selenium.webdriver.support.ui import WebDriverWait

    simulator.call("PUT", "/api/values/3/17/true", 5)
    simulator.call("POST", "/api/faults", {
        "match": {"kind": "stop"}, "behaviour": {"type": "status", "status": 503}})
    before = (simulator.call("GET", "/api/values"), simulator.call("GET", "/api/faults"))
    server = serve_elsewhere(ATTACK_PAGE.replace("CONTROL", simulator.control))
    try:
        browser.driver.get("http://%s:%d/" % server.server_address)
        WebDriverWait(browser.driver, PAGE_SECONDS).until(lambda d: d.title == "done")
    finally:
        server.shutdown()
        server.server_close()
    after = (simulator.call("GET", "/api/values"), simulator.call("GET", "/api/faults"))
    check(after == before, "a page elsewhere changed the simulator: %s, then %s" % (before, after))
    simulator.call("POST", "/api/reset")
    # The refusals it met are in the browser's log; the live page is judged
    # by its own.
    browser.driver.get_log("browser")


def check_token_page(simulator, browser):
    """The page asks for the token, says when one was refused, and works
    once it has the right one, also after a reload."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    driver = browser.driver

    def wait_for(what, condition):
        try:
            return WebDriverWait(driver, PAGE_SECONDS).until(condition)
        except Exception as error:
            raise AssertionError("the page never showed %s; it shows:\n%s" % (
                what, driver.find_element(By.TAG_NAME, "body").text)) from error

    def link(d):
        return d.find_element(By.ID, "link").text

    def give(token):
        field = driver.find_element(By.ID, "token")
        field.send_keys(token)
        driver.find_element(By.CSS_SELECTOR, "#token-form button").click()

    driver.get(simulator.control + "/")
    wait_for("the token field", lambda d: d.find_element(By.ID, "token-form").is_displayed())
    check(link(driver) == "token needed", "link: " + link(driver))
    give("not-the-token")
    wait_for("that the token was refused",
             lambda d: d.find_element(By.CSS_SELECTOR, "#token-form .refused").is_displayed())
    give(simulator.token)
    wait_for("that it is live", lambda d: link(d) == "live")
    wait_for("the simulator's address",
             lambda d: d.find_element(By.ID, "address").text == simulator.address)
    driver.refresh()
    wait_for("that it is live after a reload", lambda d: link(d) == "live")
    check(not driver.find_element(By.ID, "token-form").is_displayed(), "asked again after reload")

    # Its switches send the token too.
    simulator.call("POST", "/api/faults", {
        "match": {"kind": "stop"}, "behaviour": {"type": "status", "status": 503}})
    wait_for("the fault", lambda d: d.find_elements(By.CSS_SELECTOR, "#faults tbody tr"))
    driver.find_element(By.ID, "clear-faults").click()
    wait_for("no faults", lambda d: not d.find_elements(By.CSS_SELECTOR, "#faults tbody tr"))
    check(simulator.call("GET", "/api/faults")["faults"] == [], "Clear all did not clear")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--simulator", required=True)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--screenshot", help="save the page with a value, a slot and a fault here")
    arguments = parser.parse_args()
    if not os.access(CHROMIUM, os.X_OK):
        print("page test: skipped, %s is not installed (scripts/bootstrap installs it)" % CHROMIUM)
        return SKIPPED

    with tempfile.TemporaryDirectory(prefix="page-test-") as scratch:
        firmware_dir = os.path.join(scratch, "firmware")
        profile_dir = os.path.join(scratch, "profile")
        os.mkdir(firmware_dir)
        token_dir = os.path.join(scratch, "token")
        os.mkdir(token_dir)
        simulator = Simulator(arguments.simulator, firmware_dir)
        try:
            browser = Browser(profile_dir)
            try:
                check_other_origin_changes_nothing(simulator, browser)
                check_page(simulator, browser, arguments.tool,
                           os.path.abspath(arguments.screenshot) if arguments.screenshot else None)
                with_token = Simulator(arguments.simulator, token_dir, token="page-test-token")
                try:
                    check_token_page(with_token, browser)
                finally:
                    with_token.stop()
            finally:
                browser.quit()
        finally:
            simulator.stop()
    print("page test: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
