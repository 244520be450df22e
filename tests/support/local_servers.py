#!/usr/bin/env python3
"""Loopback servers for the network tests, driven by the C++ LocalServer class.

Three listeners on 127.0.0.1, each on a free port:
  - an HTTPS server with a throw-away self-signed certificate, made with the
    openssl command into a temporary directory that is removed on exit;
  - a silent listener that accepts TCP connections and never answers;
  - an HTTP proxy that tunnels CONNECT (or answers it as told) and refuses
    everything else;
  - on request, a second HTTPS server whose certificate (for localhost,
    127.0.0.1, api.bilibili.com, passport.bilibili.com and the test names
    other.test, first.test, api.example.com and xn--12c.test) a throw-away
    test authority signed, so a client that trusts that authority checks a
    real chain.

Every request the HTTPS server and the proxy receive is recorded raw (request
line and header lines exactly as sent, the body as its Content-Length frames
it, and every byte read from the connection before answering) before anything
is answered, so once a client has its reply the record is there to read.

Control protocol on stdin/stdout, one line each way per command:
  startup                       -> READY <https> <silent> <proxy>
  ROUTE <path> [early] <step>*  -> OK       (path "*" answers every other path)
      steps: send:<hex>  pause:<ms>  filler:<count>  hang  keep  drain:<ms>  mark
      "drain" reads and drops what the client still sends, until it closes or
      ms pass (a lingering close, so that closing does not reset the
      connection under a reply the client has yet to read).
      "mark" counts that the steps before it have run (see MARKS).
      "early" acts right after the request head, without reading the body.
      After the last step the connection is closed, unless that step is
      "keep": then it waits for the next request on the same connection.
  PROXY_ROUTE <step>*           -> OK       the proxy's answer to CONNECT; no steps: tunnel
  REQUESTS | PROXY_REQUESTS     -> COUNT <n>, then n lines
                                   "REQUEST <head hex> <body hex or -> <raw hex or ->"
  CLEAR                         -> OK       (the accept count too)
  ACCEPTS                       -> ACCEPTS <n>  connections the HTTPS servers accepted
  MARKS                         -> MARKS <n>    "mark" steps run since the last CLEAR
  PLAIN                         -> PLAIN <port>
      starts a plain HTTP server on first use; it shares the routes and the
      request records of the first HTTPS server.
  CERTIFIED                     -> CERTIFIED <port> <authority PEM path>
      starts the authority-signed server on first use; it shares the routes
      and the request records of the first HTTPS server.
End of stdin ends the process.
"""

import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

