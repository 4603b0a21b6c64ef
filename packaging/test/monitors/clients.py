"""What the monitoring clients of clients-check.sh made of a check, each asked its own way and
printed as one line, "VERDICT OUTPUT", VERDICT being OK, WARNING, CRITICAL or UNKNOWN as the
client holds it. Every wait is bounded; a client that gives nothing in time fails the call.

  nagios STATUS_FILE HOST SERVICE AFTER      the service's state in Nagios's status file, once
                                             its last check is later than AFTER (Unix seconds)
  icinga PORT PASSWORD SERVICE_NAME [SOURCE] a check forced through Icinga 2's API (user root),
                                             and its result once it has come back, which the
                                             endpoint SOURCE must have made when it is given
  icinga-connected PORT PASSWORD ENDPOINT    whether the master has ENDPOINT connected, and the
                                             configuration that it sent there in force
  zabbix KEY                                 the agent's value for KEY (passive check on
                                             127.0.0.1:10050)
  zabbix-triggers EXPRESSIONS_FILE VALUE     the numbers (from 1) of the trigger expressions
                                             that fire on the item value VALUE
  prometheus QUERY                           the result of an instant query, one line per
                                             series: labels and value
  alerts                                     Prometheus's alerts: name, state, instance
"""

import base64
import json
import re
import socket
import ssl
import struct
import sys
import time
import urllib.parse
import urllib.request

VERDICTS = ["OK", "WARNING", "CRITICAL", "UNKNOWN"]
DEADLINE = 30


def nagios(status_file, host, service, after):
    """Nagios writes status.dat whole every status_update_interval."""
    end = time.time() + DEADLINE
    while time.time() < end:
        try:
            text = open(status_file).read()
        except FileNotFoundError:
            text = ""
        for block in re.findall(r"servicestatus \{\n(.*?)\n\s*\}", text, re.S):
            fields = dict(line.strip().split("=", 1) for line in block.splitlines() if "=" in line)
            if fields.get("host_name") == host and fields.get("service_description") == service:
                if int(fields.get("last_check", 0)) > int(after):
                    return VERDICTS[int(fields["current_state"])] + " " + fields["plugin_output"]
        time.sleep(0.2)
    raise SystemExit(f"nagios: no check of {host}/{service} after {after}")


def icinga_request(port, password, path, body=None):
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    request = urllib.request.Request(
        f"https://127.0.0.1:{port}{path}",
        data=None if body is None else json.dumps(body).encode(),
        method="GET" if body is None else "POST",
        headers={
            "Accept": "application/json",
            "Authorization": "Basic " + base64.b64encode(f"root:{password}".encode()).decode(),
        },
    )
    with urllib.request.urlopen(request, context=context, timeout=10) as response:
        return json.load(response)["results"]


def icinga_connected(port, password, endpoint):
    query = "/v1/objects/endpoints?" + urllib.parse.urlencode(
        {"filter": f'endpoint.name=="{endpoint}"', "attrs": "connected"})
    if not icinga_request(port, password, query)[0]["attrs"]["connected"]:
        raise SystemExit(f"icinga: {endpoint} is not connected")
    return "connected"


def icinga(port, password, name, source=None):
    """A forced check of every service so named; the results of all of them must agree. A
    result that says the agent is not connected or lacks the command, as until it has taken in
    the configuration that the master sends it, is not the check's: the check is forced again,
    until the deadline."""
    since = time.time()
    end = since + DEADLINE
    while True:
        result, made_by = icinga_once(port, password, name, since, end)
        if not re.search("is not connected to|does not exist", result) or time.time() > end:
            if source is not None and made_by != source:
                raise SystemExit(f"icinga: the check ran on {made_by}, not on {source}")
            return result
        time.sleep(0.5)
        since = time.time()


