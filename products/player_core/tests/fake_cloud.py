#!/usr/bin/env python3
"""A stand-in for the maker's cloud on 127.0.0.1, for the account, feedback and report tests.

One server; every endpoint is a row of ROUTES (method, path) -> handler, so further endpoints are
added as rows. Prints the port it listens on as the first line of stdout. Serves TLS with
--tls CERT KEY.

State lives in memory: accounts by e-mail, sessions by token, the feedback and reports received and
a log of every request (method, path, headers, body). Control endpoints, never under /api/:

  POST /__control/script   {"method": M, "path": P, "status": S, "body": B, "headers": [[n, v]],
                            "delayMs": D, "drop": true, "oversize": true, "redirect": true,
                            "hold": H, "times": N}  the next N answers for (M, P) are these
                           instead; with "hold" the answer waits until H is released
  POST /__control/release  {"name": H}  lets the answers held under H go on
  POST /__control/account  {"email", "password", "verified", "identities", "providers"}  adds one
  POST /__control/session  {"token", "email"}  adds a session for an existing account
  GET  /__control/log      the request log as JSON
  GET  /__control/state    accounts, sessions, feedback and reports as JSON
  GET  /__control/ledger   per telemetry event id: how often it arrived and how often it was taken in

Telemetry batches are idempotent by event id: a repeated id is acknowledged but taken in once, and the
ledger shows every arrival so a double send is visible.
"""
import json
import secrets
import socketserver
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, HTTPServer

lock = threading.Lock()
accounts = {}  # email -> {"id", "password", "verified", "identities", "providers"}
sessions = {}  # token -> email
feedback = []  # {"email", "body"}
reports = []  # {"email" or None, "body"}
log = []
ledger = {}  # event id -> {"received": n, "accepted": n, "path": first path}
device_reports = []
scripts = []  # {"method", "path", "times", ...}
holds = {}  # name -> threading.Event


def hold_event(name):
    with lock:
        return holds.setdefault(name, threading.Event())


class Answer:
    def __init__(self, status, body=None, headers=None):
        self.status = status
        self.body = body
        self.headers = headers or []


def error(status, code, message, field=None, email=None):
    payload = {"code": code, "message": message}
    if field:
        payload["field"] = field
    if email:
        payload["email"] = email
    return Answer(status, {"error": payload})


def account_data(email):
    a = accounts[email]
    data = {"id": a["id"], "email": email, "emailVerified": a["verified"], "providers": a["providers"]}
    if a.get("identities") is not None:
        data["identities"] = a["identities"]
    return {"data": data}


def new_session(email):
    token = "tok-" + secrets.token_hex(16)
    sessions[token] = email
    return token


def signed_in(email):
    token = new_session(email)
    return Answer(200, account_data(email), [("Set-Cookie", "session=%s; Path=/; HttpOnly; Secure" % token)])


def session_email(request):
    token = request.cookie("session")
    return sessions.get(token) if token else None


def needs_session(handler):
    def wrapped(request, body):
        email = session_email(request)
        if email is None:
            return error(401, "UNAUTHORIZED", "sign in first")
        return handler(request, body, email)
    return wrapped


def login(request, body):
    a = accounts.get(body.get("email"))
    if a is None or a["password"] != body.get("password"):
        return error(401, "INVALID_CREDENTIALS", "email or password is incorrect")
    if not a["verified"]:
        return Answer(200, {"data": {"verificationRequired": True}})
    return signed_in(body["email"])


def register(request, body):
    email, password = body.get("email", ""), body.get("password", "")
    if "@" not in email:
        return error(400, "VALIDATION", "enter a valid email", field="email")
    if len(password) < 8:
        return error(400, "VALIDATION", "password too short", field="password")
    if email in accounts:
        return error(409, "CONFLICT", "email taken", field="email")
    accounts[email] = {"id": "acct-" + secrets.token_hex(4), "password": password, "verified": True,
                       "identities": [], "providers": ["password"]}
    return signed_in(email)


def verify_email(request, body):
    if "token" in body:
        return Answer(204) if body["token"] == "good-link" else error(400, "INVALID", "link used")
    email = body.get("email")
    if email not in accounts or body.get("code") != "123456":
        return error(400, "INVALID_CODE", "bad code")
    accounts[email]["verified"] = True
    current = session_email(request)
    if current == email:
        return Answer(200, account_data(email))
    return signed_in(email)


def me(request, body, email):
    return Answer(200, account_data(email))


