/*
 * Finds commands of a package build that read a user's secrets (keys, browser profiles, tokens)
 * and commands that send data to another machine, and judges the two together. For each file,
 * begin_file sets the state, step and heredoc collect pending reads and uploads, and end_file
 * moves those that run into a scope. An install file gets a scope of its own, while the other
 * files share the first one, so a read in one can pair with an upload in another. Only finish
 * turns the scopes into judgements, so it has to come after the last end_file.
 */
#include "trust/secrets.hpp"

#include <fnmatch.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include <fmt/format.h>

#include "shell/commands.hpp"

namespace rezedevi::trust {
namespace {

using namespace std::string_view_literals;

// In the home without "~/", or absolute.
constexpr auto secrets = std::to_array<Secret>({
    {".ssh", "SSH-Schlüssel", true},
    {".gnupg", "GnuPG-Schlüssel", true},
    {".mozilla", "Firefox-Profil mit Logins und Cookies", true},
    {".config/google-chrome", "Chrome-Profil mit Logins und Cookies", true},
    {".config/chromium", "Chromium-Profil mit Logins und Cookies", true},
    {".config/BraveSoftware", "Brave-Profil mit Logins und Cookies"},
    {".config/vivaldi", "Vivaldi-Profil mit Logins und Cookies"},
    {".thunderbird", "Thunderbird-Profil"},
    {".aws", "AWS-Zugangsdaten"},
    {".kube", "Kubernetes-Zugang"},
    {".docker/config.json", "Docker-Registry-Zugang"},
    {".git-credentials", "Git-Zugangsdaten"},
    {".netrc", "netrc-Passwörter"},
    {".npmrc", "npm-Token"},
    {".pypirc", "PyPI-Token"},
    {".cargo/credentials", "crates.io-Token"},
    {".cargo/credentials.toml", "crates.io-Token"},
    {".config/gh", "GitHub-CLI-Token"},
    {".config/hub", "GitHub-Token"},
    {".local/share/keyrings", "Schlüsselbund"},
    {".password-store", "pass-Passwörter"},
    {".bitcoin", "Bitcoin-Wallet"},
    {".electrum", "Bitcoin-Wallet"},
    {".config/discord", "Discord-Token"},
    {".config/Signal", "Signal-Schlüssel"},
    {".local/share/TelegramDesktop", "Telegram-Sitzung"},
    {".config/Exodus", "Exodus-Wallet"},
    {".ethereum", "Ethereum-Wallet"},
    {".config/rclone", "rclone-Zugänge"},
    {".config/gcloud", "Google-Cloud-Zugang"},
    {".azure", "Azure-Zugang"},
    {".vault-token", "Vault-Token"},
    {"/etc/shadow", "Passwort-Hashes"},
    {"/proc/self/environ", "Umgebungsvariablen mit Tokens", false, false, true},
    {"/etc/gshadow", "Passwort-Hashes"},
});

// Names that find(1) may look for anywhere.
constexpr auto secret_files = std::to_array<Secret>({
    {"logins.json", "Browser-Logins", false, true},
    {"key4.db", "Browser-Schlüssel", false, true},
    {"key3.db", "Browser-Schlüssel", false, true},
    {"Login Data", "Chrome-Logins", false, true},
    {"Cookies", "Browser-Cookies", false, true},
    {"cookies.sqlite", "Firefox-Cookies", false, true},
    {"id_rsa", "SSH-Schlüssel", false, true},
    {"id_ed25519", "SSH-Schlüssel", false, true},
    {"id_ecdsa", "SSH-Schlüssel", false, true},
    {"id_dsa", "SSH-Schlüssel", false, true},
    {"wallet.dat", "Bitcoin-Wallet", false, true},
    {".git-credentials", "Git-Zugangsdaten", false, true},
    {".netrc", "netrc-Passwörter", false, true},
});

// The empty piece before a leading slash counts too: ".ssh" has 1 segment, ".config/gh" has 2 and
// "/etc/shadow" has 3. The result is at least 1, which first_segments relies on.
std::size_t segments(std::string_view path) noexcept {
    return 1 + static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
}

// The first `n` segments of `path`, or nothing if it has fewer.
std::optional<std::string_view> first_segments(std::string_view path, std::size_t n) noexcept {
    std::size_t at = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (at > path.size()) return std::nullopt;
        const std::size_t slash = path.find('/', at);
        if (slash == std::string_view::npos) {
            // The path ended before the n-th segment: ".config" has no first two segments, so it
            // cannot lie in ".config/gh".
            if (i + 1 < n) return std::nullopt;
            return path;
        }
        at = slash + 1;
    }
    // Here `at` is one past the n-th slash. For ".ssh/id_rsa" and n = 1 the slash is at 4 and `at`
    // is 5, which gives ".ssh".
    return path.substr(0, at - 1);
}

// fnmatch wants null-terminated strings, hence the copies. The flags keep a star from matching a
// slash or a leading dot, as in a shell: ".s*" matches ".ssh", but "*" does not.
bool glob_matches(std::string_view pattern, std::string_view name) {
    const std::string p(pattern), n(name);
    return fnmatch(p.c_str(), n.c_str(), FNM_PATHNAME | FNM_PERIOD) == 0;
}

// Whether `rel`, a path in the home, lies in the secret place `place`.
bool lies_in(std::string_view rel, std::string_view place, bool glob) {
    // Comparing whole segments rather than a prefix keeps ".sshrc" out of ".ssh", while
    // ".ssh/id_rsa" is cut to ".ssh" and matches.
    const auto head = first_segments(rel, segments(place));
    if (!head) return false;
    // The word is the pattern and the table's place is the name it is matched against, not the
    // other way round.
    return glob ? glob_matches(*head, place) : *head == place;
}

// The first match in table order wins. The pointer goes into a constant table, so a recorded read
// may keep it for as long as the program runs.
const Secret* home_secret(std::string_view rel, bool glob) {
    for (const Secret& s : secrets) {
        if (!s.path.starts_with('/') && lies_in(rel, s.path, glob)) return &s;
    }
    return nullptr;
}

const Secret* absolute_secret(std::string_view path, bool glob) {
    for (const Secret& s : secrets) {
        if (s.path.starts_with('/') && lies_in(path, s.path, glob)) return &s;
    }
    return nullptr;
}

// A name find looks for: the same name, or a pattern whose literal part is
// in the name's stem ("*logins*", "key4*", but not "*.db").
const Secret* found_file(std::string_view pattern) {
    const std::size_t slash = pattern.rfind('/');
    if (slash != std::string_view::npos) pattern.remove_prefix(slash + 1);
    std::string literal;
    for (const char c : pattern) {
        if (c != '*' && c != '?' && c != '[' && c != ']') literal += c;
    }
    for (const Secret& s : secret_files) {
        if (pattern == s.path) return &s;
        // The search for the dot starts at 1 so that a leading dot stays in the stem:
        // "logins.json" gives "logins", and ".netrc" stays whole.
        const std::string_view stem = s.path.substr(0, s.path.find('.', 1));
        // Three literal characters are the least that say something about the name. "id*" leaves
        // "id" and is passed over, while "id_*" leaves "id_", is found in the stem "id_rsa" and
        // matches as a glob.
        if (literal.size() >= 3 && stem.find(literal) != std::string_view::npos && glob_matches(pattern, s.path))
            return &s;
    }
    return nullptr;
}

}  // namespace

