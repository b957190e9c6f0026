# Bash completion for tavren, pklabels and pkrename. Installed under
# share/bash-completion/completions/ by each name.

_tavren() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  if [ "$COMP_CWORD" -eq 1 ] && [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W '--help -h --version' -- "$cur")
    return
  fi
  # input=CARDS and output=PRINTED name files after the keyword.
  case $cur in
    input=* | output=*)
      local key=${cur%%=*}= name=${cur#*=}
      mapfile -t COMPREPLY < <(compgen -f -- "$name")
      COMPREPLY=("${COMPREPLY[@]/#/$key}")
      return
      ;;
  esac
  mapfile -t COMPREPLY < <(compgen -f -- "$cur"
                           compgen -W 'input= output= _' -- "$cur")
}

_pklabels() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  if [ "$prev" = --unit ]; then
    mapfile -t COMPREPLY < <(compgen -W '1 2 3 4 7 8 9 10' -- "$cur")
    return
  fi
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W '--csv --unit --help -h --version' \
      -- "$cur")
    return
  fi
  mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}

_pkrename() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W '--dry-run -q --help -h --version' \
      -- "$cur")
    return
  fi
  mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}

complete -o filenames -o nospace -F _tavren tavren
complete -o filenames -F _pklabels pklabels
complete -o filenames -F _pkrename pkrename
