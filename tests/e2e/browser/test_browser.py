#!/usr/bin/env python3
"""The service's pages in Chromium (headless, driven through chromedriver) against the real
binary in the sandbox, as an operator would use them.

    tests/e2e/browser/test_browser.py [--binary PATH] [--artifacts DIR] [--echo] [CASE...]

One browser serves every case. Screenshots of every page at both screen sizes go to --artifacts
(a temporary folder when it is not given). Exit codes as the other scenario scripts: 0 all
passed, 1 a case failed, 77 it cannot run here.
"""

import json
import os
import shutil
import struct
import sys
import tempfile
import time
import xml.etree.ElementTree as ET
from pathlib import Path

HERE = Path(__file__).resolve().parent
SYSTEM_PYTHON = "/usr/bin/python3"

try:
    from selenium import webdriver
    from selenium.common.exceptions import TimeoutException
    from selenium.webdriver.chrome.service import Service as DriverService
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support import expected_conditions
    from selenium.webdriver.support.select import Select
    from selenium.webdriver.support.wait import WebDriverWait
except ImportError:
    # Debian's python3-selenium is installed for the system interpreter only.
    if os.path.exists(SYSTEM_PYTHON) and os.path.realpath(sys.executable) != SYSTEM_PYTHON:
        os.execv(SYSTEM_PYTHON, [SYSTEM_PYTHON, str(Path(__file__).resolve())] + sys.argv[1:])
    raise

sys.path.insert(0, str(HERE.parent))
import harness as h  # noqa: E402
import web  # noqa: E402
from harness import check  # noqa: E402

BASE = "http://127.0.0.1:%d" % h.PORT
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
SIZES = ((1280, 800), (360, 640))
WAIT = 10.0
SYSCTRL = "/orvanta/syscontrol/1.0/"
NS = {"c": "http://www.orvanta.com/2011/videoprocessor"}
XSI_TYPE = "{http://www.w3.org/2001/XMLSchema-instance}type"
# The pages' stylesheet colours the banner; a page without it keeps a transparent banner.
BANNER_COLOUR = "rgb(27, 42, 58)"

FORM_TITLE = "QX-4100 Service Configuration"
PAGE_TITLE = "QX-4100 Service"
PATTERNS = [("none", "None"), ("all_on", "All On"), ("moving_columns", "Moving Columns"),
            ("cycle", "Auto"), ("even_columns", "Even Columns"), ("pattern5", "Pattern 5"),
            ("pattern6", "Pattern 6"), ("pattern7", "Pattern 7")]
# Everything the binary and its pages are built from that carries a licence.
COMPONENTS = ["CivetWeb", "Protocol Buffers", "libxml2", "libcurl", "FreeImage", "uriparser",
              "Boost", "Abseil", "Catch", "jQuery"]
MARKUP = "\"><img src=x onerror=\"document.title='x'\">"

# The settings form's controls by their ids, and the settings fields they show.
FORM_FIELDS = [("enable_service", "enabled"), ("serialPort", "serial_port"),
               ("baud", "baud_rate"), ("timeout", "timeout_milliseconds"),
               ("retries", "retries"), ("min", "min_brightness"), ("max", "max_brightness"),
               ("color", "monochrome_color"), ("flash", "allow_flashing"),
               ("scroll", "allow_scrolling")]
# The same fields in the JSON form, which leaves out those at their default.
JSON_NAMES = {"enabled": "enabled", "serial_port": "serialPort", "baud_rate": "baudRate",
              "timeout_milliseconds": "timeoutMilliseconds", "retries": "retries",
              "min_brightness": "minBrightness", "max_brightness": "maxBrightness",
              "monochrome_color": "monochromeColor", "allow_flashing": "allowFlashing",
              "allow_scrolling": "allowScrolling"}
COLOUR_NAMES = {value: name for name, value in h.wire.COLORS.items()}

artifacts = None
_browser = None


