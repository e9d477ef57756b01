#!/usr/bin/env bash
# docseal.dll for 32-bit Windows, under Wine, on a file larger than a 32-bit process can map:
# a 3 GiB file protected at 128 and 256 bits and decrypted back by a host program, every stream
# byte and a few objects beyond the streams then read back with qpdf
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

# Two streams of 1.5 GiB, then 1000 small objects past 3 GiB: file positions beyond what 32 bits
# hold, signed or not, in a process that could not map the file.
half=$((3 << 29))
status=0
python3 "$source_dir/tests/large/large_file_test.py" --host "$wine32_loader" large_host.exe \
  --work "$run_dir" --streams "$half,$half" --notes 1000 --notes-beyond $((2 * half)) \
  --bits 128,256 --max-rss-mib 128 || status=$?
rm -rf "$run_dir"
exit "$status"