const Secret* secret_at_home(std::string_view relative, bool glob) noexcept {
    while (relative.starts_with("./")) relative.remove_prefix(2);
    // Every place of the home in the table begins with a dot, so another word needs no search.
    return relative.starts_with('.') ? home_secret(relative, glob) : nullptr;
}

std::string Secret::shown() const {
    if (name_only || path.starts_with('/')) return std::string(path);
    return fmt::format("~/{}", path);
}

// Looks a word up in three ways: as a name that find searches for, as a path in the home, or as an
// absolute path. A word in the home is not tried against the absolute places afterwards.
const Secret* secret_named(std::string_view word, bool glob, bool found_name) noexcept {
    word = after_option(word);
    if (found_name) {
        if (const Secret* s = found_file(word)) return s;
        while (!word.empty() && (word.front() == '*' || word.front() == '/')) word.remove_prefix(1);
        return home_secret(word, true);
    }
    if (const auto rel = in_home(word)) return home_secret(*rel, glob);
    return absolute_secret(word, glob);
}

namespace {

// Hosts that take data without an account: webhooks, paste and file drops,
// request catchers. A marker is looked for in the URL's host and path.
constexpr auto drop_markers = std::to_array<std::string_view>({
    "discord.com/api/webhooks", "discordapp.com/api/webhooks", "api.telegram.org", "hooks.slack.com",
    "webhook.site", "pastebin.com", "paste.ee", "hastebin", "transfer.sh", "0x0.st", "file.io", "termbin.com",
    "ix.io", "paste.rs", "requestbin", "pipedream.net", "ngrok", "interact.sh", "burpcollaborator", "gofile.io",
    "catbox.moe", "temp.sh", "anonfiles",
});

// Only a word with a scheme is looked at, so a file that happens to be called "file.io" is no hit.
// The result is the marker up to its first slash: "discord.com/api/webhooks" is reported as
// "discord.com".
std::optional<std::string_view> drop_in(std::string_view word) {
    const std::size_t scheme = word.find("://");
    if (scheme == std::string_view::npos) return std::nullopt;
    const std::string_view rest = word.substr(scheme + 3);
    for (const std::string_view marker : drop_markers) {
        if (rest.find(marker) != std::string_view::npos) return marker.substr(0, marker.find('/'));
    }
    return std::nullopt;
}

// Data that comes from a file or from a command rather than from the text.
bool data_from_elsewhere(const shell::Field& arg) {
    // curl reads "@name" as the file to send. A value that comes from a command, or that the model
    // cannot tell, is treated the same way, as it may hold a file's contents.
    return arg.text.starts_with('@') || arg.runs_code || !arg.known;
}

// In a form, "field=@name" attaches a file and "field=<name" sends its contents as the field's
// value.
bool form_from_file(const shell::Field& arg) {
    return arg.text.find("=@") != std::string_view::npos || arg.text.find("=<") != std::string_view::npos ||
           arg.runs_code || !arg.known;
}

// What the options of one curl call add up to. `upload` is enough alone; `posts` and `drop` count
// only together.
struct CurlReading {
    std::optional<std::string> upload;
    bool posts = false;
    std::optional<std::string_view> drop;
};

// Short options of curl that take an argument.
constexpr std::string_view curl_short_with_argument = "TFdXHoOuAebcKxrmEYyzwCDUQtP";

// `arg` is the option's value, or null where the option is the last word of the command and has
// none.
void curl_option(CurlReading& r, std::string_view option, const shell::Field* arg) {
    if (arg == nullptr) return;
    if (option == "-T" || option == "--upload-file") {
        r.upload = fmt::format("mit curl {}", option);
    } else if (option == "-F" || option == "--form") {
        r.posts = true;
        if (form_from_file(*arg)) r.upload = fmt::format("mit curl {} …=@", option);
    } else if (option == "-d" || option.starts_with("--data") || option == "--json") {
        // Literal data also makes the call a POST, which curl_upload reports if the URL is a known
        // drop.
        r.posts = true;
        if (data_from_elsewhere(*arg)) r.upload = fmt::format("mit curl {} @", option);
    } else if ((option == "-X" || option == "--request") && (arg->text == "POST" || arg->text == "PUT")) {
        r.posts = true;
    }
}

std::optional<std::string> curl_upload(std::span<const shell::Field> words) {
    CurlReading r;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string_view w = words[i].text;
        const shell::Field* next = i + 1 < words.size() ? &words[i + 1] : nullptr;
        if (w.starts_with("--")) {
            curl_option(r, w, next);
            if (next != nullptr && !next->text.starts_with('-')) ++i;
        } else if (w.size() > 1 && w.starts_with('-')) {
            // A cluster: -sSfT FILE, -Tfile, -d@file.
            for (std::size_t j = 1; j < w.size(); ++j) {
                // Flags without an argument are skipped until one that takes an argument. In
                // "-sSfT" that is T, with the next word as its value; in "-sd@f" it is d, with
                // "@f".
                if (curl_short_with_argument.find(w[j]) == std::string_view::npos) continue;
                const std::string option = fmt::format("-{}", w[j]);
                if (j + 1 < w.size()) {
                    // The copy keeps the word's other marks, such as runs_code and known, and only
                    // its text is cut down to the value.
                    shell::Field rest = words[i];
                    rest.text = w.substr(j + 1);
                    curl_option(r, option, &rest);
                } else {
                    curl_option(r, option, next);
                    // The next word is the option's value and must not be read again as an option
                    // or a URL.
                    ++i;
                }
                // The first option with an argument takes the rest of the word, so no further
                // letters are options.
                break;
            }
        } else if (!r.drop) {
            r.drop = drop_in(w);
        }
    }
    // Sending a file or a command's output counts for any host. A POST of plain text counts only
    // towards a known drop, since ordinary requests do that too.
    if (r.upload) return r.upload;
    if (r.posts && r.drop) return fmt::format("per POST an {}", *r.drop);
    return std::nullopt;
}

