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
#   install_missing PACKAGE... installs those of the Debian packages that are missing (apt-get,
#                            through sudo when not root); with all of them there it does nothing
#   step NAME COMMAND...     runs COMMAND and says how long it took on stderr, "NAME_OF_SCRIPT:
#                            step NAME took N s"; fails as COMMAND fails. COMMAND (a program or
#                            a function of the script) runs in a subshell that ends at its first
#                            failure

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

install_missing() {
  local p missing=() sudo=()
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "$script_name: installing ${missing[*]}" >&2
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      echo "$script_name: these packages are missing and installing them needs root (no sudo here):" >&2
      echo "  apt-get install ${missing[*]}" >&2
      exit 1
    fi
    sudo=(sudo)
  fi
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
}

step() {
  local name=$1 started status failed=
  shift
  started=$(date +%s)
  set +e
  (
    set -e
    "$@"
  )
  status=$?
  set -e
  [ "$status" -eq 0 ] || failed=" (failed, status $status)"
  echo "$script_name: step $name took $(($(date +%s) - started)) s$failed" >&2
  return "$status"
}
