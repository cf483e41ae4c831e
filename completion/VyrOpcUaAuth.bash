# Bash completion for VyrOpcUaAuth:
#   VyrOpcUaAuth configFile -c username password role
#   VyrOpcUaAuth configFile -p|-a|-r|-d username ...
#   VyrOpcUaAuth configFile -l
# Completes the configuration file, the action words, the role words and the
# names of existing users (read with -l from the credentials file).

# Prints the users of the credentials file whose names start with $3, one a
# line. The names are never run through compgen -W, which would expand $(...)
# and the like in a name.
_VyrOpcUaAuth_users()
{
    local command=$1 config=$2 prefix=$3 line name separator=$' \t\t'
    # The listing: two header lines, then "name \t\trole" for each user. A
    # run that waits for another one's lock is not waited for long.
    timeout 2 "$command" "$config" -l 2>/dev/null | tail -n +3 | while IFS= read -r line; do
        name=${line%"$separator"*}
        [[ $name == "$prefix"* ]] && printf '%s\n' "$name"
    done
}

_VyrOpcUaAuth()
{
    local current=${COMP_WORDS[COMP_CWORD]}
    local action=${COMP_WORDS[2]-}
    local IFS=$'\n'
    COMPREPLY=()

    case $COMP_CWORD in
    1)
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -f -- "$current"))
        return
        ;;
    2)
        COMPREPLY=($(compgen -W $'-c\n-p\n-a\n-r\n-d\n-l' -- "$current"))
        return
        ;;
    3)
        # -c names a new user; the others an existing one.
        case $action in
        -p | -a | -r | -d)
            local config=${COMP_WORDS[1]}
            # A configuration path typed with a leading ~ is expanded here.
            [[ $config == "~"* ]] && config=$HOME${config:1}
            COMPREPLY=($(_VyrOpcUaAuth_users "${COMP_WORDS[0]}" "$config" "$current"))
            ;;
        esac
        return
        ;;
    4)
        [[ $action == -a ]] && COMPREPLY=($(compgen -W $'admin\noperator\nguest' -- "$current"))
        return
        ;;
    5)
        [[ $action == -c ]] && COMPREPLY=($(compgen -W $'admin\noperator\nguest' -- "$current"))
        return
        ;;
    esac
}

complete -F _VyrOpcUaAuth VyrOpcUaAuth
