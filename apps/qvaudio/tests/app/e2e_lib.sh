# Sourced by the end-to-end scripts: starting, reaching and quitting the
# program from outside. The sourcing script defines fail().

# Two consecutive free loopback ports; prints the first.
free_ports() {
  /usr/bin/python3 - <<'PY'
import random, socket
for _ in range(200):
    p = random.randint(30000, 32700)
    socks = []
    try:
        for q in (p, p + 1):
            s = socket.socket(); s.bind(("127.0.0.1", q)); socks.append(s)
        print(p); break
    except OSError:
        pass
    finally:
        for s in socks: s.close()
PY
}

# Waits until the page answers on the port; fails fast when the process ends.
wait_up() {  # port pid [tries of a quarter second]
  for _ in $(seq 1 "${3:-240}"); do
    curl -s -o /dev/null -m 1 "http://127.0.0.1:$1/" && return 0
    kill -0 "$2" 2>/dev/null || return 1
    sleep 0.25
  done
  return 1
}

token_of() {  # port
  curl -s -m 60 "http://127.0.0.1:$1/" | grep -o 'const TOKEN = "[0-9a-f]\{32\}"' | grep -o '[0-9a-f]\{32\}'
}

# POST /api/quit, then the process must end with exit code 0. Waits for
# events allow a minute: a busy machine only makes a passing run longer.
quit_and_wait() {  # port token pid
  local reply rc=0
  reply="$(curl -s -m 60 -X POST -H "x-token: $2" "http://127.0.0.1:$1/api/quit")"
  [ "$reply" = '{"ok":true}' ] || fail "quit reply: $reply"
  for _ in $(seq 1 240); do kill -0 "$3" 2>/dev/null || break; sleep 0.25; done
  kill -0 "$3" 2>/dev/null && fail "process $3 did not end after /api/quit"
  wait "$3" || rc=$?
  [ "$rc" -eq 0 ] || fail "exit code after /api/quit: $rc"
}
