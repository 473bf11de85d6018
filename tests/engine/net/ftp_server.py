"""FTP server for the transfer tests: one user with a password and a home folder.

Listens on 127.0.0.1 (port 0 picks a free one) and prints "ready <port>" once it
accepts connections. Each command's name goes to stderr as "CMD <name>".
Options: --rate limits uploads to that many bytes per second; --no-rename-over
makes RNTO refuse an existing target, as some servers do; --tls CERT KEY serves
FTP with explicit TLS and requires it for commands and data (a self-signed
certificate for 127.0.0.1 is made into CERT and KEY first when CERT does not
exist).
"""
import argparse
import logging
import os
import subprocess
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


def logging_handler(base):
    class LoggingHandler(base):
        """Writes the name of every command (never its argument) to stderr."""

        def pre_process_command(self, line, cmd, arg):
            sys.stderr.write("CMD " + cmd + "\n")
            sys.stderr.flush()
            return super().pre_process_command(line, cmd, arg)

    return LoggingHandler


def no_rename_over_handler(base):
    class NoRenameOverHandler(base):
        def ftp_RNTO(self, path):
            if self._rnfr and os.path.lexists(path):
                self._rnfr = None
                self.respond("550 Target exists; delete it first.")
                return
            return super().ftp_RNTO(path)

    return NoRenameOverHandler


def early_handshake_dtp(base):
    class EarlyHandshakeDTPHandler(base):
        """Lets a client secure the passive data connection before it sends STOR,
        as curl does; the stock handler closes a data connection that speaks
        before a transfer was asked for."""

        def readable(self):
            if self._ssl_accepting or self._ssl_want_read:
                return True
            if not self.receive and not self._initialized:
                return False
            return super().readable()

    return EarlyHandshakeDTPHandler


def make_certificate(cert, key):
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
         "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
         "-keyout", key, "-out", cert],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--home", required=True)
    parser.add_argument("--rate", type=int, default=0)
    parser.add_argument("--no-rename-over", action="store_true")
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    args = parser.parse_args()
    if args.tls and args.rate:
        parser.error("--rate and --tls do not go together")

    logging.basicConfig(level=logging.WARNING, stream=sys.stderr)
    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.home, perm="elradfmwMT")
    if args.tls:
        from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler

        cert, key = args.tls
        if not os.path.exists(cert):
            make_certificate(cert, key)
        handler = logging_handler(TLS_FTPHandler)
        handler.certfile = cert
        handler.keyfile = key
        handler.tls_control_required = True
        handler.tls_data_required = True
        handler.dtp_handler = early_handshake_dtp(TLS_DTPHandler)
    else:
        handler = logging_handler(FTPHandler)
    if args.no_rename_over:
        handler = no_rename_over_handler(handler)
    handler.authorizer = authorizer
    handler.permit_foreign_addresses = False
    handler.auth_failed_timeout = 0.05
    if args.rate > 0:
        dtp = ThrottledDTPHandler
        dtp.read_limit = args.rate
        handler.dtp_handler = dtp
    server = FTPServer(("127.0.0.1", args.port), handler)
    print("ready", server.socket.getsockname()[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
