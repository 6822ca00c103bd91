# fish completion for rezedevi
#
# Package names are offered from the installed foreign packages (scan, allow,
# history, diff) and from the whitelist (deny); any other name can still be typed: an AUR
# package is usually scanned before it is installed.

set -l commands scan scan-all history diff check-ioc allow deny config install-hook remove-hook cache help

# The command is the first word after the program that is no option (the
# program's own options take no values).
function __rezedevi_command
    for word in (commandline -opc)[2..-1]
        if not string match -q -- '-*' $word
            echo $word
            return 0
        end
    end
    return 1
end

function __rezedevi_using -a name
    test "$(__rezedevi_command)" = "$name"
end

# True while the command's one positional argument is still to be given.
# The word after an option that takes a value is that value.
function __rezedevi_needs_operand
    set -l words (commandline -opc)
    set -l seen_command 0
    set -l options_done 0
    set -l value_next 0
    for word in $words[2..-1]
        if test $seen_command = 0
            string match -q -- '-*' $word; or set seen_command 1
        else if test $value_next = 1
            set value_next 0
        else if test $options_done = 0; and test "$word" = --
            set options_done 1
        else if test $options_done = 0; and contains -- $word -l --list --dir --fail-on --format
            set value_next 1
        else if test $options_done = 1; or not string match -q -- '-*' $word
            return 1
        end
    end
    return 0
end

# scan takes several packages, but only one with --dir; never as the value
# of an option.
function __rezedevi_scan_wants_package
    set -l words (commandline -opc)
    contains -- --dir $words; and begin
        __rezedevi_needs_operand
        return
    end
    contains -- $words[-1] -l --list --dir --fail-on --format; and return 1
    return 0
end

# Only words made of package-name characters are offered: the whitelist holds
# whatever text was allowed.
function __rezedevi_foreign_packages
    command -q pacman; or return 0
    pacman -Qmq 2>/dev/null | string match -r -- '^[[:alnum:]@._+-]+$'
end

function __rezedevi_whitelist
    set -l base $XDG_CACHE_HOME
    string match -q -- '/*' "$base"; or set base $HOME/.cache
    set -l file $base/rezedevi/rezedevi/whitelist.json
    test -r $file; or return 0
    string match -a -r -g -- '"([[:alnum:]@._+-]+)"' <$file
end

complete -c rezedevi -f

set -l no_command "not __fish_seen_subcommand_from $commands"
complete -c rezedevi -n $no_command -s h -l help -d 'Zeigt diese Hilfe'
complete -c rezedevi -n $no_command -s V -l version -d 'Zeigt die Version'
complete -c rezedevi -n $no_command -a scan -d 'Scannt ein einzelnes AUR-Paket'
complete -c rezedevi -n $no_command -a scan-all -d 'Scannt alle installierten AUR-Pakete'
complete -c rezedevi -n $no_command -a history -d 'Zeigt die geprüften Versionen eines Pakets'
complete -c rezedevi -n $no_command -a diff -d 'Zeigt die Änderungen an den Build-Dateien eines Pakets'
complete -c rezedevi -n $no_command -a check-ioc -d 'Prüft gegen aktuelle IOC-Listen (Atomic Arch, etc.)'
complete -c rezedevi -n $no_command -a allow -d 'Fügt Paket zur Whitelist hinzu'
complete -c rezedevi -n $no_command -a deny -d 'Entfernt Paket von Whitelist'
complete -c rezedevi -n $no_command -a config -d 'Zeigt Konfiguration'
complete -c rezedevi -n $no_command -a install-hook -d 'Installiert ALPM-Hook'
complete -c rezedevi -n $no_command -a remove-hook -d 'Entfernt ALPM-Hook'
complete -c rezedevi -n $no_command -a cache -d 'Zeigt Cache-Status'
complete -c rezedevi -n $no_command -a help -d 'Zeigt die Hilfe des Programms oder eines Befehls'

for command in $commands
    test $command = help; and continue
    complete -c rezedevi -n "__rezedevi_using $command" -s h -l help -d 'Zeigt diese Hilfe'
end

complete -c rezedevi -n '__rezedevi_using scan; or __rezedevi_using scan-all' \
    -s v -l verbose -d 'Zeigt detaillierte Analyse'
complete -c rezedevi -n '__rezedevi_using scan' -l json -d 'Gibt nach dem Bericht die JSON-Statuszeile aus'
complete -c rezedevi -n '__rezedevi_using scan' -l dir -x -a '(__fish_complete_directories)' \
    -d 'Bewertet die Build-Dateien in DIR statt der des AUR'
complete -c rezedevi -n '__rezedevi_using scan; or __rezedevi_using scan-all' -l fail-on -x \
    -a 'warning suspicious dangerous' -d 'Status 3 ab LEVEL (warning, suspicious, dangerous) oder Fehler'
complete -c rezedevi -n '__rezedevi_using scan; or __rezedevi_using scan-all' -l no-history \
    -d 'Ohne Vergleich mit dem Verlauf und ohne Eintrag darin'
complete -c rezedevi -n '__rezedevi_using check-ioc' -s l -l list -x -a 'all atomicarch' \
    -d 'Spezifische Liste prüfen (atomicarch, all)'
complete -c rezedevi -n '__rezedevi_using scan' -l offline \
    -d 'Mit --dir: ohne Netz, IOC-Liste aus dem Cache, ohne AUR-Daten'
complete -c rezedevi -n '__rezedevi_using scan' -l format -x -a 'human json sarif' \
    -d 'Ausgabe: human, json oder mit --dir sarif'
complete -c rezedevi -n '__rezedevi_using scan-all; or __rezedevi_using check-ioc' -l format -x \
    -a 'human json' -d 'Ausgabe: human oder json'

complete -c rezedevi -n '__rezedevi_using scan; and __rezedevi_scan_wants_package' \
    -a '(__rezedevi_foreign_packages)' -d 'installiertes AUR-Paket'
complete -c rezedevi -n '__rezedevi_using allow; and __rezedevi_needs_operand' \
    -a '(__rezedevi_foreign_packages)' -d 'installiertes AUR-Paket'
complete -c rezedevi -n '__rezedevi_using history; and __rezedevi_needs_operand' \
    -a '(__rezedevi_foreign_packages)' -d 'installiertes AUR-Paket'
complete -c rezedevi -n '__rezedevi_using diff; and __rezedevi_needs_operand' \
    -a '(__rezedevi_foreign_packages)' -d 'installiertes AUR-Paket'
complete -c rezedevi -n '__rezedevi_using deny; and __rezedevi_needs_operand' \
    -a '(__rezedevi_whitelist)' -d 'Paket auf der Whitelist'
complete -c rezedevi -n '__rezedevi_using help; and __rezedevi_needs_operand' -a "$commands"