class Browser:
    """Headless Chromium with a profile of its own; as root it needs --no-sandbox."""

    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix="qx-chromium.")
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for arg in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage",
                    "--disable-gpu", "--no-first-run", "--disable-extensions",
                    "--user-data-dir=" + self.profile, "--window-size=1280,800", "--lang=en"):
            options.add_argument(arg)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        # Chromium keeps its caches under HOME; the sandbox's /root is the machine's own.
        service = DriverService(CHROMEDRIVER, env=dict(os.environ, HOME=self.profile))
        self.driver = webdriver.Chrome(service=service, options=options)
        self.driver.set_page_load_timeout(10)

    def quit(self):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self.profile, ignore_errors=True)

    def errors(self, failed_page=False):
        """Console errors since the last look. A missing favicon is not the pages' fault, and
        a page answered with a failure status is logged as a failed load of itself."""
        own = self.driver.current_url + " - Failed to load resource"
        return [e["message"] for e in self.driver.get_log("browser")
                if e["level"] == "SEVERE" and "favicon.ico" not in e["message"]
                and not (failed_page and e["message"].startswith(own))]

    def open(self, path, failed_page=False):
        self.errors()
        self.driver.get(BASE + path)
        self.check_page(failed_page)

    def check_page(self, failed_page=False):
        """The page is complete, styled, and logged no error."""
        WebDriverWait(self.driver, WAIT).until(
            lambda d: d.execute_script("return document.readyState") == "complete")
        errors = self.errors(failed_page)
        check(not errors, "%s: console errors %r" % (self.driver.current_url, errors))
        colour = self.driver.execute_script(
            "var b = document.getElementById('banner');"
            "return b ? getComputedStyle(b).backgroundColor : null;")
        check(colour == BANNER_COLOUR,
              "%s: banner colour %r, stylesheet not applied" % (self.driver.current_url, colour))

    def heading(self):
        return self.driver.find_element(By.CSS_SELECTOR, "header h1").text

    def title(self):
        return self.driver.title

    def path(self):
        return self.driver.current_url[len(BASE):]

    def _leave(self, action, failed_page=False):
        """Runs the action (a click) and waits for the next page to replace this one."""
        old = self.driver.find_element(By.TAG_NAME, "html")
        action()
        try:
            WebDriverWait(self.driver, WAIT).until(expected_conditions.staleness_of(old))
        except TimeoutException:
            raise AssertionError("%s: the page stayed" % self.driver.current_url)
        self.check_page(failed_page)

    def submit(self, value, failed_page=False):
        button = self.driver.find_element(By.CSS_SELECTOR,
                                          "input[type=submit][value='%s']" % value)
        self._leave(button.click, failed_page)

    def follow(self, text):
        link = self.driver.find_element(By.LINK_TEXT, text)
        self._leave(link.click)

    def form(self):
        """The settings form's controls as settings fields."""
        return self.driver.execute_script("""
            var v = {};
            arguments[0].forEach(function (pair) {
                var e = document.getElementById(pair[0]);
                v[pair[1]] = e.type === 'checkbox' ? e.checked : e.value;
            });
            return v;""", FORM_FIELDS)

    def wait_form(self, expected):
        """Until the page's script has filled the form with the expected values."""
        try:
            WebDriverWait(self.driver, WAIT).until(lambda d: self.form() == expected)
        except TimeoutException:
            raise AssertionError("form shows %r, expected %r" % (self.form(), expected))

    def enter(self, element_id, value):
        element = self.driver.find_element(By.ID, element_id)
        if isinstance(value, bool):
            if element.is_selected() != value:
                element.click()
        elif element.tag_name == "select":
            Select(element).select_by_value(value)
        else:
            element.clear()
            element.send_keys(value)

    def screenshots(self, name):
        """The page at both screen sizes; neither is wider than its screen."""
        for width, height in SIZES:
            self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                "width": width, "height": height, "deviceScaleFactor": 1,
                "mobile": width < 600})
            try:
                overflow = self.driver.execute_script(
                    "return document.documentElement.scrollWidth")
                check(overflow <= width, "%s at %dx%d is %d pixels wide" %
                      (name, width, height, overflow))
                path = Path(artifacts) / ("%s-%dx%d.png" % (name, width, height))
                png = self.driver.get_screenshot_as_png()
                check(png_size(png) == (width, height),
                      "%s: screenshot of %r for %dx%d" % (name, png_size(png), width, height))
                path.write_bytes(png)
            finally:
                self.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})


