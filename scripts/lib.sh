# Sourced by the scripts (from the checkout's root, after their `set -euo pipefail`):
#
#   fail MESSAGE...          says why on stderr, "NAME: MESSAGE" (NAME: the script's path under
#                            scripts/, or its name; "NAME: FAILED: MESSAGE" when fail_word=FAILED),
#                            and ends the script with status 1
#   quietly COMMAND...       runs COMMAND without a word; shows its output when it fails, and fails
#   sim_start LOG COMMAND... starts the simulated logger (COMMAND: travik-sim and its options, or a
#                            wrapper such as setsid before it), its output in LOG.out and LOG.err;
#                            waits for its port: $sim_port, its process $sim_pid
#   sim_stop                 ends every simulator that sim_start started; fails when any of them
#                            does not end cleanly
#   x_start DIR              starts Xvfb and openbox on a free display, exports DISPLAY; logs in DIR
#   x_stop                   ends them
#   x_shot FILE              a PNG of the whole screen

case "$0" in
  */scripts/*) script_name=${0##*/scripts/} ;;
  *) script_name=${0##*/} ;;
esac
fail_word=

fail() {
  echo "$script_name: ${fail_word:+$fail_word: }$*" >&2
  exit 1
}

quietly() {
  local log
  if ! log=$("$@" 2>&1); then
    printf '%s\n' "$log" >&2
    exit 1
  fi
}

# The simulator prints its port once the port (and the link to it, if asked for) is there. A minute
# at most: the installed program on a busy machine takes its time.
sim_pids=()
sim_pid=
sim_port=
sim_start() {
  local log=$1
  shift
  "$@" >"$log.out" 2>"$log.err" &
  sim_pid=$!
  sim_pids+=("$sim_pid")
  sim_port=
  for _ in $(seq 1200); do
    if [ -s "$log.out" ] && [ "$(wc -l <"$log.out")" -ge 1 ]; then
      sim_port=$(head -n 1 "$log.out")
      return 0
    fi
    kill -0 "$sim_pid" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

sim_stop() {
  local pid status=0
  for pid in "${sim_pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || status=1
  done
  sim_pids=()
  sim_pid=
  return "$status"
}

x_pids=()
x_start() {
  local dir=$1 fd_file display
  fd_file=$dir/xvfb.display
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fd_file" 2>"$dir/xvfb.log" &
  x_pids+=($!)
  for _ in $(seq 1200); do
    [ -s "$fd_file" ] && break
    kill -0 "${x_pids[-1]}" 2>/dev/null || break
    sleep 0.05
  done
  display=$(head -n 1 "$fd_file")
  [ -n "$display" ] || {
    echo "the virtual X server did not start" >&2
    return 1
  }
  export DISPLAY=":$display"
  openbox >"$dir/openbox.log" 2>&1 &
  x_pids+=($!)
}

x_stop() {
  local pid
  for pid in "${x_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  x_pids=()
}

x_shot() {
  import -window root "$1"
}
