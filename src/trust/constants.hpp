// Every fixed value of the trust score in one place: the category table, the
// one table of the shell analysis' rules (id, risk kind, penalty, German
// description, and a pattern for those that search text), the scores and adjustments
// of the heuristics, the status thresholds, the report's score bands, and the
// host lists behind the source-URL judgement. Changing a score means changing
// this file only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace rezedevi::trust {

struct Category {
    std::string_view name;
    std::string_view description;
    float weight;
};

// In the order the analyses run and the total adds them up.
inline constexpr Category shell_category{
    "Shell-Script Sicherheit", "Analyse von PKGBUILD als Shell-Script", 0.4f};
inline constexpr Category source_category{
    "Source-URL Vertrauen", "Prüfung der Herkunft des Source-Codes", 0.2f};
inline constexpr Category checksum_category{
    "Checksum Verifizierung", "Qualität und Vollständigkeit der Prüfsummen", 0.2f};
inline constexpr Category maintainer_category{
    "Maintainer-Vertrauen", "Heuristiken zum Maintainer-Account", 0.2f};

// The best a category can score; every score is clamped to it.
inline constexpr std::uint32_t max_score = 100;

// The kinds of risk, in the order of RiskCategory::Kind's alternatives.
enum class RiskKind : std::uint8_t {
    RemoteCodeExecution,
    CredentialExfiltration,
    PersistenceMechanism,
    ObfuscatedScript,
    SuspiciousNetworkCall,
    OrphanTakeover,
};

// A rule whose hits are warnings, not risks.
inline constexpr std::optional<RiskKind> no_risk = std::nullopt;

// Whether every hit of a rule counts, or only its first over all of a
// package's files (a tool worth one note, however often it is named).
enum class Hits : std::uint8_t { Each, First };

// One rule of the shell analysis. A rule with a pattern is searched in the
// raw text and in the commands as bash runs them; one without is a judgement
// of what the commands do, made by an analysis of the shell model, whose
// findings say what flowed where.
struct Rule {
    std::string_view id;             // stable name in findings, JSON, SARIF and tests
    std::optional<RiskKind> risk;    // a hit is a risk of this kind, or (none) a warning
    std::uint32_t penalty;           // what each counted hit takes off the shell category
    std::string_view description;    // German, the start of the report's line
    std::string_view pattern = {};   // empty for a judgement of the shell model
    Hits hits = Hits::Each;
};