def png_size(png):
    check(png[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG")
    return struct.unpack(">II", png[16:24])


def browser():
    global _browser
    if _browser is None:
        _browser = Browser()
    return _browser


def form_view(settings):
    """What the settings form shows for a settings record."""
    view = {}
    for _, field in FORM_FIELDS:
        value = settings[field]
        if field == "monochrome_color":
            value = COLOUR_NAMES[value]
        elif not isinstance(value, bool):
            value = str(value)
        view[field] = value
    return view


def json_settings():
    reply = web.check_reply(web.call("GET", "/qx4100/config.json"), 200, "GET config.json")
    return json.loads(reply.body)


def json_view(record):
    """The JSON form's settings fields as the settings form shows them."""
    view = {}
    for field, name in JSON_NAMES.items():
        value = record.get(name)
        if field in ("enabled", "allow_flashing", "allow_scrolling"):
            value = value is True
        elif field == "monochrome_color":
            value = value or "Red"
        else:
            value = str(value or ("" if field == "serial_port" else 0))
        view[field] = value
    return view


def sysctrl_status():
    return web.call("GET", SYSCTRL + "status").status


def routes_ready():
    # The server may answer before the routes are registered.
    web.wait_for(lambda: h.http_status("/qx4100/config") == 200, 5, "no settings route")


def settings_form(ctx):
    with web.Running(ctx, enabled=True, monochrome_color=h.wire.COLORS["Green"],
                     allow_flashing=True, timeout_milliseconds=2800, retries=1) as run:
        b = browser()
        routes_ready()
        before = web.settings()
        b.open("/qx4100/config")
        check(b.title() == FORM_TITLE, "title %r" % b.title())
        check(b.heading() == "Configuration", "heading %r" % b.heading())
        b.wait_form(form_view(before))

        # The simulator's terminal by its own name, as an operator would type it: the slashes
        # come percent-encoded.
        changed = {"serial_port": ctx.sims.pty, "baud_rate": "57600",
                   "timeout_milliseconds": "2500", "retries": "3", "min_brightness": "10",
                   "max_brightness": "70", "monochrome_color": "Amber", "allow_flashing": False,
                   "allow_scrolling": True}
        ids = {field: element_id for element_id, field in FORM_FIELDS}
        for field, value in changed.items():
            b.enter(ids[field], value)
        mark = run.log_mark()
        b.submit("Save")
        check(b.heading() == "Saved Successfully", "after Save: %r" % b.heading())
        check(run.wait_log(web.VERSION_LINE, 15, mark), "no controller link on the new port")

        after = web.settings()
        expected = dict(form_view(before), **changed)
        check(form_view(after) == expected, "stored %r, expected %r" % (form_view(after),
                                                                       expected))
        check(after["uuid"] == before["uuid"], "uuid changed")
        b.follow("Return")
        check(b.path() == "/qx4100/config.html", "Return leads to %r" % b.path())
        check(b.heading() == "Configuration", "after Return: %r" % b.heading())
        b.wait_form(expected)
        check(json_view(json_settings()) == expected,
              "JSON form %r, form %r" % (json_settings(), expected))


def untick_enabled(ctx):
    with web.Running(ctx, enabled=True, allow_scrolling=True, retries=4):
        b = browser()
        routes_ready()
        web.wait_for(lambda: sysctrl_status() == 200, web.PASS_SECONDS + 5,
                     "system-control route does not answer while enabled")
        before = json_settings()
        b.open("/qx4100/config")
        b.wait_form(form_view(web.settings()))
        b.enter("enable_service", False)
        b.submit("Save")
        check(b.heading() == "Saved Successfully", "after Save: %r" % b.heading())
        after = json_settings()
        check("enabled" not in after, "JSON form still enabled: %r" % after)
        check(after == {k: v for k, v in before.items() if k != "enabled"},
              "other fields changed: %r, before %r" % (after, before))
        web.wait_for(lambda: sysctrl_status() == 404, web.PASS_SECONDS + 5,
                     "system-control route still answers after disabling")


def min_above_max(ctx):
    with web.Running(ctx, enabled=True):
        b = browser()
        routes_ready()
        stored = h.SETTINGS.read_bytes()
        before = json_settings()
        b.open("/qx4100/config")
        b.wait_form(form_view(web.settings()))
        b.enter("min", "90")
        b.enter("max", "10")
        b.submit("Save", failed_page=True)
        check(b.heading() == "Failed to Save Configuration", "after Save: %r" % b.heading())
        check("Bad request" in b.driver.find_element(By.ID, "content").text, "no reason shown")
        check(h.SETTINGS.read_bytes() == stored, "settings file changed")
        check(json_settings() == before, "settings changed")
        b.follow("Return")
        b.wait_form(form_view(web.settings()))


def reboot_page(ctx):
    with web.Running(ctx, enabled=True) as run:
        b = browser()
        routes_ready()
        reboots = len(ctx.sims.requests("!zb"))
        b.open("/qx4100/reboot")
        check(b.title() == PAGE_TITLE, "title %r" % b.title())
        check(b.heading() == "Reboot Management", "heading %r" % b.heading())
        b.submit("Reboot")
        check(b.heading() == "Reboot Successful", "after Reboot: %r" % b.heading())
        b.follow("Return")
        check(b.path() == "/qx4100/reboot.html", "Return leads to %r" % b.path())
        check(b.heading() == "Reboot Management", "after Return: %r" % b.heading())
        web.wait_for(lambda: len(ctx.sims.requests("!zb")) > reboots, web.PASS_SECONDS + 5,
                     "no reboot at the controller")
        run.wait_passes(1)
        check(len(ctx.sims.requests("!zb")) == reboots + 1,
              "reboots: %r" % ctx.sims.requests("!zb")[reboots:])


def input0_test_pattern():
    reply = web.check_reply(web.call("GET", SYSCTRL + "configuration"), 200, "configuration")
    root = ET.fromstring(reply.body)
    for element in root.findall("c:Inputs/c:Input", NS):
        if element.get("number") == "0":
            return (element.findtext("c:TestPatterns/c:Enabled", None, NS),
                    element.findtext("c:TestPatterns/c:Pattern", None, NS))
    raise AssertionError("no input 0 in %r" % reply.body[:300])


def test_pattern_page(ctx):
    with web.Running(ctx, enabled=True):
        b = browser()
        routes_ready()
        b.open("/qx4100/test")
        check(b.title() == PAGE_TITLE, "title %r" % b.title())
        check(b.heading() == "Test Pattern Management", "heading %r" % b.heading())
        select = Select(b.driver.find_element(By.NAME, "pattern"))
        shown = [(o.get_attribute("value"), o.text) for o in select.options]
        check(shown == PATTERNS, "options %r" % shown)
        for value, text in PATTERNS:
            select.select_by_visible_text(text)
            chosen = select.first_selected_option.get_attribute("value")
            check(chosen == value, "choosing %r selects %r" % (text, chosen))
        select.select_by_visible_text("All On")
        b.submit("Run")
        check(b.heading() == "Test Successful", "after Run: %r" % b.heading())
        check(input0_test_pattern() == ("true", "all_on"),
              "input 0's test pattern %r" % (input0_test_pattern(),))
        b.follow("Return")
        check(b.path() == "/qx4100/Test.html", "Return leads to %r" % b.path())
        check(b.heading() == "Test Pattern Management", "after Return: %r" % b.heading())
        # The page reached through "Return" posts to its own address as well.
        Select(b.driver.find_element(By.NAME, "pattern")).select_by_visible_text("None")
        b.submit("Run")
        check(b.heading() == "Test Successful", "after Run from Test.html: %r" % b.heading())
        check(input0_test_pattern() == ("false", "none"),
              "input 0's test pattern %r" % (input0_test_pattern(),))


def licence_page(ctx):
    with web.Running(ctx, enabled=False):
        b = browser()
        routes_ready()
        b.open("/qx4100/licensing")
        sections = [e.text for e in b.driver.find_elements(By.CSS_SELECTOR, "section h2")]
        missing = [c for c in COMPONENTS if c not in sections]
        check(not missing, "licence page lacks %r (it has %r)" % (missing, sections))
        for section in b.driver.find_elements(By.CSS_SELECTOR, "section.licence"):
            text = section.find_element(By.TAG_NAME, "pre").text
            check("Copyright" in text or "copyright" in text,
                  "%s: no copyright notice" % section.get_attribute("id"))
        # Every entry of the list leads to its section.
        for link in b.driver.find_elements(By.CSS_SELECTOR, "a[href^='#']"):
            target = link.get_attribute("href").split("#", 1)[1]
            check(b.driver.find_elements(By.ID, target), "no section %r" % target)


def stored_markup(ctx):
    with web.Running(ctx, enabled=False):
        b = browser()
        routes_ready()
        record = json_settings()
        record["serialPort"] = MARKUP
        web.check_reply(web.call("PUT", "/qx4100/config", json.dumps(record),
                                 {"Content-Type": "application/json"}), 200, "PUT")
        check(web.settings()["serial_port"] == MARKUP, "serial port not stored")
        b.open("/qx4100/config")
        b.wait_form(form_view(web.settings()))
        time.sleep(0.3)  # a handler injected with the value would have run by now
        check(b.title() == FORM_TITLE, "title %r" % b.title())
        check(b.driver.execute_script("return document.images.length") == 0,
              "an image was injected")
        inputs = b.driver.execute_script("return document.querySelectorAll('input').length")
        check(inputs == 10, "%d input elements, 10 expected" % inputs)
        check(not b.errors(), "console errors")
        # Saved back through the form, the text arrives unchanged: quotes, blanks, "=", "<".
        b.enter("enable_service", True)
        b.submit("Save")
        check(b.heading() == "Saved Successfully", "after Save: %r" % b.heading())
        check(web.settings()["serial_port"] == MARKUP,
              "the form stored %r" % web.settings()["serial_port"])
        # Typed in: the characters the form's encoding escapes, and text beyond ASCII.
        typed = "/dev/tty\u00dc 1+2&3=%41;\u20ac"
        b.follow("Return")
        b.wait_form(form_view(web.settings()))
        b.enter("serialPort", typed)
        b.submit("Save")
        check(b.heading() == "Saved Successfully", "after Save: %r" % b.heading())
        check(web.settings()["serial_port"] == typed,
              "the form stored %r" % web.settings()["serial_port"])
        check(json_settings()["serialPort"] == typed, "JSON %r" % json_settings())


def screenshots(ctx):
    with web.Running(ctx, enabled=False):
        b = browser()
        routes_ready()
        b.open("/qx4100/config")
        b.wait_form(form_view(web.settings()))
        b.screenshots("config")
        b.submit("Save")
        b.screenshots("config-saved")
        b.follow("Return")
        b.wait_form(form_view(web.settings()))
        b.enter("enable_service", True)
        b.enter("min", "90")
        b.enter("max", "10")
        b.submit("Save", failed_page=True)
        check(b.heading() == "Failed to Save Configuration", "heading %r" % b.heading())
        b.screenshots("config-failed")
        b.open("/qx4100/reboot")
        b.screenshots("reboot")
        b.submit("Reboot")
        b.screenshots("reboot-done")
        b.open("/qx4100/test")
        b.screenshots("test")
        b.submit("Run")
        check(b.heading() == "Test Successful", "heading %r" % b.heading())
        b.screenshots("test-done")
        b.open("/qx4100/licensing")
        b.screenshots("licensing")
        b.open("/qx4100/assets/none.css", failed_page=True)
        check(b.heading() == "Not Found", "heading %r" % b.heading())
        b.screenshots("not-found")
        h.log("screenshots in %s" % artifacts)


CASES = [
    ("settings_form", settings_form),
    ("untick_enabled", untick_enabled),
    ("min_above_max", min_above_max),
    ("reboot_page", reboot_page),
    ("test_pattern_page", test_pattern_page),
    ("licence_page", licence_page),
    ("stored_markup", stored_markup),
    ("screenshots", screenshots),
]


def take_option(name):
    """Removes `name VALUE` from the command line and returns VALUE (None when absent)."""
    if name in sys.argv:
        at = sys.argv.index(name)
        if at + 1 < len(sys.argv):
            value = sys.argv[at + 1]
            del sys.argv[at:at + 2]
            return value
    return None


if __name__ == "__main__":
    h.enter_sandbox()
    artifacts = take_option("--artifacts") or tempfile.mkdtemp(prefix="qx-screenshots.")
    Path(artifacts).mkdir(parents=True, exist_ok=True)
    try:
        h.main(CASES)
    finally:
        if _browser is not None:
            _browser.quit()
