"""Shared harness of the interop tests: the library through ctypes, the reader oracles (qpdf,
poppler's pdftotext, MuPDF's mutool), qpdf's object view of a file and a thread-safe tally.

Every script prints its failures as they happen and closes with "N passed, M failed"; it exits 1
on any failure and 77 (CTest's skip code) when a tool or the corpus it needs is absent.
"""

import argparse
import base64
import concurrent.futures
import ctypes
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import traceback

SKIP = 77
TOOLS = ("qpdf", "pdftotext", "mutool")
TOOL_TIMEOUT = 300


def skip(message):
    print(f"SKIP: {message}")
    sys.exit(SKIP)


def require_tools():
    missing = [tool for tool in TOOLS if shutil.which(tool) is None]
    if missing:
        skip("needed tools are not installed: " + ", ".join(missing))


def common_arguments(description):
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--lib", required=True, help="path of libdocseal.so")
    parser.add_argument("--shared", default=None, help="the shared folder beside the project")
    parser.add_argument("--jobs", type=int, default=None, help="threads (default: a few per core)")
    return parser


def worker_count(requested):
    if requested:
        return requested
    from_env = os.environ.get("DOCSEAL_INTEROP_JOBS")
    if from_env:
        return max(1, int(from_env))
    return max(2, min(8, (os.cpu_count() or 2) * 2))


def shared_dir(from_cmake):
    """The corpus folder: the environment wins over what CMake passed, then the default beside
    the project."""
    found = os.environ.get("DOCSEAL_SHARED_DIR") or from_cmake
    if not found:
        found = os.path.join(os.path.dirname(__file__), "..", "..", "..", "shared")
    return os.path.abspath(found)


# --- the library -------------------------------------------------------------------------------


def _path(path):
    return None if path is None else os.fsencode(path)


def _int32(value):
    return ctypes.c_int32(value & 0xFFFFFFFF).value


class Library:
    """The five exported functions; paths are str (or None), passwords raw bytes (or None)."""

    def __init__(self, path):
        lib = ctypes.CDLL(os.path.abspath(path))
        p, i = ctypes.c_char_p, ctypes.c_int32
        signatures = {
            "lumvexDecryptPDF": [p, p, p, p],
            "lumvexIsPDFEncrypted": [p],
            "lumvexProtectPDF": [p, p, i, i, p, p],
            "lumvexTestEncryptedPDF": [p, p, p],
            "lumvexIsValidPDFFile": [p],
        }
        for name, arguments in signatures.items():
            function = getattr(lib, name)
            function.argtypes = arguments
            function.restype = ctypes.c_int32
        self._lib = lib

    def protect(self, source, target, bits, permissions, owner, user):
        return self._lib.lumvexProtectPDF(
            _path(source), _path(target), _int32(bits), _int32(permissions), owner, user
        )

    def decrypt(self, source, target, owner, user):
        return self._lib.lumvexDecryptPDF(_path(source), _path(target), owner, user)

    def test(self, source, owner, user):
        return self._lib.lumvexTestEncryptedPDF(_path(source), owner, user)

    def is_valid(self, path):
        return self._lib.lumvexIsValidPDFFile(_path(path))

    def is_encrypted(self, path):
        return self._lib.lumvexIsPDFEncrypted(_path(path))


# --- the tally ---------------------------------------------------------------------------------


class Tally:
    def __init__(self):
        self._lock = threading.Lock()
        self.passed = 0
        self.failed = 0

    def check(self, condition, name, detail=""):
        with self._lock:
            if condition:
                self.passed += 1
            else:
                self.failed += 1
                print(f"FAIL {name}" + (f": {detail}" if detail else ""), flush=True)
        return bool(condition)

    def finish(self):
        print(f"{self.passed} passed, {self.failed} failed", flush=True)
        sys.exit(1 if self.failed else 0)


