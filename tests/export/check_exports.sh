#!/bin/sh
# Compares the dynamic symbols a library defines with the expected list, both ways.
set -eu
lib=$1
expected=$2
nm=${NM:-nm}  # the target's nm in a cross build
actual=$(mktemp)
trap 'rm -f "$actual"' EXIT
"$nm" -D --defined-only "$lib" | awk '{print $NF}' | grep -v '^_init$\|^_fini$' | sed 's/@.*//' | sort -u > "$actual"
if ! diff -u "$expected" "$actual"; then
  echo "export list differs (- expected, + exported)" >&2
  exit 1
fi
# No heap: the library imports no allocator and no C++ runtime.
if "$nm" -D --undefined-only "$lib" | grep -v '__cxa_finalize' | grep -E ' (malloc|calloc|realloc|free|_Znw|_Zna|_Zdl|_Zda|__cxa_|__gxx_personality|pthread_create)' ; then
  echo "library imports heap, exception or thread functions" >&2
  exit 1
fi
echo "exports match: $(wc -l < "$actual") names"