def logout(request, body, email):
    sessions.pop(request.cookie("session"), None)
    return Answer(204)


def delete_account(request, body, email):
    accounts.pop(email, None)
    for token in [t for t, e in sessions.items() if e == email]:
        sessions.pop(token)
    return Answer(204)


def steam(request, body):
    ticket = body.get("ticket", "")
    if not ticket.startswith("ticket-"):
        return error(401, "UNAUTHORIZED", "steam did not confirm")
    subject = ticket[len("ticket-"):]
    for email, a in accounts.items():
        if {"provider": "steam", "subject": subject} in (a.get("identities") or []):
            return signed_in(email)
    email = "steam-%s@players.invalid" % subject
    accounts[email] = {"id": "acct-" + secrets.token_hex(4), "password": None, "verified": True,
                       "identities": [{"provider": "steam", "subject": subject}], "providers": ["steam"]}
    return signed_in(email)


def steam_link(request, body, email):
    subject = body.get("ticket", "")[len("ticket-"):]
    accounts[email]["identities"] = (accounts[email].get("identities") or []) + [
        {"provider": "steam", "subject": subject}]
    return Answer(204)


def steam_unlink(request, body, email):
    identities = accounts[email].get("identities") or []
    kept = [i for i in identities if i["provider"] != "steam"]
    if len(kept) == len(identities):
        return Answer(404)
    accounts[email]["identities"] = kept
    return Answer(204)


def apple(request, body):
    if body.get("offerLink") is not True:
        return error(400, "VALIDATION", "offerLink missing")
    token = body.get("identityToken", "")
    email = token[len("apple-"):] if token.startswith("apple-") else ""
    if email in accounts:
        return error(409, "ACCOUNT_EXISTS", "an account exists", email=email)
    return error(401, "UNAUTHORIZED", "apple did not confirm")


def accepted(request, body, email=None):
    return Answer(204)


def post_feedback(request, body, email):
    feedback.append({"email": email, "body": body})
    return Answer(204)


def my_feedback(request, body, email):
    games = [{"gameId": f["body"]["gameId"], "feedbackEpoch": f["body"]["feedbackEpoch"]}
             for f in feedback if f["email"] == email]
    return Answer(200, {"games": games})


def post_report(request, body):
    reports.append({"email": session_email(request), "body": body})
    return Answer(204)


def telemetry_batch(request, body):
    events = body.get("events")
    if not isinstance(events, list):
        return Answer(400, {"error": {"code": "VALIDATION", "message": "events missing"}})
    accepted_count = rejected_count = 0
    for event in events:
        event_id = event.get("eventId") if isinstance(event, dict) else None
        if not isinstance(event_id, str) or not event_id:
            rejected_count += 1
            continue
        entry = ledger.setdefault(event_id, {"received": 0, "accepted": 0, "path": request.path})
        entry["received"] += 1
        if entry["accepted"] == 0:
            entry["accepted"] = 1
        accepted_count += 1
    return Answer(200, {"accepted": accepted_count, "rejected": rejected_count})


def play_events(request, body):
    if request.cookie("session") is not None and session_email(request) is None:
        return error(401, "UNAUTHORIZED", "sign in first")
    return telemetry_batch(request, body)


def device_report(request, body):
    email = session_email(request)
    device_reports.append({"email": email, "body": body})
    if email:
        return Answer(200, {"deviceID": "device-1", "accepted": True, "snapshotCreated": True})
    return Answer(200, {"accepted": True})


ROUTES = {
    ("POST", "/api/auth/login"): login,
    ("POST", "/api/auth/register"): register,
    ("POST", "/api/auth/verify-email"): verify_email,
    ("POST", "/api/auth/apple"): apple,
    ("POST", "/api/auth/apple/link"): needs_session(accepted),
    ("POST", "/api/auth/steam"): steam,
    ("POST", "/api/auth/steam/link"): needs_session(steam_link),
    ("DELETE", "/api/auth/steam/link"): needs_session(steam_unlink),
    ("POST", "/api/auth/email/claim"): needs_session(accepted),
    ("POST", "/api/auth/password/setup"): needs_session(accepted),
    ("POST", "/api/auth/password/setup/confirm"): needs_session(accepted),
    ("POST", "/api/auth/forgot-password"): accepted,
    ("POST", "/api/auth/reset-password"): accepted,
    ("POST", "/api/auth/resend-verification"): accepted,
    ("POST", "/api/auth/logout"): needs_session(logout),
    ("DELETE", "/api/auth/account"): needs_session(delete_account),
    ("GET", "/api/auth/me"): needs_session(me),
    ("POST", "/api/games/feedback"): needs_session(post_feedback),
    ("GET", "/api/games/feedback/mine"): needs_session(my_feedback),
    ("POST", "/api/games/reports"): post_report,
    ("POST", "/api/telemetry/events"): play_events,
    ("POST", "/api/telemetry/client-events"): telemetry_batch,
    ("POST", "/api/telemetry/device"): device_report,
}


