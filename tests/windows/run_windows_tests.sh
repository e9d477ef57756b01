#!/usr/bin/env bash
# Builds docseal.dll for 32- and 64-bit Windows, checks each export table, runs the Windows
# host program against each DLL under Wine and checks the files it wrote with qpdf.
#
#   run_windows_tests.sh SOURCE_DIR WORK_DIR
#
# Exit status: 0 when everything held, 77 when a needed tool is missing (CTest: skipped),
# anything else on a failure.
set -euo pipefail

source_dir=$(cd "${1:?source directory}" && pwd)
mkdir -p "${2:?work directory}"
work_dir=$(cd "$2" && pwd)
cmake=${CMAKE:-cmake}
arches=(i686 x86_64)

# shellcheck source=wine_common.sh
source "$source_dir/tests/windows/wine_common.sh"
build_dlls

# ---- export tables -------------------------------------------------------------------------
# The export table as "ordinal name" lines, "-" for an ordinal without a name; then the DLLs
# it imports from.
export_listing() {
  awk '
    /^Ordinal Base/ { base = $3 }
    /^Export Address Table -- Ordinal Base/ { in_eat = 1; next }
    /^\[Ordinal\/Name Pointer\] Table/ { in_names = 1; next }
    /^[ \t]*$/ { in_eat = 0; in_names = 0 }
    in_eat && match($0, /\+base\[ *[0-9]+\]/) {
      ordinal = substr($0, RSTART + 6, RLENGTH - 7) + 0; ordinals[ordinal] = 1
    }
    in_names && match($0, /^[ \t]*\[ *[0-9]+\]/) {
      index_text = substr($0, RSTART, RLENGTH); gsub(/[^0-9]/, "", index_text)
      rest = substr($0, RSTART + RLENGTH)
      # Newer objdumps print the biased ordinal as well: "[ 0] +base[ 1] name".
      if (match(rest, /^ *\+base\[ *[0-9]+\]/)) {
        ordinal_text = substr(rest, RSTART, RLENGTH); gsub(/[^0-9]/, "", ordinal_text)
        ordinal = ordinal_text + 0; rest = substr(rest, RLENGTH + 1)
      } else {
        ordinal = index_text + base
      }
      gsub(/^[ \t]+|[ \t]+$/, "", rest); names[ordinal] = rest
    }
    /DLL Name:/ { imports = imports "import " tolower($3) "\n" }
    END {
      for (o in ordinals) printf "%d %s\n", o, (o in names ? names[o] : "-")
      for (o in names) if (!(o in ordinals)) printf "%d %s (no address)\n", o, names[o]
      printf "%s", imports
    }' | sort -n
}

expected_exports="1 lumvexDecryptPDF
2 lumvexIsPDFEncrypted
3 -
4 lumvexTestEncryptedPDF
5 lumvexIsValidPDFFile"

for arch in "${arches[@]}"; do
  dll=$work_dir/build-$arch/docseal.dll
  echo "== export table of $dll"
  "$arch-w64-mingw32-objdump" -p "$dll" >"$work_dir/objdump-$arch.txt"
  sed -n '/^Export Address Table --/,/^$/p;/^\[Ordinal\/Name Pointer\] Table/,/^$/p' \
    "$work_dir/objdump-$arch.txt"
  listing=$(export_listing <"$work_dir/objdump-$arch.txt")
  exports=$(grep -v '^import ' <<<"$listing" || true)
  if [[ $exports != "$expected_exports" ]]; then
    printf 'expected:\n%s\nfound:\n%s\n' "$expected_exports" "$exports"
    fail "export table of the $arch DLL"
  fi
  # The runtime is linked in: only DLLs that every Windows has may be imported.
  while read -r _ imported; do
    case $imported in
      kernel32.dll | msvcrt.dll | ntdll.dll | advapi32.dll | user32.dll | api-ms-win-*.dll) ;;
      *) fail "the $arch DLL imports $imported" ;;
    esac
  done < <(grep '^import ' <<<"$listing")
  echo "imports: $(grep '^import ' <<<"$listing" | cut -d' ' -f2 | tr '\n' ' ')"
done

# ---- the host under Wine -------------------------------------------------------------------
start_wine

