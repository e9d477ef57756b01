# Shared by the command-line tests: run the tool, check what it did, count the results.
# usage (sourced): . lib.sh DOCSEAL_BINARY SAMPLE_PDF
set -u
tool=$1
sample=$2
work=$(mktemp -d)
trap 'chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT
passed=0
failed=0
unset DOCSEAL_USER_PASSWORD DOCSEAL_OWNER_PASSWORD

pass() { passed=$((passed + 1)); }
fail() {
  failed=$((failed + 1))
  echo "FAIL $*"
}

# run COMMAND...: runs it with stdout in $work/stdout, stderr in $work/stderr, status in $status.
run() {
  "$@" >"$work/stdout" 2>"$work/stderr" </dev/null
  status=$?
}

# check NAME EXPECTED_STATUS COMMAND...
check() {
  local name=$1 expected=$2
  shift 2
  run "$@"
  if [ "$status" -eq "$expected" ]; then pass; else
    fail "$name: exit $status, expected $expected"
    sed 's/^/  | /' "$work/stdout" "$work/stderr"
  fi
}

# said NAME FILE TEXT: TEXT is in FILE.
said() {
  if grep -qF -- "$3" "$2"; then pass; else
    fail "$1: '$3' not in $(basename "$2")"
    sed 's/^/  | /' "$2"
  fi
}

absent() {
  if [ ! -e "$2" ]; then pass; else fail "$1: $2 exists"; fi
}

same_bytes() {
  if cmp -s "$2" "$3"; then pass; else fail "$1: $2 and $3 differ"; fi
}

# No temporary file of the tool is left in a folder.
no_leftovers() {
  local left
  left=$(find "$2" -maxdepth 1 \( -name '.*docseal-*' -o -name '.stq*' -o -name 'docseal-stdin-*' \) | head -3)
  if [ -z "$left" ]; then pass; else fail "$1: left behind: $left"; fi
}

finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
