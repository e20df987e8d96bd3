# bash completion for pdt, the Zebex Z-2030 command-line tool.
# The commands and each command's options are read from pdt's own --help, so
# they never go stale; --device offers the serial devices present.
_pdt() {
    local cur prev command
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    command=${COMP_WORDS[1]}

    if [ "$COMP_CWORD" -eq 1 ]; then
        local commands
        commands=$("${COMP_WORDS[0]}" --help 2>/dev/null | sed -n 's/^  \([a-z][a-z]*\)  .*/\1/p')
        mapfile -t COMPREPLY < <(compgen -W "$commands --help --version" -- "$cur")
        return
    fi
    case $prev in
        --device|-d|--link)
            mapfile -t COMPREPLY < <(compgen -f -- "${cur:-/dev/tty}")
            return ;;
        --ini|--output|-o|--transcript|--csv|--token-file|--log)
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return ;;
        --format|-f)
            mapfile -t COMPREPLY < <(compgen -W "table csv csv-excel json xlsx" -- "$cur")
            return ;;
        --encoding)
            mapfile -t COMPREPLY < <(compgen -W "auto cp1251 cp866 latin1 utf-8" -- "$cur")
            return ;;
        --delimiter)
            mapfile -t COMPREPLY < <(compgen -W "\, \; tab" -- "$cur")
            return ;;
    esac
    if [[ $cur == -* ]]; then
        local options
        options=$("${COMP_WORDS[0]}" "$command" --help 2>/dev/null | grep -o -- '--[a-z][a-z-]*' | sort -u)
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
    fi
}
complete -F _pdt pdt