def run_all(tally, tasks, jobs):
    """Runs (name, callable) pairs on a thread pool; an exception in a task counts as a failure
    of that task."""

    def guarded(name, task):
        try:
            task()
        except Exception:  # noqa: BLE001 - a harness fault must show as a failure, not stop the run
            tally.check(False, name, "exception in test:\n" + traceback.format_exc())

    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for future in [pool.submit(guarded, name, task) for name, task in tasks]:
            future.result()


# --- files -------------------------------------------------------------------------------------


def digest(path):
    if not os.path.lexists(path):
        return None
    with open(path, "rb") as handle:
        return hashlib.sha256(handle.read()).hexdigest()


def read_bytes(path):
    with open(path, "rb") as handle:
        return handle.read()


def write_bytes(path, data):
    with open(path, "wb") as handle:
        handle.write(data)


def workdir(prefix):
    return tempfile.TemporaryDirectory(prefix=f"docseal-interop-{prefix}-")


# --- the reader oracles ------------------------------------------------------------------------


def run(arguments, timeout=None):
    """Runs a tool; arguments may mix str and bytes (passwords are handed over as raw bytes).
    The time limit is TOOL_TIMEOUT unless given: a script may lower it for all its calls."""
    try:
        return subprocess.run(
            arguments, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            timeout=timeout or TOOL_TIMEOUT, check=False
        )
    except subprocess.TimeoutExpired as expired:
        return subprocess.CompletedProcess(arguments, -1, expired.stdout or b"", b"timed out")


def _password_option(password):
    # The bytes as they are: the Standard security handler hashes bytes, not characters.
    return b"--password-mode=bytes", b"--password=" + (password or b"")


def _mupdf_password(password):
    """mutool takes a password as UTF-8 and converts it to PDFDocEncoding; bytes that are not
    UTF-8 are handed over as the Latin-1 characters they spell, which the conversion maps back."""
    try:
        password.decode("utf-8")
        return password
    except UnicodeDecodeError:
        return password.decode("latin-1").encode("utf-8")


def qpdf_check(path, password=None):
    """qpdf --check's exit code: 0 clean, 3 warnings, 2 errors (a wrong password among them)."""
    return run(["qpdf", *_password_option(password), "--check", path]).returncode


def qpdf_encryption(path, password=None):
    """What qpdf --show-encryption reports: R, P, the key length in bytes and which password
    matched ("owner" or "user"); None when qpdf does not open the file."""
    result = run(["qpdf", *_password_option(password), "--show-encryption", "--show-encryption-key",
                  path])
    if result.returncode not in (0, 3):
        return None
    report = {}
    for line in result.stdout.decode("latin-1").splitlines():
        key, _, value = line.partition(" = ")
        if key == "R":
            report["R"] = int(value)
        elif key == "P":
            report["P"] = int(value)
        elif key == "Encryption key":
            report["key_bytes"] = len(value.strip()) // 2
        elif line.startswith("stream encryption method: "):
            report["stream_method"] = line.split(": ", 1)[1]
        elif line.startswith("string encryption method: "):
            report["string_method"] = line.split(": ", 1)[1]
        elif line.startswith("Supplied password is "):
            report["matched"] = line.split()[-2]
        elif line.startswith("File is not encrypted"):
            report["not_encrypted"] = True
    return report


def qpdf_decrypt(source, target, password):
    """qpdf's own decryption of a file into another: True when it wrote it."""
    result = run(["qpdf", *_password_option(password), "--decrypt", source, target])
    return result.returncode in (0, 3)


def qpdf_encrypt_aes256(source, target, user, owner):
    """qpdf's own AES-256 protection of a file, its stream data kept as it is: True when it
    wrote it."""
    result = run(["qpdf", "--encrypt", user, owner, "256", "--", "--stream-data=preserve",
                  source, target])
    return result.returncode in (0, 3)


