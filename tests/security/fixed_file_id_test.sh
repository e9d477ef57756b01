#!/usr/bin/env bash
# The fixed-identifier build, for outputs that must be reproducible: it is configured beside
# the main build with DOCSEAL_FIXED_FILE_ID on, and two protections of one file must then be
# the same bytes, with the MD5 digest of the producer text as the identifier. The build that
# ships (this option off) must give two different outputs.
#
#   fixed_file_id_test.sh SOURCE_DIR WORK_DIR SAMPLE_PDF SHIPPED_CLI
#
# Exit status: 0 when everything held, 77 when a tool is missing, anything else on a failure.
set -euo pipefail

source_dir=$(cd "${1:?source directory}" && pwd)
mkdir -p "${2:?work directory}"
work_dir=$(cd "$2" && pwd)
sample=${3:?sample PDF}
shipped_cli=${4:?the docseal CLI of the main build}
cmake=${CMAKE:-cmake}

fail() {
  echo "FAILED: $*"
  exit 1
}
command -v md5sum >/dev/null || { echo "SKIPPED: md5sum not found"; exit 77; }

log=$work_dir/build.log
if ! ("$cmake" -S "$source_dir" -B "$work_dir/build" -DCMAKE_BUILD_TYPE=Release \
      -DDOCSEAL_FIXED_FILE_ID=ON -DDOCSEAL_BUILD_TESTS=OFF &&
      "$cmake" --build "$work_dir/build" --target docseal_cli -j4) >"$log" 2>&1; then
  cat "$log"
  fail "build with DOCSEAL_FIXED_FILE_ID"
fi
fixed_cli=$work_dir/build/docseal
[[ -x $fixed_cli ]] || fail "no docseal CLI in the fixed-identifier build"

export DOCSEAL_USER_PASSWORD=user DOCSEAL_OWNER_PASSWORD=owner
protect_twice() {
  local cli=$1 name=$2
  for n in 1 2; do
    # RC4: AES draws a random IV for every string and stream, so only RC4 output can repeat.
    "$cli" protect --bits 128 "$sample" "$work_dir/$name-$n.pdf" >/dev/null || fail "$name protect $n"
  done
}

protect_twice "$fixed_cli" fixed
cmp -s "$work_dir/fixed-1.pdf" "$work_dir/fixed-2.pdf" ||
  fail "two protections in the fixed-identifier build differ"
expected=$(printf '%s' "docseal PDF protection library" | md5sum | cut -c1-32 | tr a-f A-F)
grep -aq "/ID\[<$expected><$expected>\]" "$work_dir/fixed-1.pdf" ||
  fail "the fixed identifier is not MD5 of the producer text: $(grep -a '/ID' "$work_dir/fixed-1.pdf")"

protect_twice "$shipped_cli" shipped
if cmp -s "$work_dir/shipped-1.pdf" "$work_dir/shipped-2.pdf"; then
  fail "two protections in the shipped build are the same bytes"
fi
echo "fixed-identifier build reproducible, shipped build not"
