# bash completion for the PORTWERK programs (portwerk-cli, portwerk-board, portwerk-rig,
# portwerk-flash, portwerk-ports). It reads the options, commands and words from the program's
# own --help, so it knows what the installed program knows.

# The help of the program, or of one of its commands.
_portwerk_help() {
    "$@" --help 2>/dev/null
}

# The value name that the help gives an option ("N", "FILE", "loopback|open"); empty for a flag.
_portwerk_value_name() {
    local option=$1 help=$2 line
    while IFS= read -r line; do
        if [[ $line =~ ^\ \ (-[a-zA-Z],)?(--[a-z0-9-]+)(\ ([^ ]+))? && ${BASH_REMATCH[2]} == "$option" ]]; then
            printf '%s' "${BASH_REMATCH[4]}"
            return 0
        fi
    done <<<"$help"
    return 1
}

# Candidates for a value or a word by its name in the help.
_portwerk_values() {
    local option=$1 name=$2 cur=$3
    case $option:$name in
    --com:*) COMPREPLY=($(compgen -W "$(seq 1 12)" -- "$cur")) ;;
    *:FILE | *:FILE\|-) COMPREPLY=($(compgen -f -- "$cur")) ;;
    *:PATH | *:DEV) COMPREPLY=($(compgen -f -- "${cur:-/dev/tty}")) ;;
    *:CHIP) COMPREPLY=($(compgen -W "1 2" -- "$cur")) ;;
    *:GROUP) COMPREPLY=($(compgen -W "A B C0-3 C4-7 C" -- "$cur")) ;;
    *:GROUP=DIR) COMPREPLY=($(compgen -W "A=in A=out B=in B=out C0-3=in C0-3=out C4-7=in C4-7=out" -- "$cur")) ;;
    *:PIN) COMPREPLY=($(compgen -W "$(printf 'P%s ' {A,B,C}{0..7})" -- "$cur")) ;;
    *:LINE) COMPREPLY=($(compgen -W "A B C0-3 C4-7 C $(printf 'P%s ' {A,B,C}{0..7})" -- "$cur")) ;;
    *\|*) COMPREPLY=($(compgen -W "${name//|/ }" -- "$cur")) ;;
    *) COMPREPLY=() ;;
    esac
}

_portwerk() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    local program=${COMP_WORDS[0]} help commands command="" i word
    help=$(_portwerk_help "$program") || return 0
    commands=$(sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p' <<<"$help" | tr '\n' ' ')
    local -a words=()
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ -z $command && " $commands " == *" $word "* ]]; then
            command=$word
        elif [[ -n $command ]]; then
            words+=("$word")
        fi
    done
    local commandHelp=$help
    [[ -n $command ]] && commandHelp=$(_portwerk_help "$program" "$command")

    # The value of an option.
    local name
    if [[ $prev == --* ]] && { name=$(_portwerk_value_name "$prev" "$commandHelp") ||
        name=$(_portwerk_value_name "$prev" "$help"); } && [[ -n $name ]]; then
        _portwerk_values "$prev" "$name" "$cur"
        return 0
    fi
    if [[ $cur == -* ]]; then
        local options
        options=$( (printf '%s\n' "$help"; [[ -n $command ]] && printf '%s\n' "$commandHelp") |
            sed -n 's/^  \(-[a-zA-Z],\)\{0,1\}\(--[a-z0-9-]*\).*/\2/p' | sort -u)
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return 0
    fi
    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        return 0
    fi
    # The command's next word, by its name in the usage line: skip options and their values.
    local usage position=0 skip=""
    usage=$(sed -n "s/^Usage: .* $command \(\[OPTIONS\] \)\{0,1\}//p" <<<"$commandHelp")
    for word in "${words[@]}"; do
        if [[ -n $skip ]]; then
            skip=""
        elif [[ $word == --*=* ]]; then
            :
        elif [[ $word == -* ]]; then
            name=$(_portwerk_value_name "$word" "$commandHelp") || name=$(_portwerk_value_name "$word" "$help")
            [[ -n $name ]] && skip=1
        else
            position=$((position + 1))
        fi
    done
    local -a names
    read -ra names <<<"$usage"
    ((position >= ${#names[@]})) && position=$((${#names[@]} - 1)) # a last word that repeats
    name=${names[position]#[}
    name=${name%]}
    ((position >= 0)) && _portwerk_values "" "${name%...}" "$cur"
    return 0
}

complete -F _portwerk portwerk-cli portwerk-board portwerk-rig portwerk-flash portwerk-ports
