"""What the self-update tests need around the real program: two test builds of this project (the
running version and a newer one) that trust a test update key and a test CA, a per-user install
of the first and the update package of the second, signatures, and an HTTPS server on 127.0.0.1
whose answers each test sets.

The key pair and the builds live in <build>/update-e2e beside the program under test and are
reused by later runs (configure once, then incremental builds). The minisign key is made there on
the first run and never leaves the build folder; the CA and the server certificate are made anew
for every run, at the fixed CA path compiled into the test builds.
"""

import base64
import glob
import hashlib
import select
import socket
import socketserver
import http.server
import io
import json
import os
import shutil
import ssl
import subprocess
import tarfile
import tempfile
import threading
import time

import harness

BUILDS = os.path.join(os.path.dirname(os.path.abspath(harness.PROGRAM)), "update-e2e")
KEYS = os.path.join(BUILDS, "keys")
SECRET_KEY = os.path.join(KEYS, "update.key")
PUBLIC_KEY = os.path.join(KEYS, "update.pub")
CA_FILE = os.path.join(KEYS, "ca.pem")
OLD_VERSION, NEW_VERSION = "1.0.0", "1.1.0"
# A host name that only the test proxy knows: traffic to it reaches the server through the proxy
# or not at all.
PROXIED_HOST = "updates.quindo.test"


def run(args, log, **kwargs):
    """Runs a set-up command, its output appended to `log`; raises with the log's end on failure."""
    with open(log, "ab") as out:
        status = subprocess.run(args, stdout=out, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL, **kwargs).returncode
    if status != 0:
        with open(log, "rb") as f:
            tail = f.read()[-4000:].decode("utf-8", "replace")
        raise RuntimeError(f"{' '.join(args)} failed ({status}):\n{tail}")


class Builds:
    """The two test builds, configured and brought up to date on creation."""

    def __init__(self):
        os.makedirs(KEYS, exist_ok=True)
        self.log = os.path.join(BUILDS, "setup.log")
        open(self.log, "w").close()
        if not (os.path.exists(SECRET_KEY) and os.path.exists(PUBLIC_KEY)):
            run(["minisign", "-G", "-f", "-W", "-p", PUBLIC_KEY, "-s", SECRET_KEY], self.log)
        with open(PUBLIC_KEY, "rb") as f:
            self.public_key = base64.b64encode(f.read()).decode()
        self.old = self._build("v" + OLD_VERSION, "", ["quindo", "quindo_icons"])
        self.new = self._build("v" + NEW_VERSION, NEW_VERSION, ["package-update"])
        # The one just made: its name may not follow the build's version.
        self.new_package = max(glob.glob(os.path.join(self.new, "quindo-*.tar.gz")),
                               key=os.path.getmtime)

    def _build(self, name, version_override, targets):
        folder = os.path.join(BUILDS, name)
        run(["cmake", "-S", harness.REPO, "-B", folder, "-G", "Ninja",
             "-DCMAKE_BUILD_TYPE=Debug", "-DQUINDO_BUILD_TESTS=OFF",
             f"-DQUINDO_UPDATE_PUBKEY={self.public_key}", f"-DQUINDO_TEST_CA={CA_FILE}",
             f"-DQUINDO_VERSION_OVERRIDE={version_override}"], self.log)
        run(["cmake", "--build", folder, "--target", *targets], self.log)
        return folder

    def old_deb(self):
        """The running version packaged as a .deb (the `deb` target); returns its file."""
        run(["cmake", "--build", self.old, "--target", "deb"], self.log)
        return max(glob.glob(os.path.join(self.old, "quindo_*.deb")), key=os.path.getmtime)

    def install_bundle(self, session):
        """Installs the running version for the session's user as users do (scripts/install-user);
        returns the bundle folder, ~/.local/opt/quindo."""
        run([os.path.join(harness.REPO, "scripts", "install-user"), self.old], self.log,
            env=session.env())
        return os.path.join(session.home, ".local", "opt", "quindo")