for arch in "${arches[@]}"; do
  run_dir=$work_dir/run-$arch
  rm -rf "$run_dir"
  mkdir -p "$run_dir"
  "$arch-w64-mingw32-gcc" -std=c11 -O2 -Wall -Wextra -o "$run_dir/host.exe" \
    "$source_dir/tests/windows/host.c" || fail "build of the $arch host"
  cp "$work_dir/build-$arch/docseal.dll" "$run_dir/"

  # The Windows side of the platform layer on its own, in a directory of its own.
  check_dir=$work_dir/platform-$arch
  rm -rf "$check_dir"
  mkdir -p "$check_dir"
  "$arch-w64-mingw32-g++" -std=c++20 -O2 -Wall -Wextra -static -I"$source_dir/src" \
    -o "$check_dir/platform_check.exe" "$source_dir/tests/windows/platform_check.cpp" \
    "$source_dir/src/platform/platform_windows.cpp" || fail "build of the $arch platform check"
  echo "== platform layer ($arch) under $(basename "${loader[$arch]}")"
  (cd "$check_dir" && "${loader[$arch]}" ./platform_check.exe) | tr -d '\r' ||
    fail "the $arch platform check"

  # A host that links the import library instead of loading the DLL: on 32-bit it references
  # the decorated _name@N symbols, which must still import the undecorated names or ordinal 3.
  "$arch-w64-mingw32-gcc" -std=c11 -O2 -Wall -Wextra -I"$source_dir/include" \
    -o "$run_dir/linked_host.exe" "$source_dir/tests/api/c_header_check.c" \
    "$work_dir/build-$arch/libdocseal.dll.a" || fail "link of the $arch host to the import library"
  echo "== host linked to the import library ($arch)"
  (cd "$run_dir" && "${loader[$arch]}" ./linked_host.exe) | tr -d '\r' ||
    fail "the $arch host linked to the import library"

  # Two files another writer encrypted with AES, for the host to decrypt (see host.c).
  qpdf --encrypt user owner 128 --use-aes=y -- "$source_dir/samples/sample.pdf" \
    "$run_dir/aes-128.pdf" || fail "qpdf writing aes-128.pdf"
  qpdf --encrypt user $'\u20acuro' 256 -- "$source_dir/samples/sample.pdf" \
    "$run_dir/aes-256.pdf" || fail "qpdf writing aes-256.pdf"

  echo "== host ($arch) under $(basename "${loader[$arch]}")"
  (cd "$run_dir" && "${loader[$arch]}" ./host.exe) | tr -d '\r' || fail "the $arch host"

  # The host's decryptions of the AES files equal qpdf's own, object for object (qpdf's QDF
  # form of both, with a fixed /ID, since the writers differ in layout).
  echo "== the $arch host's AES decryptions against qpdf's"
  for pair in 128:user 256:$'\u20acuro'; do
    bits=${pair%%:*}
    qpdf --qdf --static-id --decrypt --password="${pair#*:}" "$run_dir/aes-$bits.pdf" \
      "$run_dir/qpdf-$bits.pdf" || fail "qpdf decrypting aes-$bits.pdf"
    qpdf --qdf --static-id "$run_dir/aes-$bits-open.pdf" "$run_dir/ours-$bits.pdf" ||
      fail "qpdf reading the host's aes-$bits-open.pdf"
    cmp -s "$run_dir/qpdf-$bits.pdf" "$run_dir/ours-$bits.pdf" ||
      fail "the host's decryption of aes-$bits.pdf differs from qpdf's"
    echo "aes-$bits.pdf: the host's decryption equals qpdf's"
  done

  # What the host wrote, read by another implementation: each password opens it, the
  # revision and the permissions are the ones asked for, a wrong password does not.
  echo "== qpdf on the files of the $arch host"
  while read -r file bits revision permissions user owner; do
    for password in "$user" "$owner"; do
      qpdf --check --password="$password" "$run_dir/$file" >"$run_dir/check.txt" 2>&1 || {
        cat "$run_dir/check.txt"
        fail "qpdf --check of $file with password $password"
      }
      shown=$(qpdf --show-encryption --password="$password" "$run_dir/$file" 2>&1)
      grep -q "^R = $revision\$" <<<"$shown" && grep -q "^P = $permissions\$" <<<"$shown" ||
        fail "$file: expected R = $revision and P = $permissions, qpdf shows: $shown"
      if [[ $bits == 256 ]]; then
        grep -q "^stream encryption method: AESv3\$" <<<"$shown" &&
          grep -q "^string encryption method: AESv3\$" <<<"$shown" ||
          fail "$file: expected AESv3 for strings and streams, qpdf shows: $shown"
      fi
    done
    if qpdf --check --password=wrong "$run_dir/$file" >/dev/null 2>&1; then
      fail "qpdf opens $file with a wrong password"
    fi
    echo "$file ($bits bits): qpdf --check passes with \"$user\" and with \"$owner\""
  done <<'EOF'
protected-40.pdf 40 2 -64 user40 owner40
protected-128.pdf 128 3 -60 user128 owner128
protected-256.pdf 256 6 -4 user256 owner256
EOF

  # A file of 30000 objects with strings: the DLL's jobs spread its rows over threads of their
  # own (CreateThread), which run the same SSE code as the calling thread.
  python3 - "$run_dir/many.pdf" <<'PY' || fail "writing many.pdf"
import sys
objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [] /Count 0 >>"]
for n in range(3, 30001):
    objects.append(b"<< /Title (Row %d) /Keys [(a) <4142%04X>] >>" % (n, n % 65536))
out = bytearray(b"%PDF-1.4\n")
offsets = []
for number, body in enumerate(objects, 1):
    offsets.append(len(out))
    out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
table = len(out)
out += b"xref\n0 %d\n0000000000 65535 f\r\n" % (len(objects) + 1)
out += b"".join(b"%010d 00000 n\r\n" % offset for offset in offsets)
out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, table)
open(sys.argv[1], "wb").write(out)
PY
  "$arch-w64-mingw32-gcc" -std=c11 -O2 -Wall -Wextra -o "$run_dir/large_host.exe" \
    "$source_dir/tests/windows/large_host.c" -lpsapi || fail "build of the $arch large-file host"
  echo "== a file of 30000 objects through the $arch DLL's threads"
  for bits in 128 256; do
    (cd "$run_dir" && "${loader[$arch]}" ./large_host.exe protect "$bits" many.pdf \
      "many-$bits.pdf") | tr -d '\r' || fail "the $arch DLL's protection of many.pdf at $bits bits"
    qpdf --check --password=user "$run_dir/many-$bits.pdf" >/dev/null 2>&1 ||
      fail "qpdf --check of the $arch DLL's many-$bits.pdf"
    (cd "$run_dir" && "${loader[$arch]}" ./large_host.exe decrypt "many-$bits.pdf" \
      "many-$bits-open.pdf") | tr -d '\r' || fail "the $arch DLL's decryption of many-$bits.pdf"
    qpdf --check "$run_dir/many-$bits-open.pdf" >/dev/null 2>&1 ||
      fail "qpdf --check of the $arch DLL's many-$bits-open.pdf"
    echo "many-$bits.pdf: protected and decrypted again, qpdf --check passes on both"
  done
done
echo "== docseal.dll: both builds, export tables, hosts and qpdf checks passed"
