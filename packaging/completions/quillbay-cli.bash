# bash completion for quillbay-cli                             -*- shell-script -*-
#
# Commands, their subcommands and options are read from the tool's own --help
# output, so they follow the installed version; the job names of the data folder
# come from `quillbay-cli jobs --names` (with the --data-dir already typed on the
# command line). What the user typed is passed as separate arguments, never run
# through eval.

# Prints the help of the command path "$@" in lines of the form
#   S NAME        a subcommand
#   O NAME 0|1    an option (1: it takes a value)
#   J             the first positional argument is a job's name or ID (its help
#                 says "... of the job")
# REQUIRES: _qb_program holds the program to ask.
_quillbay_cli_parse_help() {
    "$_qb_program" "$@" --help 2>/dev/null | awk '
        /^[^ ]/ { section = ($0 == "Subcommands:") ? "S" : ($0 == "Positionals:") ? "P" : ($0 ~ /Options:$/) ? "O" : ""; next }
        /^ +Options:$/ { section = "O"; next }
        section == "S" && /^  [^ -]/ { print "S", $1; next }
        section == "O" && /^ +-/ {
            sub(/^ +/, ""); split($0, parts, /  +/); n = split(parts[1], spec, " ")
            k = split(spec[1], names, ",")
            value = (n > 1 && spec[2] ~ /^[A-Z][A-Z0-9_]*(:|$)/) ? 1 : 0
            for (i = 1; i <= k; i++) if (names[i] ~ /^-/) print "O", names[i], value
            next
        }
        section == "P" && /^  [^ ]/ { if (!seen++ && $0 ~ /of the job/) print "J"; next }
    '
}

# Removes one level of shell quoting from a word typed on the command line (no
# expansion but a leading ~/), for the --data-dir value.
_quillbay_cli_dequote() {
    local word=$1
    case $word in
        \'*) word=${word#\'}; word=${word%\'} ;;
        \"*) word=${word#\"}; word=${word%\"} ;;
        *) word=$(printf '%s' "$word" | sed 's/\\\(.\)/\1/g') ;;
    esac
    [[ $word == "~" || $word == "~/"* ]] && word=$HOME${word#\~}
    printf '%s' "$word"
}

_quillbay_cli() {
    local cur prev words cword
    if declare -F _init_completion >/dev/null; then
        _init_completion -n =: || return
    else
        # Without the bash-completion library: "--opt" "=" "value", as bash breaks
        # the words at '=', are joined again before the cursor.
        local j
        words=() cword=0
        for ((j = 0; j < ${#COMP_WORDS[@]}; j++)); do
            if ((j + 2 < COMP_CWORD)) && [[ ${COMP_WORDS[j + 1]} == = && ${COMP_WORDS[j]} == -* ]]; then
                words+=("${COMP_WORDS[j]}=${COMP_WORDS[j + 2]}")
                ((j += 2))
            else
                words+=("${COMP_WORDS[j]}")
            fi
            ((j < COMP_CWORD)) && cword=${#words[@]}
        done
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${words[cword - 1]}
    fi
    local _qb_program
    _qb_program=$(_quillbay_cli_dequote "${words[0]}")

    # Walk the words before the cursor: the command path, the data folder, the
    # positional arguments of the last command named.
    local -a cmdpath=() global=()
    local -A takes=()
    local subcommands jobfirst positionals kind name flag i word descended start=1
    while :; do
        subcommands="" jobfirst="" positionals=0 descended=""
        while read -r kind name flag; do
            case $kind in
                S) subcommands+=" $name" ;;
                O) takes[$name]=$flag ;; # a parent's options stay valid below it
                J) jobfirst=1 ;;
            esac
        done < <(_quillbay_cli_parse_help "${cmdpath[@]}")
        for ((i = start; i < cword; i++)); do
            word=${words[i]}
            if [[ $word == -* ]]; then
                if [[ $word == --data-dir=* ]]; then
                    global=(--data-dir "$(_quillbay_cli_dequote "${word#*=}")")
                elif [[ $word == --data-dir ]]; then
                    ((i + 1 < cword)) && global=(--data-dir "$(_quillbay_cli_dequote "${words[i + 1]}")")
                    ((i++))
                elif [[ $word != *=* && ${takes[$word]:-0} == 1 ]]; then
                    ((i++))
                fi
            elif [[ -n $subcommands && " $subcommands " == *" $word "* ]]; then
                cmdpath+=("$word")
                start=$((i + 1)) descended=1
                break
            else
                ((positionals++))
            fi
        done
        [[ -n $descended ]] || break
    done

    # The value of an option: a folder for --data-dir, else a file.
    local option="" prefix=""
    if [[ $cur == --*=* ]]; then
        option=${cur%%=*} prefix=${cur#*=}
    elif [[ $prev == -* && $prev != *=* && ${takes[$prev]:-0} == 1 ]]; then
        option=$prev prefix=$cur
    fi
    if [[ -n $option ]]; then
        if [[ $option == --data-dir ]]; then
            mapfile -t COMPREPLY < <(compgen -d -- "$prefix")
        else
            mapfile -t COMPREPLY < <(compgen -f -- "$prefix")
        fi
        compopt -o filenames 2>/dev/null
        return
    fi
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "${!takes[*]}" -- "$cur")
        return
    fi
    if [[ -n $subcommands ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$subcommands" -- "$cur")
        return
    fi
    if [[ -n $jobfirst && $positionals -eq 0 ]]; then
        local job typed
        typed=$(_quillbay_cli_dequote "$cur")
        COMPREPLY=()
        while IFS= read -r job; do
            [[ -n $job && $job == "$typed"* ]] && COMPREPLY+=("$(printf '%q' "$job")")
        done < <(QUILLBAY_KEYRING=off "$_qb_program" "${global[@]}" jobs --names 2>/dev/null)
        # bash puts a word break at ':'; what stands before it is typed already.
        declare -F __ltrim_colon_completions >/dev/null && __ltrim_colon_completions "$cur"
        return
    fi
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    compopt -o filenames 2>/dev/null
} &&
    complete -F _quillbay_cli quillbay-cli

# ex: filetype=sh
