# bash completion for rezedevi                             -*- shell-script -*-
#
# Package names are offered from the installed foreign packages (scan, allow,
# history, diff) and from the whitelist (deny); the versions of diff are not. Any other name can still be typed: an AUR
# package is usually scanned before it is installed.

_rezedevi_commands='scan scan-all history diff check-ioc allow deny config install-hook remove-hook cache help'

# Adds the words read from standard input that begin with $cur. The words are
# matched, never expanded (compgen -W would expand $(...) in a whitelisted
# name), and only words made of package-name characters are offered.
_rezedevi_offer() {
    local word
    while IFS= read -r word; do
        [[ $word =~ ^[[:alnum:]@._+-]+$ && $word == "$cur"* ]] && COMPREPLY+=("$word")
    done
}

_rezedevi_foreign_packages() {
    command -v pacman >/dev/null 2>&1 && command pacman -Qmq 2>/dev/null
}

_rezedevi_whitelist() {
    local base=${XDG_CACHE_HOME-}
    [[ $base == /* ]] || base=${HOME-}/.cache
    local file=$base/rezedevi/rezedevi/whitelist.json
    [[ -r $file ]] || return 0
    grep -o '"[^"\\]*"' -- "$file" 2>/dev/null | tr -d '"'
}

_rezedevi() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    # --list=VALUE: readline splits at '=', so the value is a word of its own.
    if [[ $cur == = ]]; then
        prev=${COMP_WORDS[COMP_CWORD - 1]}
        cur=
    elif [[ $prev == = ]]; then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    fi

    # The command is the first word that is no option; the options of the
    # program itself take no values.
    local i command= command_index=0
    for ((i = 1; i < COMP_CWORD; i++)); do
        if [[ ${COMP_WORDS[i]} != -* ]]; then
            command=${COMP_WORDS[i]}
            command_index=$i
            break
        fi
    done

    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            _rezedevi_offer <<<$'-h\n--help\n-V\n--version'
        else
            _rezedevi_offer < <(printf '%s\n' $_rezedevi_commands)
        fi
        return 0
    fi

    # Words after the command that are not options (after "--" every word
    # counts), to know whether the package name is given already; scan takes
    # several, but only one with --dir.
    local operands=0 options_done= with_dir=
    for ((i = command_index + 1; i < COMP_CWORD; i++)); do
        local word=${COMP_WORDS[i]}
        if [[ -z $options_done && $word == -- ]]; then
            options_done=1
        elif [[ -n $options_done || $word != -* ]]; then
            [[ $word == = || ${COMP_WORDS[i - 1]} == = ]] && continue
            [[ -z $options_done && ${COMP_WORDS[i - 1]} =~ ^(-l|--list|--dir|--fail-on|--format)$ ]] && continue
            ((operands++))
        elif [[ $word == --dir ]]; then
            with_dir=1
        fi
    done

    if [[ -z $options_done && $prev == --fail-on && ( $command == scan || $command == scan-all ) ]]; then
        _rezedevi_offer <<<$'warning\nsuspicious\ndangerous'
        return 0
    fi
    if [[ -z $options_done && $prev == --format ]]; then
        case $command in
            scan) _rezedevi_offer <<<$'human\njson\nsarif' ;;
            scan-all | check-ioc) _rezedevi_offer <<<$'human\njson' ;;
        esac
        return 0
    fi
    if [[ -z $options_done && $prev == --dir && $command == scan ]]; then
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        return 0
    fi

    local options=
    case $command in
        scan) options=$'-v\n--verbose\n--json\n--dir\n--offline\n--fail-on\n--format\n--no-history\n-h\n--help' ;;
        scan-all) options=$'-v\n--verbose\n--fail-on\n--format\n--no-history\n-h\n--help' ;;
        check-ioc)
            if [[ $prev == -l || $prev == --list ]]; then
                _rezedevi_offer <<<$'all\natomicarch'
                return 0
            fi
            options=$'-l\n--list\n--format\n-h\n--help'
            ;;
        help)
            ((operands == 0)) && _rezedevi_offer < <(printf '%s\n' $_rezedevi_commands)
            return 0
            ;;
        *) options=$'-h\n--help' ;;
    esac

    if [[ $cur == -* && -z $options_done ]]; then
        _rezedevi_offer <<<"$options"
        return 0
    fi
    if [[ $command == scan && -z $with_dir ]]; then
        _rezedevi_offer < <(_rezedevi_foreign_packages)
        return 0
    fi
    ((operands == 0)) || return 0
    case $command in
        scan | allow | history | diff) _rezedevi_offer < <(_rezedevi_foreign_packages) ;;
        deny) _rezedevi_offer < <(_rezedevi_whitelist) ;;
    esac
    return 0
}

complete -F _rezedevi rezedevi
