#!/usr/bin/env bash
# Checks the man page against the program it describes:
#
#   check_man_page.sh STRUCTURE MAN_PAGE
#
# - every option that `STRUCTURE --help` lists is described in MAN_PAGE (as
#   the tag of a .TP paragraph, where hyphens are written `\-`),
# - the version in the page's .TH line is the one `STRUCTURE --version`
#   writes,
# - groff, when installed, formats the page without a warning.
set -u
structure=$1 page=$2
failed=0
fail() {
  echo "$*"
  failed=1
}

help=$("$structure" --help) || fail "'structure --help' failed"
# Option lines of the help: two spaces, then '-h, --help', '--dot' or '--'.
options=$(printf '%s\n' "$help" |
  sed -n 's/^  *\(-[a-z], \)\{0,1\}\(--[a-z-]*\).*/\2/p')
[ -n "$options" ] || fail "no options found in 'structure --help'"
# The tag lines of the page's .TP paragraphs, hyphens plain.
tags=$(awk 'tag { print; tag = 0 } /^\.TP/ { tag = 1 }' "$page" |
  sed 's/\\-/-/g; s/\\f[BIRP]//g; s/^\.[A-Z]* //')
for option in $options; do
  printf '%s\n' "$tags" | grep -Eq -- "(^|[ ,\"])$option([ ,\"]|$)" ||
    fail "the man page does not describe '$option'"
done
for short in $(printf '%s\n' "$help" | sed -n 's/^  *\(-[a-z]\), .*/\1/p'); do
  printf '%s\n' "$tags" | grep -Eq -- "(^|[ ,\"])$short([ ,\"]|$)" ||
    fail "the man page does not describe '$short'"
done

version=$("$structure" --version) || fail "'structure --version' failed"
grep -q "^\.TH .*\"$version\"" "$page" ||
  fail "the man page's .TH line does not name \"$version\""

if command -v groff >/dev/null; then
  warnings=$(groff -man -ww -z "$page" 2>&1)
  [ -z "$warnings" ] || fail "groff: $warnings"
fi
exit $failed
