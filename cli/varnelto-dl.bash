# bash completion for varnelto-dl: its options, file names after -i and
# --ca-file and --cookies, folders after -d.

_varnelto_dl()
{
    local current=${COMP_WORDS[COMP_CWORD]}
    local previous=${COMP_WORDS[COMP_CWORD-1]}
    case $previous in
        -i|--input-file|--ca-file|--cookies)
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$current"))
            return
            ;;
        -d|--directory)
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -d -- "$current"))
            return
            ;;
        --proxy|--noproxy|--limit-rate|--parallel-max)
            return
            ;;
    esac
    if [[ $current == -* ]]; then
        COMPREPLY=($(compgen -W '-h --help --version -i --input-file -d --directory --ca-file
            --skip-existing -nc --number --playlist --tags --proxy --noproxy --cookies
            --limit-rate --parallel-max -q --quiet' -- "$current"))
    fi
}
complete -F _varnelto_dl varnelto-dl
