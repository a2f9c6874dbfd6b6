# bash completion for vexograph-sysop. The tool itself says what may follow
# (its hidden __complete word), so the commands, options and values offered
# are always those of the installed tool.
_vexograph_sysop() {
    local IFS=$'\n' word current=${COMP_WORDS[COMP_CWORD]}
    local -a offered
    COMPREPLY=()
    offered=($("${COMP_WORDS[0]}" __complete "${COMP_WORDS[@]:1:COMP_CWORD}" 2>/dev/null))
    for word in "${offered[@]}"; do
        case $word in
            @directory) compopt -o filenames 2>/dev/null; COMPREPLY+=($(compgen -d -- "$current")) ;;
            @file) compopt -o filenames 2>/dev/null; COMPREPLY+=($(compgen -f -- "$current")) ;;
            *) COMPREPLY+=("$word") ;;
        esac
    done
}
complete -F _vexograph_sysop vexograph-sysop