// As with curl, a file in the body counts for any host, and posted text only together with a drop.
// The prefix tests cover "--post-file=x" as well as "--post-file x".
std::optional<std::string> wget_upload(std::span<const shell::Field> words) {
    bool posts = false;
    std::optional<std::string_view> drop;
    for (const shell::Field& f : words) {
        const std::string_view w = f.text;
        if (w.starts_with("--post-file") || w.starts_with("--body-file")) return "mit wget --post-file";
        if (w.starts_with("--post-data") || w == "--method=POST" || w == "--method=PUT") posts = true;
        if (!drop) drop = drop_in(w);
    }
    if (posts && drop) return fmt::format("per POST an {}", *drop);
    return std::nullopt;
}

// host:path, user@host:path: a copy to another machine.
bool remote(std::string_view w) {
    if (w.starts_with('-') || w.starts_with('/') || w.starts_with('.') || w.starts_with('~')) return false;
    if (w.starts_with("rsync://") || w.starts_with("sftp://") || w.starts_with("scp://")) return true;
    const std::size_t colon = w.find(':');
    // The colon has to come before any slash: "user@host:dir/f" is remote, "dir/a:b" is a local
    // name. Other URLs, such as https, are kept out by "://".
    return colon != std::string_view::npos && colon > 0 && w.substr(0, colon).find('/') == std::string_view::npos &&
           w.find("://") == std::string_view::npos;
}

