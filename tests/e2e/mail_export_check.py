#!/usr/bin/env python3
"""Reads a mail export back with Python's own mailbox and email modules and
checks it against the capture files and the program's own placement.

    mail_export_check.py mbox FILE.mbox ORIGINALS PROCESSED
    mail_export_check.py maildir DIR ORIGINALS PROCESSED
    mail_export_check.py notmuch DIR ORIGINALS PROCESSED

ORIGINALS holds the capture files as they were exported; PROCESSED the same
files after a processing run with reply lists and nothing deleted, whose
"* Reply:" notes give the program's threads. Prints what differs and exits 1.
"""
import datetime
import email.policy
import email.utils
import mailbox
import os
import re
import subprocess
import sys

HEADER = re.compile(rb"^#: (\d+)")
failures = []


def check(condition, text):
    if not condition:
        failures.append(text)


def capture_files(directory):
    return sorted(n for n in os.listdir(directory) if n.upper().endswith(".MSG"))


def expected_messages(path):
    """Number -> (body text, date text) of every message of a capture file,
    the copy read last winning; bodies as the export promises them."""
    lines = open(path, "rb").read().split(b"\n")
    messages = {}
    i = 0
    while i < len(lines):
        line = lines[i].rstrip(b"\r")
        m = HEADER.match(line)
        if not m:
            i += 1
            continue
        number = int(m.group(1))
        date = lines[i + 1].rstrip(b"\r").decode("cp437").strip() if i + 1 < len(lines) else ""
        body = []
        j = i + 5
        while j < len(lines):
            text = lines[j].rstrip(b"\r")
            if HEADER.match(text) or text.startswith(b"\xff"):
                break
            body.append(text.replace(b"\r", b""))
            j += 1
        if body and body[0].strip() == b"":
            body = body[1:]
        text = b"\n".join(body).rstrip(b" \t\r\n\x08\x1a\x00")
        messages[number] = ((text.decode("cp437") + "\n") if text else "", date)
        i = j
    return messages


def program_threads(directory):
    """Forum -> set of frozensets of message numbers, from the reply notes of
    the processed files."""
    threads = {}
    for name in capture_files(directory):
        forum = name[:-4].upper()
        parent = {}
        numbers = []
        current = None
        in_note = False
        for raw in open(os.path.join(directory, name), "rb").read().split(b"\n"):
            line = raw.rstrip(b"\r").decode("cp437")
            m = HEADER.match(raw)
            if m:
                current = int(m.group(1))
                numbers.append(current)
                in_note = False
                continue
            note = re.match(r"^\* Repl(?:y|ies):\s+(.*)$", line)
            if note or (in_note and line.startswith(" " * 12)):
                in_note = True
                items = note.group(1) if note else line
                for item in re.findall(r"\d+", items):
                    parent[int(item)] = current
            else:
                in_note = False
        root = {}
        for n in numbers:
            r = n
            seen = set()
            while r in parent and r not in seen:
                seen.add(r)
                r = parent[r]
            root[n] = r
        groups = {}
        for n in numbers:
            groups.setdefault(root[n], set()).add(n)
        threads[forum] = {frozenset(g) for g in groups.values()}
    return threads


def message_number(message_id):
    """(FORUM, number) of a Message-ID: the number, for numbers several
    messages share their date and count, the forum's base name and the hash
    of its path."""
    m = re.match(r"^<(\d+)(?:\.(?:\d{14}|nodate)(?:\.\d+)?)?\.([a-z0-9_~-]+)\.[0-9a-f]{12}"
                 r"@forum\.invalid>$", message_id)
    return (m.group(2).upper(), int(m.group(1))) if m else None


def unquote_mboxrd(body):
    return re.sub(r"(?m)^>(>*From )", r"\1", body)


