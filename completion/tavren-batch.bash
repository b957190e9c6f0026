# shellcheck shell=bash
# Bash completion for tavren-batch. Installed under
# share/bash-completion/completions/tavren-batch, where the bash-completion
# package finds it; without it, source the file from ~/.bashrc.

_tavren_batch() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  if [ "$COMP_CWORD" -eq 1 ]; then
    mapfile -t COMPREPLY < <(compgen -W 'plan run submit status inplace --help --version' -- "$cur")
    return
  fi
  local opts=""
  case ${COMP_WORDS[1]} in
    plan) opts="--chunk" ;;
    run | inplace) opts="-j" ;;
    submit) opts="--status-job" ;;
  esac
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$opts" -- "$cur")
    return
  fi
  # The rest are files and folders: the list, OUTDIR.
  compopt -o filenames 2>/dev/null
  mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}
complete -F _tavren_batch tavren-batch