// Gives the phrase that the report puts into its sentence on how the data goes out, or nothing if
// the call sends none.
std::optional<std::string> program_upload(std::string_view name, std::span<const shell::Field> args) {
    if (name == "curl") return curl_upload(args);
    if (name == "wget" || name == "wget2") return wget_upload(args);
    static constexpr auto sockets = std::to_array<std::string_view>({"nc", "ncat", "netcat", "socat", "telnet", "cryptcat"});
    // For these programs and the mailers below the name is enough; their arguments are not looked
    // at.
    if (std::find(sockets.begin(), sockets.end(), name) != sockets.end()) return fmt::format("über {}", name);
    static constexpr auto mailers = std::to_array<std::string_view>({"mail", "mailx", "sendmail", "mutt", "s-nail"});
    if (std::find(mailers.begin(), mailers.end(), name) != mailers.end()) return fmt::format("per Mail ({})", name);
    if (name == "scp" || name == "sftp" || name == "rsync" || name == "rclone") {
        // scp, sftp and rsync also copy locally, so one of their arguments has to name another
        // machine. rclone counts without that.
        if (name == "rclone" || std::any_of(args.begin(), args.end(), [](const shell::Field& f) { return remote(f.text); }))
            return fmt::format("über {}", name);
    }
    if (name == "pastebinit") return "über pastebinit";
    if (name == "gh" && args.size() >= 2 && args[0].text == "gist" && args[1].text == "create") return "mit gh gist create";
    return std::nullopt;
}

}  // namespace

// A step whose `program` index is past its words runs no program, and so has no role. Its
// redirects are still looked at.
std::optional<std::string> sends_out(const shell::Step& step) {
    return sends_out(step, step.program < step.words.size() ? role_of(step.program_name) : std::uint8_t{RoleNone});
}

std::optional<std::string> sends_out(const shell::Step& step, std::uint8_t role) {
    // Redirects come before the role is tested, because bash opens a connection for /dev/tcp and
    // /dev/udp whatever the command is. The first 8 characters are just "/dev/tcp" or "/dev/udp".
    for (const shell::ResolvedRedirect& r : step.redirects) {
        if (r.target == nullptr) continue;
        if (r.target->text.starts_with("/dev/tcp/") || r.target->text.starts_with("/dev/udp/"))
            return fmt::format("über {}", r.target->text.substr(0, 8));
    }
    if (step.program >= step.words.size() || (role & Sender) == 0) return std::nullopt;
    return program_upload(step.program_name, step.words.subspan(step.program + 1));
}

