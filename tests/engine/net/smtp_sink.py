"""SMTP sink for the e-mail tests: saves every message it accepts into a folder.

Listens on 127.0.0.1 (port 0 picks a free one) and prints "ready <port>". For
message N it writes N.eml (the raw bytes received) and then N.txt, the message as
Python's email package reads it:
    envelope-from: ...
    envelope-to: a, b
    from: / to: / subject: (decoded)
    content-type: ...
    defects: <count>
    body:
    <decoded body, lines ending in LF>
With --user/--password the server offers AUTH PLAIN/LOGIN without TLS and accepts
only that login, which it requires unless --auth-optional. With --auth-log FILE every AUTH attempt appends a line
"<mechanism> <login>" to FILE, so that a test sees whether a login went out.
The server never offers STARTTLS.
"""
import argparse
import asyncio
import email
import email.policy
import os

from aiosmtpd.smtp import SMTP, AuthResult


class Sink:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        raw = envelope.original_content or envelope.content
        base = os.path.join(self.folder, str(self.count))
        with open(base + ".eml.tmp", "wb") as out:
            out.write(raw)
        os.replace(base + ".eml.tmp", base + ".eml")
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        defects = len(msg.defects) + sum(len(part.defects) for part in msg.walk())
        lines = [
            "envelope-from: " + envelope.mail_from,
            "envelope-to: " + ", ".join(envelope.rcpt_tos),
            "from: " + str(msg["from"]),
            "to: " + str(msg["to"]),
            "subject: " + str(msg["subject"]),
            "content-type: " + msg.get_content_type() + "; charset=" + str(msg.get_content_charset()),
            "defects: " + str(defects),
            "body:",
        ]
        with open(base + ".txt.tmp", "w", encoding="utf-8", newline="\n") as out:
            out.write("\n".join(lines) + "\n" + msg.get_content().replace("\r\n", "\n"))
        os.replace(base + ".txt.tmp", base + ".txt")
        return "250 Message accepted"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--dir", required=True)
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    parser.add_argument("--auth-log", default="")
    parser.add_argument("--auth-optional", action="store_true")
    args = parser.parse_args()

    authenticator = None
    if args.user:
        def authenticator(server, session, envelope, mechanism, auth_data):
            if args.auth_log:
                with open(args.auth_log, "a", encoding="utf-8") as out:
                    out.write(mechanism + " " + auth_data.login.decode("utf-8", "replace") + "\n")
            ok = auth_data.login == args.user.encode() and auth_data.password == args.password.encode()
            # handled=False: the server itself answers 535 to a refused login.
            return AuthResult(success=ok, handled=False)

    sink = Sink(args.dir)

    def factory():
        return SMTP(sink, hostname="sink.test", decode_data=False, authenticator=authenticator,
                    auth_required=bool(args.user) and not args.auth_optional, auth_require_tls=False)

    loop = asyncio.new_event_loop()
    server = loop.run_until_complete(loop.create_server(factory, "127.0.0.1", args.port))
    print("ready", server.sockets[0].getsockname()[1], flush=True)
    loop.run_forever()


if __name__ == "__main__":
    main()
