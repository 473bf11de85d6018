"""HTTP CONNECT proxy for the transfer tests.

Listens on 127.0.0.1 (port 0 picks a free one), prints "ready <port>", tunnels
every CONNECT request it accepts and writes "CONNECT <host:port>" to stderr for
each. With --user/--password it demands that Basic login and answers 407
otherwise.
"""
import argparse
import asyncio
import base64
import sys


async def pipe(reader, writer):
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            writer.write(data)
            await writer.drain()
    except (ConnectionError, asyncio.CancelledError):
        pass
    finally:
        writer.close()


def make_handler(expected_auth):
    async def handle(reader, writer):
        head = await reader.readuntil(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        method, target, _ = lines[0].split(" ", 2)
        headers = {}
        for line in lines[1:]:
            if ":" in line:
                name, value = line.split(":", 1)
                headers[name.strip().lower()] = value.strip()
        if method != "CONNECT":
            writer.write(b"HTTP/1.1 405 Method Not Allowed\r\n\r\n")
            writer.close()
            return
        if expected_auth and headers.get("proxy-authorization") != expected_auth:
            writer.write(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                         b"Proxy-Authenticate: Basic realm=\"test\"\r\nContent-Length: 0\r\n\r\n")
            await writer.drain()
            writer.close()
            return
        sys.stderr.write("CONNECT " + target + "\n")
        sys.stderr.flush()
        host, port = target.rsplit(":", 1)
        up_reader, up_writer = await asyncio.open_connection(host, int(port))
        writer.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
        await writer.drain()
        await asyncio.gather(pipe(reader, up_writer), pipe(up_reader, writer))

    return handle


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    args = parser.parse_args()
    expected = None
    if args.user:
        expected = "Basic " + base64.b64encode((args.user + ":" + args.password).encode()).decode()

    loop = asyncio.new_event_loop()
    server = loop.run_until_complete(asyncio.start_server(make_handler(expected), "127.0.0.1", args.port))
    print("ready", server.sockets[0].getsockname()[1], flush=True)
    loop.run_forever()


if __name__ == "__main__":
    main()
