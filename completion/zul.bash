# bash completion for zul.
#
# The first word is one command letter with any option letters (`-` and `/` are ignored):
# with no command letter yet it offers the command letters, after one it offers the word as
# it stands and each option letter not given yet that the command heeds. The second word is
# the archive: directories and .ZUL files, matched in any case as zul itself finds them. The
# patterns of the commands that select entries are the archive's entry names; every later
# word of the other commands is a file name.

# The option letters each command heeds: b where the archive is rewritten, s where files are
# packed, n where there are notes, k where there is a listing; w everywhere.
_zul_options() {
  case $1 in
    [amuf]) echo bswn ;;
    c) echo bswn ;;
    d) echo bwn ;;
    [xepr]) echo wn ;;
    [lv]) echo wnk ;;
    *) echo w ;;
  esac
}

# The word as the shell will hand it over: quotes and backslashes removed, unless it holds
# anything the shell would run or expand beyond a tilde.
_zul_dequote() {
  REPLY=$1
  [[ $1 == *[\$\`\(\)\;\|\&\<\>\{\}]* ]] && return
  eval printf -v REPLY %s "$1" 2>/dev/null || REPLY=$1
}

_zul() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  COMPREPLY=()
  if ((COMP_CWORD == 1)); then
    local commands=amufdxerplvtc letters=${cur,,} command pick c i
    letters=${letters//[-\/]/}
    # An unknown letter or two command letters: no word to offer.
    [[ $letters == *[!amufdxerplvtcbswnk]* ]] && return
    [[ $letters == *[amufdxerplvtc]*[amufdxerplvtc]* ]] && return
    if [[ $letters == *[amufdxerplvtc]* ]]; then
      command=${letters//[!amufdxerplvtc]/}
      COMPREPLY=("$cur")
      pick=$(_zul_options "$command")
    else
      pick=$commands
    fi
    for ((i = 0; i < ${#pick}; ++i)); do
      c=${pick:i:1}
      [[ $letters == *"$c"* ]] || COMPREPLY+=("$cur$c")
    done
    return
  fi
  local command=${COMP_WORDS[1],,}
  command=${command//[!amufdxerplvtc]/}
  if ((COMP_CWORD > 2)) && [[ $command == [lvxepdcr] ]]; then
    # Entry names, from the listing of the archive (stable: a heading, a rule line, one line
    # per entry with the name first, then the totals rule indented). Nothing when zul cannot
    # list it; "-" would be standard input, so it is never listed.
    local REPLY line name upper=${cur^^} in_entries=
    _zul_dequote "${COMP_WORDS[2]}"
    [[ -z $REPLY || $REPLY == - ]] && return
    local listing
    listing=$("${COMP_WORDS[0]}" l "$REPLY" </dev/null 2>/dev/null) || return 0
    while IFS= read -r line; do
      if [[ -z $in_entries ]]; then
        [[ $line == =* ]] && in_entries=1
        continue
      fi
      [[ $line == " "* || -z $line ]] && break
      name=${line%% *}
      # zul upper-cases patterns: a name is offered in the case the word is typed in.
      [[ ${name^^} == "$upper"* ]] || continue
      [[ $cur == *[a-z]* ]] && name=${name,,}
      COMPREPLY+=("$name")
    done <<<"$listing"
    return 0
  fi
  # File names: quote them and mark directories with a slash.
  compopt -o filenames 2>/dev/null
  local IFS=$'\n'
  if ((COMP_CWORD == 2)); then
    if [[ $cur == \~* ]]; then
      COMPREPLY=($(compgen -d -- "$cur") $(compgen -f -X '!*.[zZ][uU][lL]' -- "$cur"))
      return
    fi
    # zul finds an archive whatever case its name is typed in, so the names match in any case.
    local restore f word
    restore=$(shopt -p nocaseglob nullglob)
    shopt -s nocaseglob nullglob
    _zul_dequote "$cur"
    word=$REPLY
    for f in "$word"*; do
      [[ -d $f || ${f,,} == *.zul ]] && COMPREPLY+=("$f")
    done
    eval "$restore"
  else
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}

complete -F _zul zul
