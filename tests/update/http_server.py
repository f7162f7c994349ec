"""A loopback HTTP(S) server for the update tests, scripted by a JSON file of routes.

Usage: http_server.py ROUTES REQUESTS [CERT KEY]

ROUTES is read again for every request: {"/path": {"status": 200, "headers": {...},
"body": "text" | "body_file": "path", "length": n (the Content-Length announced; the body is cut
short when n is larger; "none": no Content-Length, the body ends with the connection), "stall": seconds before anything is sent, "stall_after": bytes sent
before stalling, "wait_for": a file whose appearing lets the answer go (at most 30 s)}}. A path that is not listed gets 404. Every request is appended to REQUESTS as
one JSON line {"path": ..., "authorization": ...}. With CERT and KEY it speaks TLS. Prints its
port on the first line of standard output.
"""
import http.server
import json
import os
import ssl
import sys
import threading
import time

routes_file, requests_file = sys.argv[1], sys.argv[2]


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(requests_file, "a") as out:
            out.write(json.dumps({"path": self.path,
                                  "authorization": self.headers.get("Authorization")}) + "\n")
        with open(routes_file) as f:
            route = json.load(f).get(self.path)
        if route is None:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        # Bounded, so that a test that leaves does not keep a thread here for long.
        time.sleep(min(route.get("stall", 0), 30))
        if "wait_for" in route:
            for _ in range(300):
                if os.path.exists(route["wait_for"]):
                    break
                time.sleep(0.1)
        if "body_file" in route:
            with open(route["body_file"], "rb") as f:
                body = f.read()
        else:
            body = route.get("body", "").encode()
        self.send_response(route.get("status", 200))
        for name, value in route.get("headers", {}).items():
            self.send_header(name, value)
        if route.get("length") != "none":
            self.send_header("Content-Length", str(route.get("length", len(body))))
        self.end_headers()
        if "stall_after" in route:
            self.wfile.write(body[:route["stall_after"]])
            self.wfile.flush()
            time.sleep(30)
        self.wfile.write(body)


def leave_with_parent(parent=os.getppid()):
    # A test program that crashed must not leave its server behind.
    while os.getppid() == parent:
        time.sleep(0.5)
    os._exit(0)


threading.Thread(target=leave_with_parent, daemon=True).start()
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
if len(sys.argv) > 3:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[3], sys.argv[4])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
