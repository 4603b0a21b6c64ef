"""Stand-ins for the peers of one run inside the test container: the event service on its
socket (`event [FRAMES_FILE]`, which the check without systemd runs too; `windows SOCKET FILE`,
which the upgrade check runs beside the systems it checks, one line "EVENT TARGET START END" for
each message received on SOCKET, with the window and the target it carries), the crash-report
service on the loopback address of the test DSN (`reports PORT`), and the one that the packaged
command's DSN names, over HTTPS with a test certificate (`packaged-reports PORT CERT KEY`). Each
appends what it receives to a file in /out (or FRAMES_FILE), one line per message."""

import base64
import json
import os
import socket
import ssl
import sys
from http.server import BaseHTTPRequestHandler, HTTPServer


def framed(size, data, message):
    return f"{size == len(data) - 4} {message['event_id']}"


def window(size, data, message):
    body = json.loads(base64.b64decode(message["body"]))
    return (f"{message['event_id']} {body['target']} {body['period_started']} "
            f"{body['period_finished']}")


def event_service(frames="/out/frames", path="/opt/harvelin/lib/event.sock", line=framed):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if os.path.exists(path):
        os.unlink(path)
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen(8)
    with open(frames, "a") as out:
        while True:
            conn, _ = server.accept()
            data = b""
            while chunk := conn.recv(4096):
                data += chunk
            conn.close()
            size = int.from_bytes(data[:4], "big")
            message = json.loads(data[4:])
            out.write(line(size, data, message) + "\n")
            out.flush()


class ReportHandler(BaseHTTPRequestHandler):
    out = "/out/reports"

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        # An envelope: its header, the item header, the event.
        event = json.loads(body.split(b"\n")[2])
        value = event.get("exception", {}).get("values", [{}])[0]
        frames = value.get("stacktrace", {}).get("frames", [])
        with open(self.out, "a") as out:
            out.write(f"{self.path} {value.get('type')} {len(frames)}{self.details(value)}\n")
        self.send_response(200)
        self.end_headers()
        self.wfile.write(b"{}")

    def details(self, value):
        return ""

    def log_message(self, *args):
        pass


class PackagedReportHandler(ReportHandler):
    """Also the signal's code, whether a fault address came, whether each of the command's
    frames has a name, and the namespace of the innermost in-app frame's function."""

    out = "/out/packaged-reports"

    def details(self, value):
        mechanism = value.get("mechanism", {})
        frames = value.get("stacktrace", {}).get("frames", [])
        own = [f for f in frames if f.get("package") == "/usr/sbin/event-triggerer"]
        named = "named" if own and all(f.get("function") for f in own) else "unnamed"
        in_app = [f.get("function", "") for f in frames if f.get("in_app")]
        top = in_app[-1].split("::")[0] if in_app else "none"
        fault = "fault-address" if "data" in mechanism else "no-fault-address"
        code = mechanism.get("meta", {}).get("signal", {}).get("code_name")
        return f" {code} {fault} {named} {top}"


if __name__ == "__main__":
    if sys.argv[1] == "event":
        event_service(*sys.argv[2:3])
    elif sys.argv[1] == "windows":
        event_service(sys.argv[3], sys.argv[2], window)
    elif sys.argv[1] == "reports":
        HTTPServer(("127.0.0.1", int(sys.argv[2])), ReportHandler).serve_forever()
    else:
        server = HTTPServer(("127.0.0.1", int(sys.argv[2])), PackagedReportHandler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[3], sys.argv[4])
        server.socket = context.wrap_socket(server.socket, server_side=True)
        server.serve_forever()