// Every rule of the shell analysis. The order decides the order of the
// messages. A risk makes a package dangerous whatever its score; its penalty
// only moves the score. Ids never change: stored scans and users' filters
// name them.
inline constexpr auto rules = std::to_array<Rule>({
    // npm or bun as a word (not the end of pnpm) installing a package whose
    // name holds a marker word, by any of npm's spellings of install (i, in,
    // add, isntall, …), options before it or not; pnpm and yarn by add (their
    // install takes no package). An option such as --frozen-lockfile is no
    // package: the word must lie in an argument that does not begin with "-".
    {"npm-install-marker", RiskKind::RemoteCodeExecution, 100, "Verdächtiges npm/bun install",
     R"((?i)\b(?:(?:npm|bun)\s+(?:-\S+\s+)*(?:install|instal|insta|inst|ins|in|i|isntall|isntal|isnta|isnt|add)|(?:pnpm|yarn)\s+(?:-\S+\s+)*add)\s+(?:.*[\t ])?(?:[^\s\-]\S*)?(atomic|lockfile|digest|js-|crypto|steal|exfil))"},
    // A download piped into a shell, also one started through sudo (and its
    // options), env, command or exec, or after VAR=value assignments; or a
    // shell reading a download through process substitution. Every branch
    // begins with a word, which keeps the literal prefilter in front of it.
    {"download-to-shell", RiskKind::RemoteCodeExecution, 100, "Download und direktes Ausführen",
     R"((?i)(curl|wget).*\|\s*(?:(?:sudo|env|command|exec|-[ughCDprtT]\s+\S+|-\S+|\w+=\S*)\s+)*(bash|sh|eval|exec)\b|\b(?:bash|sh|source)\s*<\(\s*(?:curl|wget)\b|\.\s*<\(\s*(?:curl|wget)\b)"},
    {"download-chmod", RiskKind::RemoteCodeExecution, 100, "Download, speichern, executable machen",
     R"((?i)(curl|wget).*\>.*\.\w+\s*;\s*chmod.*\+x)"},
    {"base64-pipe", RiskKind::ObfuscatedScript, 90, "Base64 Dekodierung in Pipe", R"((?i)base64\s+(?:-di?|--decode)\s*\|)"},
    {"eval-variable", RiskKind::ObfuscatedScript, 90, "Eval mit Variablen", R"((?i)eval\s*\$)"},
    {"download-substitution", RiskKind::RemoteCodeExecution, 80, "Kommandosubstitution mit Download",
     R"((?i)\$\(.*\b(curl|wget|fetch)\b.*\))"},
    // Anonymous upload and paste services: where stolen data is sent, or a
    // second stage is fetched from, without an account that could be traced.
    {"upload-service", RiskKind::SuspiciousNetworkCall, 95, "Verdächtiger Upload-Service",
     R"((?i)(transfer\.sh|0x0\.st|file\.io|termbin\.com))"},
    {"systemd-service", no_risk, 35, "Systemd-Service Manipulation",
     R"((?i)systemctl\s+(enable|start|restart).*\.(service|timer))"},
    {"var-lib-copy", no_risk, 40, "Dateien unter /var/lib ablegen", R"((?i)mkdir\s+-p\s+/var/lib/.*\s*\&\&\s*cp)"},
    {"sensitive-directory", no_risk, 30, "Zugriff auf sensitive Verzeichnisse",
     R"((?i)(\.mozilla|\.config/google-chrome|\.config/chromium|\.ssh|gnupg))"},
    // bcc as a word: the letters also occur inside hex checksums.
    {"ebpf", no_risk, 42, "eBPF Code erkannt", R"((?i)bpf\(|bpf_syscall|libbpf|\bbcc\b)"},
    // Network relay tools, then an interpreter run with an inline program.
    {"relay-tool", no_risk, 10, "Potentiell gefährlicher Befehl erkannt", R"((?i)\b(nc|netcat|ncat|socat)\b)",
     Hits::First},
    {"inline-interpreter", no_risk, 10, "Potentiell gefährlicher Befehl erkannt",
     R"((?i)\b(rev|ruby|perl|python|python3)\s+-c\b)", Hits::First},

    // What flows from the network into code that runs (trust/flows).
    // Text that comes from the network is run: piped, substituted or read
    // by a shell or an interpreter.
    {"download-exec", RiskKind::RemoteCodeExecution, 100, "Download wird ausgeführt"},
    // A file the script downloaded is run, sourced, or installed where
    // code runs later.
    {"download-file-run", RiskKind::RemoteCodeExecution, 100, "Heruntergeladene Datei wird ausgeführt"},
    // A network source in an install file: it runs as root, and packages
    // never download there.
    {"install-network", RiskKind::SuspiciousNetworkCall, 100, "Netzwerkzugriff in einer Install-Datei"},
    // A network source of the build that the source array does not name.
    {"build-network", no_risk, 20, "Netzwerkzugriff außerhalb des source-Arrays"},

    // Code hidden from the reader (trust/flows).
    {"decoded-exec", RiskKind::ObfuscatedScript, 100, "Dekodierter Code wird ausgeführt"},
    {"pieced-command", RiskKind::ObfuscatedScript, 100, "Befehl aus Teilen zusammengesetzt"},
    // eval of text that no reader of the file sees: a warning, since split
    // packages make their functions so (their text is in the file).
    {"eval-dynamic", no_risk, 10, "eval eines nicht festen Textes"},
    {"encoded-blob", RiskKind::ObfuscatedScript, 100, "Kodierter Datenblock im Skript"},
    // Code nested deeper, or commands more, than the analysis follows: bash
    // runs them, and no build writes so.
    {"unfollowed-code", RiskKind::ObfuscatedScript, 100, "Code, dem die Analyse nicht folgt"},

    // Secrets read and sent out (trust/secrets).
    // A secret is read and the same build or install file sends something
    // out: an upload, a form, a POST to a webhook, a raw socket.
    {"secret-upload", RiskKind::CredentialExfiltration, 100, "Zugangsdaten werden gelesen und hochgeladen"},
    // A secret is read and nothing is seen to leave. The places that
    // sensitive-directory already names are left to it.
    {"secret-read", no_risk, 30, "Zugriff auf Zugangsdaten"},

    // Places that run code later (trust/persistence).
    // Written outside $pkgdir and $srcdir, during the build or as root by an
    // install file: preload, cron, shell start files, autostart, systemd,
    // udev, sudoers, pacman hooks, SSH keys that let someone in.
    {"persistence-write", RiskKind::PersistenceMechanism, 100, "Code wird für später hinterlegt"},
    // A unit the package does not bring is enabled or started: during the
    // build, or a user unit from an install file.
    {"persistence-unit", RiskKind::PersistenceMechanism, 100, "Fremde Systemd-Unit wird aktiviert"},

    // Code added by patches (trust/patches).
    // The added lines of a patch fetch from the network and run what they
    // fetch, in the program being built.
    {"patch-remote-code", RiskKind::RemoteCodeExecution, 100, "Patch fügt Nachladen und Ausführen von Code ein"},

    // The shape of a build and what a name and its AUR record tell
    // (trust/borrowed_script, scan/imitation).
    // A build function runs a file that the source array fetches, with SKIP
    // for its sum, from a host or a forge owner that url= does not name.
    {"borrowed-script", RiskKind::RemoteCodeExecution, 100, "Fremdes Skript aus dem source-Array wird ausgeführt"},
    // A repository package's name with -bin, -patch, -fix or -update.
    {"imitates-repo-package", no_risk, 30, "Name ahmt ein Paket der offiziellen Repositories nach"},
    // One edit away from a package that many install.
    {"imitates-popular-package", no_risk, 30, "Name ähnelt einem bekannten Paket"},
    {"newly-submitted", no_risk, 10, "Paket wurde erst vor kurzem eingereicht"},
    // Only beside another signal: alone it is every niche package.
    {"few-votes", no_risk, 5, "Paket hat kaum Stimmen"},
});

