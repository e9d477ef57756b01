#!/usr/bin/env bash
# Installs docseal into a scratch prefix, moves the tree elsewhere (the CMake package and the
# pkg-config file must work from wherever the tree ends up), checks what was installed, then
# builds the consumer program against the moved tree twice, with find_package(docseal) and
# with pkg-config, and runs both on the sample PDF.
#
#   run_install_test.sh SOURCE_DIR BUILD_DIR WORK_DIR
set -euo pipefail

source_dir=$(cd "${1:?source directory}" && pwd)
build_dir=$(cd "${2:?build directory}" && pwd)
mkdir -p "${3:?work directory}"
work_dir=$(cd "$3" && pwd)
cmake=${CMAKE:-cmake}
sample=$source_dir/samples/sample.pdf

fail() {
  echo "FAILED: $*"
  exit 1
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
major=${version%%.*}
[[ -n $version ]] || fail "no project version in $build_dir/CMakeCache.txt"

# ---- install, then move --------------------------------------------------------------------
rm -rf "$work_dir/staged" "$work_dir/moved"
"$cmake" --install "$build_dir" --prefix "$work_dir/staged" >"$work_dir/install.log" ||
  { cat "$work_dir/install.log"; fail "cmake --install"; }
mkdir -p "$work_dir/moved"
mv "$work_dir/staged" "$work_dir/moved/prefix"
prefix=$work_dir/moved/prefix
echo "== installed tree (moved to $prefix)"
(cd "$prefix" && find . -mindepth 1 ! -type d -printf '%p\n' | sort | while read -r file; do
  if [[ -L $file ]]; then echo "$file -> $(readlink "$file")"; else echo "$file"; fi
done)

# ---- what was installed ----------------------------------------------------------------------
libdir=$(cd "$prefix" && dirname "$(find . -name "libdocseal.so.$version" | head -1)")
libdir=${libdir#./}
[[ $libdir != . ]] || fail "libdocseal.so.$version not installed"
lib=$prefix/$libdir
[[ -f $lib/libdocseal.so.$version && ! -L $lib/libdocseal.so.$version ]] ||
  fail "libdocseal.so.$version is not a file"
[[ $(readlink "$lib/libdocseal.so.$major") == "libdocseal.so.$version" ]] ||
  fail "libdocseal.so.$major does not point at libdocseal.so.$version"
[[ $(readlink "$lib/libdocseal.so") == "libdocseal.so.$major" ]] ||
  fail "libdocseal.so does not point at libdocseal.so.$major"
soname=$(readelf -d "$lib/libdocseal.so.$version" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[[ $soname == "libdocseal.so.$major" ]] || fail "SONAME is '$soname'"
echo "SONAME: $soname"

exports=$(nm -D --defined-only "$lib/libdocseal.so.$version" | awk '$2 ~ /^[TWDBRV]$/ { print $3 }' | sort)
expected="lumvexDecryptPDF
lumvexIsPDFEncrypted
lumvexIsValidPDFFile
lumvexProtectPDF
lumvexTestEncryptedPDF"
[[ $exports == "$expected" ]] || fail "exports: $(tr '\n' ' ' <<<"$exports")"
echo "exports: $(tr '\n' ' ' <<<"$exports")"

for file in include/docseal/docseal.h bin/docseal share/doc/docseal/README.md \
  share/doc/docseal/LICENSE "$libdir/cmake/docseal/docsealConfig.cmake" \
  "$libdir/cmake/docseal/docsealConfigVersion.cmake" "$libdir/pkgconfig/docseal.pc"; do
  [[ -e $prefix/$file ]] || fail "$file not installed"
done
cmp -s "$source_dir/include/docseal/docseal.h" "$prefix/include/docseal/docseal.h" ||
  fail "installed header differs from include/docseal/docseal.h"
if [[ -f $source_dir/tools/docseal.1 ]]; then
  [[ -f $prefix/share/man/man1/docseal.1.gz ]] || fail "man page not installed"
  gzip -dc "$prefix/share/man/man1/docseal.1.gz" | cmp -s - "$source_dir/tools/docseal.1" ||
    fail "the installed man page is not tools/docseal.1 compressed"
fi
if [[ -f $source_dir/tools/docseal.bash-completion ]]; then
  [[ -f $prefix/share/bash-completion/completions/docseal ]] || fail "bash completion not installed"
fi
if grep -rqF "$work_dir/staged" "$prefix"; then
  fail "the install prefix is written into: $(grep -rlF "$work_dir/staged" "$prefix" | tr '\n' ' ')"
fi

# ---- the installed tool ----------------------------------------------------------------------
echo "== installed tool"
tool=$prefix/bin/docseal
if grep -q -- '"--version"' "$source_dir/tools/docseal_cli.cpp"; then
  shown=$("$tool" --version) || fail "docseal --version"
  echo "docseal --version: $shown"
  grep -qF "$version" <<<"$shown" || fail "docseal --version does not show $version"
fi
DOCSEAL_USER_PASSWORD=user DOCSEAL_OWNER_PASSWORD=owner \
  "$tool" protect "$sample" "$work_dir/tool-locked.pdf" || fail "installed docseal protect"
DOCSEAL_USER_PASSWORD=user "$tool" test "$work_dir/tool-locked.pdf" || fail "installed docseal test"

# ---- consumer built with find_package(docseal) -----------------------------------------------
echo "== consumer with find_package(docseal)"
consumer_src=$source_dir/tests/install/consumer
cmake_build=$work_dir/cmake-consumer
rm -rf "$cmake_build"
"$cmake" -S "$consumer_src" -B "$cmake_build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE=Release -DDOCSEAL_WANTED_VERSION="$major.0" >"$work_dir/cmake-consumer.log" 2>&1 ||
  { cat "$work_dir/cmake-consumer.log"; fail "configure of the CMake consumer"; }
grep -- '-- docseal' "$work_dir/cmake-consumer.log"
"$cmake" --build "$cmake_build" >>"$work_dir/cmake-consumer.log" 2>&1 ||
  { cat "$work_dir/cmake-consumer.log"; fail "build of the CMake consumer"; }
mkdir -p "$work_dir/run-cmake"
"$cmake_build/consumer" "$sample" "$work_dir/run-cmake" || fail "the CMake consumer"

# The version file: another major version is refused.
rm -rf "$work_dir/cmake-consumer-next"
if "$cmake" -S "$consumer_src" -B "$work_dir/cmake-consumer-next" -DCMAKE_PREFIX_PATH="$prefix" \
  -DDOCSEAL_WANTED_VERSION="$((major + 1)).0" >"$work_dir/cmake-consumer-next.log" 2>&1; then
  fail "find_package(docseal $((major + 1)).0) accepted docseal $version"
fi
grep -q 'docseal.*version' "$work_dir/cmake-consumer-next.log" ||
  { cat "$work_dir/cmake-consumer-next.log"; fail "find_package(docseal $((major + 1)).0) failed for another reason"; }
echo "find_package(docseal $((major + 1)).0) refuses docseal $version"

# ---- consumer built with pkg-config ----------------------------------------------------------
echo "== consumer with pkg-config"
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
unset PKG_CONFIG_LIBDIR PKG_CONFIG_SYSROOT_DIR
[[ $(pkg-config --modversion docseal) == "$version" ]] || fail "pkg-config --modversion docseal"
flags=$(pkg-config --cflags --libs docseal)
echo "pkg-config --cflags --libs docseal: $flags"
pc_libdir=$(pkg-config --variable=libdir docseal)
[[ $(cd "$pc_libdir" && pwd) == "$lib" ]] || fail "pkg-config's libdir $pc_libdir is not $lib"
mkdir -p "$work_dir/run-pkg-config"
# shellcheck disable=SC2086 # the flags are words
${CC:-cc} -std=c11 -Wall -Wextra -Werror -o "$work_dir/run-pkg-config/consumer" \
  "$consumer_src/consumer.c" $flags -Wl,-rpath,"$pc_libdir" || fail "build of the pkg-config consumer"
"$work_dir/run-pkg-config/consumer" "$sample" "$work_dir/run-pkg-config" ||
  fail "the pkg-config consumer"

echo "== installed tree, CMake consumer and pkg-config consumer passed"
