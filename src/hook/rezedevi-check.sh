#!/bin/bash
# RezedEVI Pre-Install Hook
# Prüft Pakete vor der Installation

AUR_SCANNER="/usr/bin/rezedevi"
TMPFILE=$(mktemp)
trap 'rm -f "$TMPFILE"' EXIT

# Welches Repository jedes Ziel liefert: ein Aufruf von pacman für alle,
# das erste Repository eines Namens zählt
declare -A REPO_OF=() REMOTE=()
find_repositories() {
    local line name repo=""
    while IFS= read -r line; do
        case $line in
            "Repository "*) repo=${line#*: } ;;
            "Name "*)
                name=${line#*: }
                [[ -n "${REPO_OF[$name]-}" ]] || REPO_OF[$name]=$repo
                ;;
        esac
    done < <(LC_ALL=C pacman -Si -- "$@" 2>/dev/null)
}

# Ob ein Repository eines ist, das kein lokales (file://) ist; das Schema
# einer Adresse zählt ohne Groß- und Kleinschreibung. Einmal je Repository
remote() {
    local servers
    if [[ -z "${REMOTE[$1]-}" ]]; then
        REMOTE[$1]=no
        if servers=$(LC_ALL=C pacman-conf --repo="$1" Server 2>/dev/null) &&
            [[ -n "$servers" ]] && ! grep -qi '^file://' <<<"$servers"; then
            REMOTE[$1]=yes
        fi
    fi
    [[ "${REMOTE[$1]}" == yes ]]
}

in_remote_repository() {
    local repo=${REPO_OF[$1]-}
    [[ -n "$repo" ]] && remote "$repo"
}

