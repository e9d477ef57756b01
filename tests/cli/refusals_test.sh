#!/usr/bin/env bash
# Every kind of refusal of the command-line tool: its exit code, the one line that names the
# file and what to do, and no output file left behind.
# usage: refusals_test.sh DOCSEAL_BINARY SAMPLE_PDF
. "$(dirname "$0")/lib.sh"

export DOCSEAL_USER_PASSWORD=user DOCSEAL_OWNER_PASSWORD=owner
locked=$work/locked.pdf
check "protect the sample" 0 "$tool" protect "$sample" "$locked"

# Inputs that show each fault.
: >"$work/empty.pdf"
printf 'GIF89a not a pdf' >"$work/picture.pdf"
printf '%%PDF-1.4\nnothing that can be followed\n%%%%EOF\n' >"$work/damaged.pdf"
sed "s/%PDF-1.4/%PDF-3.0/" "$sample" >"$work/future.pdf"
# The same file under a security handler other than Standard (the name keeps its length, so
# every offset stays right).
perl -pe 's{/Standard}{/PubSecXY}' "$locked" >"$work/pubsec.pdf"
mkdir "$work/folder"

out=$work/out.pdf
# code | what the message says | command
while IFS='|' read -r code message command; do
  [ -z "$code" ] && continue
  eval "set -- $command"
  check "$command" "$code" "$tool" "$@"
  said "$command" "$work/stderr" "$message"
  absent "$command" "$out"
done <<TABLE
3|cannot read $work/missing.pdf: No such file or directory|protect $work/missing.pdf $out
3|cannot read $work/folder: Is a directory|decrypt $work/folder $out
4|empty.pdf is not a PDF file|protect $work/empty.pdf $out
4|picture.pdf is not a PDF file|test $work/picture.pdf
5|damaged.pdf is a PDF damaged beyond repair|protect $work/damaged.pdf $out
6|future.pdf uses a PDF structure docseal does not read|protect $work/future.pdf $out
7|pubsec.pdf is encrypted with a security handler or cipher docseal cannot open|decrypt $work/pubsec.pdf $out
8|locked.pdf is already encrypted; decrypt it first|protect $locked $out
9|sample.pdf is not encrypted|decrypt $sample $out
9|sample.pdf is not encrypted|test $sample
11|cannot write $work/folder: Is a directory|protect $sample $work/folder
11|cannot write $work/none/out.pdf: No such file or directory|protect $sample $work/none/out.pdf
2|is the input file|protect $sample $sample
2|unknown right 'everything'|protect --allow everything $sample $out
2|--allow|protect --allow print --permissions 4 $sample $out
2|--bits|protect --bits 56 $sample $out
2|takes INPUT and OUTPUT|decrypt $locked
2|--password|test --password user $locked
2|A subcommand is required|
2|frobnicate|frobnicate $sample
TABLE

# Wrong passwords, from the environment and from files.
check "wrong passwords" 10 env DOCSEAL_USER_PASSWORD=nope DOCSEAL_OWNER_PASSWORD=nope \
  "$tool" decrypt "$locked" "$out"
said "wrong passwords" "$work/stderr" "the passwords given do not open $locked"
absent "wrong passwords" "$out"
check "test with wrong passwords" 10 env DOCSEAL_USER_PASSWORD=nope DOCSEAL_OWNER_PASSWORD= \
  "$tool" test "$locked"

# Password input that cannot be used.
check "both password files on standard input" 12 \
  "$tool" decrypt --user-password-file - --owner-password-file - "$locked" "$out"
said "both password files on standard input" "$work/stderr" "only one of the two passwords"
check "a missing password file" 12 "$tool" test --user-password-file "$work/nofile" "$locked"
said "a missing password file" "$work/stderr" "cannot read the user password file"
check "a PDF and a password both on standard input" 12 \
  "$tool" protect --user-password-file - - "$out"

# ...and input that can: one password from standard input, the other from a file.
printf 'owner\n' >"$work/owner.txt"
check "passwords from standard input and a file" 0 sh -c "printf user | DOCSEAL_USER_PASSWORD= \
  '$tool' test --user-password-file - --owner-password-file /dev/null '$locked'"
said "standard input gave the user password" "$work/stdout" "the user password opens it"
check "the owner password from a file" 0 env DOCSEAL_USER_PASSWORD= \
  "$tool" test --owner-password-file "$work/owner.txt" "$locked"
said "the owner password opened it" "$work/stdout" "the owner password opens it"

# Output equal to input through links is refused too.
ln -s "$locked" "$work/link.pdf"
ln "$locked" "$work/hard.pdf"
before=$(cksum <"$locked")
check "output is a symbolic link to the input" 2 "$tool" decrypt "$locked" "$work/link.pdf"
check "output is a hard link to the input" 2 "$tool" decrypt "$work/hard.pdf" "$locked"
[ "$(cksum <"$locked")" = "$before" ] && pass || fail "the input changed"

# Warnings that let the job go on.
check "no passwords at all" 0 env DOCSEAL_USER_PASSWORD= DOCSEAL_OWNER_PASSWORD= \
  "$tool" protect "$sample" "$work/open.pdf"
said "no passwords at all" "$work/stderr" "warning: both passwords are empty"
long=0123456789abcdef0123456789abcdefXYZ
check "a password over 32 bytes" 0 env DOCSEAL_USER_PASSWORD=$long \
  "$tool" protect --bits 128 "$sample" "$work/long.pdf"
said "a password over 32 bytes" "$work/stderr" "user password is 35 bytes long; revision 3 reads only its first 32"
check "the first 32 bytes open it" 0 env DOCSEAL_USER_PASSWORD=${long:0:32} DOCSEAL_OWNER_PASSWORD= \
  "$tool" test "$work/long.pdf"

sed 's/^xref$/junk/' "$sample" >"$work/lost-table.pdf"
check "a file whose table is lost" 0 "$tool" protect "$work/lost-table.pdf" "$work/rebuilt.pdf"
said "a rebuilt table is told" "$work/stderr" "its damaged cross-reference data were rebuilt"
check "its output opens" 0 "$tool" test "$work/rebuilt.pdf"

# Messages never go to standard output, where the PDF may be.
check "protect to standard output" 0 sh -c "'$tool' protect '$sample' - > '$work/piped.pdf'"
[ "$(head -c 5 "$work/piped.pdf")" = "%PDF-" ] && pass || fail "standard output holds more than the PDF"
check "the piped output opens" 0 "$tool" test "$work/piped.pdf"
check "protect to /dev/stdout" 0 sh -c "'$tool' protect '$sample' /dev/stdout > '$work/dev.pdf'"
check "the /dev/stdout output opens" 0 "$tool" test "$work/dev.pdf"
check "standard input to standard output" 0 sh -c "'$tool' decrypt - - < '$locked' > '$work/plain.pdf'"
check "the decrypted stream is plain" 0 "$tool" info "$work/plain.pdf"
said "the decrypted stream is plain" "$work/stdout" "encrypted:    no"

no_leftovers "refusals" "$work"
finish