def qpdf_pages(path, password=None):
    """qpdf --show-npages: the number of pages, or None when qpdf cannot count them."""
    result = run(["qpdf", *_password_option(password), "--show-npages", path])
    if result.returncode not in (0, 3):
        return None
    try:
        return int(result.stdout.split()[0])
    except (ValueError, IndexError):
        return None


def qpdf_objects(path, password=None):
    """qpdf's view of every object (raw stream data, strings as values) keyed "obj:N G R", plus
    "trailer"; None when qpdf cannot read the file."""
    result = run(["qpdf", *_password_option(password), "--json=2", "--json-key=qpdf",
                  "--json-stream-data=inline", "--decode-level=none", path])
    if result.returncode not in (0, 3):
        return None
    try:
        return json.loads(result.stdout)["qpdf"][1]
    except (ValueError, KeyError, IndexError):
        return None


def pdftotext(path, upw=None, opw=None, last_page=20):
    """poppler's text of the first pages: (exit code, text)."""
    arguments = ["pdftotext", "-q", "-l", str(last_page)]
    if upw is not None:
        arguments += ["-upw", upw]
    if opw is not None:
        arguments += ["-opw", opw]
    result = run(arguments + [path, "-"])
    return result.returncode, result.stdout


def mutool_text(path, password=None, pages="1-3"):
    """MuPDF's text of the first pages as drawn: (exit code, text)."""
    arguments = ["mutool", "draw", "-q", "-F", "txt", "-o", "-"]
    if password is not None:
        arguments += ["-p", _mupdf_password(password)]
    result = run(arguments + [path, pages])
    return result.returncode, result.stdout


# --- comparing qpdf's object views -------------------------------------------------------------


def reference_number(value):
    """The object key "obj:N G R" of an indirect reference "N G R", else None."""
    if isinstance(value, str) and value.endswith(" R"):
        return "obj:" + value
    return None


def encrypt_object_key(view):
    trailer = view.get("trailer", {}).get("value", {})
    return reference_number(trailer.get("/Encrypt"))


def comparable_objects(view, drop=(), drop_keys=None):
    """The objects of a view that carry data: the trailer, null objects (rows that hold no
    object) and the objects named in drop are left out; drop_keys maps an object key to the
    dictionary keys to leave out of it: a name of its dictionary, or a path (a tuple of keys and
    indices) through its direct objects to the name to leave out."""
    objects = {}
    newest = {}
    for key, value in view.items():
        if not key.startswith("obj:") or key in drop:
            continue
        if value.get("value", 0) is None:
            continue
        # Cross-reference streams are the file's tables, not its content: a writer makes new
        # ones under numbers of its own.
        if value.get("stream", {}).get("dict", {}).get("/Type") == "/XRef":
            continue
        # qpdf also lists an older generation of a number that a later update freed and used
        # again; the file's newest table holds only the newest one.
        number, generation = (int(part) for part in key[4:].split()[:2])
        if number in newest:
            if newest[number][0] > generation:
                continue
            objects.pop(newest[number][1])
        newest[number] = (generation, key)
        if drop_keys and key in drop_keys:
            value = json.loads(json.dumps(value))
            holder = value["stream"]["dict"] if "stream" in value else value.get("value")
            for name in drop_keys[key]:
                _drop_at(holder, name if isinstance(name, tuple) else (name,))
        objects[key] = value
    return objects


def _drop_at(holder, path):
    for step in path[:-1]:
        if isinstance(holder, dict):
            holder = holder.get(step)
        elif isinstance(holder, list) and isinstance(step, int) and step < len(holder):
            holder = holder[step]
        else:
            return
    if isinstance(holder, dict):
        holder.pop(path[-1], None)


def _signature_paths(value, path=()):
    """Paths to the /Contents of every signature dictionary (one with /ByteRange and /Contents)
    among a value's direct objects."""
    if isinstance(value, dict):
        if "/ByteRange" in value and "/Contents" in value:
            yield path + ("/Contents",)
        for name, inner in value.items():
            yield from _signature_paths(inner, path + (name,))
    elif isinstance(value, list):
        for index, inner in enumerate(value):
            yield from _signature_paths(inner, path + (index,))


