#!/usr/bin/env bash
# The man page and the bash completion agree with the tool: every option of every command's
# --help and every exit status are in the man page, groff reads it without a warning, and the
# completion offers the commands, the options and the rights of --allow.
# usage: docs_test.sh DOCSEAL_BINARY SAMPLE_PDF MAN_PAGE COMPLETION_SCRIPT
. "$(dirname "$0")/lib.sh"
man_page=$3
completion=$4

if command -v groff >/dev/null; then
  warnings=$(LC_ALL=C.UTF-8 groff -man -t -ww -Tutf8 "$man_page" 2>&1 >/dev/null)
  [ -z "$warnings" ] && pass || fail "groff warns: $warnings"
else
  echo "groff not found: the man page is not typeset (apt-get install groff-base)"
fi
# The page as text, with groff's escapes for minus signs taken out.
page=$(sed 's/\\-/-/g; s/\\f[BIRP]//g' "$man_page")

for command in protect decrypt test info; do
  check "$command --help" 0 "$tool" "$command" --help
  said "$command --help has examples" "$work/stdout" "Examples:"
  for option in $(grep -o -- '--[a-z][a-z-]*' "$work/stdout" | sort -u); do
    grep -qF -- "$option" <<<"$page" && pass || fail "$option of $command is not in the man page"
    grep -qF -- "$option" "$completion" && pass || fail "$option of $command is not completed"
  done
done
check "--help" 0 "$tool" --help
for code in $(sed -n 's/^ *\([0-9][0-9]*\)  .*/\1/p' "$work/stdout"); do
  grep -qE "^$code	" <<<"$page" && pass || fail "exit status $code is not in the man page"
done
check "--version" 0 "$tool" --version
grep -qE '^docseal [0-9]+\.[0-9]+\.[0-9]+$' "$work/stdout" && pass || fail "--version: $(cat "$work/stdout")"
grep -qF "$(cut -d' ' -f2 "$work/stdout")" "$man_page" && pass || fail "the man page names another version"

# completions WORDS...: what the completion offers for the last word.
completions() {
  bash -c '. "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _docseal; printf "%s\n" "${COMPREPLY[@]}"' \
    _ "$completion" "$@"
}
[ "$(completions docseal pro)" = protect ] && pass || fail "command completion: $(completions docseal pro)"
[ "$(completions docseal protect --al)" = --allow ] && pass || fail "option completion"
[ "$(completions docseal protect --allow print,co)" = print,copy ] && pass || fail "--allow completion: $(completions docseal protect --allow print,co)"
[ "$(completions docseal info --j)" = --json ] && pass || fail "info completion"
[ "$(completions docseal protect --bits '')" = "$(printf '40\n128\n256')" ] && pass || fail "--bits completion"
finish
