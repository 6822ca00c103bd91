#include "hook/hook.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/log.hpp"
#include "platform/files.hpp"

namespace rezedevi::hook {
namespace fs = std::filesystem;
namespace files = platform::files;
namespace {

constexpr std::string_view hook_text = R"HOOK([Trigger]
Operation = Install
Operation = Upgrade
Type = Package
Target = *

[Action]
Description = RezedEVI Security Scan
When = PreTransaction
Exec = /usr/share/libalpm/hooks/rezedevi-check.sh
NeedsTargets
AbortOnFail
)HOOK";

// The answer is read from the terminal because standard input carries the
// remaining target names, and only the last output line (the JSON status line)
// is trusted, so PKGBUILD text quoted in a warning cannot fake a status. The
// reasons shown in the alert are only lines of the report's own risk shape,
// stripped of control characters and cut, so they cannot forge a line either.
// A package is let through unscanned only when a repository that is not a
// local file:// one provides it: AUR packages, their upgrades and packages of
// a local repository (where AUR helpers put what they built) are scanned.
constexpr std::string_view script_text = R"SCRIPT(#!/bin/bash
# RezedEVI Pre-Install Hook
# Prüft Pakete vor der Installation

AUR_SCANNER="/usr/bin/rezedevi"
TMPFILE=$(mktemp)
SCANFILE=$(mktemp)
trap 'rm -f "$TMPFILE" "$SCANFILE"' EXIT

# Die Arten der Risiken, wie der Bericht sie zeigt: "  ⛔ Art: Text"
RISK_KINDS="RemoteCodeExecution|CredentialExfiltration|PersistenceMechanism|ObfuscatedScript|SuspiciousNetworkCall|OrphanTakeover"

# Ob ein Repository das Paket liefert, das kein lokales (file://) ist
in_remote_repository() {
    local repo servers
    repo=$(LC_ALL=C pacman -Si -- "$1" 2>/dev/null | sed -n '1s/^Repository *: //p')
    [[ -n "$repo" ]] || return 1
    servers=$(LC_ALL=C pacman-conf --repo="$repo" Server 2>/dev/null) || return 1
    [[ -n "$servers" ]] && ! grep -q '^file://' <<<"$servers"
}

# Die Risiken aus dem Bericht: höchstens 5 Zeilen, ohne Steuerzeichen, gekürzt
print_reasons() {
    (
        LC_ALL=C.UTF-8
        grep -a -E -m 5 "^  ⛔ ($RISK_KINDS): " "$SCANFILE" | LC_ALL=C tr -d '\000-\011\013-\037\177' |
            while IFS= read -r line; do
                (( ${#line} > 200 )) && line="${line:0:200}…"
                printf '%s\n' "$line"
            done
    ) 2>/dev/null
}

# Alle zu installierenden Pakete durch rezedevi prüfen
while read -r package || [[ -n "$package" ]]; do
    # Pakete aus einem offiziellen Repository sind geprüft; AUR-Pakete, auch
    # als Upgrade, und Pakete lokaler Repositories (file://) werden gescannt
    if in_remote_repository "$package"; then
        continue
    fi

    STATUS=""
    if [[ -x "$AUR_SCANNER" ]]; then
        env -u CLICOLOR_FORCE NO_COLOR=1 "$AUR_SCANNER" scan -v --json -- "$package" >"$SCANFILE" 2>/dev/null
        CODE=$?
        RESULT=$(tail -n 1 "$SCANFILE")
        SCORE=$(printf '%s\n' "$RESULT" | grep -oP '"score":\s*\K\d+')
        STATUS=$(printf '%s\n' "$RESULT" | grep -oP '"status":\s*"\K[^"]+')
        [[ $CODE -eq 0 ]] || STATUS=""
    fi

    if [[ "$STATUS" == "IOCDetected" ]] || [[ "$STATUS" == "Dangerous" ]]; then
        echo ""
        echo "╔════════════════════════════════════════════════════════════════╗"
        echo "║  🚨 REZEDEVI SECURITY ALERT 🚨                                   ║"
        echo "╚════════════════════════════════════════════════════════════════╝"
        echo ""
        echo "Paket: $package"
        echo "Status: $STATUS"
        echo "Score: $SCORE/100"
        print_reasons
        echo ""
        echo "⚠️  DIESES PAKET IST ALS GEFÄHRLICH EINGESTUFT!"
        echo ""
        echo "Möchtest du die Installation abbrechen? (Ja/Nein)"
        response=""
        read -r response 2>/dev/null </dev/tty
        if [[ "$response" =~ ^([Jj]([Aa]|$)|[Yy]([Ee][Ss]|$)) ]]; then
            echo "Installation abgebrochen."
            exit 1
        fi
        echo "WARNUNG: Installation wird fortgesetzt auf eigenes Risiko!"
        echo "$package ($STATUS - Score: $SCORE)" >> "$TMPFILE"
    elif [[ "$STATUS" == "Suspicious" ]] || [[ "$STATUS" == "Warning" ]]; then
        echo ""
        echo "⚠️  RezedEVI Warnung für $package: $STATUS (Score: $SCORE/100)"
        echo "$package ($STATUS - Score: $SCORE)" >> "$TMPFILE"
    elif [[ "$STATUS" != "Safe" ]]; then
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
)SCRIPT";

spdlog::logger& logger() { return platform::log::target("hook"); }

// Created with 0666 before the umask; an existing file is emptied and keeps
// its bits.
Result<files::Fd> open_for_writing(const fs::path& path) {
    files::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) return fail(files::file_error(path, errno));
    return fd;
}

Status write_text(files::Fd& fd, const fs::path& path, std::string_view text) {
    if (Status written = files::write_all(fd.get(), text); !written) {
        return fail(files::file_error(path, written.error().message()));
    }
    return {};
}

Status close_checked(files::Fd& fd, const fs::path& path) {
    if (fd.close() != 0) return fail(files::file_error(path, errno));
    return {};
}

Status write_hook_file(const fs::path& path) {
    logger().info("Schreibe ALPM Hook: {}", path.string());
    auto fd = open_for_writing(path);
    if (!fd) return fail("Konnte ALPM Hook nicht erstellen (Root-Rechte nötig)", std::move(fd).error());
    if (Status written = write_text(*fd, path, hook_text); !written) return fail(std::move(written).error());
    return close_checked(*fd, path);
}

Status write_check_script(const fs::path& path) {
    logger().info("Schreibe Hook-Script: {}", path.string());
    auto fd = open_for_writing(path);
    if (!fd) return fail("Konnte Hook-Script nicht erstellen", std::move(fd).error());
    if (Status written = write_text(*fd, path, script_text); !written) {
        return fail(std::move(written).error());
    }
    if (::fchmod(fd->get(), 0755) != 0) return fail(files::file_error(path, errno));
    return close_checked(*fd, path);
}

// Whether deleting a file in the hook directory failed for want of rights,
// as it does for every user but root.
bool needs_root(int errnum) { return errnum == EACCES || errnum == EPERM; }

// A file that is not there is only worth a warning. A refused deletion says,
// as installing does, that root is needed; the file and the operating
// system's text are its cause.
Status remove_file(const fs::path& path, std::string_view what,
                   fmt::format_string<std::string> removed_line,
                   fmt::format_string<std::string> missing_line) {
    if (!files::exists(path)) {
        logger().warn(missing_line, path.string());
        return {};
    }
    if (::unlink(path.c_str()) != 0) {
        const int errnum = errno;
        return fail(fmt::format("Konnte {} nicht entfernen{}", what,
                                needs_root(errnum) ? " (Root-Rechte nötig)" : ""),
                    files::file_error(path, errnum));
    }
    logger().info(removed_line, path.string());
    return {};
}

}  // namespace

std::string_view hook_file_text() { return hook_text; }
std::string_view check_script_text() { return script_text; }

Status install_hook(const fs::path& hook_dir) {
    if (Status s = write_hook_file(hook_dir / hook_file_name); !s) return fail(std::move(s).error());
    if (Status s = write_check_script(hook_dir / check_script_name); !s) return fail(std::move(s).error());
    logger().info("ALPM Hook erfolgreich installiert");
    return {};
}

Status remove_hook(const fs::path& hook_dir) {
    logger().info("Entferne ALPM Hook...");
    if (Status s = remove_file(hook_dir / hook_file_name, "ALPM Hook", "Hook-Datei entfernt: {}",
                               "Hook-Datei nicht gefunden: {}");
        !s) {
        return fail(std::move(s).error());
    }
    if (Status s = remove_file(hook_dir / check_script_name, "Hook-Script", "Script entfernt: {}",
                               "Script nicht gefunden: {}");
        !s) {
        return fail(std::move(s).error());
    }
    logger().info("ALPM Hook erfolgreich entfernt");
    return {};
}

}  // namespace rezedevi::hook
