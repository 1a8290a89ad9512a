# Bash completion for fx, fx-render, fx-dump and fx-song.

_fx_songs() {
  # Songs in either form, and folders to walk into.
  COMPREPLY+=($(compgen -f -X '!*.song' -- "$1") $(compgen -f -X '!*.fx' -- "$1")
              $(compgen -d -- "$1"))
}

_fx_render() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  COMPREPLY=()
  case $prev in
    -o|--output) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --format) COMPREPLY=($(compgen -W 'wav flac raw' -- "$cur")); return ;;
    --isa) COMPREPLY=($(compgen -W 'baseline avx2' -- "$cur")); return ;;
    --stems) COMPREPLY=($(compgen -d -- "$cur")); return ;;
    --seconds|--start|--end|--solo|--mute|-j|--jobs) return ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W '-h --help --version -o --output --format --seconds --start
                              --end --solo --mute --stems --json --reference --isa -j --jobs -q
                              --quiet' -- "$cur"))
  else
    _fx_songs "$cur"
  fi
}

_fx_dump() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  COMPREPLY=()
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W '-h --help --version --summary' -- "$cur"))
  else
    _fx_songs "$cur"
  fi
}

_fx_song() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  COMPREPLY=()
  if [[ $COMP_CWORD -eq 1 ]]; then
    COMPREPLY=($(compgen -W 'compile check decompile -h --help --version' -- "$cur"))
    return
  fi
  case $prev in
    -o|--output) COMPREPLY=($(compgen -f -- "$cur")); return ;;
  esac
  local opts='-h --help'
  case ${COMP_WORDS[1]} in
    compile) opts+=' -o --output --unchecked --werror' ;;
    check) opts+=' --werror' ;;
    decompile) opts+=' -o --output' ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$opts" -- "$cur"))
  else
    _fx_songs "$cur"
  fi
}

_fx_player() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  COMPREPLY=()
  if [[ $prev == --trace ]]; then
    COMPREPLY=($(compgen -f -- "$cur"))
  elif [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W '-h --help --version --fullscreen --loop --no-reload --trace' -- "$cur"))
  else
    _fx_songs "$cur"
  fi
}

complete -F _fx_render fx-render
complete -F _fx_dump fx-dump
complete -F _fx_song fx-song
complete -F _fx_player fx
