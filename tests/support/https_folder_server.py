#!/usr/bin/python3
"""Serves a folder over HTTPS on a free loopback port, for tests.

The certificate comes from a throw-away test CA made on first use in the
state folder (ca.pem there is what a client must trust; nothing else trusts
it). Once listening, prints "listening https://127.0.0.1:<port>" on stdout.

Beside a served file (or in its place) these steer the answer:
  <name>.status    the HTTP status to answer with (e.g. 204, 500)
  <name>.redirect  answer 302 with this Location
  <name>.truncate  promise the whole file, send its first half, then close
Every request is appended to <state>/requests.jsonl as one JSON object:
method, path, headers (lower-case names) and body.

    https_folder_server.py --root DIR --state DIR [--port N]
"""
import argparse
import http.server
import json
import os
import shutil
import socket
import ssl
import subprocess
import sys
import threading


def make_certificates(state):
    ca_key, ca_pem = os.path.join(state, "ca.key"), os.path.join(state, "ca.pem")
    key, pem = os.path.join(state, "server.key"), os.path.join(state, "server.pem")
    if os.path.exists(pem):
        return pem, key
    csr, ext = os.path.join(state, "server.csr"), os.path.join(state, "server.ext")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
    quiet = {"check": True, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
    subprocess.run(["openssl", "req", "-x509", *ec, "-keyout", ca_key, "-out", ca_pem, "-days", "7",
                    "-subj", "/CN=Korvalent throw-away test CA",
                    "-addext", "basicConstraints=critical,CA:TRUE",
                    "-addext", "keyUsage=critical,keyCertSign,cRLSign"], **quiet)
    subprocess.run(["openssl", "req", *ec, "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1"], **quiet)
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                "extendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n")
    subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key,
                    "-CAcreateserial", "-out", pem, "-days", "7", "-extfile", ext], **quiet)
    return pem, key


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    log_lock = threading.Lock()

    def log_message(self, *args):
        pass

    def record(self, body):
        entry = {"method": self.command, "path": self.path,
                 "headers": {k.lower(): v for k, v in self.headers.items()},
                 "body": body.decode("utf-8", "replace")}
        with self.log_lock, open(os.path.join(self.server.state, "requests.jsonl"), "a") as f:
            f.write(json.dumps(entry) + "\n")

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        self.record(body)
        name = self.path.split("?", 1)[0].lstrip("/")
        target = os.path.realpath(os.path.join(self.server.root, name))
        if not target.startswith(self.server.root + os.sep):
            return self.reply(404)
        status = 200
        if os.path.isfile(target + ".status"):
            with open(target + ".status") as f:
                status = int(f.read().strip())
        if os.path.isfile(target + ".redirect"):
            with open(target + ".redirect") as f:
                return self.reply(302, headers={"Location": f.read().strip()})
        if not os.path.isfile(target):
            return self.reply(status if status != 200 else 404)
        size = os.path.getsize(target)
        self.send_response(status)
        self.send_header("Content-Length", str(size))
        self.send_header("Content-Type", "application/octet-stream")
        self.end_headers()
        with open(target, "rb") as f:
            if os.path.isfile(target + ".truncate"):
                self.wfile.write(f.read(size // 2))
                self.wfile.flush()
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
                return
            shutil.copyfileobj(f, self.wfile, 1 << 20)

    def reply(self, status, headers=None):
        self.send_response(status)
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        if status != 204:
            self.send_header("Content-Length", "0")
        self.end_headers()

    do_GET = do_POST = answer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--state", required=True)
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    os.makedirs(args.state, exist_ok=True)
    pem, key = make_certificates(args.state)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    server.root = os.path.realpath(args.root)
    server.state = args.state
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(pem, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(f"listening https://127.0.0.1:{server.server_address[1]}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    sys.exit(0)


if __name__ == "__main__":
    main()
