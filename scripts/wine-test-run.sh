#!/usr/bin/env bash
# Runs one Windows test program under Wine for ctest (the cross build's
# emulator). The program writes into a file that is shown when it ends:
# a console host that Wine starts for a console child keeps the standard
# handles it was given open until Wine lets it go, sometimes minutes after
# the test program has ended, and ctest would wait for that pipe to close.
log="$(mktemp)"
/usr/lib/wine/wine64 "$@" </dev/null >"$log" 2>&1 &
child=$!
# At ctest's time limit the output so far is still shown.
trap 'kill "$child" 2>/dev/null; cat "$log"; rm -f "$log"; exit 143' TERM INT
wait "$child"
rc=$?
cat "$log"
rm -f "$log"
exit "$rc"
