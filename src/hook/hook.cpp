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
// is trusted, so PKGBUILD text quoted in a warning cannot fake a status.
constexpr std::string_view script_text = R"SCRIPT(#!/bin/bash
# RezedEVI Pre-Install Hook
# Prüft Pakete vor der Installation

AUR_SCANNER="/usr/bin/rezedevi"
TMPFILE=$(mktemp)

# Alle zu installierenden Pakete durch rezedevi prüfen
while read -r package; do
    # Nur AUR-Pakete prüfen (Foreign packages)
    if pacman -Qi "$package" >/dev/null 2>&1; then
        # Paket ist bereits installiert (Upgrade)
        continue
    fi
    
    # Prüfe ob es ein AUR/Foreign Paket ist
    if pacman -Si "$package" >/dev/null 2>&1; then
        # Offizielles Repo-Paket, immer OK
        continue
    fi
    
    # AUR Paket gefunden - scanne es
    if [[ -x "$AUR_SCANNER" ]]; then
        RESULT=$($AUR_SCANNER scan "$package" --json 2>/dev/null | tail -n 1)
        SCORE=$(echo "$RESULT" | grep -oP '"score":\s*\K\d+')
        STATUS=$(echo "$RESULT" | grep -oP '"status":\s*"\K[^"]+')
        
        if [[ "$STATUS" == "IOCDetected" ]] || [[ "$STATUS" == "Dangerous" ]]; then
            echo ""
            echo "╔════════════════════════════════════════════════════════════════╗"
            echo "║  🚨 REZEDEVI SECURITY ALERT 🚨                                   ║"
            echo "╚════════════════════════════════════════════════════════════════╝"
            echo ""
            echo "Paket: $package"
            echo "Status: $STATUS"
            echo "Score: $SCORE/100"
            echo ""
            echo "⚠️  DIESES PAKET IST ALS GEFÄHRLICH EINGESTUFT!"
            echo ""
            echo "Möchtest du die Installation abbrechen? (Ja/Nein)"
            response=""
            read -r response 2>/dev/null </dev/tty
            if [[ "$response" =~ ^[Jj]([Aa]|$) ]]; then
                echo "Installation abgebrochen."
                rm -f "$TMPFILE"
                exit 1
            fi
            echo "WARNUNG: Installation wird fortgesetzt auf eigenes Risiko!"
            echo "$package ($STATUS - Score: $SCORE)" >> "$TMPFILE"
        elif [[ "$STATUS" == "Suspicious" ]] || [[ "$STATUS" == "Warning" ]]; then
            echo ""
            echo "⚠️  RezedEVI Warnung für $package: $STATUS (Score: $SCORE/100)"
            echo "$package ($STATUS - Score: $SCORE)" >> "$TMPFILE"
        fi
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

rm -f "$TMPFILE"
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
