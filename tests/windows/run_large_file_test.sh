#!/usr/bin/env bash
# docseal.dll for 32-bit Windows, under Wine, on a file larger than a 32-bit process can map:
# a 3 GiB file of one stream protected at 128 and 256 bits and decrypted back by a host
# program, every stream byte and a few objects beyond the stream then read back with qpdf
# (tests/large/large_file_test.py does the files and the checks).
#
#   run_large_file_test.sh SOURCE_DIR WORK_DIR
#
# Exit status: 0 when everything held, 77 when a tool or the disk space is missing (CTest:
# skipped), anything else on a failure.
set -euo pipefail

source_dir=$(cd "${1:?source directory}" && pwd)
mkdir -p "${2:?work directory}"
work_dir=$(cd "$2" && pwd)
cmake=${CMAKE:-cmake}
arches=(i686)

# shellcheck source=wine_common.sh
source "$source_dir/tests/windows/wine_common.sh"
command -v python3 >/dev/null || skip "python3 not found"
build_dlls
start_wine

run_dir=$work_dir/large-i686
rm -rf "$run_dir"
mkdir -p "$run_dir"
i686-w64-mingw32-gcc -std=c11 -O2 -Wall -Wextra -o "$run_dir/large_host.exe" \
  "$source_dir/tests/windows/large_host.c" -lpsapi || fail "build of the large-file host"
cp "$work_dir/build-i686/docseal.dll" "$run_dir/"

# One stream of 3 GiB, then 1000 small objects past 3 GiB: a stream longer than a signed 32-bit
# length and file positions beyond it, in a process that could neither map the file nor hold
# the stream.
stream=$((3 << 30))
status=0
python3 "$source_dir/tests/large/large_file_test.py" --host "$wine32_loader" large_host.exe \
  --work "$run_dir" --streams "$stream" --notes 1000 --notes-beyond "$stream" \
  --bits 128,256 --max-rss-mib 128 || status=$?

# A damaged file of 4.5 GiB (startxref names no table) with objects at both ends: a rebuilt
# table comes from a scan of the whole file in memory, which a 32-bit process cannot hold. The
# job fails and writes nothing; it must not rebuild from the part of the file that its size
# wrapped to 32 bits would give, and write a file without the object beyond 4 GiB.
damaged_test() {
  python3 - "$run_dir/damaged.pdf" <<'EOF'
import sys

with open(sys.argv[1], "wb") as out:
    out.write(b"%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
              b"2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n"
              b"trailer\n<< /Size 4 /Root 1 0 R >>\n")
    out.seek(9 << 29)
    out.write(b"3 0 obj\n(beyond 4 GiB)\nendobj\nstartxref\n9\n%%EOF\n")
EOF
  echo "== protect of a damaged 4.5 GiB file"
  local output
  output=$(cd "$run_dir" && "$wine32_loader" large_host.exe protect 128 damaged.pdf sealed.pdf) &&
    fail "a damaged file larger than memory was protected: $output"
  echo "$output"
  [[ $output == *"protect returned 0"* ]] || fail "the host did not run: $output"
  [[ ! -e $run_dir/sealed.pdf ]] || fail "a failed job left an output"
}
[[ $status != 0 ]] || (damaged_test) || status=$?
rm -rf "$run_dir"
exit "$status"