// The place in `rules` of the rule of that id, or rules.size(). (By index
// and by value: GCC 12's sanitizers cannot take a reference to the table
// in a constant expression.)
constexpr std::size_t find_rule_index(std::string_view id) noexcept {
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const std::string_view candidate = rules[i].id;
        if (candidate.size() == id.size() && candidate.compare(id) == 0) return i;
    }
    return rules.size();
}

// The rule of that id, or null.
constexpr const Rule* find_rule(std::string_view id) noexcept {
    const std::size_t i = find_rule_index(id);
    return i < rules.size() ? rules.data() + i : nullptr;
}

// The rule's place in `rules`; an unknown id does not compile.
consteval std::size_t rule_index(std::string_view id) {
    const std::size_t i = find_rule_index(id);
    if (i == rules.size()) throw "unknown rule id";
    return i;
}

// The row of a rule without a pattern (what the commands do, the shape of a
// build, what a name and its AUR record tell), which must be one of the
// table's. Its penalty comes off the shell category; that of a record's
// signal off the maintainer category.
inline const Rule& shape_rule(std::string_view id) noexcept {
    const Rule* rule = find_rule(id);
    return rule != nullptr ? *rule : rules.front();
}

// Whether `id` is a rule of what the name and the record tell.
constexpr bool is_name_signal(std::string_view id) {
    return id == "imitates-repo-package" || id == "imitates-popular-package" || id == "newly-submitted" ||
           id == "few-votes";
}

// What the AUR record must show for its signals: submitted at most this
// many days ago; fewer votes than this.
inline constexpr int new_package_days = 30;
inline constexpr std::uint32_t few_votes_below = 5;
// Suffixes that make a repository package's name look like a fix of it.
inline constexpr std::array<std::string_view, 4> imitating_suffixes{{"-bin", "-patch", "-fix", "-update"}};

// Packages that imitators copy, for names one edit away: browsers and mail,
// messengers, wallets, password managers and VPNs, AUR helpers, and
// much-installed applications. Lower case; a name shorter than
// min_popular_length is one edit from too many others to tell.
inline constexpr auto popular_packages = std::to_array<std::string_view>({
    // browsers and mail
    "firefox", "firefox-developer-edition", "librewolf-bin", "chromium", "google-chrome", "brave-bin",
    "zen-browser-bin", "vivaldi", "thunderbird", "tor-browser-bin", "floorp-bin", "waterfox-bin",
    // messengers and calls
    "discord", "telegram-desktop", "signal-desktop", "slack-desktop", "element-desktop", "zoom",
    "teams-for-linux", "whatsapp-for-linux", "vesktop-bin",
    // wallets and passwords
    "electrum", "exodus", "ledger-live-bin", "monero-gui", "keepassxc", "bitwarden", "1password",
    "protonvpn", "mullvad-vpn-bin", "nordvpn-bin",
    // AUR helpers and system tools
    "yay-bin", "paru-bin", "pamac-aur", "timeshift", "octopi", "downgrade",
    // much-installed applications
    "visual-studio-code-bin", "spotify", "steam", "lutris", "heroic-games-launcher-bin", "minecraft-launcher",
    "obs-studio", "teamviewer", "anydesk-bin", "sublime-text-4", "jetbrains-toolbox", "postman-bin",
    "github-desktop-bin", "obsidian", "notion-app-electron", "proton-ge-custom-bin", "nvidia-dkms",
});
inline constexpr std::size_t min_popular_length = 6;

