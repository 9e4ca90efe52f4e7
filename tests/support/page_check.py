#!/usr/bin/env python3
"""Opens a page in headless Chromium at a screen's size, waits until it
shows what the page is for, and prints what it rendered, as one JSON
object on standard output; keeps a screenshot.

Chromium is driven over the DevTools protocol on a pipe (file descriptors
3 and 4 of the browser, messages ended by NUL), so nothing but Python is
needed. Every wait is for a state: the page's rows and plot appear (a
MutationObserver resolves the wait), each answer arrives on the pipe; the
whole run is bounded by --timeout.

With --cases FILE (a JSON list of expressions), each expression is also
evaluated in the page once it is ready, its value under "cases": the
page's own rules (its functions) asked directly.

usage: page_check.py CHROMIUM URL WIDTH HEIGHT SCREENSHOT [--timeout S] [--cases FILE]
"""
import base64
import fcntl
import json
import os
import select
import subprocess
import sys
import tempfile
import time

# Resolves once the page shows its rows, a plot with points and the
# chosen device's members.
READY = """new Promise(resolve => {
  const ready = () => document.querySelectorAll('#devices tr.device').length > 0 &&
      document.querySelector('#plot .point') !== null &&
      document.querySelector('#members tbody tr') !== null;
  if (ready()) { resolve(true); return; }
  new MutationObserver((_, observer) => {
    if (ready()) { observer.disconnect(); resolve(true); }
  }).observe(document.body, {childList: true, subtree: true, attributes: true});
})"""

# What a reader sees: the page against the screen's width, the smallest
# text as drawn (an SVG text scaled by its drawing), each table's cells.
MEASURE = """(() => {
  let smallest = Infinity, smallest_text = '';
  for (const el of document.querySelectorAll('body *')) {
    const box = el.getBoundingClientRect();
    if (box.width === 0 || box.height === 0) continue;
    const own = [...el.childNodes].some(n => n.nodeType === 3 && n.textContent.trim());
    if (!own) continue;
    let px = parseFloat(getComputedStyle(el).fontSize);
    if (el instanceof SVGElement) px *= el.getScreenCTM().a;
    if (px < smallest) { smallest = px; smallest_text = el.textContent.slice(0, 40); }
  }
  const rows = selector => [...document.querySelectorAll(selector)].map(
      row => [...row.cells].map(c => ({text: c.textContent, stale: c.classList.contains('stale'),
                                        shown: c.getBoundingClientRect().width > 0})));
  return {
    width: window.innerWidth,
    scroll_width: document.documentElement.scrollWidth,
    smallest_font_px: smallest,
    smallest_text,
    site: document.getElementById('site').textContent,
    summary: document.getElementById('summary').textContent,
    devices: rows('#devices tbody tr'),
    members: rows('#members tbody tr'),
    points: document.querySelectorAll('#plot .point').length,
    gridlines: document.querySelectorAll('#plot line').length,
    plot_texts: [...document.querySelectorAll('#plot text')].map(t => t.textContent),
  };
})()"""


def above_four(fd):
    """The descriptor moved to a number above 4, closed on exec."""
    moved = fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 10)
    os.close(fd)
    return moved


class Browser:
    def __init__(self, chromium, deadline):
        self.deadline = deadline
        to_browser_r, self.to_browser = (above_four(fd) for fd in os.pipe())
        self.from_browser, from_browser_w = (above_four(fd) for fd in os.pipe())
        self.profile = tempfile.TemporaryDirectory()

        def pipes():
            # Numbers that differ from 3 and 4: dup2 then makes each one
            # the browser inherits.
            os.dup2(to_browser_r, 3)
            os.dup2(from_browser_w, 4)

        self.process = subprocess.Popen(
            [chromium, "--remote-debugging-pipe", "--no-sandbox", "--disable-gpu",
             "--hide-scrollbars", "--user-data-dir=" + self.profile.name, "about:blank"],
            preexec_fn=pipes, close_fds=False, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.next_id = 0
        self.pending = b""
        self.events = []  # methods of the events heard, in order

    def _message(self):
        while b"\0" not in self.pending:
            left = self.deadline - time.monotonic()
            if left <= 0 or not select.select([self.from_browser], [], [], left)[0]:
                raise TimeoutError("no answer from Chromium in time")
            chunk = os.read(self.from_browser, 65536)
            if not chunk:
                raise EOFError("Chromium closed its pipe")
            self.pending += chunk
        message, self.pending = self.pending.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, session=None):
        self.next_id += 1
        command = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            command["sessionId"] = session
        os.write(self.to_browser, json.dumps(command).encode() + b"\0")
        while True:
            m = self._message()
            if "method" in m:
                self.events.append(m["method"])
            if m.get("id") == self.next_id:
                if "error" in m:
                    raise RuntimeError(method + ": " + json.dumps(m["error"]))
                return m["result"]

    def wait_for_event(self, method):
        while method not in self.events:
            m = self._message()
            if "method" in m:
                self.events.append(m["method"])

    def close(self):
        try:
            self.call("Browser.close")
        except Exception:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
        self.profile.cleanup()


def evaluate(browser, session, expression):
    r = browser.call("Runtime.evaluate", {"expression": expression, "awaitPromise": True,
                                          "returnByValue": True}, session)
    if "exceptionDetails" in r:
        raise RuntimeError("the page's script failed: " + json.dumps(r["exceptionDetails"]))
    return r["result"].get("value")


def main():
    args = sys.argv[1:]
    timeout = 60.0
    cases = []
    if "--timeout" in args:
        i = args.index("--timeout")
        timeout = float(args[i + 1])
        del args[i:i + 2]
    if "--cases" in args:
        i = args.index("--cases")
        with open(args[i + 1]) as f:
            cases = json.load(f)
        del args[i:i + 2]
    chromium, url, width, height, screenshot = args
    browser = Browser(chromium, time.monotonic() + timeout)
    try:
        target = browser.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = browser.call("Target.attachToTarget",
                               {"targetId": target, "flatten": True})["sessionId"]
        browser.call("Emulation.setDeviceMetricsOverride",
                     {"width": int(width), "height": int(height), "deviceScaleFactor": 1,
                      "mobile": True}, session)
        browser.call("Page.enable", {}, session)
        browser.events.clear()
        browser.call("Page.navigate", {"url": url}, session)
        # Asked of the page once it is the one navigated to.
        browser.wait_for_event("Page.loadEventFired")
        evaluate(browser, session, READY)
        shown = evaluate(browser, session, MEASURE)
        shown["cases"] = [evaluate(browser, session, c) for c in cases]
        shot = browser.call("Page.captureScreenshot", {"format": "png"}, session)
        with open(screenshot, "wb") as out:
            out.write(base64.b64decode(shot["data"]))
        print(json.dumps(shown, ensure_ascii=False))
    finally:
        browser.close()


if __name__ == "__main__":
    main()
