# Sourced by the Windows test scripts. Each run gets a Wine prefix of its own in a temporary folder,
# made fresh and removed at the end, so runs never share registry or files, and a virtual X server
# of its own where windows are needed.
#
#   wine_start           makes the prefix (WINEPREFIX) and starts its wineserver
#   wine_map_com N PATH  Wine's COMN is the (pseudo-)terminal PATH; restarts the wineserver
#   wine_stop            ends the prefix's programs and wineserver, removes the prefix
#   x_start DIR          starts Xvfb (+ openbox) on a free display, exports DISPLAY; logs in DIR
#   x_stop               ends them
#   x_shot FILE          a PNG of the whole screen

# 64-bit Wine only: Debian's "wine" wrapper warns about a missing 32-bit half on every call.
WINE=$(command -v wine64 || echo /usr/lib/wine/wine64)
WINESERVER=$(command -v wineserver || echo /usr/lib/wine/wineserver)
export WINEDEBUG=-all
# No Mono and no Gecko: nothing here needs them, and their installers would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="

wine_start() {
  WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/travik-wine.XXXXXX")
  export WINEPREFIX
  "$WINE" wineboot -i >/dev/null 2>&1
  "$WINESERVER" -w
}

wine_map_com() {
  "$WINE" reg add 'HKLM\Software\Wine\Ports' /v "COM$1" /t REG_SZ /d "$2" /f >/dev/null 2>&1
  # The serial-port map is read when the wineserver starts.
  "$WINESERVER" -k 2>/dev/null || true
  "$WINESERVER" -w 2>/dev/null || true
}

wine_stop() {
  [ -n "${WINEPREFIX:-}" ] || return 0
  "$WINESERVER" -k 2>/dev/null || true
  "$WINESERVER" -w 2>/dev/null || true
  rm -rf "$WINEPREFIX"
  WINEPREFIX=
}

x_pids=()
x_start() {
  local dir=$1 fd_file display
  fd_file=$dir/xvfb.display
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fd_file" 2>"$dir/xvfb.log" &
  x_pids+=($!)
  for _ in $(seq 200); do
    [ -s "$fd_file" ] && break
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