# rezedevi schreibt je Paket ein JSON-Objekt und zuletzt die Zusammenfassung
# mit den Einstellungen. jq macht daraus Zeilen aus Feldern, getrennt von
# \x1f: ohne Steuerzeichen, höchstens 5 Risiken je Paket, jedes gekürzt, und
# was sich seit der zuletzt geprüften Version geändert hat (der Maintainer,
# die Dateien, höchstens 5 neue Befunde). Eine Zeile, die kein JSON ist,
# zählt nicht.
FILTER='
def clean: tostring | gsub("[\\x{0000}-\\x{001f}\\x{007f}-\\x{009f}\\x{061c}\\x{200e}\\x{200f}\\x{202a}-\\x{202e}\\x{2066}-\\x{2069}\\x{2028}\\x{2029}]"; "");
def cut: if length > 200 then .[0:200] + "…" else . end;
def hand: if . == null then "(verwaist)" else clean end;
def changed_file: (.path | clean) + ({"added": " (neu)", "removed": " (entfernt)"}[.change | tostring] // "");
def change_lines:
  .changes as $c
  | [ (if $c.maintainer then "  👤 Maintainer gewechselt: " + ($c.maintainer.from | hand) + " → " + ($c.maintainer.to | hand)
       else empty end),
      (if ($c.files // []) != [] then "  📝 Geänderte Dateien: " + ([$c.files[] | changed_file] | join(", ")) else empty end),
      ([(.findings // [])[] | select(.new == true and .counted == true)
        | select(.rule != "orphan-takeover" and .rule != "maintainer-changed")
        | "  🆕 " + (.message | clean)][:5][]) ]
  | map(cut)
  | if . == [] then empty
    else ["  Seit der zuletzt geprüften Version " + (($c.since.version // "–") | clean) + ":"] + . end;
fromjson? | select(type == "object")
| if .type == "package" then
    (.package | clean) as $name
    | ["package", $name, (.status // "" | clean), (.score // "" | clean)],
      ((.risks // [])[:5][] | ["reason", $name, ("  ⛔ " + (.kind | clean) + ": " + (.text | clean) | cut)]),
      (if (.changes | type) == "object" then (change_lines[] | ["change", $name, .]) else empty end)
  elif .type == "summary" then
    ["settings", (.settings.block_install_on_ioc | clean), (.settings.block_install_on_critical | clean)]
  else empty end
| join("\u001f")'

# Die Einstellungen der Konfiguration, die rezedevi liest; bis sie gelesen
# sind, die Standardwerte
BLOCK_ON_IOC=true
BLOCK_ON_CRITICAL=false
declare -A STATUS=() SCORE=() REASONS=() CHANGES=()

# Der Verlauf der Prüfungen des Hooks ist der seines Benutzers, root: läuft
# pacman mit der Umgebung eines anderen (su ohne -), lägen sonst Dateien von
# root in dessen Verzeichnis
state_home() {
    local state=${XDG_STATE_HOME-} home
    if [[ "$state" != /* ]] || { [[ -e "$state" ]] && [[ ! -O "$state" ]]; }; then
        home=$(getent passwd "$EUID" 2>/dev/null | cut -d: -f6)
        state=${home:-/root}/.local/state
    fi
    printf '%s' "$state"
}

# Alle Ziele in einem Lauf durch rezedevi prüfen
scan_all() {
    local kind name first second
    while IFS=$'\x1f' read -r kind name first second; do
        case $kind in
            package) STATUS[$name]=$first SCORE[$name]=$second ;;
            reason) REASONS[$name]+="$first"$'\n' ;;
            change) CHANGES[$name]+="$first"$'\n' ;;
            settings) BLOCK_ON_IOC=$name BLOCK_ON_CRITICAL=$first ;;
        esac
    done < <(env -u CLICOLOR_FORCE NO_COLOR=1 XDG_STATE_HOME="$(state_home)" \
        "$AUR_SCANNER" scan --format json -- "$@" 2>/dev/null |
        jq -rR "$FILTER" 2>/dev/null)
}

# Ob jemand gefragt werden kann: ohne Terminal entscheidet die Einstellung
asks() { { : </dev/tty; } 2>/dev/null; }

alert() {
    local package=$1 status=$2 score=$3 setting value response
    echo ""
    echo "╔════════════════════════════════════════════════════════════════╗"
    echo "║  🚨 REZEDEVI SECURITY ALERT 🚨                                   ║"
    echo "╚════════════════════════════════════════════════════════════════╝"
    echo ""
    echo "Paket: $package"
    echo "Status: $status"
    echo "Score: $score/100"
    printf '%s' "${REASONS[$package]-}" "${CHANGES[$package]-}"
    echo ""
    echo "⚠️  DIESES PAKET IST ALS GEFÄHRLICH EINGESTUFT!"
    echo ""
    if asks; then
        echo "Möchtest du die Installation abbrechen? (Ja/Nein)"
        response=""
        read -r response 2>/dev/null </dev/tty
        if [[ "$response" =~ ^([Jj]([Aa]|$)|[Yy]([Ee][Ss]|$)) ]]; then
            echo "Installation abgebrochen."
            exit 1
        fi
    else
        if [[ "$status" == "IOCDetected" ]]; then
            setting=block_install_on_ioc value=$BLOCK_ON_IOC
        else
            setting=block_install_on_critical value=$BLOCK_ON_CRITICAL
        fi
        echo "Keine Rückfrage möglich (kein Terminal): $setting = $value"
        if [[ "$value" == "true" ]]; then
            echo "Installation abgebrochen."
            exit 1
        fi
    fi
    echo "WARNUNG: Installation wird fortgesetzt auf eigenes Risiko!"
    echo "$package ($status - Score: $score)" >> "$TMPFILE"
}

# Pakete aus einem offiziellen Repository sind geprüft; AUR-Pakete, auch als
# Upgrade, und Pakete lokaler Repositories (file://) werden gescannt
NAMES=() TARGETS=()
while read -r package || [[ -n "$package" ]]; do
    [[ -n "$package" ]] && NAMES+=("$package")
done
((${#NAMES[@]} > 0)) && find_repositories "${NAMES[@]}"
for package in "${NAMES[@]}"; do
    in_remote_repository "$package" || TARGETS+=("$package")
done
if ((${#TARGETS[@]} > 0)) && [[ -x "$AUR_SCANNER" ]]; then
    scan_all "${TARGETS[@]}"
fi

# Paket für Paket, in der Reihenfolge der Ziele
for package in "${TARGETS[@]}"; do
    STATUS_OF=${STATUS[$package]-}
    SCORE_OF=${SCORE[$package]-}
    if [[ "$STATUS_OF" == "IOCDetected" ]] || [[ "$STATUS_OF" == "Dangerous" ]]; then
        alert "$package" "$STATUS_OF" "$SCORE_OF"
    elif [[ "$STATUS_OF" == "Suspicious" ]] || [[ "$STATUS_OF" == "Warning" ]]; then
        echo ""
        echo "⚠️  RezedEVI Warnung für $package: $STATUS_OF (Score: $SCORE_OF/100)"
        printf '%s' "${CHANGES[$package]-}"
        echo "$package ($STATUS_OF - Score: $SCORE_OF)" >> "$TMPFILE"
    elif [[ "$STATUS_OF" != "Safe" ]]; then
        # Kein Ergebnis: das Paket geht weiter, aber nicht ungesagt
        echo ""
        echo "⚠️  $package konnte nicht geprüft werden"
        echo "$package (nicht geprüft)" >> "$TMPFILE"
    fi
done

# Zusammenfassung anzeigen falls Warnungen vorhanden
if [[ -s "$TMPFILE" ]]; then
    echo ""
    echo "╔══════════════════════════════════════════════════════════════╗"
    echo "║  RezedEVI Scan Zusammenfassung                               ║"
    echo "╚══════════════════════════════════════════════════════════════╝"
    cat "$TMPFILE"
    echo ""
fi

exit 0