def signature_contents_keys(view):
    """The /Contents of the signature dictionaries of a view (those with /ByteRange and
    /Contents), direct ones inside other objects too, such as a usage-rights signature under the
    catalog's /Perms: qpdf never deciphers them, following PDF 2.0, so after our encryption their
    value differs in qpdf's view by design. The result is drop_keys for compare_views."""
    keys = {}
    for key, value in (view or {}).items():
        if not key.startswith("obj:") or not isinstance(value, dict):
            continue
        holder = value["stream"].get("dict") if "stream" in value else value.get("value")
        paths = list(_signature_paths(holder))
        if paths:
            keys[key] = paths
    return keys


def trailer_links(view):
    trailer = view.get("trailer", {}).get("value", {})
    return {name: trailer.get(name) for name in ("/Root", "/Info")}


def _summary(value):
    text = json.dumps(value, sort_keys=True)
    return text if len(text) <= 160 else text[:160] + "..."


def _first_difference(expected, actual, where=""):
    """The path of the first place where two JSON values part, with both values there."""
    if isinstance(expected, dict) and isinstance(actual, dict):
        for key in sorted(set(expected) | set(actual)):
            if expected.get(key, "<absent>") != actual.get(key, "<absent>"):
                return _first_difference(expected.get(key, "<absent>"),
                                         actual.get(key, "<absent>"), f"{where}/{key}")
    if isinstance(expected, list) and isinstance(actual, list) and len(expected) == len(actual):
        for index, (a, b) in enumerate(zip(expected, actual)):
            if a != b:
                return _first_difference(a, b, f"{where}[{index}]")
    return where or "/", expected, actual


def describe_differences(expected, actual, limit=3):
    """Empty when the two object maps hold the same data, else a short account of the first
    differences (which object, where in it, what it held and what came out)."""
    lines = []
    for key in sorted(set(expected) | set(actual)):
        if expected.get(key) == actual.get(key):
            continue
        if key not in actual:
            lines.append(f"{key} missing from the output")
        elif key not in expected:
            lines.append(f"{key} appears only in the output: {_summary(actual[key])}")
        else:
            where, a, b = _first_difference(expected[key], actual[key])
            lines.append(f"{key} differs at {where}: expected {_summary(a)}, got {_summary(b)}")
            lines.extend(_stream_detail(expected[key], actual[key]))
        if len(lines) >= limit:
            lines.append(f"... ({sum(expected.get(k) != actual.get(k) for k in set(expected) | set(actual))} objects differ)")
            break
    return "; ".join(lines)


def _stream_detail(expected, actual):
    try:
        a = base64.b64decode(expected["stream"]["data"])
        b = base64.b64decode(actual["stream"]["data"])
    except (KeyError, TypeError, ValueError):
        return []
    first = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), min(len(a), len(b)))
    return [f"(stream data: {len(a)} bytes expected, {len(b)} bytes out, first difference at "
            f"byte {first})"]


def compare_views(expected_view, actual_view, drop=(), drop_keys=None):
    """Differences between two qpdf views, object for object and /Root, /Info of the trailer;
    the Encrypt dictionary objects of both are never compared."""
    skipped = set(drop)
    for view in (expected_view, actual_view):
        key = encrypt_object_key(view)
        if key:
            skipped.add(key)
    expected = comparable_objects(expected_view, skipped, drop_keys)
    actual = comparable_objects(actual_view, skipped, drop_keys)
    problems = describe_differences(expected, actual)
    if trailer_links(expected_view) != trailer_links(actual_view):
        problems += (f"; trailer links differ: {trailer_links(expected_view)} against "
                     f"{trailer_links(actual_view)}")
    return problems
