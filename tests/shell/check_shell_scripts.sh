#!/usr/bin/env bash
# Runs shellcheck over every shell script of the source tree: each file whose first line is a
# #! line naming sh, bash or dash (directly or through env), wherever it lies, so that a new
# script is checked without being listed anywhere. Every finding, a style note included, fails.
#
#   check_shell_scripts.sh SOURCE_DIR
#
# The files are git's tracked ones when SOURCE_DIR is a git checkout (so that scratch files and
# build trees are not read), else every file outside .git and the build* directories.
set -euo pipefail

source_dir=${1:?usage: check_shell_scripts.sh SOURCE_DIR}
cd "$source_dir"
command -v shellcheck >/dev/null || { echo "shellcheck is missing (scripts/setup installs it)" >&2; exit 1; }

candidates() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z
  else
    find . \( -name .git -o -name 'build*' \) -prune -o -type f -printf '%P\0'
  fi
}

scripts=()
while IFS= read -r -d '' file; do
  [ -f "$file" ] || continue
  first=$(head -n 1 -- "$file" | tr -d '\0')
  if [[ $first =~ ^#![[:space:]]*(/usr)?/bin/(env[[:space:]]+)?(sh|bash|dash)([[:space:]]|$) ]]; then
    scripts+=("$file")
  fi
done < <(candidates)

[ "${#scripts[@]}" -gt 0 ] || { echo "no shell script found under $source_dir" >&2; exit 1; }
echo "shellcheck: ${#scripts[@]} scripts"
shellcheck --severity=style -- "${scripts[@]}"
echo "shellcheck: no finding"
