"""WebDAV server for the remote store tests: Debian's rclone serving a folder.

Everything rclone reads or writes stays below --work: its configuration file, its
cache, the served folder (<work>/root) and, unless --plain is given, a
self-signed certificate for 127.0.0.1 (<work>/cert.pem, which the tests trust
through their CA file setting). One user with a password.

Listens on 127.0.0.1 and prints "ready <port>" once the server accepts
connections. rclone runs as a child that is killed when this script ends, also
when it is killed itself.
"""
import argparse
import ctypes
import os
import signal
import socket
import subprocess
import sys
import time

PR_SET_PDEATHSIG = 1


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_certificate(work):
    cert = os.path.join(work, "cert.pem")
    key = os.path.join(work, "key.pem")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
         "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
         "-keyout", key, "-out", cert],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def die_with_parent():
    # Runs in the child before rclone starts: SIGKILL it when this script goes.
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.2):
            return True
    except OSError:
        return False


def start(args, work, tls_files):
    """Starts rclone on a free port; returns (process, port), or None when it did
    not come up (another program took the port first, say)."""
    port = args.port or free_port()
    command = ["rclone", "serve", "webdav", os.path.join(work, "root"),
               "--addr", "127.0.0.1:%d" % port,
               "--config", os.path.join(work, "rclone.conf"),
               "--cache-dir", os.path.join(work, "cache")]
    if tls_files:
        command += ["--cert", tls_files[0], "--key", tls_files[1]]
    # The login goes through the environment, not the command line that every
    # local user can read.
    env = dict(os.environ, HOME=work, XDG_CONFIG_HOME=work, XDG_CACHE_HOME=os.path.join(work, "cache"),
               RCLONE_USER=args.user, RCLONE_PASS=args.password)
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=sys.stderr, stderr=sys.stderr,
                               env=env, preexec_fn=die_with_parent)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        if process.poll() is not None:
            return None
        if accepts(port):
            return process, port
        time.sleep(0.05)
    process.kill()
    process.wait()
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--work", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--plain", action="store_true", help="http:// instead of https://")
    args = parser.parse_args()

    work = os.path.abspath(args.work)
    os.makedirs(os.path.join(work, "root"), exist_ok=True)
    os.makedirs(os.path.join(work, "cache"), exist_ok=True)
    open(os.path.join(work, "rclone.conf"), "a").close()
    tls_files = None if args.plain else make_certificate(work)

    started = None
    for _ in range(5):
        started = start(args, work, tls_files)
        if started or args.port:
            break
    if not started:
        sys.stderr.write("rclone did not start\n")
        return 1
    process, port = started

    # The wait below returns once rclone is gone, then this script ends.
    def stop(*_):
        process.kill()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    print("ready", port, flush=True)
    process.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
