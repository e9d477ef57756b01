#!/usr/bin/env bash
# Builds the Debian package with CPack, shows its control data and contents, checks that it
# holds the install tree under /usr and depends on the run-time libraries the binaries need,
# and runs the tool from the unpacked package.
#
#   run_deb_test.sh SOURCE_DIR BUILD_DIR WORK_DIR
#
# Exit status: 0 when everything held, 77 when dpkg's tools are missing (CTest: skipped).
set -euo pipefail

source_dir=$(cd "${1:?source directory}" && pwd)
build_dir=$(cd "${2:?build directory}" && pwd)
mkdir -p "${3:?work directory}"
work_dir=$(cd "$3" && pwd)
cpack=${CPACK:-cpack}

fail() {
  echo "FAILED: $*"
  exit 1
}
for tool in dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: $tool not found (apt-get install dpkg-dev)"; exit 77; }
done

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
major=${version%%.*}

rm -rf "$work_dir/package" "$work_dir/root"
"$cpack" --config "$build_dir/CPackConfig.cmake" -G DEB -B "$work_dir/package" \
  >"$work_dir/cpack.log" 2>&1 || { cat "$work_dir/cpack.log"; fail "cpack -G DEB"; }
debs=("$work_dir"/package/docseal_"$version"_*.deb)
[[ -f ${debs[0]} ]] || { cat "$work_dir/cpack.log"; fail "no docseal_${version}_*.deb"; }
deb=${debs[0]}

echo "== dpkg-deb --info $(basename "$deb")"
dpkg-deb --info "$deb"
echo "== dpkg-deb --contents $(basename "$deb")"
dpkg-deb --contents "$deb" | awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }'

[[ $(dpkg-deb --field "$deb" Package) == docseal ]] || fail "package name"
[[ $(dpkg-deb --field "$deb" Version) == "$version" ]] || fail "package version"
contents=$(dpkg-deb --contents "$deb" | awk '{ print $6 }')
for path in ./usr/bin/docseal ./usr/include/docseal/docseal.h "./usr/lib/libdocseal.so.$version" \
  "./usr/lib/libdocseal.so.$major" ./usr/lib/libdocseal.so ./usr/lib/pkgconfig/docseal.pc \
  ./usr/lib/cmake/docseal/docsealConfig.cmake ./usr/lib/cmake/docseal/docsealConfigVersion.cmake \
  ./usr/share/doc/docseal/LICENSE ./usr/share/doc/docseal/README.md; do
  grep -qxF "$path" <<<"$contents" || fail "$path is not in the package"
done
[[ -f $source_dir/tools/docseal.1 ]] && { grep -qxF ./usr/share/man/man1/docseal.1.gz <<<"$contents" ||
  fail "the man page is not in the package"; }
[[ -f $source_dir/tools/docseal.bash-completion ]] &&
  { grep -qxF ./usr/share/bash-completion/completions/docseal <<<"$contents" ||
    fail "the bash completion is not in the package"; }

# Every library the binaries need comes from a package named in Depends.
dpkg-deb --extract "$deb" "$work_dir/root"
depends=$(dpkg-deb --field "$deb" Depends)
needed=$(readelf -d "$work_dir/root/usr/lib/libdocseal.so.$version" "$work_dir/root/usr/bin/docseal" |
  sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort -u)
echo "== NEEDED: $(tr '\n' ' ' <<<"$needed")"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || ${CC:-cc} -print-multiarch)
while read -r soname; do
  [[ $soname != "libdocseal.so.$major" ]] || continue
  # The package that holds the library for this architecture, as dpkg-shlibdeps finds it.
  wanted=$(dpkg -S "*/$multiarch/$soname" 2>/dev/null | sed -n '1s/[:,].*//p')
  [[ -n $wanted ]] || fail "no installed package holds $soname"
  tr ',|' '\n\n' <<<"$depends" | awk '{ print $1 }' | grep -qxF "$wanted" ||
    fail "$soname ($wanted) is needed but Depends is: $depends"
  echo "$soname: $wanted in Depends"
done <<<"$needed"

# The tool from the unpacked package finds the package's library beside it.
tool=$work_dir/root/usr/bin/docseal
if grep -q -- '"--version"' "$source_dir/tools/docseal_cli.cpp"; then
  "$tool" --version | grep -qF "$version" || fail "docseal --version does not show $version"
fi
DOCSEAL_USER_PASSWORD=user "$tool" protect "$source_dir/samples/sample.pdf" \
  "$work_dir/package-locked.pdf" || fail "docseal protect from the package"
echo "== $(basename "$deb"): contents, dependencies and the unpacked tool passed"
