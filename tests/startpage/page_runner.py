"""Runs the start page's real files in WebKitGTK, the program's own engine, with a desktop
channel and a clock that the tests control (page_stubs.js).

The page is served as the program serves it: from quindo://localhost/ (a secure scheme) with the
program's content security policy. QUINDO_UI_DIR may point at another copy of the page (used to
check that the tests catch seeded faults).

`run_in_display(main)` runs the tests under a private Xvfb and session bus."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
UI_DIR = os.environ.get("QUINDO_UI_DIR") or os.path.join(REPO, "ui")
AXE = os.path.join(HERE, "node_modules", "axe-core", "axe.min.js")

INFO = {
    "server": "https://quindo.example",
    "defaultServer": "https://app.quindo-default.example",
    "lang": "fr",
    "version": "1.4.2",
}

# The page the start page hands over to when the check succeeds.
SERVICE = "quindo://localhost/service"


def run_in_display(main):
    """Runs main() in a child process that has its own Xvfb display, session bus and folders."""
    if os.environ.get("QUINDO_PAGE_DISPLAY_READY") == "1":
        sys.exit(main())
    root = tempfile.mkdtemp(prefix="quindo-startpage-")
    processes = []
    try:
        r, w = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24",
                                 "-nolisten", "tcp"], pass_fds=(w,),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        processes.append(xvfb)
        os.close(w)
        with os.fdopen(r) as f:
            number = f.readline().strip()
        if not number:
            print("Xvfb did not start", file=sys.stderr)
            return 1
        runtime = os.path.join(root, "runtime")
        os.makedirs(runtime, mode=0o700)
        for folder in ("config", "cache", "data"):
            os.makedirs(os.path.join(root, folder))
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": root,
            "XDG_RUNTIME_DIR": runtime,
            "XDG_CONFIG_HOME": os.path.join(root, "config"),
            "XDG_CACHE_HOME": os.path.join(root, "cache"),
            "XDG_DATA_HOME": os.path.join(root, "data"),
            "LANG": "C.UTF-8",
            "DISPLAY": f":{number}",
            "GDK_BACKEND": "x11",
            "QUINDO_PAGE_DISPLAY_READY": "1",
        }
        for name in ("QUINDO_UI_DIR", "QUINDO_SOURCE_DIR"):
            if name in os.environ:
                env[name] = os.environ[name]
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env)
        processes.append(bus)
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
        child = subprocess.run(["/usr/bin/python3", *sys.argv], env=env)
        return child.returncode
    finally:
        for p in reversed(processes):
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait(5)
            if p.stdout:
                p.stdout.close()
        shutil.rmtree(root, ignore_errors=True)


import gi  # noqa: E402  (after the display is set up)

gi.require_version("Gtk", "4.0")
gi.require_version("WebKit", "6.0")
gi.require_version("JavaScriptCore", "6.0")
gi.require_version("Soup", "3.0")
from gi.repository import Gio, GLib, Gtk, Soup, WebKit  # noqa: E402

TYPES = {".html": "text/html", ".js": "text/javascript", ".css": "text/css",
         ".svg": "image/svg+xml"}
SERVICE_PAGE = b"<!doctype html><html lang='fr'><title>Connexion</title><main><h1>Connexion</h1></main>"


def wait_for(condition, timeout=20.0, what="a condition"):
    """Runs the main loop until condition() is true."""
    context = GLib.MainContext.default()
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        # A short timer keeps the loop turning even when nothing else is pending.
        fired = []
        source = GLib.timeout_add(20, lambda: fired.append(True) or False)
        context.iteration(True)
        if not fired:
            GLib.source_remove(source)


class Runner:
    """One window and one engine context for a whole test run; a fresh view for every page."""

    def __init__(self):
        Gtk.init()
        self.context = WebKit.WebContext()
        self.context.register_uri_scheme("quindo", self._serve)
        self.context.get_security_manager().register_uri_scheme_as_secure("quindo")
        with open(os.path.join(REPO, "config", "csp.txt"), encoding="utf-8") as f:
            self.csp = f.read().strip()
        with open(os.path.join(HERE, "page_stubs.js"), encoding="utf-8") as f:
            self.stubs = f.read()
        self.window = Gtk.Window(title="quindo-start-page-test")
        self.window.set_default_size(800, 700)
        self.window.present()
        self.view = None
        self.page = None

    def _serve(self, request):
        path = request.get_path()
        uri = request.get_uri()
        if uri.startswith(SERVICE + "/"):
            body, kind = SERVICE_PAGE, "text/html"
        else:
            name = path.lstrip("/")
            file = os.path.join(UI_DIR, name)
            if name not in ("index.html", "app.js", "app.css", "logo.svg") or not os.path.exists(file):
                request.finish_error(GLib.Error.new_literal(Gio.io_error_quark(), "not found",
                                                            Gio.IOErrorEnum.NOT_FOUND))
                return
            with open(file, "rb") as f:
                body = f.read()
            kind = TYPES[os.path.splitext(name)[1]]
        stream = Gio.MemoryInputStream.new_from_bytes(GLib.Bytes.new(body))
        response = WebKit.URISchemeResponse.new(stream, len(body))
        response.set_status(200, "OK")
        response.set_content_type(kind)
        headers = Soup.MessageHeaders.new(Soup.MessageHeadersType.RESPONSE)
        headers.append("Content-Type", kind)
        headers.append("Content-Security-Policy", self.csp)
        headers.append("Cache-Control", "no-store")
        response.set_http_headers(headers)
        request.finish_with_response(response)

    def open(self, info=INFO, answers=None, query="", reduced_motion=False):
        """Loads index.html afresh. info is desktop_info's answer ({"fail": reason} fails
        it); answers maps a command to a queue of {"ok", "value"}."""
        Gtk.Settings.get_default().set_property("gtk-enable-animations", not reduced_motion)
        queues = {"desktop_info": [{"ok": True, "value": info}]}
        if isinstance(info, dict) and "fail" in info:
            queues["desktop_info"] = [{"ok": False, "value": info["fail"]}]
        queues.update(answers or {})
        source = self.stubs.replace("__SETUP__", json.dumps({"answers": queues}))
        if self.view is None:
            self.manager = WebKit.UserContentManager()
            self.view = WebKit.WebView(web_context=self.context, user_content_manager=self.manager)
            # No GPU here: software rendering starts faster and draws the same page.
            self.view.get_settings().set_hardware_acceleration_policy(
                WebKit.HardwareAccelerationPolicy.NEVER)
            self.window.set_child(self.view)
        self.manager.remove_all_scripts()
        self.manager.add_script(WebKit.UserScript.new(
            source, WebKit.UserContentInjectedFrames.TOP_FRAME,
            WebKit.UserScriptInjectionTime.START, None, None))
        view = self.view
        view.grab_focus()
        if self.page is not None:
            self.page.close()
        page = self.page = Page(view)
        view.load_uri("quindo://localhost/index.html" + query)
        wait_for(lambda: page.finished, 30, "the start page to load")
        page.settle()
        return page


class Page:
    def __init__(self, view):
        self.view = view
        self.finished = False
        self.handler = view.connect("load-changed", self._load_changed)

    def close(self):
        self.view.disconnect(self.handler)

    def _load_changed(self, view, event):
        if event == WebKit.LoadEvent.FINISHED:
            self.finished = True

    def js(self, body, **args):
        """Runs body as an async function with the named arguments; returns its JSON value."""
        names = ", ".join(args)
        values = ", ".join(json.dumps(v) for v in args.values())
        source = f"return (async ({names}) => {{ {body} }})({values}).then((v) => JSON.stringify(v === undefined ? null : v));"
        result = {}

        def done(view, task):
            try:
                result["value"] = view.call_async_javascript_function_finish(task)
            except GLib.Error as error:
                result["error"] = error.message

        self.view.call_async_javascript_function(source, -1, None, None, None, None, done)
        wait_for(lambda: result, 60, "a script in the page")
        if "error" in result:
            raise AssertionError(f"script failed: {result['error']}\n{body}")
        return json.loads(result["value"].to_string())

    # What the page shows.

    def views(self):
        return self.js("return [...document.querySelectorAll('[data-view]')]"
                       ".filter((c) => !c.hidden).map((c) => c.dataset.view);")

    def view_name(self):
        shown = self.views()
        if len(shown) != 1:
            raise AssertionError(f"{len(shown)} cards shown: {shown}")
        return shown[0]

    def text(self, selector):
        return self.js("const n = document.querySelector(s); return n ? n.textContent.trim() : null;",
                       s=selector)

    def texts(self):
        """Every text of the page's visible elements, whitespace made single."""
        return self.js("return document.body.innerText.replace(/\\s+/g, ' ').trim();")

    def attribute(self, selector, name):
        return self.js("return document.querySelector(s).getAttribute(n);", s=selector, n=name)

    def focused(self):
        """The focused element, named by its marking attribute or its tag."""
        return self.js("""
            const a = document.activeElement;
            if (!a || a === document.body) return 'body';
            for (const n of ['data-retry', 'data-open-settings', 'data-default', 'data-server-input'])
              if (a.hasAttribute(n)) return n;
            return a.tagName.toLowerCase() + (a.type ? ':' + a.type : '');""")

    # The channel and the clock.

    def calls(self, command=None):
        return [c for c in self.js("return __channel.log();")
                if command is None or c["command"] == command]

    def answer(self, command, *answers):
        """Queues answers for the next calls of command: (True, value) or (False, reason)."""
        self.js("__channel.answer(c, l);", c=command,
                l=[{"ok": ok, "value": value} for ok, value in answers])

    def settle(self, command=None, ok=True, value=None):
        """Settles the oldest waiting call of command (if given), then lets the page react."""
        if command is not None and not self.js("return __channel.settle(c, o, v);", c=command,
                                               o=ok, v=value):
            raise AssertionError(f"no waiting {command} call")
        self.advance(0)

    def advance(self, ms):
        self.js("await __clock.advance(ms);", ms=ms)

    def render(self):
        """Lets the engine lay out and draw the page, as it does between a user's actions."""
        self.js("for (let i = 0; i < 2; i++) await new Promise((r) => requestAnimationFrame(() => r()));")

    def now(self):
        return self.js("return __clock.now;")

    def timers(self):
        return self.js("return __clock.timers();")

    def click(self, selector):
        self.js("document.querySelector(s).click();", s=selector)
        self.advance(0)

    def type_into(self, text):
        self.js("document.querySelector('[data-server-input]').value = t;", t=text)

    def submit(self):
        self.js("document.querySelector('form').requestSubmit();")
        self.advance(0)

    # Real keys, through the X server, to the focused window.

    def keys(self, *keys):
        window = subprocess.run(["xdotool", "search", "--name", "^quindo-start-page-test$"],
                                capture_output=True, text=True, timeout=20).stdout.split()
        if window:
            subprocess.run(["xdotool", "windowfocus", "--sync", window[0]], timeout=20)
        for key in keys:
            before = self.js("return window.__keysSeen || 0;")
            subprocess.run(["xdotool", "key", "--clearmodifiers", key], timeout=20)
            # Wait for the engine to have handled the key before the next one.
            wait_for(lambda: self.js("return (window.__keysSeen || 0) > b;", b=before), 20,
                     f"the page to receive {key}")
        self.advance(0)
