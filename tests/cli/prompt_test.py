#!/usr/bin/env python3
"""The docseal tool on a pseudo-terminal: password prompts without echo, asked twice when a
password is being set and once when one is needed to open a file; the progress line of a batch.

usage: prompt_test.py DOCSEAL_BINARY SAMPLE_PDF
"""
import os
import pty
import select
import shutil
import subprocess
import sys
import tempfile
import time

TOOL, SAMPLE = sys.argv[1], sys.argv[2]
failures = []


def check(name, condition, detail=""):
    if not condition:
        failures.append(name)
        print(f"FAIL {name} {detail}")


class Terminal:
    """The tool on the slave side of a pseudo-terminal; the test types on the master side."""

    def __init__(self, *args, passwords=None):
        env = {k: v for k, v in os.environ.items() if not k.startswith("DOCSEAL_")}
        env.update(passwords or {})
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execve(TOOL, [TOOL, *args], env)
        self.seen = b""
        self.cursor = 0  # where the next expected text is looked for

    def expect(self, text, timeout=10.0):
        """Reads until text appears after the previous match; False at the timeout or end."""
        wanted = text.encode()
        deadline = time.monotonic() + timeout
        while self.seen.find(wanted, self.cursor) < 0 and time.monotonic() < deadline:
            ready, _, _ = select.select([self.fd], [], [], 0.1)
            if ready:
                try:
                    chunk = os.read(self.fd, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                self.seen += chunk
        found = self.seen.find(wanted, self.cursor)
        if found >= 0:
            self.cursor = found + len(wanted)
        return found >= 0

    def type(self, line):
        os.write(self.fd, line.encode() + b"\n")

    def finish(self):
        self.expect("\0", timeout=5.0)  # read what is left until the tool closes the terminal
        for _ in range(50):
            done, status = os.waitpid(self.pid, os.WNOHANG)
            if done:
                break
            time.sleep(0.1)
        else:
            os.kill(self.pid, 9)
            _, status = os.waitpid(self.pid, 0)
            check("the tool ended", False, repr(self.seen))
        os.close(self.fd)
        return os.waitstatus_to_exitcode(status)


def answered(args, answers):
    """Runs the tool, answering each prompt in turn; returns (exit code, transcript)."""
    t = Terminal(*args)
    for prompt, answer in answers:
        check(f"prompt '{prompt}'", t.expect(prompt), repr(t.seen))
        t.type(answer)
    return t.finish(), t.seen.decode(errors="replace")


work = tempfile.mkdtemp()
try:
    locked = os.path.join(work, "locked.pdf")
    code, transcript = answered(
        ["protect", SAMPLE, locked],
        [("user password (to open the file; empty for none): ", "sekrit"),
         ("user password (to open the file; empty for none) again: ", "sekrit"),
         ("owner password (for full rights): ", "boss"),
         ("owner password (for full rights) again: ", "boss")])
    check("protect with prompts exits 0", code == 0, transcript)
    check("typed passwords are not echoed", "sekrit" not in transcript and "boss" not in transcript,
          transcript)
    env = {**os.environ, "DOCSEAL_USER_PASSWORD": "sekrit"}
    test = subprocess.run([TOOL, "test", locked], env=env, capture_output=True, text=True)
    check("the typed user password opens the file", test.returncode == 0, test.stdout + test.stderr)
    if shutil.which("qpdf"):
        check("qpdf opens it with the typed owner password",
              subprocess.run(["qpdf", "--check", "--password=boss", locked],
                             capture_output=True).returncode == 0)

    code, transcript = answered(
        ["protect", SAMPLE, os.path.join(work, "mismatch.pdf")],
        [("user password (to open the file; empty for none): ", "one"),
         ("again: ", "two")])
    check("two different entries are refused", code == 12 and "differ" in transcript, transcript)
    check("no output after a mismatch", not os.path.exists(os.path.join(work, "mismatch.pdf")))

    plain = os.path.join(work, "plain.pdf")
    code, transcript = answered(["decrypt", locked, plain], [("password: ", "boss")])
    check("decrypt asks once", code == 0 and "again" not in transcript, transcript)
    check("decrypt wrote the file", os.path.exists(plain))

    code, transcript = answered(["test", locked], [("password: ", "wrong")])
    check("a wrong typed password", code == 10, transcript)

    typed = os.path.join(work, "typed.pdf")
    code, transcript = answered(
        ["protect", "--bits", "128", SAMPLE, typed],
        [("(to open the file; empty for none): ", "Zürich"), ("again: ", "Zürich"),
         ("(for full rights): ", "Öwner"), ("again: ", "Öwner")])
    check("a typed UTF-8 password protects", code == 0, transcript)
    if shutil.which("qpdf"):
        check("qpdf opens it with the same text",
              subprocess.run(["qpdf", "--check", "--password=Zürich", typed],
                             capture_output=True).returncode == 0)

    code, transcript = answered(
        ["protect", "--bits", "128", SAMPLE, os.path.join(work, "kanji.pdf")],
        [("(to open the file; empty for none): ", "日本"), ("again: ", "日本"),
         ("(for full rights): ", "x"), ("again: ", "x")])
    check("a character without a PDFDocEncoding byte is refused",
          code == 12 and "PDFDocEncoding" in transcript, transcript)

    # A batch on a terminal draws a progress line and ends with a summary.
    batch = os.path.join(work, "batch")
    os.mkdir(batch)
    inputs = []
    for i in range(6):
        inputs.append(os.path.join(work, f"in{i}.pdf"))
        shutil.copy(SAMPLE, inputs[-1])
    t = Terminal("protect", "--jobs", "2", "--output-dir", batch, *inputs,
                 passwords={"DOCSEAL_USER_PASSWORD": "u", "DOCSEAL_OWNER_PASSWORD": "o"})
    code = t.finish()
    transcript = t.seen.decode(errors="replace")
    check("a batch on a terminal", code == 0, transcript)
    check("the progress line counts files", "6/6 files" in transcript and "] " in transcript,
          transcript)
    check("the summary follows", "6 of 6 files protected" in transcript, transcript)
finally:
    shutil.rmtree(work)

print(f"{len(failures)} failed")
sys.exit(1 if failures else 0)
