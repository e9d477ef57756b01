#!/usr/bin/env bash
# Many files in one run: --output-dir, --in-place, --jobs, the summary, and info --json read
# back by a real JSON parser; then a stopped run leaves no file behind.
# usage: batch_test.sh DOCSEAL_BINARY SAMPLE_PDF [CORPUS_DIR]
. "$(dirname "$0")/lib.sh"
corpus=${3:-}
export DOCSEAL_USER_PASSWORD=user DOCSEAL_OWNER_PASSWORD=owner

# A batch with one broken file among good ones: the others are done, the status names the one
# kind of failure, the summary counts both.
mkdir "$work/in" "$work/out"
for i in 1 2 3 4; do cp "$sample" "$work/in/good$i.pdf"; done
printf 'not a pdf' >"$work/in/broken.pdf"
check "a batch with a broken file" 4 "$tool" protect --output-dir "$work/out" "$work/in"/*.pdf
said "the broken file is named" "$work/stderr" "broken.pdf is not a PDF file"
said "the summary" "$work/stderr" "4 of 5 files protected, 1 failed (not-pdf: 1)"
absent "no output for the broken file" "$work/out/broken.pdf"
check "the good outputs open" 0 "$tool" test "$work/out"/good*.pdf
mkdir "$work/mixed"
check "failures of two kinds give 1" 1 "$tool" protect --output-dir "$work/mixed" "$work/out/good1.pdf" \
  "$work/in/broken.pdf" "$work/missing.pdf"
check "--quiet says nothing on success" 0 "$tool" decrypt -q --output-dir "$work/in" "$work/out/good1.pdf"
[ ! -s "$work/stderr" ] && [ ! -s "$work/stdout" ] && pass || fail "--quiet printed something"
check "an output folder holding the input" 2 "$tool" protect --output-dir "$work/in" "$work/in/good1.pdf"
check "two inputs of one name" 2 "$tool" protect --output-dir "$work/out" "$work/in/good1.pdf" "$work/in/../in/good1.pdf"

# --in-place replaces a file only with a complete, checked new version; a refused file stays.
cp "$work/out/good2.pdf" "$work/locked.pdf"
chmod 640 "$work/in/good2.pdf"
check "in place, one already encrypted" 8 "$tool" protect --in-place "$work/in/good2.pdf" "$work/locked.pdf"
same_bytes "the refused file is intact" "$work/locked.pdf" "$work/out/good2.pdf"
check "the other was replaced" 0 "$tool" test "$work/in/good2.pdf"
[ "$(stat -c %a "$work/in/good2.pdf")" = 640 ] && pass || fail "in place kept the permissions"
check "in place with wrong passwords" 10 env DOCSEAL_USER_PASSWORD=x DOCSEAL_OWNER_PASSWORD=y \
  "$tool" decrypt --in-place "$work/locked.pdf"
same_bytes "a wrong password leaves it intact" "$work/locked.pdf" "$work/out/good2.pdf"
check "in place, decrypt" 0 "$tool" decrypt --in-place "$work/locked.pdf"
check "decrypted in place" 9 "$tool" test "$work/locked.pdf"
ln -s locked.pdf "$work/link.pdf"
check "in place through a link" 0 "$tool" protect --in-place "$work/link.pdf"
[ -L "$work/link.pdf" ] && pass || fail "the link was replaced by a file"
check "the linked file was protected" 0 "$tool" test "$work/locked.pdf"
check "in place, one file twice" 2 "$tool" decrypt --in-place "$work/locked.pdf" "$work/link.pdf"
check "in place on a missing file" 3 "$tool" protect --in-place "$work/missing.pdf"
no_leftovers "in place" "$work/in"
no_leftovers "in place" "$work"

# A new decrypted file is readable by no more users than its input.
umask 022
chmod 600 "$work/out/good3.pdf"
check "decrypt a private file" 0 "$tool" decrypt "$work/out/good3.pdf" "$work/private.pdf"
[ "$(stat -c %a "$work/private.pdf")" = 600 ] && pass || fail "decrypted output is $(stat -c %a "$work/private.pdf")"

# --jobs 8 gives what a sequential run gives. Each protection draws its own file identifier,
# so protected files are compared by what opens; decryption keeps the identifier, so the
# decrypted files of one protected set are compared byte for byte.
mkdir "$work/many" "$work/seq" "$work/par" "$work/seq-plain" "$work/par-plain"
for i in $(seq 1 24); do cp "$sample" "$work/many/s$i.pdf"; done
if [ -n "$corpus" ] && [ -d "$corpus" ]; then
  find "$corpus" -maxdepth 1 -name '*.pdf' | sort | head -40 | while read -r f; do cp "$f" "$work/many/"; done
fi
run "$tool" protect --jobs 1 --output-dir "$work/seq" "$work/many"/*.pdf
sequential=$status
check "protect --jobs 8" "$sequential" "$tool" protect --jobs 8 --output-dir "$work/par" "$work/many"/*.pdf
[ "$(ls "$work/seq")" = "$(ls "$work/par")" ] && pass || fail "--jobs 8 protected other files"
check "all protected files open" 0 "$tool" test --jobs 8 "$work/par"/*.pdf
run "$tool" decrypt --jobs 1 --output-dir "$work/seq-plain" "$work/par"/*.pdf
check "decrypt --jobs 8" "$status" "$tool" decrypt --jobs 8 --output-dir "$work/par-plain" "$work/par"/*.pdf
diff -r "$work/seq-plain" "$work/par-plain" >/dev/null && pass || fail "--jobs 8 decrypted differently"
[ "$(ls "$work/seq-plain" | wc -l)" -ge 24 ] && pass || fail "too few files decrypted"

# info --json, parsed.
check "info --json of an encrypted file" 0 "$tool" info --json "$work/out/good4.pdf"
/usr/bin/python3 - "$work/stdout" <<'PY' && pass || fail "info --json"
import json, sys
r = json.load(open(sys.argv[1]))
assert r["readable"] is True and r["status"] == "ok" and r["encrypted"] is True, r
# AES-256 needs PDF 2.0: the header says so; RC4 keeps the sample's 1.4.
assert r["version"] == ("2.0" if r["encryption"]["R"] == 6 else "1.4"), r
assert r["structure"]["crossReference"] == "table", r
e = r["encryption"]
assert e["filter"] == "Standard" and e["R"] in (2, 3, 4, 6) and e["keyBits"] in (40, 128, 256), e
assert all(e["permissions"].values()), e
PY
check "protect granting nothing" 0 "$tool" protect --bits 40 --allow none "$sample" "$work/none.pdf"
run "$tool" info --json "$work/none.pdf" "$work/in/broken.pdf" "$sample"
[ "$status" -eq 4 ] && pass || fail "info of a broken file exits $status"
/usr/bin/python3 - "$work/stdout" <<'PY' && pass || fail "info --json of three files"
import json, sys
none, broken, plain = json.load(open(sys.argv[1]))
e = none["encryption"]
assert e["R"] == 2 and e["keyBits"] == 40 and e["P"] == -3904, e
assert not any(e["permissions"].values()), e
assert broken["readable"] is False and broken["status"] == "not-pdf" and broken["reason"], broken
assert plain["readable"] is True and plain["encrypted"] is False and plain["encryption"] is None, plain
PY
if command -v qpdf >/dev/null; then
  qpdf --encrypt u o 256 -- "$sample" "$work/aes256.pdf"
  qpdf --encrypt u o 128 --use-aes=y -- "$sample" "$work/aes128.pdf"
  check "info of AES files" 0 "$tool" info --json "$work/aes256.pdf" "$work/aes128.pdf"
  /usr/bin/python3 - "$work/stdout" <<'PY' && pass || fail "info --json of AES files"
import json, sys
aes256, aes128 = (r["encryption"] for r in json.load(open(sys.argv[1])))
assert (aes256["V"], aes256["R"], aes256["cipher"], aes256["keyBits"]) == (5, 6, "AES-256", 256), aes256
assert (aes128["V"], aes128["R"], aes128["cipher"], aes128["keyBits"]) == (4, 4, "AES-128", 128), aes128
PY
  qpdf --show-encryption --password=owner "$work/none.pdf" >"$work/qpdf.txt" 2>&1
  said "qpdf sees no right granted" "$work/qpdf.txt" "extract for accessibility: not allowed"
  said "qpdf sees no right granted" "$work/qpdf.txt" "modify document assembly: not allowed"
  said "qpdf sees no right granted" "$work/qpdf.txt" "modify forms: not allowed"
  run "$tool" protect --allow print-high,fill-forms "$sample" "$work/some.pdf"
  qpdf --show-encryption --password=owner "$work/some.pdf" >"$work/qpdf.txt" 2>&1
  said "qpdf sees high-resolution printing" "$work/qpdf.txt" "print high resolution: allowed"
  said "qpdf sees form filling" "$work/qpdf.txt" "modify forms: allowed"
  said "qpdf sees no modification" "$work/qpdf.txt" "modify other: not allowed"
fi

# SIGTERM while the tool holds a copy of standard input: the copy goes, the status says why.
mkdir "$work/tmp"
mkfifo "$work/fifo"
TMPDIR=$work/tmp "$tool" info - <"$work/fifo" >/dev/null 2>&1 &
pid=$!
exec 3>"$work/fifo"
printf '%%PDF-1.4\n' >&3
for _ in $(seq 1 100); do
  [ -n "$(ls "$work/tmp")" ] && break
  sleep 0.05
done
[ -n "$(ls "$work/tmp")" ] && pass || fail "no copy of standard input appeared"
kill -TERM "$pid"
wait "$pid"
stopped=$?
exec 3>&-
[ "$stopped" -eq 143 ] && pass || fail "stopped by SIGTERM, exit $stopped"
no_leftovers "after SIGTERM" "$work/tmp"

finish
