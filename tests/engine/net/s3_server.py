"""S3-compatible server for the remote store tests: runs s3/s3_server.js under node.

Options: --dir (the server's folder), --bucket (the one bucket it has), --modules
(the node_modules folder of s3/package.json, installed by `npm ci`). Listens on
127.0.0.1 (port 0 picks a free one) and prints "ready <port>" once it accepts
connections. The node child ends with this wrapper: on SIGTERM, when this
wrapper's stdin (a pipe) closes, or when the wrapper dies (the child's stdin is a pipe
from here, and it exits when that pipe ends).
"""
import argparse
import os
import shutil
import signal
import socket
import stat
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False


def start(node, args, port):
    """The node child, once it accepts connections on `port`; None when it did not."""
    env = dict(os.environ, NODE_PATH=args.modules)
    child = subprocess.Popen(
        [node, os.path.join(HERE, "s3", "s3_server.js"), args.dir, args.bucket, str(port)],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=sys.stderr, env=env)
    line = child.stdout.readline()
    if line.strip() == b"listening":
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and child.poll() is None:
            if accepts(port):
                return child
            time.sleep(0.05)
    child.kill()
    child.wait()
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--dir", required=True)
    parser.add_argument("--bucket", required=True)
    parser.add_argument("--modules", required=True)
    args = parser.parse_args()

    node = shutil.which("node") or shutil.which("nodejs")
    if node is None:
        sys.exit("node is not installed")
    if not os.path.isdir(os.path.join(args.modules, "s3rver")):
        sys.exit("s3rver is not installed in " + args.modules + "; run: npm ci --prefix tests/engine/net/s3")

    child = None
    # A port picked here may be taken before node binds it: try a few.
    for _ in range(5):
        port = args.port or free_port()
        child = start(node, args, port)
        if child is not None or args.port:
            break
    if child is None:
        sys.exit("the S3 server did not start")

    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())

    def watch_stdin():
        try:
            while sys.stdin.buffer.read(4096):
                pass
        except OSError:
            pass
        done.set()

    # Only a pipe says something when it ends; /dev/null ends at once.
    if stat.S_ISFIFO(os.fstat(sys.stdin.fileno()).st_mode):
        threading.Thread(target=watch_stdin, daemon=True).start()
    print("ready", port, flush=True)
    while not done.is_set() and child.poll() is None:
        done.wait(0.2)
    if child.poll() is None:
        child.terminate()
        try:
            child.wait(timeout=3)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()


if __name__ == "__main__":
    main()
