# Bash completion for VyrOpcUaAuth:
#   VyrOpcUaAuth configFile -c|-i username password|- role
#   VyrOpcUaAuth configFile -p|-a|-r|-d|-v|-L|-U|-S|-s|-u|-D username ...
#   VyrOpcUaAuth configFile -l
#   VyrOpcUaAuth -h|--help|--version
# Completes the configuration file, the action words, the role and setting
# words and the names of existing users (read with -l from the credentials file).

# Prints the users of the credentials file whose names start with $3, one a
# line, each quoted for the shell (printf %q), so that a name such as * is
# inserted as a name and not taken as a file pattern. The names are never run
# through compgen -W, which would expand $(...) and the like in a name.
_VyrOpcUaAuth_users()
{
    local command=$1 config=$2 prefix=$3 line name quoted separator=$' \t\t'
    # The listing: two header lines, then "name \t\trole" for each user. A
    # run that waits for another one's lock is not waited for long.
    timeout 2 "$command" "$config" -l 2>/dev/null | tail -n +3 | while IFS= read -r line; do
        name=${line%"$separator"*}
        printf -v quoted '%q' "$name"
        # The word typed so far may be the name as it stands or as quoted.
        [[ $name == "$prefix"* || $quoted == "$prefix"* ]] && printf '%s\n' "$quoted"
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
        if [[ $current == -* ]]; then
            COMPREPLY=($(compgen -W $'-h\n--help\n--version' -- "$current"))
        else
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$current"))
        fi
        return
        ;;
    2)
        COMPREPLY=($(compgen -W $'-c\n-p\n-a\n-r\n-d\n-l\n-v\n-L\n-U\n-S\n-i\n-s\n-u\n-D' -- "$current"))
        return
        ;;
    3)
        # -c and -i name a new user; the others an existing one.
        case $action in
        -p | -a | -r | -d | -v | -L | -U | -S | -s | -u | -D)
            local config=${COMP_WORDS[1]}
            # A configuration path typed with a leading ~ is expanded here.
            [[ $config == "~"* ]] && config=$HOME${config:1}
            # Read line by line: no word splitting and no file-name expansion.
            mapfile -t COMPREPLY < <(_VyrOpcUaAuth_users "${COMP_WORDS[0]}" "$config" "$current")
            ;;
        esac
        return
        ;;
    4)
        [[ $action == -a ]] && COMPREPLY=($(compgen -W $'admin\noperator\nguest' -- "$current"))
        [[ $action == -s || $action == -u ]] &&
            COMPREPLY=($(compgen -W $'disabled\nmust-change-password\nno-delete\nno-change-by-user' -- "$current"))
        return
        ;;
    5)
        [[ $action == -c || $action == -i ]] && COMPREPLY=($(compgen -W $'admin\noperator\nguest' -- "$current"))
        return
        ;;
    esac
}

complete -F _VyrOpcUaAuth VyrOpcUaAuth