def take_script(method, path):
    for script in scripts:
        if script.get("method", method) == method and script["path"] == path:
            script["times"] -= 1
            if script["times"] <= 0:
                scripts.remove(script)
            return script
    return None


def control(request, method, path, body):
    if (method, path) == ("POST", "/__control/script"):
        body.setdefault("times", 1)
        scripts.append(body)
        return Answer(204)
    if (method, path) == ("POST", "/__control/release"):
        holds.setdefault(body["name"], threading.Event()).set()
        return Answer(204)
    if (method, path) == ("POST", "/__control/account"):
        accounts[body["email"]] = {"id": body.get("id", "acct-" + secrets.token_hex(4)),
                                   "password": body.get("password"), "verified": body.get("verified", True),
                                   "identities": body.get("identities"),
                                   "providers": body.get("providers", ["password"])}
        return Answer(204)
    if (method, path) == ("POST", "/__control/session"):
        sessions[body["token"]] = body["email"]
        return Answer(204)
    if (method, path) == ("GET", "/__control/log"):
        return Answer(200, log)
    if (method, path) == ("GET", "/__control/state"):
        return Answer(200, {"accounts": sorted(accounts), "sessions": len(sessions), "feedback": feedback,
                            "reports": reports, "deviceReports": device_reports})
    if (method, path) == ("GET", "/__control/ledger"):
        return Answer(200, ledger)
    return Answer(404)


class Request:
    def __init__(self, headers, path=""):
        self.headers = headers
        self.path = path

    def cookie(self, name):
        for value in self.headers.get_all("Cookie") or []:
            for part in value.split(";"):
                key, _, val = part.strip().partition("=")
                if key == name:
                    return val
        return None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle_any(self, method):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b""
        path = self.path.split("?", 1)[0]
        try:
            body = json.loads(raw) if raw else {}
        except ValueError:
            body = {"__unparsed": raw.decode("latin-1")}
        request = Request(self.headers, path)
        with lock:
            if path.startswith("/__control/"):
                answer = control(request, method, path, body)
                script = None
            else:
                log.append({"method": method, "path": path, "headers": [[k, v] for k, v in self.headers.items()],
                            "body": raw.decode("utf-8", "replace")})
                script = take_script(method, path)
                answer = None
                if script is None or "status" not in script and not any(
                        k in script for k in ("drop", "oversize", "redirect", "hold")):
                    handler = ROUTES.get((method, path))
                    answer = handler(request, body) if handler else Answer(404)
        if script is not None and script.get("hold"):
            hold_event(script["hold"]).wait(60)
            with lock:
                handler = ROUTES.get((method, path))
                answer = handler(request, body) if handler else Answer(404)
        if script is not None:
            if script.get("delayMs"):
                time.sleep(script["delayMs"] / 1000.0)
            if script.get("drop"):
                self.close_connection = True
                self.connection.shutdown(2)
                return
            if script.get("oversize"):
                answer = Answer(200, {"data": {"id": "x", "email": "x", "pad": "x" * 70000}})
            elif script.get("redirect"):
                answer = Answer(302, None, [("Location", "https://127.0.0.1/elsewhere")])
            elif "status" in script:
                answer = Answer(script["status"], script.get("body"), [tuple(h) for h in script.get("headers", [])])
        self.send(answer)

    def send(self, answer):
        if isinstance(answer.body, (dict, list)):
            payload = json.dumps(answer.body).encode()
        elif isinstance(answer.body, str):
            payload = answer.body.encode()
        else:
            payload = b""
        self.send_response(answer.status)
        for name, value in answer.headers:
            self.send_header(name, value)
        if payload:
            self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        if payload:
            self.wfile.write(payload)

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")

    def do_DELETE(self):
        self.handle_any("DELETE")


class Server(socketserver.ThreadingMixIn, HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    if "--tls" in sys.argv:
        at = sys.argv.index("--tls")
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[at + 1], sys.argv[at + 2])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
