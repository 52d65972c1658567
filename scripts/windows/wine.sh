# Sourced by the Windows test scripts. Each run gets a Wine prefix of its own in a temporary folder,
# made fresh and removed at the end, so runs never share registry or files (the virtual X server
# where windows are needed: x_start of scripts/lib.sh).
#
#   wine_start           makes the prefix (WINEPREFIX) and starts its wineserver
#   wine_map_com N PATH  Wine's COMN is the (pseudo-)terminal PATH; restarts the wineserver
#   wine_stop            ends the prefix's programs and wineserver, removes the prefix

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