def check_messages(messages, originals, processed, mboxrd):
    expected = {}
    for name in capture_files(originals):
        forum = name[:-4].upper()
        for number, value in expected_messages(os.path.join(originals, name)).items():
            expected[(forum, number)] = value
    check(len(messages) == len(expected),
          "%d messages exported, %d in the capture files" % (len(messages), len(expected)))
    ids = [m["Message-ID"] for m in messages]
    check(len(set(ids)) == len(ids), "Message-IDs not unique: %s" % ids)
    known = set(ids)
    parent = {}
    saw_from_line = False
    for m in messages:
        mid = m["Message-ID"]
        key = message_number(mid)
        check(key in expected, "unexpected message %s" % mid)
        if key not in expected:
            continue
        reply_to = m["In-Reply-To"]
        if reply_to is not None:
            check(reply_to in known, "%s answers %s, which was not exported" % (mid, reply_to))
            refs = str(m["References"]).split()
            check(refs and refs[-1] == reply_to, "%s: References %s" % (mid, refs))
            parent[key] = message_number(reply_to)
        check(m.get_content_type() == "text/plain", "%s: %s" % (mid, m.get_content_type()))
        check(m.get_content_charset() == "utf-8", "%s: charset %s" % (mid, m.get_content_charset()))
        raw = m.get_payload(decode=True).decode("utf-8")
        # Quoted-printable lines never begin with "From ": only 8bit ones are quoted.
        quoted = mboxrd and m["Content-Transfer-Encoding"] == "8bit"
        body = unquote_mboxrd(raw) if quoted else raw
        want_body, want_date = expected[key]
        check(body == want_body, "%s: body %r, expected %r" % (mid, body, want_body))
        if "\nFrom " in "\n" + body:
            saw_from_line = True
        date = email.utils.parsedate_to_datetime(m["Date"])
        want = datetime.datetime.strptime(want_date, "%d-%b-%y  %H:%M:%S")
        check(date.replace(tzinfo=None) == want, "%s: Date %s for %s" % (mid, m["Date"], want_date))
        check(m["X-Forum"] == key[0], "%s: X-Forum %s" % (mid, m["X-Forum"]))
        check(str(m["X-Forum-Section"]).startswith("S"), "%s: section %s" % (mid, m["X-Forum-Section"]))
    check(saw_from_line, 'no body line beginning with "From " came back')
    threads = {}
    for key in expected:
        r = key
        while r in parent:
            r = parent[r]
        threads.setdefault(key[0], {}).setdefault(r, set()).add(key[1])
    mail_threads = {f: {frozenset(g) for g in groups.values()} for f, groups in threads.items()}
    want_threads = program_threads(processed)
    check(mail_threads == want_threads,
          "threads %s, the program placed %s" % (mail_threads, want_threads))
    return {m["Message-ID"]: m for m in messages}


def check_mbox(path, originals, processed):
    box = mailbox.mbox(path, factory=None, create=False)
    messages = [email.message_from_bytes(box.get_bytes(k), policy=email.policy.default)
                for k in box.keys()]
    by_id = check_messages(messages, originals, processed, True)
    jose = [m for m in by_id.values() if "72457.1234@compuserve.com" in str(m["From"])]
    check(len(jose) == 1 and jose[0]["From"].addresses[0].display_name == "Jos\u00e9 \u00d1u\u00f1ez",
          "From of the gateway address: %s" % [str(m["From"]) for m in jose])


def check_maildir(path, originals, processed):
    box = mailbox.Maildir(path, factory=None, create=False)
    messages = []
    for key in box.keys():
        msg = box.get_message(key)
        parsed = email.message_from_bytes(box.get_bytes(key), policy=email.policy.default)
        marked = "marked" in str(parsed.get("X-Forum-Status", ""))
        check(msg.get_subdir() == ("new" if marked else "cur"),
              "%s in %s/" % (parsed["Message-ID"], msg.get_subdir()))
        check(("S" in msg.get_flags()) == (not marked),
              "%s flags %r" % (parsed["Message-ID"], msg.get_flags()))
        messages.append(parsed)
    check_messages(messages, originals, processed, False)


def check_notmuch(path, originals, processed):
    work = os.path.dirname(os.path.abspath(path))
    config = os.path.join(work, "notmuch-config")
    with open(config, "w") as f:
        f.write("[database]\npath=%s\n[new]\ntags=unread;\n[user]\nname=Test\n"
                "primary_email=test@forum.invalid\n" % os.path.abspath(path))
    env = dict(os.environ, NOTMUCH_CONFIG=config)
    subprocess.run(["notmuch", "new", "--quiet"], env=env, check=True)
    thread_ids = subprocess.run(["notmuch", "search", "--output=threads", "*"], env=env,
                                check=True, capture_output=True, text=True).stdout.split()
    threads = {}
    for thread in thread_ids:
        ids = subprocess.run(["notmuch", "search", "--output=messages", thread], env=env,
                             check=True, capture_output=True, text=True).stdout.split()
        keys = [message_number("<" + i[len("id:"):] + ">") for i in ids]
        check(all(keys), "unexpected messages in %s: %s" % (thread, ids))
        keys = [k for k in keys if k]
        if keys:
            threads.setdefault(keys[0][0], set()).add(frozenset(k[1] for k in keys))
    want = program_threads(processed)
    check(threads == want, "notmuch threads %s, the program placed %s" % (threads, want))


def main():
    mode, path, originals, processed = sys.argv[1:5]
    {"mbox": check_mbox, "maildir": check_maildir, "notmuch": check_notmuch}[mode](
        path, originals, processed)
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
