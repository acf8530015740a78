"""The window's life on the desktop, end to end on the real program: what stays in the window and
what goes to the system's opener, new windows, the microphone and the camera, downloads, closing
and reopening, a page that keeps running while hidden, and the single instance."""

import ctypes
import ctypes.util
import os
import shutil
import subprocess
import time
import urllib.request

import harness
import pages_life
from harness import DEMO, E2ETest, Session, settings_text, wait_for

EDITOR = "http://127.0.0.1:8090"  # the editor origin derived from a localhost server
CLOSE_TITLE = "Quindo reste actif"
CLOSE_BODY = "Votre poste continue de sonner. Pour quitter, utilisez le menu de l'icône Quindo."
DONE_TITLE, DONE_BODY = "Téléchargement terminé", "Le fichier est dans votre dossier Téléchargements."
FAILED_TITLE, FAILED_BODY = "Téléchargement interrompu", "Le fichier n'a pas pu être enregistré."


# Harness-side helpers.

def driver_settings(scenario="d", close_notice_shown=False):
    return settings_text(server=f"{DEMO}/t/{scenario}", autostart_initialized=True,
                         close_notice_shown=close_notice_shown)


def install_driver(session, scenario="d"):
    """Makes the driver page the login page of the server {DEMO}/t/<scenario>, and the page that
    {DEMO}/t/driver.html and {EDITOR}/t/driver.html show."""
    os.makedirs(os.path.join(session.pages, scenario), exist_ok=True)
    session.write_page("driver.js", pages_life.DRIVER_JS)
    session.write_page("driver.html", pages_life.DRIVER_HTML)
    session.write_page(f"{scenario}/connexion", pages_life.DRIVER_HTML)
    session.write_page("outside.html", pages_life.OUTSIDE_HTML)


def start_driven(session, *args):
    """Starts the program and waits for the driver page at the server's origin."""
    session.start(*args)
    return session.wait_report(lambda r: r.get("event") == "driver", 40, "the driver page")


def step(session, name, timeout=20, **fields):
    """Runs one step in the driver page and returns its report."""
    pushed = session.push(dict(fields, type="step", step=name))["id"]
    return session.wait_report(lambda r: r.get("event") == "done" and r.get("id") == pushed,
                               timeout, f"the page to run {name}")


def move_driver(session, origin):
    """Moves the driver page to {origin}/t/driver.html and waits for it there."""
    goto_id = session.push({"type": "mark"})["id"] + 1  # the new page skips the steps so far
    step(session, "goto", url=f"{origin}/t/driver.html?since={goto_id}")
    session.wait_report(lambda r: r.get("event") == "driver" and r["href"].startswith(origin),
                        20, f"the driver page at {origin}")


