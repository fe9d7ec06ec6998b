# bash completion for zul.
#
# The first word is one command letter with any option letters (`-` and `/` are ignored):
# with no command letter yet it offers the command letters, after one it offers the word as
# it stands and each option letter not given yet. The second word is the archive: directories
# and .ZUL files in any case. Every later word is a file name.

_zul() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  COMPREPLY=()
  if ((COMP_CWORD == 1)); then
    local commands=amufdxerplvtc options=bswnk letters=${cur,,} pick c i
    letters=${letters//[-\/]/}
    # An unknown letter or two command letters: no word to offer.
    [[ $letters == *[!amufdxerplvtcbswnk]* ]] && return
    [[ $letters == *[amufdxerplvtc]*[amufdxerplvtc]* ]] && return
    if [[ $letters == *[amufdxerplvtc]* ]]; then
      COMPREPLY=("$cur")
      pick=$options
    else
      pick=$commands
    fi
    for ((i = 0; i < ${#pick}; ++i)); do
      c=${pick:i:1}
      [[ $letters == *"$c"* ]] || COMPREPLY+=("$cur$c")
    done
    return
  fi
  # File names: quote them and mark directories with a slash.
  compopt -o filenames 2>/dev/null
  local IFS=$'\n'
  if ((COMP_CWORD == 2)); then
    COMPREPLY=($(compgen -d -- "$cur") $(compgen -f -X '!*.[zZ][uU][lL]' -- "$cur"))
  else
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}

complete -F _zul zul
