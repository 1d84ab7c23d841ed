"""SMTP server for the mail tests: every accepted message is saved with its envelope.

As a handler of the stock server:
    python3 -m aiosmtpd -n -l 127.0.0.1:PORT [--smtpscert C --smtpskey K] -c smtp_saver.SavingHandler FOLDER
With login and TLS (implicit, STARTTLS, or none while offering a login):
    python3 smtp_saver.py --port PORT --folder FOLDER --mode tls|starttls|plain-auth
                          --cert CERT --key KEY --user USER --password PASSWORD --ready FILE
Files in FOLDER: message-N.eml (the DATA bytes as received), message-N.json
(mail_from, rcpt_tos, login, and python_reading: the headers, the structure, the body, the
attachments and any defects as Python's email package reads them), auth.jsonl (one line per login attempt: time, user, ok),
events.jsonl (one line per recipient given: time, event "rcpt" or "held", to).
A file "hold-next-rcpt" in FOLDER holds the next recipient's answer for the seconds it names
(10 when empty), so that a test can end the sender in the middle of a mail; the file is removed.
"""
import argparse
import asyncio
import email
import email.policy
import hashlib
import json
import os
import pathlib
import signal
import ssl
import threading
import time

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


def write_whole(path, data):
    temporary = path.with_name(path.name + ".part")
    temporary.write_bytes(data)
    os.replace(temporary, path)


def python_reading(raw):
    """The mail as a second, independent MIME reader sees it."""
    message = email.message_from_bytes(raw, policy=email.policy.default)
    body = message.get_body(preferencelist=("plain",))
    parts = list(message.iter_parts()) if message.is_multipart() else [message]
    reading = {"from": str(message["from"]), "to": str(message["to"]), "subject": str(message["subject"]),
               "type": message.get_content_type(), "part_count": len(parts),
               "body": body.get_content() if body else None,
               "body_charset": body.get_content_charset() if body else None,
               "defects": [repr(d) for part in message.walk() for d in part.defects],
               "attachments": []}
    for part in message.iter_attachments():
        content = part.get_content()
        reading["attachments"].append({"file_name": part.get_filename(), "type": part.get_content_type(),
                                       "disposition": part.get_content_disposition(),
                                       "sha256": hashlib.sha256(content).hexdigest()})
    return reading


class SavingHandler:
    def __init__(self, folder="."):
        self.folder = pathlib.Path(folder)
        self.folder.mkdir(parents=True, exist_ok=True)
        self.count = 0
        self.lock = threading.Lock()

    @classmethod
    def from_cli(cls, parser, *args):
        if len(args) != 1:
            parser.error("SavingHandler takes the folder to save messages in")
        return cls(args[0])

    def event(self, name, address):
        with self.lock, (self.folder / "events.jsonl").open("a") as out:
            out.write(json.dumps({"time": time.time(), "event": name, "to": address}) + "\n")

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.startswith("refused"):
            return "550 5.1.1 Mailbox unavailable"
        hold = self.folder / "hold-next-rcpt"
        try:
            seconds = float(hold.read_text() or "10")
            hold.unlink()
        except (FileNotFoundError, ValueError):
            seconds = 0
        self.event("held" if seconds else "rcpt", address)
        if seconds:
            await asyncio.sleep(seconds)
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        with self.lock:
            self.count += 1
            number = self.count
        login = session.auth_data.decode() if isinstance(session.auth_data, bytes) else None
        meta = {"mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos, "login": login,
                "python_reading": python_reading(envelope.original_content)}
        # The message first: a test waits for the envelope file.
        write_whole(self.folder / f"message-{number}.eml", envelope.original_content)
        write_whole(self.folder / f"message-{number}.json", json.dumps(meta).encode())
        return "250 2.0.0 Message accepted"


class Authenticator:
    def __init__(self, folder, user, password):
        self.log = pathlib.Path(folder) / "auth.jsonl"
        self.user = user.encode()
        self.password = password.encode()
        self.lock = threading.Lock()

    def __call__(self, server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login == self.user
              and auth_data.password == self.password)
        login = auth_data.login.decode(errors="replace") if isinstance(auth_data, LoginPassword) else ""
        with self.lock, self.log.open("a") as out:
            out.write(json.dumps({"time": time.time(), "user": login, "ok": ok}) + "\n")
        return AuthResult(success=ok, handled=False, auth_data=auth_data.login if ok else None)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--folder", required=True)
    parser.add_argument("--mode", choices=["tls", "starttls", "plain-auth"], required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--ready", required=True)
    args = parser.parse_args()

    context = None
    if args.mode != "plain-auth":
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)
    handler = SavingHandler(args.folder)
    options = dict(authenticator=Authenticator(args.folder, args.user, args.password), auth_required=True)
    if args.mode == "tls":
        # The whole connection is TLS; the server only counts STARTTLS as encrypted.
        controller = Controller(handler, hostname="127.0.0.1", port=args.port, ssl_context=context,
                                auth_require_tls=False, **options)
    elif args.mode == "starttls":
        controller = Controller(handler, hostname="127.0.0.1", port=args.port, tls_context=context,
                                require_starttls=True, **options)
    else:
        controller = Controller(handler, hostname="127.0.0.1", port=args.port, auth_require_tls=False, **options)
    controller.start()
    write_whole(pathlib.Path(args.ready), b"ready")
    stopped = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stopped.set())
    signal.signal(signal.SIGINT, lambda *_: stopped.set())
    stopped.wait()
    controller.stop()


if __name__ == "__main__":
    main()