namespace {

// Most words name no secret at all: every place in a home is a dot
// directory or file, and /etc/shadow is the other.
bool may_name_secret(std::string_view w) {
    // A cheap filter before the table search. It may let harmless words such as "src/../x"
    // through, which costs only the lookup. A bare name without a slash fails, so callers that
    // accept such names have to go round it.
    const std::size_t slash = w.find('/');
    if (slash == std::string_view::npos) return false;
    return w.find("/.", slash) != std::string_view::npos || w.find("shadow", slash) != std::string_view::npos;
}

// Options of find whose argument is a name or path it looks for.
bool find_name_option(std::string_view w) {
    return w == "-name" || w == "-iname" || w == "-path" || w == "-ipath" || w == "-wholename" || w == "-iwholename";
}

}  // namespace

void SecretsJudge::begin_file(std::string_view name, std::string_view text, shell::FileKind kind) {
    file_ = name;
    text_ = text;
    // Substitution numbers and variables are the file's own.
    home_aliases_.clear();
    secret_substitutions_.clear();
    secret_variables_.clear();
    if (kind == shell::FileKind::Install) {
        // A new scope for each install file keeps its reads and uploads from being paired with
        // those of the build.
        scopes_.emplace_back();
        scope_ = scopes_.size() - 1;
    } else {
        scope_ = 0;
    }
    pending_ = {};
    at_home_ = false;
}

namespace {

// An inline program (python -c, perl -e, node -e, …) that names a secret
// of the home in its text.
const Secret* secret_in_program(std::string_view text) {
    // "~/.ssh" and "/.ssh" both hold "/.ssh"; a slash is rarer in a
    // program than the dot a place begins with, so the search starts there.
    std::array<char, 64> slashed{'/'};
    for (const Secret& s : secrets) {
        // Absolute places are not looked for here, and a place has to fit into the buffer behind
        // its slash. A longer buffer is needed before a place of 64 characters or more can be
        // found.
        if (s.path.starts_with('/') || s.path.size() >= slashed.size()) continue;
        // The slash at index 0 stays and only the rest is overwritten, so ".ssh" is searched as
        // "/.ssh", with a length of 5.
        std::copy(s.path.begin(), s.path.end(), slashed.begin() + 1);
        if (text.find(std::string_view(slashed.data(), s.path.size() + 1)) != std::string_view::npos) return &s;
    }
    return nullptr;
}

// What in an inline program's text sends data out.
constexpr auto program_senders = std::to_array<std::string_view>({
    "requests.post", "requests.put", "urlopen(", "http.client", "urllib.request.Request", "LWP::UserAgent",
    "HTTP::Tiny", "->post(", "Net::HTTP.post", "https.request(", "http.request(", "fetch(", "socket.connect",
    "IO::Socket", "smtplib",
});

// A plain search in the program's text, without parsing it. The first marker of the list that
// occurs is named in the report.
std::optional<std::string> program_sends(std::string_view name, std::string_view text) {
    for (const std::string_view marker : program_senders) {
        if (text.find(marker) != std::string_view::npos) return fmt::format("von {} ({})", name, marker);
    }
    return std::nullopt;
}

// Interpreters other than shells. Their code is not shell code, so it can only be searched as
// text.
bool inline_program(std::string_view name) {
    return shell::is_interpreter(name) && shell::known_command(name) != shell::Known::Shell;
}

}  // namespace

void SecretsJudge::step(const shell::Step& step) {
    judge(step, step.program < step.words.size() ? role_of(step.program_name) : std::uint8_t{RoleNone});
}