MAX_HEAD = 1 << 20
NOT_FOUND = [("send", b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")]

lock = threading.Lock()
routes = {}
proxy_steps = []
received = []
proxy_received = []
accepted = [0]
marks = [0]


def make_certificate(directory):
    cert = os.path.join(directory, "cert.pem")
    key = os.path.join(directory, "key.pem")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=localhost",
         "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def make_certified_chain(directory):
    """A test authority and a server certificate it signed; returns (authority, cert, key)."""
    def path(name):
        return os.path.join(directory, name)

    def openssl(*arguments):
        subprocess.run(["openssl", *arguments], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *curve, "-keyout", path("ca-key.pem"), "-out", path("ca.pem"),
            "-days", "2", "-subj", "/CN=Vendrake test authority",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", *curve, "-keyout", path("server-key.pem"), "-out", path("server.csr"),
            "-subj", "/CN=localhost")
    with open(path("server.ext"), "w") as extensions:
        extensions.write("subjectAltName=DNS:localhost,DNS:api.bilibili.com,"
                         "DNS:passport.bilibili.com,DNS:other.test,"
                         "DNS:first.test,DNS:api.example.com,DNS:xn--12c.test,IP:127.0.0.1\n"
                         "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", path("server.csr"), "-CA", path("ca.pem"),
            "-CAkey", path("ca-key.pem"), "-set_serial", "1", "-days", "2",
            "-extfile", path("server.ext"), "-out", path("server.pem"))
    return path("ca.pem"), path("server.pem"), path("server-key.pem")


def start_https(cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    listener = listen()
    threading.Thread(target=accept_forever,
                     args=(listener, lambda c: serve_https(context, c)), daemon=True).start()
    return listener.getsockname()[1]


def listen():
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("127.0.0.1", 0))
    sock.listen(64)
    return sock


def accept_forever(listener, handler):
    while True:
        try:
            conn, _ = listener.accept()
        except OSError:
            return
        threading.Thread(target=handler, args=(conn,), daemon=True).start()


def read_head(conn):
    """The request head up to and including the blank line, and what followed it."""
    data = b""
    while b"\r\n\r\n" not in data:
        if len(data) > MAX_HEAD:
            return None, b""
        chunk = conn.recv(65536)
        if not chunk:
            return None, b""
        data += chunk
    end = data.index(b"\r\n\r\n") + 4
    return data[:end], data[end:]


def content_length(head):
    for line in head.split(b"\r\n")[1:]:
        name, colon, value = line.partition(b":")
        if colon and name.strip().lower() == b"content-length":
            try:
                return int(value.strip())
            except ValueError:
                return 0
    return 0


def drain(conn):
    while conn.recv(65536):
        pass


def run_steps(conn, steps):
    for step in steps:
        if step[0] == "send":
            conn.sendall(step[1])
        elif step[0] == "pause":
            time.sleep(step[1] / 1000.0)
        elif step[0] == "filler":
            left = step[1]
            block = b"x" * (1 << 20)
            while left > 0:
                n = min(left, len(block))
                conn.sendall(block[:n])
                left -= n
        elif step[0] == "hang":
            drain(conn)
        elif step[0] == "mark":
            with lock:
                marks[0] += 1
        elif step[0] == "drain":
            end = time.monotonic() + step[1] / 1000.0
            try:
                while time.monotonic() < end:
                    conn.settimeout(max(end - time.monotonic(), 0.001))
                    if not conn.recv(65536):
                        break
            except (OSError, ssl.SSLError):
                pass


def serve_https(context, conn):
    try:
        with lock:
            accepted[0] += 1
        conn = context.wrap_socket(conn, server_side=True)
        while serve_request(conn):
            pass
    except (OSError, ssl.SSLError, ValueError):
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass


def serve_request(conn):
    """Answers one request; True when the connection is kept for another."""
    head, body = read_head(conn)
    if head is None:
        return False
    target = head.split(b"\r\n", 1)[0].split(b" ")
    path = target[1].split(b"?", 1)[0].decode("latin-1") if len(target) > 1 else ""
    with lock:
        early, steps = routes.get(path) or routes.get("*") or (False, NOT_FOUND)
    rest = body
    if not early:
        length = content_length(head)
        while len(rest) < length:
            chunk = conn.recv(65536)
            if not chunk:
                break
            rest += chunk
        body = rest[:length]
    with lock:
        received.append((head, body, head + rest))
    run_steps(conn, steps)
    return bool(steps) and steps[-1][0] == "keep"


def serve_plain(conn):
    try:
        while serve_request(conn):
            pass
    except (OSError, ValueError):
        pass
    finally:
        conn.close()


def serve_silent(conn):
    try:
        drain(conn)
    except OSError:
        pass
    finally:
        conn.close()


def pump(source, sink):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            sink.sendall(data)
    except OSError:
        pass
    finally:
        try:
            sink.shutdown(socket.SHUT_WR)
        except OSError:
            pass


def serve_proxy(conn):
    upstream = None
    try:
        head, rest = read_head(conn)
        if head is None:
            return
        with lock:
            proxy_received.append((head, b"", head + rest))
            steps = list(proxy_steps)
        if steps:
            run_steps(conn, steps)
            return
        words = head.split(b"\r\n", 1)[0].split(b" ")
        if len(words) < 3 or words[0] != b"CONNECT":
            conn.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n"
                         b"Connection: close\r\n\r\n")
            return
        host, _, port = words[1].decode("latin-1").rpartition(":")
        try:
            upstream = socket.create_connection((host.strip("[]"), int(port)), timeout=10)
            upstream.settimeout(None)
        except (OSError, ValueError):
            conn.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n"
                         b"Connection: close\r\n\r\n")
            return
        conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        if rest:
            upstream.sendall(rest)
        back = threading.Thread(target=pump, args=(upstream, conn), daemon=True)
        back.start()
        pump(conn, upstream)
        back.join()
    except OSError:
        pass
    finally:
        conn.close()
        if upstream is not None:
            upstream.close()


