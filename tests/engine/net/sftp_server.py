"""SSH server with SFTP for the transfer tests: the system's sshd on 127.0.0.1.

Prepares everything in the folder given by --dir (never in ~/.ssh):
  hostkey, hostkey.pub          the server's ed25519 host key
  hostkey.fingerprint           what `ssh-keygen -lf hostkey.pub` prints
  otherkey, otherkey.pub        a second ed25519 key, never the server's
  client_key, client_key.pub    the client's key pair, in authorized_keys
  known_hosts                   "[127.0.0.1]:PORT <hostkey.pub>"
  known_hosts.other             the same line with otherkey.pub: a replaced server
  sshd_config
The login user is the user running this script. Starts sshd on a free port,
prints "ready <port>" once it accepts connections, and stops sshd when it gets
SIGTERM, when its own parent dies, or when sshd ends. sshd logs to stderr.
"""
import argparse
import ctypes
import os
import signal
import socket
import subprocess
import sys
import time

SSHD = "/usr/sbin/sshd"
KEYGEN = "ssh-keygen"
PR_SET_PDEATHSIG = 1


def make_key(path):
    if not os.path.exists(path):
        subprocess.run([KEYGEN, "-q", "-t", "ed25519", "-N", "", "-C", "", "-f", path], check=True,
                       stdin=subprocess.DEVNULL)


def read(path):
    with open(path, encoding="ascii") as f:
        return f.read().strip()


def write(path, text):
    with open(path, "w", encoding="ascii") as f:
        f.write(text)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write_config(folder, port):
    config = os.path.join(folder, "sshd_config")
    lines = [
        "ListenAddress 127.0.0.1",
        "Port %d" % port,
        "HostKey " + os.path.join(folder, "hostkey"),
        "AuthorizedKeysFile " + os.path.join(folder, "authorized_keys"),
        "PasswordAuthentication yes",
        "PubkeyAuthentication yes",
        "KbdInteractiveAuthentication no",
        "PermitRootLogin prohibit-password",
        "UsePAM no",
        "StrictModes no",
        "PidFile none",
        "PermitUserRC no",
        "PermitUserEnvironment no",
        "AllowTcpForwarding no",
        "X11Forwarding no",
        "PermitTTY no",
        "PrintMotd no",
        "LogLevel VERBOSE",
        "Subsystem sftp internal-sftp",
    ]
    write(config, "\n".join(lines) + "\n")
    write(os.path.join(folder, "known_hosts"),
          "[127.0.0.1]:%d %s\n" % (port, read(os.path.join(folder, "hostkey.pub"))))
    write(os.path.join(folder, "known_hosts.other"),
          "[127.0.0.1]:%d %s\n" % (port, read(os.path.join(folder, "otherkey.pub"))))
    return config


def die_with_parent():
    # Runs in the child before exec: sshd gets SIGTERM when this script dies, even
    # by SIGKILL.
    parent = os.getppid()
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)
    if os.getppid() != parent:
        os._exit(1)


def accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False


def start_sshd(config_for_port):
    """Starts sshd on a free port; retries when another program took the port."""
    for _ in range(5):
        port = free_port()
        config = config_for_port(port)
        child = subprocess.Popen([SSHD, "-D", "-e", "-f", config], stdin=subprocess.DEVNULL,
                                 stdout=sys.stderr, preexec_fn=die_with_parent)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and child.poll() is None:
            if accepts(port):
                return child, port
            time.sleep(0.05)
        stop(child)
    sys.exit("sshd did not start")


def stop(child):
    if child.poll() is None:
        child.terminate()
        try:
            child.wait(timeout=5)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)  # given by the tests' launcher; a free one is chosen
    parser.add_argument("--dir", required=True)
    args = parser.parse_args()

    folder = os.path.abspath(args.dir)
    os.makedirs(folder, exist_ok=True)
    for name in ("hostkey", "otherkey", "client_key"):
        make_key(os.path.join(folder, name))
    write(os.path.join(folder, "authorized_keys"), read(os.path.join(folder, "client_key.pub")) + "\n")
    fingerprint = subprocess.run([KEYGEN, "-lf", os.path.join(folder, "hostkey.pub")], check=True,
                                 capture_output=True, text=True).stdout
    write(os.path.join(folder, "hostkey.fingerprint"), fingerprint)
    if os.geteuid() == 0:
        # sshd started by root separates privileges into this empty folder.
        os.makedirs("/run/sshd", mode=0o755, exist_ok=True)

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    child = None
    try:
        child, port = start_sshd(lambda port: write_config(folder, port))
        print("ready", port, flush=True)
        child.wait()
    finally:
        if child is not None:
            stop(child)


if __name__ == "__main__":
    main()