// The ids of the heuristics' findings, beside those of the rules above.
namespace heuristic {
inline constexpr std::string_view source_missing = "source-missing";
inline constexpr std::string_view source_not_https = "source-not-https";
inline constexpr std::string_view source_untrusted_host = "source-untrusted-host";
inline constexpr std::string_view source_shortener = "source-shortener";
inline constexpr std::string_view sums_md5_only = "sums-md5-only";
inline constexpr std::string_view sums_skipped = "sums-skipped";
inline constexpr std::string_view sums_missing = "sums-missing";
inline constexpr std::string_view contributor_only = "contributor-only";
inline constexpr std::string_view foreign_origin = "foreign-origin";
// A package directory holds files in src/ or pkg/ that the scan did not read.
inline constexpr std::string_view unchecked_files = "unchecked-files";
// Of the comparison with the package's last record.
inline constexpr std::string_view maintainer_changed = "maintainer-changed";
inline constexpr std::string_view orphan_takeover = "orphan-takeover";
}  // namespace heuristic
// Messages per threat rule; further hits still cost their points and are
// counted in one more line ("<description>: <n> weitere Treffer").
inline constexpr std::size_t max_lines_per_rule = 20;

// Bytes of context on each side of a hit in its message.
inline constexpr std::size_t threat_context_bytes = 30;
inline constexpr std::size_t command_context_bytes = 10;
// A hit longer than this (a `.*` can span a whole line of megabytes) is shown
// by its two ends, each this half long, so that a message stays readable and
// the memory of a report stays bounded whatever the text.
inline constexpr std::size_t max_shown_hit_bytes = 240;

// The upstream URL ("Source-URL Vertrauen"): the score before the checks,
// then what each finding takes off. It never goes below 15.
inline constexpr int source_missing_score = 50;
inline constexpr int source_https_score = 100;
inline constexpr int source_plain_score = 80;  // anything but "https://"
inline constexpr int untrusted_domain_penalty = 15;
inline constexpr int shortener_penalty = 50;

// The checksums ("Checksum Verifizierung"). Strong sums start above the
// maximum so that skipping some of them still leaves 70.
inline constexpr int strong_sums_score = 110;  // sha256 or sha512
inline constexpr int md5_only_score = 70;
inline constexpr int no_sums_score = 100;      // before the penalty for having none
inline constexpr int skipping_penalty = 40;
inline constexpr int missing_sums_penalty = 50;

// The maintainer header ("Maintainer-Vertrauen").
inline constexpr std::uint32_t maintainer_score = 80;
inline constexpr std::uint32_t contributor_only_score = 70;

// A package known only from pacman's description gets this total.
inline constexpr std::uint32_t origin_total = 70;

// Status thresholds: a total below each is the next worse level.
inline constexpr std::uint32_t dangerous_below = 30;
inline constexpr std::uint32_t suspicious_below = 50;
inline constexpr std::uint32_t warning_below = 80;

// The report's score emoji: red up to and including the first band, yellow
// up to the second, green up to the maximum, white beyond.
inline constexpr std::uint32_t red_band_up_to = 30;
inline constexpr std::uint32_t yellow_band_up_to = 60;

// Hosts whose source archives are trusted without a warning: the big forges
// (salsa is Debian's), SourceForge, the kernel and GNU sites, the Apache and
// Mozilla foundations, the Python, Rust and JavaScript registries, and Arch
// Linux itself. Bare lower-case names; a subdomain is not a member.
inline constexpr std::array<std::string_view, 13> trusted_domains{{
    "github.com", "gitlab.com", "bitbucket.org", "salsa.debian.org", "sourceforge.net",
    "kernel.org", "gnu.org", "apache.org", "mozilla.org", "pypi.org", "crates.io", "npmjs.com",
    "archlinux.org",
}};

// Marks of a paste service or a URL shortener, which hide where the code
// really comes from. Each is compared with the URL's host, never with the
// rest of the URL: a name with a dot is the host or a domain above it
// ("t.co" is t.co and x.t.co, not microsoft.com), a bare word is one label
// of the host ("pastebin" is pastebin.com and pastebin.pl).
inline constexpr std::array<std::string_view, 5> shortener_markers{{
    "pastebin", "tinyurl", "bit.ly", "is.gd", "t.co",
}};

}  // namespace rezedevi::trust
