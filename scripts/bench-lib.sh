# Shared by the benchmark scripts (sourced): the demo program and Python's
# static server on ports the system hands out, never fixed ones, so that a
# run can go on beside tests and other runs.

# The program to measure: QV_BENCH_PROGRAM when set, else a release build
# of the native program (in QV_BENCH_BUILD, default build/bench-web).
bench_program() {
  if [ -n "${QV_BENCH_PROGRAM:-}" ]; then
    echo "$QV_BENCH_PROGRAM"
    return
  fi
  local bdir="${QV_BENCH_BUILD:-build/bench-web}"
  cmake -S . -B "$bdir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_TESTS=OFF >/dev/null
  cmake --build "$bdir" --target qvaudio >/dev/null
  echo "$bdir/apps/qvaudio/qvaudio"
}

# A port that was free a moment ago (the program searches upward from it
# when it has been taken meanwhile).
bench_free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# bench_start_demo PROGRAM ROOT LOG [launcher...]: starts the demo on ROOT
# and sets bench_pid and bench_port from the address it prints.
bench_start_demo() {
  local prog="$1" rootdir="$2" log="$3"
  shift 3
  rm -f "$log"
  QVAUDIO_ROOT="$rootdir" "$@" "$prog" --demo --no-window --port "$(bench_free_port)" >"$log" 2>&1 &
  bench_pid=$!
  bench_port=""
  for _ in $(seq 1 300); do
    bench_port="$(sed -n 's|.*en marcha: http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' "$log" 2>/dev/null | head -n 1 || true)"
    [ -n "$bench_port" ] && return 0
    kill -0 "$bench_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "the demo did not start:" >&2
  cat "$log" >&2
  return 1
}

# bench_start_reference FOLDER LOG: Python's http.server on FOLDER; sets
# ref_pid and ref_port (it binds port 0 and prints the port it got).
bench_start_reference() {
  local folder="$1" log="$2"
  rm -f "$log"
  (cd "$folder" && exec /usr/bin/python3 -u -m http.server 0 --bind 127.0.0.1 >"$log" 2>&1) &
  ref_pid=$!
  ref_port=""
  for _ in $(seq 1 100); do
    ref_port="$(sed -n 's|.* port \([0-9]*\) .*|\1|p' "$log" 2>/dev/null | head -n 1 || true)"
    [ -n "$ref_port" ] && return 0
    sleep 0.1
  done
  echo "Python's http.server did not start" >&2
  return 1
}

# Resident memory of a process in kB.
bench_rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }

# CPU time (user + system) of a process in clock ticks.
bench_cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }
