#!/bin/bash
# snippet.sh PAGE NAME: prints the literal display of the manual page PAGE (its source, gzipped
# or not, as installed) that the comment `.\" snippet NAME` introduces, as man(1) shows it to a
# reader who copies it: rendered alone by man-db and groff, without the display's indent. Fails
# when the page has no such snippet, or more than one, so that a test built on a snippet cannot
# pass on text that is no longer there.
set -euo pipefail
page=$1 name=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [[ $page == *.gz ]]; then zcat -- "$page"; else cat -- "$page"; fi >"$work/page"
count=$(grep -cxF ".\\\" snippet $name" "$work/page" || true)
[ "$count" = 1 ] || { echo "snippet.sh: $page has $count snippets named $name" >&2; exit 1; }
{
  printf '.Dd January 1, 2000\n.Dt SNIPPET 8\n.Os\n.Sh NAME\n.Nm snippet\n.Nd snippet\n.Sh SNIPPET\n'
  MARKER=".\\\" snippet $name" awk '
    $0 == ENVIRON["MARKER"] {found = 1; next}
    found && !started {if ($0 !~ /^\.Bd -literal/) exit 1; started = 1}
    started {print; if ($0 == ".Ed") exit}' "$work/page"
} >"$work/snippet.8" || { echo "snippet.sh: $name is not a literal display" >&2; exit 1; }
# Wide enough that no line is folded; the page's own header and footer lines are left out.
LC_ALL=C.UTF-8 MANWIDTH=400 MANROFFSEQ='' man -E UTF-8 -l "$work/snippet.8" 2>"$work/warnings" |
  awk '/^SNIPPET$/ {body = 1; next} body' >"$work/rendered"
[ ! -s "$work/warnings" ] || { cat "$work/warnings" >&2; exit 1; }
# Blank lines at the end, then the footer, then the common indent of the display.
awk '{lines[NR] = $0} END {
       n = NR; while (n > 0 && lines[n] !~ /[^ ]/) n--; n--
       while (n > 0 && lines[n] !~ /[^ ]/) n--
       indent = -1
       for (i = 1; i <= n; i++) if (lines[i] ~ /[^ ]/) {
         match(lines[i], /^ */); if (indent < 0 || RLENGTH < indent) indent = RLENGTH }
       for (i = 1; i <= n; i++) print substr(lines[i], indent + 1)
     }' "$work/rendered" | sed -e '1{/^$/d}'