def make_tls(folder):
    """A new CA at CA_FILE and a server certificate for 127.0.0.1 and localhost signed by it;
    returns (certificate file, key file)."""
    log = os.path.join(folder, "openssl.log")
    ca_key, ca_cert = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, csr, cert = (os.path.join(folder, n) for n in ("server.key", "server.csr", "server.pem"))
    extensions = os.path.join(folder, "server.ext")
    with open(extensions, "w") as f:
        f.write(f"subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:{PROXIED_HOST}\n"
                "basicConstraints=CA:FALSE\n"
                "extendedKeyUsage=serverAuth\n")
    run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
         "-nodes", "-keyout", ca_key, "-out", ca_cert, "-days", "2", "-subj", "/CN=Quindo test CA",
         "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign"], log)
    run(["openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
         "-keyout", key, "-out", csr, "-subj", "/CN=localhost"], log)
    run(["openssl", "x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key,
         "-CAcreateserial", "-out", cert, "-days", "2", "-extfile", extensions], log)
    shutil.copyfile(ca_cert, CA_FILE + ".part")
    os.replace(CA_FILE + ".part", CA_FILE)
    return cert, key


def sign(data, trusted_comment, secret_key=SECRET_KEY):
    """The manifest's "signature" for `data`: the Base64 text of the minisign signature file."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "package.tar.gz")
        with open(path, "wb") as f:
            f.write(data)
        run(["minisign", "-S", "-s", secret_key, "-m", path, "-x", path + ".minisig",
             "-t", trusted_comment], os.path.join(folder, "log"))
        with open(path + ".minisig", "rb") as f:
            return base64.b64encode(f.read()).decode()


def other_secret_key(folder):
    """A key pair that the test builds do not trust; returns its secret key file."""
    secret = os.path.join(folder, "other.key")
    run(["minisign", "-G", "-f", "-W", "-p", os.path.join(folder, "other.pub"), "-s", secret],
        os.path.join(folder, "log"))
    return secret


def tar_gz(entries):
    """A gzip tar from (name, kind, data) entries: kind "dir", "file" (data bytes, mode 0o755 for
    bin/quindo) or "symlink" (data the target)."""
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w:gz", format=tarfile.PAX_FORMAT) as archive:
        for name, kind, data in entries:
            info = tarfile.TarInfo(name)
            if kind == "dir":
                info.type, info.mode = tarfile.DIRTYPE, 0o755
                archive.addfile(info)
            elif kind == "symlink":
                info.type, info.linkname = tarfile.SYMTYPE, data
                archive.addfile(info)
            else:
                info.size, info.mode = len(data), 0o755 if name.endswith("bin/quindo") else 0o644
                archive.addfile(info, io.BytesIO(data))
    return buffer.getvalue()


def replace_program(package, program):
    """`package` (a gzip tar) with its bin/quindo replaced by the bytes `program`."""
    out = io.BytesIO()
    with tarfile.open(fileobj=io.BytesIO(package), mode="r:gz") as source, \
            tarfile.open(fileobj=out, mode="w:gz", format=tarfile.PAX_FORMAT) as target:
        for member in source.getmembers():
            data = source.extractfile(member).read() if member.isfile() else None
            if member.name.lstrip("./") == "bin/quindo":
                data = program
                member.size = len(data)
            target.addfile(member, io.BytesIO(data) if data is not None else None)
    return out.getvalue()


def packaged_program_bytes(package):
    with tarfile.open(fileobj=io.BytesIO(package), mode="r:gz") as archive:
        member = next(m for m in archive.getmembers() if m.name.lstrip("./") == "bin/quindo")
        return archive.extractfile(member).read()


def tree_digest(root):
    """Every path under `root` with its kind, mode and content digest: equal trees, equal
    digests."""
    entries = []
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(dirs + files):
            path = os.path.join(folder, name)
            info = os.lstat(path)
            content = ""
            if os.path.islink(path):
                content = os.readlink(path)
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    content = hashlib.sha256(f.read()).hexdigest()
            entries.append((os.path.relpath(path, root), info.st_mode, content))
    return entries


class Stream:
    """A body sent in `chunks` with `pause` seconds between them; with stall=True the server sends
    the first chunk, then nothing more until the connection is dropped."""

    def __init__(self, body, chunks=1, pause=0.0, stall=False):
        size = max(1, -(-len(body) // chunks))
        self.parts = [body[i:i + size] for i in range(0, len(body), size)]
        self.length = len(body)
        self.pause = pause
        self.stall = stall


class ConnectProxy:
    """An HTTP CONNECT proxy on 127.0.0.1 that tunnels to 127.0.0.1 whatever the requested host,
    so that PROXIED_HOST reaches the update server. Every CONNECT target is kept in `targets`."""

    def __init__(self):
        self.targets = []
        lock = threading.Lock()
        proxy = self

        class Handler(socketserver.BaseRequestHandler):
            def handle(self):
                request = b""
                while b"\r\n\r\n" not in request:
                    data = self.request.recv(4096)
                    if not data:
                        return
                    request += data
                line = request.split(b"\r\n", 1)[0].decode("latin-1").split()
                if len(line) < 2 or line[0] != "CONNECT":
                    self.request.sendall(b"HTTP/1.1 405 Method Not Allowed\r\n\r\n")
                    return
                with lock:
                    proxy.targets.append(line[1])
                port = int(line[1].rsplit(":", 1)[1])
                with socket.create_connection(("127.0.0.1", port), timeout=10) as upstream:
                    self.request.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                    ends = [self.request, upstream]
                    while True:
                        ready, _, _ = select.select(ends, [], [], 60)
                        if not ready:
                            return
                        for end in ready:
                            data = end.recv(65536)
                            if not data:
                                return
                            (upstream if end is self.request else self.request).sendall(data)

        class Server(socketserver.ThreadingTCPServer):
            daemon_threads = True
            allow_reuse_address = True

            def handle_error(self, request, client_address):
                pass

        self.server = Server(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def manifest(version, url, signature):
    """A manifest in per-build form with this build's platform key."""
    entry = {"url": url, "signature": signature}
    return json.dumps({"version": version, "notes": "", "pub_date": "2024-05-01T10:00:00Z",
                       "platforms": {"linux-x86_64": entry}}).encode()


