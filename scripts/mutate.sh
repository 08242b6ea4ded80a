#!/usr/bin/env bash
# Mutation run: applies each mutation of a list, one at a time, to a scratch
# copy of the tree (the working tree is never touched), builds the default
# preset there, runs the tests the mutation names (all of them when it
# names none) and reports each mutation the tests let through. A mutation
# whose text is not found exactly once, or that does not build, is reported
# too: it tests nothing. Exits non-zero when any mutation survived or could
# not be tried. Too slow for scripts/test.sh: the first build of the copy
# is a full one.
#
# Usage: scripts/mutate.sh [LIST] (default: scripts/mutations.txt)
# SHW3_MUTATE_JOBS sets the build and test jobs (default 6).
#
# The list holds records of "key: value" lines (one space after the colon
# is dropped), a blank line between them, "#" lines as comments:
#   what:  the fault the mutation stands for
#   file:  the file, from the tree's root
#   from:  text on one line of it, found exactly once
#   to:    what it becomes (may be empty)
#   tests: a ctest -R pattern of the tests that should catch it (optional)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
list=${1:-$root/scripts/mutations.txt}
jobs=${SHW3_MUTATE_JOBS:-6}
[ -r "$list" ] || { echo "mutate.sh: cannot read the list $list" >&2; exit 2; }
list=$(cd "$(dirname "$list")" && pwd)/$(basename "$list")

scratch=$(mktemp -d "${TMPDIR:-/tmp}/shw3-mutate.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# Some tests run the tools as an unprivileged user, who must reach the copy.
chmod 755 "$scratch"
tree=$scratch/tree
log=$scratch/log
mkdir -p "$tree"

# The tree as it stands, uncommitted edits and new files included, without
# what git ignores (the builds).
(cd "$root" && git ls-files -z --cached --others --exclude-standard) |
  (cd "$root" && xargs -0 cp --parents -t "$tree" 2>/dev/null || true)

build() { cmake --build --preset default -j "$jobs" >"$log" 2>&1; }
run_tests() {
  if [ -n "$1" ]; then
    ctest --preset default -j "$jobs" -R "$1" >"$log" 2>&1
  else
    ctest --preset default -j "$jobs" >"$log" 2>&1
  fi
}

cd "$tree"
echo "mutate.sh: building the scratch copy in $tree"
cmake --preset default >"$log" 2>&1 && build || {
  tail -n 40 "$log" >&2
  echo "mutate.sh: the unchanged tree does not build" >&2
  exit 2
}

# One mutation: applies it, builds and tests, then puts the file back.
# Prints killed, survived, no-build or not-found.
try_one() {
  local file=$1 from=$2 to=$3 tests=$4
  [ -f "$file" ] || { echo not-found; return; }
  cp -p "$file" "$scratch/original"
  if ! python3 - "$file" "$from" "$to" <<'EOF'; then
import sys
path, old, new = sys.argv[1:4]
with open(path, encoding="utf-8") as f:
    text = f.read()
if text.count(old) != 1:
    sys.exit(1)
with open(path, "w", encoding="utf-8") as f:
    f.write(text.replace(old, new))
EOF
    echo not-found
    return
  fi
  if ! build; then
    echo no-build
  elif run_tests "$tests"; then
    echo survived
  else
    echo killed
  fi
  cp -p "$scratch/original" "$file"
  touch "$file"  # newer than the mutated build, so the next build redoes it
}

declare -A record=()
killed=0 survived=0 untried=0
report=()

flush() {
  [ -n "${record[file]:-}" ] || { record=(); return; }
  local outcome
  outcome=$(try_one "${record[file]}" "${record[from]:-}" "${record[to]:-}" "${record[tests]:-}")
  printf '%-9s %s (%s)\n' "$outcome" "${record[what]:-?}" "${record[file]}"
  case $outcome in
    killed) killed=$((killed + 1)) ;;
    survived) survived=$((survived + 1)); report+=("survived: ${record[what]:-?} in ${record[file]}") ;;
    *) untried=$((untried + 1)); report+=("$outcome: ${record[what]:-?} in ${record[file]}") ;;
  esac
  record=()
}

# The tests the list names must pass on the unchanged tree, or their
# verdicts on the mutations mean nothing.
patterns=$(sed -n 's/^tests:[[:space:]]*//p' "$list" | sort -u | paste -sd'|')
# A mutation without tests of its own runs the whole suite: so does this.
[ "$(grep -c '^file:' "$list")" -eq "$(grep -c '^tests:' "$list")" ] || patterns=""
if ! run_tests "$patterns"; then
  tail -n 40 "$log" >&2
  echo "mutate.sh: the tests fail on the unchanged tree" >&2
  exit 2
fi

while IFS= read -r line || [ -n "$line" ]; do
  case $line in
    '#'*) continue ;;
    '') flush; continue ;;
  esac
  key=${line%%:*}
  value=${line#*:}
  value=${value# }
  case $key in
    what | file | from | to | tests) record[$key]=$value ;;
    *) echo "mutate.sh: unknown key '$key' in $list" >&2; exit 2 ;;
  esac
done <"$list"
flush

echo "$killed killed, $survived survived, $untried not tried"
for line in "${report[@]}"; do echo "$line"; done
[ "$survived" -eq 0 ] && [ "$untried" -eq 0 ]
