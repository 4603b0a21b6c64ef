"""Stand-ins for the peers of one run inside the test container: the event service on its
socket (`event`) and the crash-report service on the loopback address of the test DSN
(`reports PORT`). Each appends what it receives to a file in /out, one line per message."""

import json
import os
import socket
import sys
from http.server import BaseHTTPRequestHandler, HTTPServer


def event_service():
    path = "/opt/harvelin/lib/event.sock"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if os.path.exists(path):
        os.unlink(path)
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen(8)
    with open("/out/frames", "a") as out:
        while True:
            conn, _ = server.accept()
            data = b""
            while chunk := conn.recv(4096):
                data += chunk
            conn.close()
            size = int.from_bytes(data[:4], "big")
            message = json.loads(data[4:])
            out.write(f"{size == len(data) - 4} {message['event_id']}\n")
            out.flush()


class ReportHandler(BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        # An envelope: its header, the item header, the event.
        event = json.loads(body.split(b"\n")[2])
        value = event.get("exception", {}).get("values", [{}])[0]
        frames = value.get("stacktrace", {}).get("frames", [])
        with open("/out/reports", "a") as out:
            out.write(f"{self.path} {value.get('type')} {len(frames)}\n")
        self.send_response(200)
        self.end_headers()
        self.wfile.write(b"{}")

    def log_message(self, *args):
        pass


if __name__ == "__main__":
    if sys.argv[1] == "event":
        event_service()
    else:
        HTTPServer(("127.0.0.1", int(sys.argv[2])), ReportHandler).serve_forever()