class QuietServer(http.server.ThreadingHTTPServer):
    # The program drops error bodies unread and WebKit refuses our certificate: both end
    # connections early, which is no test failure.
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass


class UpdateServer:
    """An HTTPS server on 127.0.0.1 that answers from `routes` (path -> (status, body)); other
    paths answer 404. A route set with once=True answers one request, then 404. Every request is
    kept as (path, Accept, User-Agent). stop() and start() keep the port, so that a program that
    knows the address finds the server down, then back."""

    def __init__(self, cert, key):
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(cert, key)
        self.lock = threading.Lock()
        self.routes = {}
        self.once = set()
        self.requests = []
        self.released = threading.Event()  # ends every stalled answer
        self.port = 0
        self.httpd = None
        self.start()

    @property
    def address(self):
        return f"https://127.0.0.1:{self.port}"

    @property
    def proxied_address(self):
        return f"https://{PROXIED_HOST}:{self.port}"

    def start(self):
        server = self
        self.released = threading.Event()

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                with server.lock:
                    server.requests.append((self.path, self.headers.get("Accept", ""),
                                            self.headers.get("User-Agent", "")))
                    status, body = server.routes.get(self.path, (404, b"not here"))
                    if self.path in server.once:
                        server.once.discard(self.path)
                        server.routes.pop(self.path, None)
                self.send_response(status)
                if isinstance(body, Stream):
                    self.send_header("Content-Length", str(body.length))
                    self.end_headers()
                    for i, part in enumerate(body.parts):
                        if i > 0:
                            if body.stall:
                                server.released.wait(300)
                                return
                            time.sleep(body.pause)
                        self.wfile.write(part)
                        self.wfile.flush()
                    return
                if status != 204:
                    self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                if status != 204:
                    self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = QuietServer(("127.0.0.1", self.port), Handler)
        self.httpd.socket = self.context.wrap_socket(self.httpd.socket, server_side=True)
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def stop(self):
        self.released.set()
        if self.httpd:
            self.httpd.shutdown()
            self.httpd.server_close()
            self.httpd = None

    def route(self, path, status, body, once=False):
        with self.lock:
            self.routes[path] = (status, body)
            if once:
                self.once.add(path)
            else:
                self.once.discard(path)

    def paths(self):
        with self.lock:
            return [path for path, _, _ in self.requests]

    def publish(self, version, package, signature, package_status=200, once=False, base=None):
        """Serves a manifest offering `version` with `package` at /paquets/quindo.tar.gz (under
        `base`, by default this server's address); with once=True, the manifest for one check
        only."""
        url = f"{base or self.address}/paquets/quindo.tar.gz"
        self.route("/paquets/quindo.tar.gz", package_status, package)
        self.route("/telecharger/latest.json", 200, manifest(version, url, signature), once)
