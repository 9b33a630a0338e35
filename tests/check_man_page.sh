#!/usr/bin/env bash
# Checks the man page against the program it describes:
#
#   check_man_page.sh STRUCTURE MAN_PAGE
#
# - every option that `STRUCTURE --help` lists is described in MAN_PAGE (as
#   the tag of a .TP paragraph, where hyphens are written `\-`), and every
#   option that a tag of the page's OPTIONS section names is one that
#   `--help` lists: the two lists are the same,
# - no line of `--help` is longer than 79 columns,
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
  sed -n 's/^  *\(-[a-zA-Z], \)\{0,1\}\(--[a-z-]*\).*/\2/p')
[ -n "$options" ] || fail "no options found in 'structure --help'"
# The tag lines of the page's .TP paragraphs, hyphens plain.
tags=$(awk 'tag { print; tag = 0 } /^\.TP/ { tag = 1 }' "$page" |
  sed 's/\\-/-/g; s/\\f[BIRP]//g; s/^\.[A-Z]* //')
for option in $options; do
  printf '%s\n' "$tags" | grep -Eq -- "(^|[ ,\"])$option([ ,\"]|$)" ||
    fail "the man page does not describe '$option'"
done
shorts=$(printf '%s\n' "$help" | sed -n 's/^  *\(-[a-zA-Z]\), .*/\1/p')
for short in $shorts; do
  printf '%s\n' "$tags" | grep -Eq -- "(^|[ ,\"])$short([ ,\"]|$)" ||
    fail "the man page does not describe '$short'"
done

# The tags of the OPTIONS section, and each option they name.
option_tags=$(awk '/^\.SH/ { in_options = ($2 == "OPTIONS") }
  in_options && tag { print; tag = 0 } in_options && /^\.TP/ { tag = 1 }' "$page" |
  sed 's/\\-/-/g; s/\\f[BIRP]//g; s/^\.[A-Z]* //')
for option in $(printf '%s\n' "$option_tags" | grep -o -- '--[a-z][a-z-]*' | sort -u); do
  printf '%s\n' "$options" | grep -qx -- "$option" ||
    fail "the man page describes '$option', which 'structure --help' does not list"
done
for short in $(printf '%s\n' "$option_tags" | grep -oE -- '(^|[ ,"])-[a-zA-Z]' |
  sed 's/^[ ,"]//' | sort -u); do
  printf '%s\n' "$shorts" | grep -qx -- "$short" ||
    fail "the man page describes '$short', which 'structure --help' does not list"
done
printf '%s\n' "$help" | awk 'length($0) > 79 { exit 1 }' ||
  fail "'structure --help' has lines longer than 79 columns"

version=$("$structure" --version) || fail "'structure --version' failed"
grep -q "^\.TH .*\"$version\"" "$page" ||
  fail "the man page's .TH line does not name \"$version\""

if command -v groff >/dev/null; then
  warnings=$(groff -man -ww -z "$page" 2>&1)
  [ -z "$warnings" ] || fail "groff: $warnings"
fi
exit $failed
