# shellcheck shell=bash
# Bash completion for tavren, pklabels and pkrename. Installed under
# share/bash-completion/completions/ by each name, where the
# bash-completion package finds it. It needs nothing of that package:
# without it, source the file from ~/.bashrc, as
#   . ~/.local/share/bash-completion/completions/tavren

# _tavren_files WORD: the file names that begin with WORD, completed as file
# names (quoted as needed, a slash after a folder, a blank after a file).
_tavren_files() {
  compopt -o filenames 2>/dev/null
  mapfile -t COMPREPLY < <(compgen -f -- "$1")
}

_tavren() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  if [ "$COMP_CWORD" -eq 1 ] && [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W '--help -h --version' -- "$cur")
    return
  fi
  # The word as typed up to the cursor: bash breaks words at "=", so for
  # input=ca the current word is only ca, and only it is replaced.
  local line=${COMP_LINE:0:COMP_POINT}
  local word=${line##*[[:space:]]}
  case $word in
    input=* | output=*)
      if [ "$cur" = "$word" ]; then
        # "=" does not break words here: the reply is the whole word, with
        # no file-name quoting that would escape its "=".
        mapfile -t COMPREPLY < <(compgen -f -- "${word#*=}")
        COMPREPLY=("${COMPREPLY[@]/#/${word%%=*}=}")
      else
        _tavren_files "$cur"
      fi
      return
      ;;
  esac
  # input= and output= are keywords, not file names: they are inserted as
  # they stand, and the file name follows without a blank.
  local keys
  mapfile -t keys < <(compgen -W 'input= output= _' -- "$cur")
  _tavren_files "$cur"
  if [ ${#COMPREPLY[@]} -eq 0 ]; then
    compopt +o filenames 2>/dev/null
    case ${keys[*]} in
      input= | output=) compopt -o nospace 2>/dev/null ;;
    esac
  fi
  COMPREPLY+=("${keys[@]}")
}

_pklabels() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  if [ "$prev" = --unit ]; then
    mapfile -t COMPREPLY < <(compgen -W '1 2 3 4 7 8 9 10' -- "$cur")
    return
  fi
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W '--csv --unit -H --with-filename --no-filename --help -h --version' \
      -- "$cur")
    return
  fi
  _tavren_files "$cur"
}

_pkrename() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W '--dry-run -n --quiet -q --help -h --version' \
      -- "$cur")
    return
  fi
  _tavren_files "$cur"
}

complete -F _tavren tavren
complete -F _pklabels pklabels
complete -F _pkrename pkrename
