# Sourced: sets up a throwaway Wine prefix inside the build folder given as $1
# and keeps one wineserver alive for the whole test run.
qv_wine_setup() {
  local build="$1"
  export WINEDEBUG=-all
  export WINEPREFIX="$build/wineprefix"
  # Wine's PulseAudio driver is switched off: the tests' endpoints are the
  # ALSA null device below, whether or not a sound server runs on the machine.
  export WINEDLLOVERRIDES="mscoree,mshtml=;winepulse.drv="
  export HOME="$build/winehome"
  mkdir -p "$HOME"
  # One null playback device, so that Wine shows one render endpoint.
  printf 'pcm.!default { type null }\nctl.!default { type hw card 0 }\n' > "$HOME/.asoundrc"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    /usr/lib/wine/wine64 wineboot -u </dev/null >/dev/null 2>&1 || true
  fi
  /usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1 || true
  # Wine's background services inherit the first program's output pipes;
  # start them here so that ctest never waits on them.
  /usr/lib/wine/wine64 wineboot </dev/null >/dev/null 2>&1 || true
}
qv_wine_teardown() {
  /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
}