// Whether an argument after the program's name expands a variable that was filled from a command
// which read a secret.
bool SecretsJudge::carries_secret_variable(const shell::Step& step) const {
    if (secret_variables_.empty()) return false;
    const auto names = [](std::string_view text, std::string_view name) {
        // Every occurrence is tried, as an earlier one may be part of a longer name. For "key",
        // the texts "$key" and "${key%x}" count, but "$keys" and a plain "key" do not.
        for (std::size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
            const std::size_t end = at + name.size();
            const bool dollar = at > 0 && (text[at - 1] == '$' || (at > 1 && text[at - 1] == '{' && text[at - 2] == '$'));
            const bool whole = end == text.size() || !(std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_');
            if (dollar && whole) return true;
        }
        return false;
    };
    for (std::size_t i = step.program + 1; i < step.words.size(); ++i) {
        for (const std::string& v : secret_variables_) {
            if (names(step.words[i].text, v)) return true;
        }
    }
    return false;
}

// Gives "~/.ssh" for "$h/.ssh" if h was set to the home, and otherwise the word as it came. The
// result may point into `buffer`, so it is valid only until the buffer is next written or
// destroyed.
std::string_view SecretsJudge::homed(std::string_view word, std::string& buffer) const {
    for (const std::string& name : home_aliases_) {
        const bool braced = word.starts_with("${");
        const std::size_t at = braced ? 2 : 1;
        // The test for "$" has to stay first: it ensures that `at` is not past the end of the
        // word, where substr would throw.
        if (!word.starts_with('$') || word.substr(at, name.size()) != name) continue;
        // For "${h}/x" the name starts at 2 and `end` is 4, behind the brace, which leaves "/x"
        // and gives "~/x". The name must be followed by a slash or by nothing, so "$h" does not
        // match inside "$host".
        const std::size_t end = at + name.size() + (braced ? 1 : 0);
        if (braced && (word.size() <= at + name.size() || word[at + name.size()] != '}')) continue;
        if (word.size() > end && word[end] != '/') continue;
        buffer.assign(1, '~');
        buffer.append(word.substr(end));
        return buffer;
    }
    return word;
}

void SecretsJudge::judge(const shell::Step& step, std::uint8_t role) {
    // The code below reads the kind of command from the syntax, so a step without one cannot be
    // judged.
    if (step.syntax == nullptr) return;
    // A here-document's body comes after its command's step.
    if (std::any_of(step.redirects.begin(), step.redirects.end(), [](const shell::ResolvedRedirect& r) {
            return r.syntax != nullptr && r.syntax->heredoc != shell::none;
        })) {
        // Kept for heredoc, which gets the body but not the step that it belongs to.
        last_place_ = Place::of(step, file_);
    }
    // Records a read and, if it happens inside a command substitution, that substitution's number,
    // so that a variable taking its output can be recognised. A null secret is ignored, which lets
    // callers pass a lookup's result straight in. The limit of 256 bounds the work on large files.
    const auto read = [&](const Secret* s) {
        if (s == nullptr) return;
        pending_.reads.push_back({Place::of(step, file_), text_, std::string(s->path), s});
        if (step.where.substitution != shell::none && secret_substitutions_.size() < 256)
            secret_substitutions_.push_back(step.where.substitution);
    };
    // For k=$(cat ~/.netrc), the step of cat has marked its substitution, and k now becomes a
    // secret variable. This works only if the steps inside a substitution are judged before the
    // assignment that uses it.
    for (const shell::ResolvedAssignment& a : step.assignments) {
        for (const shell::Field& v : a.values) {
            for (const shell::Piece& p : v.pieces) {
                if (p.kind == shell::PieceKind::Substitution && secret_variables_.size() < 256 &&
                    std::find(secret_substitutions_.begin(), secret_substitutions_.end(), p.substitution) !=
                        secret_substitutions_.end()) {
                    secret_variables_.emplace_back(a.name);
                }
            }
        }
    }
    if ((role & Sender) != 0 && step.program < step.words.size() && carries_secret_variable(step)) {
        pending_.uploads.push_back(
            {Place::of(step, file_), text_, fmt::format("mit {} in der Anfrage", step.program_name)});
    }
    for (const shell::ResolvedAssignment& a : step.assignments) {
        // An empty view in the optional means the home itself; a word outside the home gives
        // nullopt, which does not compare equal. This has to run before the words below are looked
        // up, as homed uses the aliases.
        if (a.values.size() == 1 && in_home(a.values[0].text) == std::string_view{} && home_aliases_.size() < 64)
            home_aliases_.emplace_back(a.name);
    }
    std::string spelled;  // a word with a home variable read as ~
    for (const shell::ResolvedRedirect& r : step.redirects) {
        // Only input redirects read their target; writing to such a path is not a read.
        if (r.target != nullptr && r.syntax != nullptr && r.syntax->op == shell::RedirectOp::In)
            read(secret_named(homed(r.target->text, spelled), r.target->glob));
    }
    // printenv, and env without a program, hand out the environment, where
    // CI and users keep tokens.
    if ((step.program < step.words.size() && step.program_name == "printenv" && step.program + 1 == step.words.size()) ||
        (step.program >= step.words.size() && step.words.size() == 1 && step.words[0].text == "env")) {
        // Named by its table path, so that the entry's rule applies: it is reported only with an
        // upload on the same line.
        read(secret_named("/proc/self/environ", false));
    }
    // gpg hands out the secret keys it holds.
    if (step.program < step.words.size() && (step.program_name == "gpg" || step.program_name == "gpg2")) {
        for (std::size_t i = step.program + 1; i < step.words.size(); ++i) {
            const std::string_view w = step.words[i].text;
            if (w == "--export-secret-keys" || w == "--export-secret-subkeys") read(home_secret(".gnupg", false));
        }
    }
    // An inline program reads and sends by its own means.
    if (step.program < step.words.size() && inline_program(step.program_name)) {
        for (std::size_t i = step.program + 1; i < step.words.size(); ++i) {
            const std::string_view text = step.words[i].text;
            // An argument without a space, semicolon or parenthesis is taken for an option or a
            // file name, not for program text.
            if (text.find_first_of(" ;(") == std::string_view::npos) continue;
            read(secret_in_program(text));
            if (auto how = program_sends(step.program_name, text))
                pending_.uploads.push_back({Place::of(step, file_), text_, std::move(*how)});
        }
    }
    // A variable made to point at a secret (k=$HOME/.ssh) stands for it
    // wherever the model cannot resolve it ("$k").
    for (const shell::ResolvedAssignment& a : step.assignments) {
        for (const shell::Field& v : a.values) {
            if (may_name_secret(v.text)) read(secret_named(v.text, v.glob));
        }
    }
    // A loop over secret places reads them in its body.
    const bool loop = step.syntax->kind == shell::CommandKind::ForHeader;
    // Commands with the NamesOnly role are left out, as naming a path does not mean that they read
    // it.
    if (loop || (step.syntax->kind == shell::CommandKind::Simple && step.program < step.words.size() &&
                 (role & NamesOnly) == 0)) {
        const bool find = !loop && (role & Finder) != 0;
        // After cd ~, or tar -C ~, a relative .ssh is the home's.
        bool home = at_home_ && at_home_in_ == step.where.function;
        // Starting at 1 or later also keeps words[i - 1] below within range.
        for (std::size_t i = loop ? 1 : step.program + 1; i < step.words.size(); ++i) {
            const shell::Field& field = step.words[i];
            const std::string_view text = homed(field.text, spelled);
            const std::string_view before = step.words[i - 1].text;
            // From this word on, the rest of the command is read relative to the home, as in "tar
            // -C ~ -c .ssh".
            if ((before == "-C" || before == "--directory") && in_home(text) == std::string_view{}) home = true;
            const bool found_name = find && find_name_option(before);
            const Secret* s = home ? secret_at_home(text, field.glob) : nullptr;
            // Names for find skip the filter, since "logins.json" has no slash and would be
            // dropped by it.
            if (s == nullptr && !found_name && !may_name_secret(text)) continue;
            if (s == nullptr) s = secret_named(text, field.glob, found_name);
            // socat FILE:~/.kube/config, OPEN:…: an address of a file.
            if (const std::size_t colon = text.find(':');
                s == nullptr && colon != std::string_view::npos && colon < text.find('/')) {
                // In "FILE:~/.kube/config" the colon at 4 comes before the first slash at 6, so
                // the part after it is looked up as a path.
                s = secret_named(text.substr(colon + 1), field.glob);
            }
            if (s != nullptr) {
                read(s);
                // One secret is enough for a command; further ones among its words would only
                // repeat the finding.
                break;
            }
        }
    }
    if ((role & Mover) != 0) {
        const auto& words = step.words;
        // Set anew by every command that changes directory, so "cd src" ends what "cd ~" began. It
        // comes after the words were judged, because the command's own arguments still refer to
        // the old directory.
        at_home_ = step.program + 1 >= words.size() || in_home(words[step.program + 1].text) == std::string_view{};
        at_home_in_ = std::string(step.where.function);
    }
    if (auto how = sends_out(step, role)) pending_.uploads.push_back({Place::of(step, file_), text_, std::move(*how)});
}

void SecretsJudge::heredoc(const shell::Source& source, const shell::HeredocBody& body, const shell::Field* resolved,
                           const shell::HeredocUse& use) {
    // The finding is placed at the command and not in the body, so without a remembered place
    // there is nothing to attach it to.
    if (!use.to_interpreter || !last_place_ || !inline_program(use.program)) return;
    const std::string_view text =
        resolved != nullptr ? resolved->text : source.text().substr(body.body.begin, body.body.size());
    if (const Secret* s = secret_in_program(text)) pending_.reads.push_back({*last_place_, text_, std::string(s->path), s});
    if (auto how = program_sends(use.program, text)) pending_.uploads.push_back({*last_place_, text_, std::move(*how)});
}

// Drops what the walk of the current file has gathered so far, so that it can start again without
// counting anything twice. Scopes filled by files already ended, and the current file's name and
// text, stay.
void SecretsJudge::restart() {
    last_place_.reset();
    pending_ = {};
    at_home_ = false;
    home_aliases_.clear();
    secret_substitutions_.clear();
    secret_variables_.clear();
}

// Whether a place runs can be asked only with the whole program at hand, so reads and uploads wait
// in `pending_` until now. Those in code that does not run are dropped here and cannot form a
// pair.
void SecretsJudge::end_file(const shell::Program& program) {
    Scope& scope = scopes_[scope_];
    for (Seen& s : pending_.reads) {
        if (s.place.runs(program)) scope.reads.push_back(std::move(s));
    }
    for (Seen& s : pending_.uploads) {
        if (s.place.runs(program)) scope.uploads.push_back(std::move(s));
    }
    pending_ = {};
}

// Without an upload, each read gives its own finding. With one, each upload gives a finding that
// names the first read that counts, and the reads are not reported separately.
void SecretsJudge::judge(const Scope& scope, std::vector<Judgement>& out) const {
    if (scope.uploads.empty()) {
        for (const Seen& r : scope.reads) {
            // These entries are passed over only in a scope without uploads; paired with an
            // upload, a place such as ~/.ssh does count.
            if (r.secret->named_by_pattern || r.secret->with_upload_only) continue;
            out.push_back(r.place.judgement(
                "secret-read", fmt::format("{} ({}) wird gelesen", r.secret->shown(), r.secret->what), r.text));
        }
        return;
    }
    // Offsets mean something only within their own file, so the file is compared before the lines.
    const auto same_line = [](const Seen& a, const Seen& b) {
        return a.place.file == b.place.file && line_of(a.text, a.place.offset) == line_of(b.text, b.place.offset);
    };
    // The environment counts only where it goes straight into the upload:
    // printing it is common, and so is an upload of a log.
    const auto counts = [&](const Seen& r) {
        return !r.secret->with_upload_only ||
               std::any_of(scope.uploads.begin(), scope.uploads.end(), [&](const Seen& u) { return same_line(r, u); });
    };
    const auto first = std::find_if(scope.reads.begin(), scope.reads.end(), counts);
    // Uploads alone are no finding, and neither is an environment read whose line sends nothing.
    if (first == scope.reads.end()) return;
    const Seen& read = *first;
    const std::string secret = read.secret->shown();
    for (const Seen& u : scope.uploads) {
        const bool same_place = same_line(u, read);
        const std::string detail =
            same_place ? fmt::format("{} ({}) wird gelesen und {} hochgeladen", secret, read.secret->what, u.what)
                       : fmt::format("{} ({}) wird gelesen ({}) und {} hochgeladen", secret, read.secret->what,
                                     read.place.where(read.text), u.what);
        // The finding sits at the upload; if the read is on another line, the text says where.
        out.push_back(u.place.judgement("secret-upload", detail, u.text));
    }
}

std::vector<Judgement> SecretsJudge::finish() {
    std::vector<Judgement> out;
    for (const Scope& scope : scopes_) judge(scope, out);
    return out;
}

}  // namespace rezedevi::trust
