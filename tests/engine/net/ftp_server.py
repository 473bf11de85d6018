"""FTP server for the transfer tests: one user with a password and a home folder.

Listens on 127.0.0.1 (port 0 picks a free one) and prints "ready <port>" once it
accepts connections. Each command's name goes to stderr as "CMD <name>".
Options: --rate limits uploads to that many bytes per second; --no-rename-over
makes RNTO refuse an existing target, as some servers do.
"""
import argparse
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


class LoggingHandler(FTPHandler):
    """Writes the name of every command (never its argument) to stderr."""

    def pre_process_command(self, line, cmd, arg):
        sys.stderr.write("CMD " + cmd + "\n")
        sys.stderr.flush()
        return super().pre_process_command(line, cmd, arg)


class NoRenameOverHandler(LoggingHandler):
    def ftp_RNTO(self, path):
        if self._rnfr and os.path.lexists(path):
            self._rnfr = None
            self.respond("550 Target exists; delete it first.")
            return
        return super().ftp_RNTO(path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--home", required=True)
    parser.add_argument("--rate", type=int, default=0)
    parser.add_argument("--no-rename-over", action="store_true")
    args = parser.parse_args()

    logging.basicConfig(level=logging.WARNING, stream=sys.stderr)
    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.home, perm="elradfmwMT")
    handler = NoRenameOverHandler if args.no_rename_over else LoggingHandler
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