def parse_steps(words):
    early = bool(words) and words[0] == "early"
    steps = []
    for word in words[1:] if early else words:
        kind, _, arg = word.partition(":")
        if kind == "send":
            steps.append(("send", bytes.fromhex(arg)))
        elif kind == "pause":
            steps.append(("pause", int(arg)))
        elif kind == "filler":
            steps.append(("filler", int(arg)))
        elif kind == "hang":
            steps.append(("hang",))
        elif kind == "keep":
            steps.append(("keep",))
        elif kind == "drain":
            steps.append(("drain", int(arg)))
        elif kind == "mark":
            steps.append(("mark",))
    return early, steps


def report(records):
    with lock:
        copy = list(records)
    lines = ["COUNT %d" % len(copy)]
    for head, body, raw in copy:
        lines.append("REQUEST %s %s %s" % (head.hex(), body.hex() or "-", raw.hex() or "-"))
    return "\n".join(lines)


def main():
    directory = tempfile.mkdtemp(prefix="vendrake-servers-")
    try:
        https = start_https(*make_certificate(directory))
        silent, proxy = listen(), listen()
        for listener, handler in ((silent, serve_silent), (proxy, serve_proxy)):
            threading.Thread(target=accept_forever, args=(listener, handler), daemon=True).start()
        print("READY %d %d %d" % (https, silent.getsockname()[1], proxy.getsockname()[1]),
              flush=True)
        certified = None
        plain = None
        for line in sys.stdin:
            words = line.split()
            if not words:
                continue
            if words[0] == "ROUTE" and len(words) >= 2:
                with lock:
                    routes[words[1]] = parse_steps(words[2:])
                answer = "OK"
            elif words[0] == "PROXY_ROUTE":
                with lock:
                    proxy_steps[:] = parse_steps(words[1:])[1]
                answer = "OK"
            elif words[0] == "REQUESTS":
                answer = report(received)
            elif words[0] == "PROXY_REQUESTS":
                answer = report(proxy_received)
            elif words[0] == "CLEAR":
                with lock:
                    received.clear()
                    proxy_received.clear()
                    accepted[0] = 0
                    marks[0] = 0
                answer = "OK"
            elif words[0] == "ACCEPTS":
                with lock:
                    answer = "ACCEPTS %d" % accepted[0]
            elif words[0] == "MARKS":
                with lock:
                    answer = "MARKS %d" % marks[0]
            elif words[0] == "PLAIN":
                if plain is None:
                    listener = listen()
                    threading.Thread(target=accept_forever, args=(listener, serve_plain),
                                     daemon=True).start()
                    plain = listener.getsockname()[1]
                answer = "PLAIN %d" % plain
            elif words[0] == "CERTIFIED":
                if certified is None:
                    authority, cert, key = make_certified_chain(directory)
                    certified = (start_https(cert, key), authority)
                answer = "CERTIFIED %d %s" % certified
            else:
                answer = "ERROR"
            print(answer, flush=True)
    finally:
        shutil.rmtree(directory, ignore_errors=True)
    # Daemon threads may still sit in blocking calls; leave without joining them.
    sys.stdout.flush()
    os._exit(0)


if __name__ == "__main__":
    main()
