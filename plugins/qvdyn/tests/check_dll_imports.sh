#!/bin/sh
# qvdyn.dll must run inside the Windows audio engine with nothing but the
# system's own libraries: imports only KERNEL32 and the C runtime, exports
# both entry names.
set -eu
dll="$1"
dump=$(x86_64-w64-mingw32-objdump -p "$dll")
bad=$(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name: //p' |
  grep -viE '^(kernel32\.dll|msvcrt\.dll|ucrtbase\.dll|api-ms-win-crt-[a-z0-9-]+\.dll)$' || true)
if [ -n "$bad" ]; then
  echo "unexpected imports in $dll:"; printf '%s\n' "$bad"; exit 1
fi
for name in VSTPluginMain main; do
  printf '%s\n' "$dump" | grep -qE "^[[:space:]]+\[ *[0-9]+\] $name\$" || { echo "export $name missing"; exit 1; }
done
echo "imports and exports of $dll are as expected"
