# bash completion for travik-update: its options (as its --help lists them), the start-up
# switches, the serial ports that --list-ports shows after --port, and file names after an option
# that takes a path.

_travik_update() {
  local program=${COMP_WORDS[0]}
  # The words are taken from the line itself: bash splits "mf:+" at the colon.
  local line=${COMP_LINE:0:COMP_POINT}
  local -a words
  read -ra words <<<"$line"
  local cur= prev=${words[-1]}
  if [[ $line != *[[:space:]] ]]; then
    cur=${words[-1]}
    prev=${words[-2]:-}
  fi
  local IFS=$'\n'
  COMPREPLY=()

  local help
  help=$("$program" --help 2>/dev/null) || return 0
  # An option that takes a value names it in --help: "--option <NAME>".
  local takes_value
  takes_value=$(sed -n 's/^ *\(-[a-z], \)\{0,1\}\(--[a-z-]*\) <[A-Za-z]*>.*/\2/p' <<<"$help")

  if [[ $'\n'$takes_value$'\n' == *$'\n'$prev$'\n'* ]]; then
    case $prev in
      --port)
        COMPREPLY=($(compgen -W "$("$program" --list-ports 2>/dev/null)" -- "$cur"))
        ;;
      --file | --record | --job)
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -f -- "$cur"))
        ;;
    esac
  elif [[ $cur == -* ]]; then
    local options
    options=$(sed -n 's/^ *\(-[a-z], \)\{0,1\}\(--[a-z-]*\).*/\2/p' <<<"$help")
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  else
    COMPREPLY=($(compgen -W $'cc:-\ncf:-\ncp:-\nci:-\nupid:\nmf:+\nmf:-\nf:+' -- "$cur"))
    [[ ${COMPREPLY[*]} == upid: ]] && compopt -o nospace 2>/dev/null
  fi

  # What bash takes as the word being completed starts after the last colon of it.
  if [[ $cur == *:* && $COMP_WORDBREAKS == *:* ]]; then
    local k
    for k in "${!COMPREPLY[@]}"; do
      COMPREPLY[k]=${COMPREPLY[k]#"${cur%:*}:"}
    done
  fi
  return 0
}
complete -F _travik_update travik-update
