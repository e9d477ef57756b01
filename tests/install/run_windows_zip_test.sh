#!/usr/bin/env bash
# Makes the Windows zip (packaging/windows/make_zip.cmake), checks what it holds, and links a
# host against each architecture's files the ways LINKING.txt tells: with the shipped import
# library (lumvexProtectPDF by ordinal 3, the rest by name) and with an import library made
# from the shipped .def file with every function imported by ordinal.
#
#   run_windows_zip_test.sh SOURCE_DIR WORK_DIR
#
# WORK_DIR/build-i686 and WORK_DIR/build-x86_64 are reused when they exist (the windows_dll
# test builds there). Exit status: 0 when everything held, 77 when MinGW-w64 is missing.
set -euo pipefail

source_dir=$(cd "${1:?source directory}" && pwd)
mkdir -p "${2:?work directory}"
work_dir=$(cd "$2" && pwd)
cmake=${CMAKE:-cmake}
arches=(i686 x86_64)

fail() {
  echo "FAILED: $*"
  exit 1
}
for arch in "${arches[@]}"; do
  for tool in gcc g++ objdump dlltool; do
    command -v "$arch-w64-mingw32-$tool" >/dev/null ||
      { echo "SKIPPED: $arch-w64-mingw32-$tool not found"; exit 77; }
  done
done

"$cmake" -DBUILD_ROOT="$work_dir" -DOUTPUT_DIR="$work_dir/zip" \
  -P "$source_dir/packaging/windows/make_zip.cmake" >"$work_dir/make_zip.log" 2>&1 ||
  { cat "$work_dir/make_zip.log"; fail "make_zip.cmake"; }
zips=("$work_dir"/zip/docseal-*-windows.zip)
zip=${zips[0]}
[[ -f $zip ]] || fail "no docseal-*-windows.zip"
name=$(basename "$zip" .zip)

unpacked=$work_dir/zip/unpacked
rm -rf "$unpacked"
mkdir -p "$unpacked"
(cd "$unpacked" && "$cmake" -E tar xf "$zip")
echo "== $(basename "$zip")"
listing=$(cd "$unpacked" && find . -type f | sed 's|^\./||' | sort)
echo "$listing"
expected="$name/LICENSE
$name/LINKING.txt
$name/README.md
$name/i686/docseal.def
$name/i686/docseal.dll
$name/i686/libdocseal.dll.a
$name/include/docseal/docseal.h
$name/x86_64/docseal.def
$name/x86_64/docseal.dll
$name/x86_64/libdocseal.dll.a"
[[ $listing == "$expected" ]] || fail "the zip holds other files than expected"
root=$unpacked/$name
cmp -s "$source_dir/include/docseal/docseal.h" "$root/include/docseal/docseal.h" ||
  fail "the zip's header differs from include/docseal/docseal.h"
version=${name#docseal-}
version=${version%-windows}
grep -q "^docseal $version for Windows" "$root/LINKING.txt" ||
  fail "LINKING.txt does not name the version"
sed -n '1,2p' "$root/LINKING.txt" | tr -d '\r'

# What a host linked against the import library imports from docseal.dll, as
# "ordinal name" lines ("-" for an import by ordinal).
imports_of() {
  "$1-w64-mingw32-objdump" -p "$2" | awk '
    /DLL Name:/ { in_dll = (tolower($3) == "docseal.dll"); next }
    in_dll && /^[ \t]*$/ { in_dll = 0 }
    in_dll && $1 ~ /^[0-9a-f]+$/ && NF >= 3 {
      name = $3; if (name == "<none>") name = "-"; print $2 + 0, name
    }' | sort -n
}
by_name="1 lumvexDecryptPDF
2 lumvexIsPDFEncrypted
3 -
4 lumvexTestEncryptedPDF
5 lumvexIsValidPDFFile"
by_ordinal="1 -
2 -
3 -
4 -
5 -"

for arch in "${arches[@]}"; do
  dir=$root/$arch
  out=$work_dir/zip/host-$arch
  mkdir -p "$out"
  file "$dir/docseal.dll" | grep -q "$([[ $arch == i686 ]] && echo 'Intel 80386' || echo 'x86-64')" ||
    fail "$arch/docseal.dll is not a $arch DLL: $(file -b "$dir/docseal.dll")"

  "$arch-w64-mingw32-gcc" -std=c11 -Wall -Wextra -I"$root/include" -o "$out/linked.exe" \
    "$source_dir/tests/api/c_header_check.c" "$dir/libdocseal.dll.a" ||
    fail "link of the $arch host to the shipped import library"
  imports=$(imports_of "$arch" "$out/linked.exe")
  [[ $imports == "$by_name" ]] || fail "$arch host imports: $(tr '\n' ' ' <<<"$imports")"
  echo "$arch, shipped import library: $(tr '\n' ' ' <<<"$imports")"

  # Every function by ordinal: NONAME on each line of a copy of the .def file.
  sed -E 's/^(  lumvex[A-Za-z]*(@[0-9]+)? +@[0-9]+)( NONAME)?$/\1 NONAME/' "$dir/docseal.def" \
    >"$out/ordinals.def"
  kill_at=()
  [[ $arch == i686 ]] && kill_at=(-k)
  "$arch-w64-mingw32-dlltool" "${kill_at[@]}" -d "$out/ordinals.def" -D docseal.dll \
    -l "$out/libdocseal-ordinals.dll.a" || fail "dlltool on the $arch .def file"
  "$arch-w64-mingw32-gcc" -std=c11 -Wall -Wextra -I"$root/include" -o "$out/ordinals.exe" \
    "$source_dir/tests/api/c_header_check.c" "$out/libdocseal-ordinals.dll.a" ||
    fail "link of the $arch host to the import library made from the .def file"
  imports=$(imports_of "$arch" "$out/ordinals.exe")
  [[ $imports == "$by_ordinal" ]] || fail "$arch host imports: $(tr '\n' ' ' <<<"$imports")"
  echo "$arch, import library from the .def file with NONAME: $(tr '\n' ' ' <<<"$imports")"
done
echo "== $(basename "$zip"): contents and both ways of linking passed"
