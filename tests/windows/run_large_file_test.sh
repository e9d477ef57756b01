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

# Two files whose size alone a 32-bit host must not wrap (tests/windows/sparse_shapes.py): a
# sound one of 3 GiB whose table is a cross-reference stream is protected, and its object past
# the hole read back; a damaged one of 4.5 GiB, whose table would be rebuilt from a scan of the
# whole file in memory, fails the job and leaves no output (a size wrapped to 32 bits would
# rebuild it from its first 0.5 GiB and lose the object beyond).
shapes=$source_dir/tests/windows/sparse_shapes.py
run_host() { (cd "$run_dir" && "$wine32_loader" large_host.exe "$@"); }
shape_tests() {
  local output
  echo "== protect of a 3 GiB file with a cross-reference stream"
  python3 "$shapes" xref-stream "$run_dir/xref-stream.pdf"
  run_host protect 128 xref-stream.pdf sealed.pdf || fail "the file was not protected"
  qpdf --check --password=user "$run_dir/sealed.pdf" >/dev/null || fail "qpdf --check"
  output=$(qpdf --password=user --show-object=3 "$run_dir/sealed.pdf")
  [[ $output == "(past the hole)" ]] || fail "object 3 reads $output"
  rm -f "$run_dir/xref-stream.pdf" "$run_dir/sealed.pdf"

  echo "== protect of a damaged 4.5 GiB file"
  python3 "$shapes" damaged "$run_dir/damaged.pdf"
  output=$(run_host protect 128 damaged.pdf sealed.pdf) &&
    fail "a damaged file larger than memory was protected: $output"
  echo "$output"
  [[ $output == *"protect returned 0"* ]] || fail "the host did not run: $output"
  [[ ! -e $run_dir/sealed.pdf ]] || fail "a failed job left an output"
}
[[ $status != 0 ]] || (shape_tests) || status=$?
rm -rf "$run_dir"
exit "$status"