def icinga_once(port, password, name, since, end):
    """Forced again every few seconds: a command sent to an agent while it reloads is lost."""
    selector = {"type": "Service", "filter": f'service.name=="{name}"'}
    query = "/v1/objects/services?" + urllib.parse.urlencode(
        {"filter": selector["filter"], "attrs": ["state", "last_check_result"]}, doseq=True)
    while time.time() < end:
        try:
            icinga_request(port, password, "/v1/actions/reschedule-check", {**selector, "force": True})
        except OSError:
            # The API starts a moment after the daemon.
            time.sleep(0.5)
            continue
        retry = time.time() + 3
        while time.time() < min(retry, end):
            services = icinga_request(port, password, query)
            results = [s["attrs"]["last_check_result"] for s in services]
            if services and all(r and r["execution_end"] > since for r in results):
                if len({(r["state"], r["output"]) for r in results}) != 1:
                    raise SystemExit(f"icinga: services disagree: {results}")
                result = results[0]
                verdict = VERDICTS[int(result["state"])] + " " + result["output"].rstrip("\n")
                return verdict, result["check_source"]
            time.sleep(0.2)
    raise SystemExit(f"icinga: no result for {name} on port {port}")


def zabbix(key):
    """The agent's passive protocol: a header, the length and the key; the same back."""
    end = time.time() + DEADLINE
    while True:
        try:
            s = socket.create_connection(("127.0.0.1", 10050), timeout=DEADLINE)
            break
        except ConnectionRefusedError:
            # The agent listens a moment after it starts.
            if time.time() > end:
                raise
            time.sleep(0.2)
    with s:
        data = key.encode()
        s.sendall(b"ZBXD\x01" + struct.pack("<II", len(data), 0) + data)
        reply = b""
        while chunk := s.recv(65536):
            reply += chunk
    if reply[:5] != b"ZBXD\x01":
        raise SystemExit(f"zabbix: not a reply: {reply!r}")
    (size,) = struct.unpack("<I", reply[5:9])
    value = reply[13 : 13 + size].decode()
    word = value.split(" ", 1)[0]
    return (word if word in VERDICTS else "UNKNOWN") + " " + value.rstrip("\n")


def zabbix_triggers(expressions_file, value):
    """find(/HOST/KEY,,"regexp","PATTERN")=N fires when whether PATTERN matches equals N."""
    fired = []
    for number, line in enumerate(open(expressions_file).read().splitlines(), 1):
        match = re.fullmatch(r'find\(/[^/]+/[^,]+,,"regexp","(.*)"\)=([01])', line)
        if not match:
            raise SystemExit(f"zabbix-triggers: not understood: {line}")
        if bool(re.search(match.group(1), value)) == (match.group(2) == "1"):
            fired.append(str(number))
    return " ".join(fired) or "none"


def prometheus_get(path):
    with urllib.request.urlopen(f"http://127.0.0.1:9090{path}", timeout=10) as response:
        return json.load(response)["data"]


def prometheus(query):
    data = prometheus_get("/api/v1/query?" + urllib.parse.urlencode({"query": query}))
    lines = []
    for series in data["result"]:
        labels = ",".join(f"{k}={v}" for k, v in sorted(series["metric"].items()))
        lines.append(f"{labels} {series['value'][1]}")
    return "\n".join(sorted(lines))


def alerts():
    lines = []
    for alert in prometheus_get("/api/v1/alerts")["alerts"]:
        lines.append(f"{alert['labels']['alertname']} {alert['state']} {alert['labels'].get('instance', '')}")
    return "\n".join(sorted(lines))


def main(command, *args):
    functions = {
        "nagios": nagios,
        "icinga": icinga,
        "icinga-connected": icinga_connected,
        "zabbix": zabbix,
        "zabbix-triggers": zabbix_triggers,
        "prometheus": prometheus,
        "alerts": alerts,
    }
    result = functions[command](*args)
    if result:
        print(result)


if __name__ == "__main__":
    main(*sys.argv[1:])
