#!/usr/bin/env bash
# The program's include path reaches the library's surface and none of its internals: client.h
# compiles with it, and an internal header (transport.h, the HTTP client) is not found.
# Usage: check_program_surface.sh COMPILER INCLUDE_DIR...
set -euo pipefail
compiler=$1
shift
flags=(-std=c++20 -fsyntax-only -x c++)
for dir in "$@"; do flags+=("-I$dir"); done

probe() {
  printf '#include "storage/test/objectstore/%s"\n' "$1" | "$compiler" "${flags[@]}" - 2>&1
}

if ! out=$(probe client.h); then
  printf 'client.h does not compile with the program'\''s include path:\n%s\n' "$out"
  exit 1
fi
if out=$(probe transport.h); then
  echo "transport.h, internal to the library, is reachable with the program's include path"
  exit 1
fi
case $out in
  *"transport.h: No such file"*) echo "surface ok" ;;
  *) printf 'transport.h failed otherwise than not found:\n%s\n' "$out" && exit 1 ;;
esac
