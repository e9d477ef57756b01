# shellcheck shell=bash
# What the Windows test scripts share, sourced by them after setting source_dir, work_dir and
# arches: skip and fail, the MinGW-w64 tools and Wine loaders, the build of docseal.dll for
# each arch (in $work_dir/build-ARCH) and the Wine prefix (in $work_dir/wineprefix).

skip() {
  echo "SKIPPED: $*"
  exit 77
}
fail() {
  echo "FAILED: $*"
  exit 1
}

# ---- tools ---------------------------------------------------------------------------------
for arch in "${arches[@]}"; do
  for tool in gcc g++ objdump; do
    command -v "$arch-w64-mingw32-$tool" >/dev/null || skip "$arch-w64-mingw32-$tool not found"
  done
done
command -v qpdf >/dev/null || skip "qpdf not found"

# Debian puts the two Wine loaders in /usr/lib/wine; /usr/bin/wine falls back to the 64-bit one
# when wine32 is missing, so the 32-bit loader is looked for by its own path.
find_loader() {
  local name=$1
  if [[ -x /usr/lib/wine/$name ]]; then
    echo "/usr/lib/wine/$name"
  elif [[ $name == wine64 ]] && command -v wine64 >/dev/null; then
    command -v wine64
  fi
}
wine64_loader=${DOCSEAL_WINE64:-$(find_loader wine64)}
wine32_loader=${DOCSEAL_WINE32:-$(find_loader wine)}
[[ -n $wine64_loader ]] || skip "wine64 not found"
[[ -n $wine32_loader ]] ||
  skip "wine32 not found (dpkg --add-architecture i386; apt-get install wine32:i386)"
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
declare -A loader=([i686]=$wine32_loader [x86_64]=$wine64_loader)

# ---- build ---------------------------------------------------------------------------------
build_dlls() {
  local arch log
  for arch in "${arches[@]}"; do
    echo "== building docseal.dll ($arch)"
    log=$work_dir/build-$arch.log
    if ! (cd "$source_dir" && "$cmake" --preset "windows-$arch" -B "$work_dir/build-$arch" &&
          "$cmake" --build "$work_dir/build-$arch" --target docseal -j8) >"$log" 2>&1; then
      cat "$log"
      fail "build of the $arch DLL"
    fi
  done
}

# ---- Wine ----------------------------------------------------------------------------------
start_wine() {
  export WINEPREFIX=$work_dir/wineprefix
  export WINEDEBUG=-all
  # No Mono or Gecko: nothing here needs them, and their installers would wait for a click.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WAYLAND_DISPLAY
  trap stop_wineserver EXIT
  if [[ ! -f $WINEPREFIX/system.reg ]]; then
    echo "== creating the Wine prefix"
    local start
    start=$(date +%s)
    "$wine64_loader" wineboot -i >"$work_dir/wineboot.log" 2>&1 || {
      cat "$work_dir/wineboot.log"
      fail "wineboot"
    }
    "$wineserver" -w
    echo "wineboot took $(($(date +%s) - start)) s"
  fi
}
stop_wineserver() { "$wineserver" -k >/dev/null 2>&1 || true; }
