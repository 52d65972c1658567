# Sourced by scripts/windows/build-libpq and scripts/windows/build-simdjson (after scripts/lib.sh):
# what the libraries built for Windows share. Each is built once from Debian's own source package
# into a folder of the cache, whose stamp file holds everything that decided the build; a stamp
# that differs (another version, other options) or is missing means build again.
#
#   win_cache            the cache folder: TRAVIK_WIN_CACHE, default ~/.cache/travik
#   win_jobs, win_nice   parallel jobs (TRAVIK_WIN_JOBS, default every core) and their niceness
#                        (TRAVIK_WIN_NICE, default 19: others' work on the machine comes first)
#   win_cached PREFIX WANT   prints PREFIX and succeeds when its stamp holds WANT
#   win_lock NAME        waits for and takes the cache's lock NAME until the script ends: one
#                        build at a time, a second caller then finds the cache complete
#   win_done PREFIX WANT     writes the stamp and prints PREFIX
#   win_source DIR PACKAGE VERSION   fetches and unpacks the source package into DIR (a private
#                        apt source list and package lists there: the machine's apt configuration
#                        stays as it is); its folder in $source_dir
#   niced COMMAND...     runs COMMAND at the niceness above

win_cache=${TRAVIK_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/travik}
win_jobs=${TRAVIK_WIN_JOBS:-$(nproc)}
win_nice=${TRAVIK_WIN_NICE:-19}

win_cached() {
  [ -f "$1/.travik-complete" ] && [ "$(cat "$1/.travik-complete")" = "$2" ] || return 1
  echo "$1"
}

win_lock() {
  mkdir -p "$win_cache"
  exec 9>"$win_cache/.$1-build.lock"
  flock 9
}

win_done() {
  printf '%s\n' "$2" >"$1/.travik-complete"
  echo "$1"
}

niced() {
  nice -n "$win_nice" "$@"
}

win_source() {
  local dir=$1 package=$2 version=$3
  mkdir -p "$dir/apt/lists/partial" "$dir/apt/cache/archives/partial" "$dir/src"
  cat >"$dir/apt/sources.list" <<'EOF'
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm-updates main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian-security bookworm-security main
EOF
  local apt_private=(
    -o "Dir::Etc::SourceList=$dir/apt/sources.list"
    -o Dir::Etc::SourceParts=/dev/null
    -o "Dir::State::Lists=$dir/apt/lists"
    -o "Dir::Cache=$dir/apt/cache"
    -o APT::Sandbox::User=root
  )
  echo "$script_name: fetching the $package $version source package" >&2
  apt-get "${apt_private[@]}" -qq update >&2
  (cd "$dir/src" && apt-get "${apt_private[@]}" -qq source "$package=$version" >&2)
  source_dir=$(find "$dir/src" -mindepth 1 -maxdepth 1 -type d -name "$package-*" | head -n 1)
  [ -n "$source_dir" ] || fail "the $package source package did not unpack"
}