def start_outside_site(session):
    """A second service on another port: an origin outside the user's space that really answers.
    Returns its address as http://localhost:<port>."""
    site = subprocess.Popen(["/usr/bin/python3", os.path.join(harness.REPO, "dev", "demo_service.py"),
                             "--port", "0", "--pages", session.pages, "--print-port"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    session.processes.append(site)
    return f"http://localhost:{int(site.stdout.readline())}"


def start_audio_source(session):
    """A sound server with one silent microphone, so a capture request reaches the program's
    decision instead of failing for want of a device."""
    harness.start_sound_server(session, "module-null-source source_name=micro")


def outside_loads(session):
    return [r for r in session.reports() if r.get("event") == "outside-loaded"]


RECORDED_MIME_TYPES = ["x-scheme-handler/ftp", "x-scheme-handler/data", "x-scheme-handler/file",
                       "x-scheme-handler/sms", "text/plain", "text/html"]


def widen_opener_recorder(session):
    """Makes the recorder the default application for more schemes and file types too, so an
    address the program must not hand over would be seen if it were."""
    schemes = ["https", "http", "tel", "mailto"]
    types = [f"x-scheme-handler/{s}" for s in schemes] + RECORDED_MIME_TYPES
    entry = os.path.join(session.data, "applications", "quindo-test-recorder.desktop")
    with open(entry, "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Recorder\n"
                f"Exec={os.path.join(session.root, 'record-open')} %u\nNoDisplay=true\n"
                "MimeType=" + "".join(t + ";" for t in types) + "\n")
    with open(os.path.join(session.config, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\n")
        for t in types:
            f.write(f"{t}=quindo-test-recorder.desktop\n")


def send_close_request(session, window_id):
    """What a window manager sends for the close button: a WM_DELETE_WINDOW client message."""
    xlib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                ctypes.POINTER(Event)]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = xlib.XOpenDisplay(session.display.encode())
    if not display:
        raise RuntimeError("cannot open the test display")
    try:
        event = Event()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = int(window_id)
        event.xclient.message_type = xlib.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = xlib.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        xlib.XSendEvent(display, int(window_id), 0, 0, ctypes.byref(event))
        xlib.XFlush(display)
    finally:
        xlib.XCloseDisplay(display)


def close_window(session):
    window_id = wait_for(lambda: session.window_ids(), 15, "the visible window")[0]
    send_close_request(session, window_id)
    wait_for(lambda: not session.window_ids(), 10, "the window to hide")
    # The hidden window still exists: the program never destroys it.
    assert session.window_ids(only_visible=False), "the main window was destroyed"


def notices(session, title):
    return [n for n in session.shown() if n["title"] == title]


def program_windows(session):
    """Titles of the program's visible top-level windows."""
    pid = wait_for(session.program_pid, 15, "the program process")
    out = session.xdotool("search", "--onlyvisible", "--pid", str(pid))
    return sorted(session.xdotool("getwindowname", w).strip() for w in out.split())


class Navigation(E2ETest):
    def test_space_stays_everything_else_is_refused(self):
        with Session(settings=driver_settings()) as s:
            install_driver(s)
            outside = start_outside_site(s)
            widen_opener_recorder(s)
            # The recorder is really the default application of every scheme below.
            # (A local file reaches it as its path.)
            for address, seen in [("ftp://127.0.0.1/probe", "ftp://127.0.0.1/probe"),
                                  ("data:text/plain,probe", "data:text/plain,probe"),
                                  ("sms:probe", "sms:probe"), ("file:///etc/hosts", "/etc/hosts")]:
                subprocess.run(["gio", "open", address], env=s.env(), timeout=20,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                wait_for(lambda: seen in s.opened(), 10, f"the recorder to see {address}")
            open(s.opened_log, "w").close()

            start_driven(s)
            # Both trusted origins load in the window: the server's, then the editor's.
            move_driver(s, EDITOR)
            page = f"{EDITOR}/t/driver.html"

            handed_over = [f"{outside}/t/outside.html", "tel:+33123456789",
                           "mailto:contact@example.org?subject=Devis"]
            refused_silently = ["data:text/html,<p>data</p>", "file:///etc/hosts",
                                "ftp://127.0.0.1/fichier.txt", "sms:+33123456789"]
            for href in handed_over + refused_silently:
                r = step(s, "click", href=href, wait=800)
                self.assertTrue(r["href"].startswith(page), (href, r["href"]))
            wait_for(lambda: len(s.opened()) >= len(handed_over), 10, "the opener")

            # A frame of an outside site is refused and goes to the browser; a blob frame of the
            # page's own origin loads.
            frame = step(s, "frame", src=f"{outside}/t/outside.html?frame")
            self.assertEqual(frame["href"], "about:blank")
            blob = step(s, "blobFrame")
            self.assertEqual((blob["href"], blob["text"]), (blob["address"], "blob ok"))

            time.sleep(1.5)  # anything late would reach the recorder by now
            self.assertEqual(sorted(s.opened()),
                             sorted(handed_over + [f"{outside}/t/outside.html?frame"]))
            self.assertEqual(outside_loads(s), [])
            self.assertTrue(step(s, "where")["href"].startswith(page))

    def test_new_windows(self):
        with Session(settings=driver_settings()) as s:
            install_driver(s)
            outside = start_outside_site(s)
            s.write_page("new-window.js", pages_life.NEW_WINDOW_JS)
            s.write_page("editor-window.html", pages_life.new_window_page("Fenêtre éditeur"))
            s.write_page("server-window.html", pages_life.new_window_page("Fenêtre service"))
            start_driven(s)
            # One window asked by a script, one by a link aimed at a new window.
            step(s, "open", url=f"{EDITOR}/t/editor-window.html")
            # A page of the server itself, whose origin the main window grants commands to.
            step(s, "click", href=f"{DEMO}/t/server-window.html", target="_blank")
            outside_asked = [f"{outside}/t/outside.html?script", f"{outside}/t/outside.html?link"]
            step(s, "open", url=outside_asked[0])
            step(s, "click", href=outside_asked[1], target="_blank")
            step(s, "open", url="about:blank")
            for title, origin in [("Fenêtre éditeur", EDITOR), ("Fenêtre service", DEMO)]:
                r = s.wait_report(lambda r: r.get("event") == "new-window" and r["title"] == title,
                                  20, f"the window {title}")
                self.assertEqual(r["where"], origin)
                self.assertIn(r["bridged"], ("absent", "refused:not allowed"), title)
                for command, result in r["direct"].items():
                    self.assertIn(result, ("refused:not allowed", "blocked"), (title, command))
            wait_for(lambda: len(program_windows(s)) >= 3, 10, "the two new windows")
            wait_for(lambda: len(s.opened()) >= 2, 10, "the outside addresses to reach the opener")
            time.sleep(1)
            self.assertEqual(sorted(s.opened()), sorted(outside_asked))
            self.assertEqual(outside_loads(s), [])
            self.assertEqual(sorted(program_windows(s)),
                             ["Fenêtre service", "Fenêtre éditeur", "Quindo"])
            self.assertFalse([n for n in s.shown() if n["title"] == "fenêtre"])


    def test_opened_window_is_sized_talks_and_closes(self):
        with Session(settings=driver_settings()) as s:
            install_driver(s)
            s.write_page("popup.html", pages_life.POPUP_HTML)
            start_driven(s)
            for origin, (width, height) in [(DEMO, (300, 200)), (EDITOR, (640, 480))]:
                r = step(s, "popup", url=f"{origin}/t/popup.html", timeout=40,
                         features=f"width={width},height={height},left=40,top=30")
                # A window object the page can talk to, of the size asked, that it can close.
                self.assertEqual(r["message"], {"width": width, "height": height,
                                                "origin": origin}, origin)
                self.assertEqual((r["returned"], r["closed"]), (True, True), origin)
                wait_for(lambda: program_windows(s) == ["Quindo"], 10, "the window to go")
            # Without a size, the engine gives it its opener's.
            r = step(s, "popup", url=f"{DEMO}/t/popup.html", features="", timeout=40)
            self.assertEqual((r["message"]["width"], r["message"]["height"]), (1180, 780))


class MediaCapture(E2ETest):
    def test_microphone_for_the_server_only_camera_never(self):
        with Session(settings=driver_settings()) as s:
            install_driver(s)
            start_audio_source(s)
            start_driven(s)
            granted = step(s, "media", constraints={"audio": True})["outcome"]
            camera = step(s, "media", constraints={"video": True})["outcome"]
            both = step(s, "media", constraints={"audio": True, "video": True})["outcome"]
            move_driver(s, EDITOR)
            editor = step(s, "media", constraints={"audio": True})["outcome"]
            # A granted microphone opens; a denied one is not allowed.
            self.assertEqual(granted, "granted")
            self.assertEqual(editor, "NotAllowedError")
            # The test machine has no camera, so the engine fails video requests before asking
            # the program: all this can show is that the camera never opens.
            self.assertNotEqual(camera, "granted")
            self.assertNotEqual(both, "granted")

    def start_screen_page(self, session, lang="fr"):
        # The system's screen-cast portal on the session bus, which the engine asks first.
        portal = subprocess.Popen(["/usr/bin/python3", os.path.join(harness.HERE,
                                                                    "screencast_portal.py"),
                                   session.events_path], env=session.env(),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        session.processes.append(portal)
        wait_for(lambda: session.events("portal"), 15, "the screen-cast portal")
        os.makedirs(os.path.join(session.pages, "d"), exist_ok=True)
        session.write_page("d/connexion", pages_life.SCREEN_HTML.replace('lang="fr"',
                                                                          f'lang="{lang}"'))
        session.start()
        session.wait_report(lambda r: r.get("event") == "screen-ready", 40, "the page")

    def ask_screen(self, session, title):
        """Presses a key in the page, which asks for the screen; returns the dialog's window once
        it shows, after checking that the page is still waiting for its answer."""
        n = len([r for r in session.reports() if r.get("event") == "screen-asked"]) + 1
        session.keys("a")
        session.wait_report(lambda r: r.get("event") == "screen-asked" and r["n"] == n, 20)
        dialog = wait_for(lambda: session.xdotool("search", "--onlyvisible", "--name",
                                                  f"^{title}$").split(), 20, "the dialog")[0]
        time.sleep(1)  # an answer given without the user would have reached the page by now
        self.assertFalse([r for r in session.reports()
                          if r.get("event") == "screen-outcome" and r["n"] == n])
        return n, dialog

    def outcome(self, session, n, title):
        r = session.wait_report(lambda r: r.get("event") == "screen-outcome" and r["n"] == n, 20,
                                "the page's outcome")
        wait_for(lambda: not session.xdotool("search", "--onlyvisible", "--name", f"^{title}$"),
                 10, "the dialog to go")
        return r["outcome"]

    def answer_by_keys(self, session, dialog, *keys):
        session.xdotool("windowfocus", "--sync", dialog)
        session.xdotool("key", "--clearmodifiers", *keys)

    def test_screen_sharing_is_asked_of_the_user(self):
        title = "Partage d'écran"
        with Session(settings=driver_settings()) as s:
            self.start_screen_page(s)
            # Escape, the deny button and the window's close button all deny.
            n, dialog = self.ask_screen(s, title)
            self.answer_by_keys(s, dialog, "Escape")
            self.assertEqual(self.outcome(s, n, title), "NotAllowedError")
            n, dialog = self.ask_screen(s, title)
            self.answer_by_keys(s, dialog, "alt+r")
            self.assertEqual(self.outcome(s, n, title), "NotAllowedError")
            n, dialog = self.ask_screen(s, title)
            send_close_request(s, dialog)
            self.assertEqual(self.outcome(s, n, title), "NotAllowedError")
            # Allowed: the engine goes on to capture, which on this machine without PipeWire
            # never delivers; what matters is that the request is not refused.
            n, dialog = self.ask_screen(s, title)
            self.answer_by_keys(s, dialog, "alt+a")
            wait_for(lambda: not s.xdotool("search", "--onlyvisible", "--name", f"^{title}$"),
                     10, "the dialog to go")
            time.sleep(3)  # a refusal would have reached the page by now
            self.assertFalse([r for r in s.reports()
                              if r.get("event") == "screen-outcome" and r["n"] == n])
            self.assertEqual(s.program_stderr(), b"")

    def test_screen_sharing_dialog_in_english(self):
        title = "Screen sharing"
        with Session(settings=driver_settings(), language="en") as s:
            self.start_screen_page(s, lang="en")
            n, dialog = self.ask_screen(s, title)
            self.answer_by_keys(s, dialog, "alt+d")
            self.assertEqual(self.outcome(s, n, title), "NotAllowedError")


REPORT_PDF_PATH = "/fichiers/rapport.pdf"


class Downloads(E2ETest):
    def test_unique_names_notifications_and_no_overwrite(self):
        with Session(settings=driver_settings()) as s:
            install_driver(s)
            with urllib.request.urlopen(f"{DEMO}{REPORT_PDF_PATH}", timeout=10) as answer:
                pdf = answer.read()
            folder = s.downloads
            mine = os.path.join(folder, "rapport.pdf")
            with open(mine, "wb") as f:
                f.write(b"mine")
            start_driven(s)

            # A link marked for download, while the plain name is taken.
            step(s, "click", href=REPORT_PDF_PATH, download="rapport.pdf")
            wait_for(lambda: len(notices(s, DONE_TITLE)) == 1, 20, "the end of the download")
            self.assertEqual(read(os.path.join(folder, "rapport (1).pdf")), pdf)
            # A plain link whose answer is an attachment: it passed the navigation decision. The
            # engine stops the page's requests when the load turns into a download, the step's
            # report with them, so the notification is what the test waits for.
            s.push({"type": "step", "step": "click", "href": "/fichiers/export.csv"})
            wait_for(lambda: len(notices(s, DONE_TITLE)) == 2, 20, "the second download")
            self.assertEqual(read(os.path.join(folder, "export.csv")),
                             "nom;poste\nCamille Martin;201\nLéa Dubois;202\n".encode())
            self.assertEqual(notices(s, DONE_TITLE)[0]["body"], DONE_BODY)

            # Every name taken: the download fails and says so, and nothing is replaced.
            for n in range(2, 1000):
                with open(os.path.join(folder, f"rapport ({n}).pdf"), "wb") as f:
                    f.write(b"taken")
            step(s, "click", href=REPORT_PDF_PATH, download="rapport.pdf")
            wait_for(lambda: len(notices(s, FAILED_TITLE)) == 1, 20, "the failure notification")
            self.assertEqual(notices(s, FAILED_TITLE)[0]["body"], FAILED_BODY)
            self.assertEqual(read(mine), b"mine")
            self.assertEqual(read(os.path.join(folder, "rapport (1).pdf")), pdf)
            self.assertTrue(all(read(os.path.join(folder, f"rapport ({n}).pdf")) == b"taken"
                                for n in range(2, 1000)))

            # A name the file system cannot hold: the write fails.
            step(s, "click", href=REPORT_PDF_PATH, download="r" * 300 + ".pdf")
            wait_for(lambda: len(notices(s, FAILED_TITLE)) == 2, 20, "the second failure")
            time.sleep(1)
            self.assertEqual(len(notices(s, DONE_TITLE)), 2)
            self.assertEqual(len(os.listdir(folder)), 1001)


    def test_without_a_named_downloads_folder(self):
        """No Downloads entry in the user's folders: ~/Downloads, made private when missing; the
        temporary folder only when there can be no ~/Downloads, and then privately."""
        with Session(settings=driver_settings()) as s:
            install_driver(s)
            with open(os.path.join(s.config, "user-dirs.dirs"), "w") as f:
                f.write(f'XDG_MUSIC_DIR="{s.home}/Musique"\n')
            temporary = os.path.join(s.root, "tmp")
            os.makedirs(temporary)
            s.extra_env["TMPDIR"] = temporary
            with urllib.request.urlopen(f"{DEMO}{REPORT_PDF_PATH}", timeout=10) as answer:
                pdf = answer.read()
            home_downloads = os.path.join(s.home, "Downloads")
            self.assertFalse(os.path.exists(home_downloads))
            start_driven(s)

            step(s, "click", href=REPORT_PDF_PATH, download="rapport.pdf")
            wait_for(lambda: len(notices(s, DONE_TITLE)) == 1, 20, "the end of the download")
            self.assertEqual(read(os.path.join(home_downloads, "rapport.pdf")), pdf)
            self.assertEqual(os.stat(home_downloads).st_mode & 0o7777, 0o700)
            self.assertEqual(os.listdir(s.downloads), [], "the old named folder is not used")

            # ~/Downloads cannot be a folder: a private folder in the temporary folder.
            shutil.rmtree(home_downloads)
            with open(home_downloads, "w") as f:
                f.write("not a folder")
            step(s, "click", href=REPORT_PDF_PATH, download="rapport.pdf")
            wait_for(lambda: len(notices(s, DONE_TITLE)) == 2, 20, "the second download")
            private = os.path.join(temporary, f"quindo-downloads-{os.geteuid()}")
            saved = os.path.join(private, "rapport.pdf")
            self.assertEqual(read(saved), pdf)
            self.assertEqual(os.stat(private).st_mode & 0o7777, 0o700)
            self.assertEqual(os.stat(saved).st_mode & 0o077, 0, "readable by its owner only")
            self.assertEqual(sorted(os.listdir(temporary)), [f"quindo-downloads-{os.geteuid()}"])


class StartupFolders(E2ETest):
    def test_relative_xdg_folders_are_ignored(self):
        """A relative XDG_CONFIG_HOME or XDG_DATA_HOME is invalid: the program starts with the
        default folders under HOME and creates nothing relative to where it was started."""
        with Session() as s:
            install_driver(s)
            settings = os.path.join(s.home, ".config", "com.velmora.quindo", "settings.json")
            os.makedirs(os.path.dirname(settings))
            with open(settings, "w", encoding="utf-8") as f:
                f.write(driver_settings())
            workdir = os.path.join(s.root, "workdir")
            os.makedirs(workdir)
            s.extra_env.update({"XDG_CONFIG_HOME": "relative/config",
                                "XDG_DATA_HOME": "relative/data",
                                "XDG_CACHE_HOME": "relative/cache"})
            s._program_output_read = False
            s.program = subprocess.Popen([harness.PROGRAM], env=s.env(), cwd=workdir,
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            # The driver page is the login page of the server in the default folder's settings.
            s.wait_report(lambda r: r.get("event") == "driver", 40, "the driver page")
            wait_for(lambda: os.path.isdir(os.path.join(s.home, ".local", "share",
                                                        "com.velmora.quindo", "web")),
                     20, "the web view's data in ~/.local/share")
            s.tray.click(s.tray.wait_for_item(30), "quit")
            self.assertEqual(s.program.wait(15), 0)
            self.assertEqual(s.program_stderr(), b"")
            self.assertEqual(os.listdir(workdir), [])


def read(path):
    with open(path, "rb") as f:
        return f.read()


def driver_loads(session):
    return [r for r in session.reports() if r.get("event") == "driver"]


class Closing(E2ETest):
    def test_close_hides_with_one_notice_across_restarts(self):
        with Session(settings=driver_settings()) as s:
            install_driver(s)
            start_driven(s)
            close_window(s)
            notice = wait_for(lambda: notices(s, CLOSE_TITLE), 10, "the close notice")
            self.assertEqual([n["body"] for n in notice], [CLOSE_BODY])
            wait_for(lambda: '"close_notice_shown": true' in s.read_settings(), 10,
                     "the saved notice marker")

            # A second launch shows the same page, not reloaded, and ends at once.
            self.assertEqual(s.run_second()[0], 0)
            wait_for(lambda: s.window_ids(), 10, "the window to show again")
            self.assertTrue(step(s, "where")["href"].startswith(f"{DEMO}/t/d/connexion"))
            self.assertEqual(len(driver_loads(s)), 1)

            close_window(s)
            self.assertEqual(s.run_second("--hidden")[0], 0)
            wait_for(lambda: s.window_ids(), 10, "the window to show after a hidden launch")

            s.start()
            wait_for(lambda: len(driver_loads(s)) == 2, 40, "the page after the restart")
            close_window(s)
            time.sleep(2)  # a notice would have reached the daemon by now
            self.assertEqual(len(notices(s, CLOSE_TITLE)), 1)
            self.assertEqual(len(driver_loads(s)), 2)

    def test_hidden_start_shows_nothing_until_a_second_launch(self):
        with Session(settings=driver_settings()) as s:
            install_driver(s)
            start_driven(s, "--hidden")  # the page loads while hidden
            time.sleep(1)
            self.assertEqual(s.window_ids(only_visible=False), [])  # never even mapped
            self.assertEqual(s.run_second()[0], 0)
            wait_for(lambda: s.window_ids(), 10, "the window to show")
            self.assertEqual(len(driver_loads(s)), 1)
            self.assertEqual(notices(s, CLOSE_TITLE), [])


class HiddenPage(E2ETest):
    HIDDEN_SECONDS = 65

    def test_hidden_page_keeps_its_cadence_and_rings_at_once(self):
        with Session(settings=driver_settings(close_notice_shown=True)) as s:
            install_driver(s)
            start_driven(s)
            close_window(s)
            time.sleep(self.HIDDEN_SECONDS)
            self.assertEqual(s.window_ids(), [])

            pushed = time.monotonic()
            s.push({"type": "step", "step": "call", "title": "Appel entrant",
                    "body": "Camille Martin"})
            wait_for(lambda: notices(s, "Appel entrant"), 5, "the incoming-call alert",
                     interval=0.01)
            delay = time.monotonic() - pushed
            print(f"\n  push to incoming-call alert, window hidden {self.HIDDEN_SECONDS} s: "
                  f"{delay * 1000:.0f} ms")
            self.assertLess(delay, 1.0)
            wait_for(lambda: s.window_ids(), 10, "the call to bring the window forward")

            ticks = step(s, "ticks")["ticks"]
            hidden = [tick["t"] for tick in ticks if tick["v"] == "hidden"]
            # The page really was hidden for the minute, and its timer went on every second.
            self.assertGreaterEqual(len(hidden), self.HIDDEN_SECONDS - 5)
            gaps = [b - a for a, b in zip(hidden, hidden[1:])]
            print(f"  timer gaps while hidden: {min(gaps)}..{max(gaps)} ms")
            self.assertLess(max(gaps), 2500)


if __name__ == "__main__":
    harness.main()
