#!/usr/bin/env bash
# The command-line tool end to end on the shipped sample: exit codes, messages, password input.
# usage: cli_test.sh DOCSEAL_BINARY SAMPLE_PDF
set -u
tool=$1
sample=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0

check() {  # check NAME EXPECTED_STATUS COMMAND...
  local name=$1 expected=$2
  shift 2
  "$@" >"$work/out" 2>"$work/err"
  local status=$?
  if [ "$status" -eq "$expected" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL $name: exit $status, expected $expected"
    sed 's/^/  | /' "$work/out" "$work/err"
  fi
}

expect_text() {  # expect_text NAME FILE TEXT
  if grep -q -- "$3" "$2"; then passed=$((passed + 1)); else
    failed=$((failed + 1))
    echo "FAIL $1: '$3' not in output"
    sed 's/^/  | /' "$2"
  fi
}

expect_absent() {
  if [ ! -e "$2" ]; then passed=$((passed + 1)); else
    failed=$((failed + 1))
    echo "FAIL $1: $2 exists"
  fi
}

protected=$work/protected.pdf
check "protect" 0 env DOCSEAL_USER_PASSWORD=user DOCSEAL_OWNER_PASSWORD=owner \
  "$tool" protect "$sample" "$protected" --bits 40 --allow print,copy
check "info on the protected file" 0 "$tool" info "$protected"
expect_text "info says encrypted" "$work/out" "encrypted:    yes"
check "test with the user password" 0 env DOCSEAL_USER_PASSWORD=user "$tool" test "$protected"
check "test with the owner password" 0 env DOCSEAL_OWNER_PASSWORD=owner "$tool" test "$protected"
check "test with a wrong password" 1 env DOCSEAL_USER_PASSWORD=nope "$tool" test "$protected"
expect_text "wrong password is named" "$work/out" "do not open"

check "decrypt with a wrong password" 1 env DOCSEAL_USER_PASSWORD=nope \
  "$tool" decrypt "$protected" "$work/plain.pdf"
expect_text "wrong password message" "$work/err" "passwords do not open"
expect_absent "no output after a refusal" "$work/plain.pdf"

printf 'owner\n' >"$work/owner.txt"
check "decrypt with an owner password file" 0 \
  "$tool" decrypt "$protected" "$work/plain.pdf" --owner-password-file "$work/owner.txt"
check "the decrypted file is plain" 0 "$tool" info "$work/plain.pdf"
expect_text "info says not encrypted" "$work/out" "encrypted:    no"
check "password from stdin" 0 sh -c "printf user | '$tool' test '$protected' --user-password-file -"

check "protect refuses an encrypted input" 1 "$tool" protect "$protected" "$work/twice.pdf"
expect_text "already encrypted is named" "$work/err" "already encrypted"
expect_absent "no output for a second encryption" "$work/twice.pdf"
check "decrypt refuses a plain input" 1 "$tool" decrypt "$sample" "$work/none.pdf"
expect_text "not encrypted is named" "$work/err" "is not encrypted"
printf 'not a pdf' >"$work/junk.pdf"
check "protect refuses a non-PDF" 1 "$tool" protect "$work/junk.pdf" "$work/junk-out.pdf"
expect_text "non-PDF is named" "$work/err" "not a PDF"
check "missing input" 1 "$tool" info "$work/missing.pdf"
expect_text "missing input is named" "$work/err" "cannot read"

check "no command" 2 "$tool"
check "unknown command" 2 "$tool" frobnicate "$sample"
check "bad key length" 2 "$tool" protect "$sample" "$work/x.pdf" --bits 56
check "bad permission name" 2 "$tool" protect "$sample" "$work/x.pdf" --allow everything
check "passwords are not taken from the command line" 2 "$tool" test "$protected" --password user

if command -v qpdf >/dev/null; then
  check "qpdf opens the output with the user password" 0 qpdf --check --password=user "$protected"
  check "qpdf reads the permissions" 0 qpdf --show-encryption --password=owner "$protected"
  expect_text "P is -44 (print and copy)" "$work/out" "P = -44"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
