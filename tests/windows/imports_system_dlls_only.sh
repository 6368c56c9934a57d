#!/bin/sh
# A Windows program of the build runs without DLLs beside it: every DLL it imports is one of
# Windows' own, none of Qt and none of mingw's runtime (libstdc++, libgcc, libwinpthread).
#   imports_system_dlls_only.sh OBJDUMP FILE...
objdump="$1"
shift
status=0
for file in "$@"; do
    imports="$("$objdump" -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p')"
    if [ -z "$imports" ]; then
        echo "$file: no imported DLLs read" >&2
        status=1
        continue
    fi
    if printf '%s\n' "$imports" | grep -i -E '^(lib|qt)'; then
        echo "$file imports the DLLs above, which Windows does not have" >&2
        status=1
    fi
done
exit $status
