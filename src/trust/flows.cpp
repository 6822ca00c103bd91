#include "trust/flows.hpp"

#include <fnmatch.h>

#include <algorithm>
#include <cctype>
#include <array>
#include <deque>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "shell/commands.hpp"
#include "text/utf8.hpp"
#include "text/word_table.hpp"
#include "trust/constants.hpp"
#include "trust/persistence.hpp"

namespace rezedevi::trust {
namespace {

using shell::Field;
using shell::Known;
using shell::Piece;
using shell::PieceKind;
using shell::Step;

constexpr std::uint32_t no_id = 0xffffffffu;
// Here-documents read as scripts of their own, within one another.
constexpr unsigned max_depth = 2;
// A run of this many bytes of base64 or hex in a script is a blob.
constexpr std::size_t blob_bytes = 200;

// Text of the file as a message shows it: at most shown_bytes, cut at a
// character, so that a hostile word of megabytes costs nothing to keep.
constexpr std::size_t shown_bytes = 100;
std::string shown(std::string_view text) {
    if (text.size() <= shown_bytes) return std::string(text);
    std::size_t cut = shown_bytes;
    while (cut > 0 && !text::utf8::is_boundary(text, cut)) --cut;
    return std::string(text.substr(0, cut)) + "…";
}

bool one_of(std::string_view s, std::initializer_list<std::string_view> set) {
    return std::find(set.begin(), set.end(), s) != set.end();
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> marks) {
    return std::any_of(marks.begin(), marks.end(), [&](std::string_view m) { return text.find(m) != text.npos; });
}

std::string_view basename(std::string_view path) {
    while (path.ends_with('/')) path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    return slash == path.npos ? path : path.substr(slash + 1);
}

// The URL without what makepkg and git add or leave out: "git+", a
// fragment or query, ".git", a trailing slash.
std::string_view plain_url(std::string_view url) {
    if (const std::size_t names = url.find("::"); names != url.npos && url.find("://") > names) {
        url.remove_prefix(names + 2);
    }
    if (url.starts_with("git+")) url.remove_prefix(4);
    url = url.substr(0, std::min(url.find('#'), url.find('?')));
    while (url.ends_with('/')) url.remove_suffix(1);
    if (url.ends_with(".git")) url.remove_suffix(4);
    return url;
}

bool is_url(std::string_view s) { return s.find("://") != s.npos || s.starts_with("git@"); }

// What a program's name tells the flow analysis, found with one lookup:
// most commands of a build are none of these.
// Launcher: starts a program given in its words (find, xargs, flock, …);
// Copier: puts a file under another name; Runner: fetches a package and runs it.
enum class Name : std::uint8_t { Other, Downloader, Socket, Telling, Launcher, Copier, Runner };

Name name_class(std::string_view name) {
    static const text::WordTable<Name> table = [] {
        text::WordTable<Name> t;
        for (const std::string_view n : {"curl", "wget", "wget2", "aria2c", "axel", "fetch", "lwp-download",
                                         "lwp-request", "GET", "POST", "http", "https", "xh", "xhs", "curlie", "lftp",
                                         "tftp"}) {
            t.add(n, Name::Downloader);
        }
        for (const std::string_view n : {"nc", "ncat", "netcat", "socat", "telnet"}) t.add(n, Name::Socket);
        // Decoders, git, openssl, tee, eval, source and the like.
        for (const std::string_view n : {"git", "openssl", "base64", "base32", "basenc", "xxd", "uudecode", "rev",
                                         "tr", "printf", "echo", "zcat", "gunzip", "xzcat", "unxz", "bzcat",
                                         "bunzip2", "zstdcat", "unzstd", "lzcat", "unlzma", "gzip", "xz", "bzip2",
                                         "zstd", "lzma", "tee", "eval", "source", ".", "chmod", "exec", "at", "batch"}) {
            t.add(n, Name::Telling);
        }
        for (const std::string_view n : {"find", "chroot", "dbus-run-session", "firejail", "flock", "nsenter",
                                         "parallel", "pkexec", "runuser", "script", "sg", "su", "systemd-inhibit",
                                         "systemd-run", "unshare", "watch", "xargs", "xvfb-run"}) {
            t.add(n, Name::Launcher);
        }
        for (const std::string_view n : {"cp", "mv", "ln", "install"}) t.add(n, Name::Copier);
        for (const std::string_view n : {"npx", "bunx", "pnpx", "uvx", "deno", "pipx", "scp", "sftp", "rsync"}) {
            t.add(n, Name::Runner);
        }
        return t;
    }();
    if (const Name* n = table.find(name)) return *n;
    return shell::is_interpreter(name) ? Name::Telling : Name::Other;
}

bool is_downloader(std::string_view name) { return name_class(name) == Name::Downloader; }
bool is_socket_tool(std::string_view name) { return name_class(name) == Name::Socket; }

bool is_decompressor(std::string_view name) {
    return one_of(name, {"zcat", "gunzip", "xzcat", "unxz", "bzcat", "bunzip2", "zstdcat", "unzstd", "lzcat",
                         "unlzma"});
}

// A program that runs program text it is handed: a shell, or an
// interpreter (awk's program is always its first word: no sink of a
// download, and so not counted).
enum class Runner : std::uint8_t { None, Shell, Interpreter };

Runner runner_of(std::string_view name) {
    const Known k = shell::known_command(name);
    if (k == Known::Shell) return Runner::Shell;
    if (one_of(name, {"awk", "gawk", "mawk", "nawk", "osascript"})) return Runner::None;
    return shell::is_interpreter(name) ? Runner::Interpreter : Runner::None;
}

// The parameters that name the running shell.
bool names_shell(const Field& word) {
    if (word.pieces.size() != 1 || word.pieces[0].kind != PieceKind::Unknown) return false;
    return one_of(word.pieces[0].text, {"$SHELL", "${SHELL}", "$BASH", "${BASH}", "$0", "${0}"});
}

// The option of an interpreter that takes its program as the next word.
bool program_option(std::string_view name, std::string_view arg) {
    if (name.starts_with("python")) return arg == "-c";
    if (name.starts_with("php")) return arg == "-r";
    if (name == "node" || name == "nodejs" || name == "deno" || name == "bun") {
        return one_of(arg, {"-e", "--eval", "-p", "--print", "eval"});
    }
    // perl, ruby, lua and the like: -e, also in a cluster (-ne, -pe, -lne).
    const auto flag = [](char c) { return c >= 'a' && c <= 'z'; };
    return arg == "-e" || arg == "-E" ||
           (arg.size() > 2 && arg.size() <= 4 && arg[0] == '-' && arg.back() == 'e' &&
            std::all_of(arg.begin() + 1, arg.end(), flag));
}

// Marks of a fetch from the network in a program's text, and of running
// what it fetched.
bool fetches(std::string_view program) {
    return contains_any(program, {"urllib", "urlopen", "requests.get", "requests.post", "http.client", "httplib",
                                  "LWP::", "HTTP::Tiny", "IO::Socket", "Net::HTTP", "open-uri", "URI.open",
                                  "require('http", "require(\"http", "from 'http", "from \"http", "fetch(",
                                  "file_get_contents(", "curl_exec", "fsockopen", "socket.socket", "http.get(",
                                  "https.get(", "getstore(", "wget.download", "TCPSocket", "get(\"http", "get('http",
                                  "LWP::Simple"});
}
bool executes(std::string_view program) {
    return contains_any(program, {"exec(", "eval(", "eval ", "os.system", "subprocess", "system(", "popen",
                                  "child_process", "execSync", "Function(", "compile(", "instance_eval", "load("});
}

// Marks of decoding text inside a program: base64, hex, packed bytes,
// compressed or rotated text.
bool decodes(std::string_view program) {
    return contains_any(program, {"b64decode", "decodebytes", "base64.decode", "fromhex", "unhexlify", "pack(\"H",
                                  "pack('H", "pack \"H", "pack 'H", "atob(", "'base64')", "\"base64\")", "decode('hex",
                                  "codecs.decode", "zlib.decompress", "marshal.loads", "decode_base64",
                                  "Base64.decode", "base64_decode(", "gzinflate(", "str_rot13(", "unpack1("});
}

// At least two escapes \xHH or \NNN: text that printf or echo -e decodes.
bool holds_escapes(std::string_view text) {
    std::size_t escapes = 0;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '\\') continue;
        const char c = text[i + 1];
        if (c == 'x' || (c >= '0' && c <= '7')) ++escapes;
        ++i;
    }
    return escapes >= 2;
}

// tr SET1 SET2 that rotates letters (rot13 and the like), not a change of
// case.
bool rotates(std::span<const Field> args) {
    std::vector<std::string_view> sets;
    for (const Field& a : args) {
        if (!a.text.starts_with('-')) sets.push_back(a.text);
    }
    if (sets.size() != 2 || sets[0].size() < 3 || sets[1].size() < 3 || sets[0][1] != '-') return false;
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const char from = sets[0][0], to = sets[1][0];
    if (!letter(from) || !letter(to) || sets[1][1] != '-') return false;
    return (to | 0x20) != (from | 0x20);
}

bool has_arg(std::span<const Field> args, std::initializer_list<std::string_view> options) {
    return std::any_of(args.begin(), args.end(), [&](const Field& a) { return one_of(a.text, options); });
}

// A decoder's name as the message shows it, or empty.
std::string decoder_of(std::string_view name, std::span<const Field> args, bool inline_input) {
    if (one_of(name, {"base64", "base32", "basenc"}) && has_arg(args, {"-d", "--decode", "-D", "-di", "-id"})) {
        return fmt::format("{} -d", name);
    }
    if (name == "xxd" && std::any_of(args.begin(), args.end(), [](const Field& a) {
            return a.text.starts_with('-') && !a.text.starts_with("--") && a.text.find('r') != a.text.npos;
        })) {
        return "xxd -r";
    }
    if (name == "openssl" && !args.empty() && one_of(args[0].text, {"enc", "base64"}) && has_arg(args, {"-d"})) {
        return fmt::format("openssl {} -d", args[0].text);
    }
    if (name == "uudecode" || name == "rev") return std::string(name);
    if (name == "tr" && rotates(args)) return "tr (Rotation)";
    if ((name == "printf" || name == "echo") && !args.empty()) {
        const bool any = std::any_of(args.begin(), args.end(), [](const Field& a) { return holds_escapes(a.text); });
        if (any) return fmt::format("{} mit Escapes", name);
    }
    if (inline_input && (is_decompressor(name) || (one_of(name, {"gzip", "xz", "bzip2", "zstd", "lzma"}) &&
                                                   has_arg(args, {"-d", "-dc", "-cd", "--decompress"})))) {
        return std::string(name);
    }
    return {};
}

bool is_option(std::string_view arg) { return arg.size() > 1 && arg[0] == '-'; }

bool is_installer(std::string_view name) {
    return name.starts_with("pip") || one_of(name, {"gem", "npm", "pnpm", "yarn", "bun"});
}

bool is_awk(std::string_view name) { return one_of(name, {"awk", "gawk", "mawk", "nawk"}); }

// Whether an awk program runs what it reads: system() or a pipe into a
// shell ("print | \"sh\"").
bool awk_runs_input(std::span<const Field> args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i].text;
        if (one_of(a, {"-F", "-v", "-f"})) {
            ++i;
            continue;
        }
        if (is_option(a)) continue;
        if (a.find("system(") != a.npos) return true;
        for (std::size_t bar = a.find('|'); bar != a.npos; bar = a.find('|', bar + 1)) {
            std::size_t at = a.find_first_not_of("& \t", bar + 1);
            if (at == a.npos || a[at] != '"') continue;
            const std::string_view program = a.substr(at + 1, a.find('"', at + 1) - at - 1);
            const std::string_view first = program.substr(0, program.find(' '));
            if (runner_of(first.substr(first.rfind('/') + 1)) == Runner::Shell) return true;
        }
        return false;  // the program; what follows are its files
    }
    return false;
}

bool name_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// eval "package_$name() { … }" and eval "$(declare -f f | sed …)": the
// idioms that make split packages' functions, whose text the file shows.
bool generates_functions(std::span<const Field> args) {
    if (args.empty()) return false;
    std::string_view text = args[0].text;
    while (!text.empty() && (text[0] == ' ' || text[0] == '\n' || text[0] == '\t')) text.remove_prefix(1);
    if (text.starts_with("function ")) return true;
    std::size_t i = 0;
    while (i < text.size() && (name_byte(text[i]) || one_of(text.substr(i, 1), {"$", "{", "}", "#", "[", "]"}))) ++i;
    if (i > 0 && text.substr(i).starts_with("()")) return true;
    bool copies = false;
    for (const Field& a : args) {
        for (const Piece& p : a.pieces) {
            if (p.kind == PieceKind::Substitution) {
                std::string_view body = p.text;
                body.remove_prefix(std::min(body.find_first_not_of("$(`< \n\t"), body.size()));
                if (!body.starts_with("declare -f") && !body.starts_with("typeset -f")) return false;
                copies = true;
            }
        }
    }
    return copies;
}

// The pieces of a word that stand for substitutions.
template <class Out>
void substitutions_of(const Field& word, Out&& out) {
    for (const Piece& p : word.pieces) {
        if (p.kind == PieceKind::Substitution && p.substitution != shell::none) out(p.substitution);
    }
}

// Programs that start another program given as their words, or as a
// command line in one word: what they launch is judged as if it stood
// there itself. `with_argument`: their short options that take the next
// word; `operands`: words before the command (flock's lock file, chroot's
// directory); `text`: the option whose word is a command line.
struct Launcher {
    std::string_view name;
    std::string_view with_argument;
    std::size_t operands = 0;
    std::string_view text{};
};

constexpr auto launchers = std::to_array<Launcher>({
    {"chroot", "", 1},          {"dbus-run-session", ""},     {"firejail", ""},
    {"flock", "wE", 1, "-c"},   {"nsenter", "tSGw"},          {"parallel", "jSa"},
    {"pkexec", "u"},            {"runuser", "ugGsw", 0, "-c"}, {"script", "", 0, "-c"},
    {"sg", "", 1, "-c"},        {"su", "sgGw", 0, "-c"},      {"systemd-inhibit", ""},
    {"systemd-run", "pEuHMt"},  {"unshare", "S"},             {"watch", "nd"},
    {"xargs", "adEILnPs"},      {"xvfb-run", "nsfe"},
});

const Launcher* launcher_of(std::string_view name) {
    for (const Launcher& l : launchers) {
        if (l.name == name) return &l;
    }
    return nullptr;
}

bool is_glob(std::string_view s) { return s.find_first_of("*?[") != s.npos; }

// Whether `name` (a file's last component) is what `pattern` (a run's last
// component, maybe a glob as find -name gives it) names.
bool names_file(std::string_view pattern, std::string_view name) {
    if (!is_glob(pattern)) return pattern == name;
    return ::fnmatch(std::string(pattern).c_str(), std::string(name).c_str(), 0) == 0;
}

// The files a command line in one word runs: the operand of a shell or an
// interpreter, or a program named by its path. Read word by word, as a
// reader of it would; what it fetches or pipes is left to the view's rules.
void runs_in_text(std::string_view text, std::vector<std::string>& runs) {
    bool first = true;
    bool runner = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == ';' || c == '&' || c == '|' || c == '\n' || c == '(' || c == ')') {
            first = true;
            runner = false;
            ++i;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '"' || c == '\'') {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < text.size() && std::string_view(" \t\n;&|()\"'").find(text[j]) == std::string_view::npos) ++j;
        const std::string_view word = text.substr(i, j - i);
        i = j;
        if (first) {
            if (word.find('=') != word.npos || one_of(word, {"exec", "nohup", "env", "sudo", "command", "setsid"})) {
                continue;
            }
            first = false;
            const std::string_view base = basename(word);
            runner = shell::known_command(base) == Known::Shell || shell::is_interpreter(base);
            if (!runner && word.find('/') != word.npos) runs.push_back(shown(word));
        } else if (runner && !is_option(word)) {
            runs.push_back(shown(word));
            runner = false;
        }
    }
}

// How a command that matters for a flow runs.
struct Node {
    enum Flag : std::uint16_t {
        Source = 1,         // from the network
        Repository = 2,     // a repository's content (git show): a source of flows only
        Decoder = 4,
        ReadsStdin = 8,     // a sink that reads its program from its input
        Sink = 16,          // runs program text
        Direct = 32,        // already a flow of its own: fetch and exec in one program
        Fetches = 64,       // a program the analysis does not know, given an address: what it
                            // prints or writes may come from there, but it is no finding alone
    };
    std::size_t offset = 0;
    std::uint32_t function = no_id;
    std::uint32_t pipeline = 0;
    std::uint32_t stage = 0;
    std::uint32_t in_substitution = no_id;  // the serial of the substitution it stands in
    std::uint16_t flags = 0;
    std::string program;   // the program's name as messages show it
    std::string source;    // what it fetches from (a URL, a socket)
    std::string decoder;
    std::string callee;
    std::vector<std::uint32_t> program_text;  // substitutions it reads as program text
    std::vector<std::uint32_t> input;         // substitutions its output may carry
    std::vector<std::uint32_t> feeds;         // >( … ) it writes its output to
    std::vector<std::string> downloads;       // files it writes from the network
    std::vector<std::string> written;         // files it writes its input or output to (> F, tee F)
    std::vector<std::string> runs;            // files it runs or sources
};

struct Taint {
    std::string source;   // what came from the network, or empty
    std::string decoder;  // what decoded it, or empty
    std::size_t offset = 0;  // where the first of them stands
    bool any() const { return !source.empty() || !decoder.empty(); }
    void add(const Taint& other) {
        if (!any()) offset = other.offset;
        if (source.empty()) source = other.source;
        if (decoder.empty()) decoder = other.decoder;
    }
};

// The longest run of base64 or hex bytes in `text` that holds letters and
// digits both; 0 when there is none of blob_bytes.
std::size_t blob_in(std::string_view text) {
    std::size_t run = 0, best = 0;
    bool digit = false, letter = false;
    const auto end_run = [&] {
        if (run >= blob_bytes && digit && letter) best = std::max(best, run);
        run = 0;
        digit = letter = false;
    };
    for (const char c : text) {
        const bool d = c >= '0' && c <= '9';
        const bool l = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (d || l || c == '+' || c == '/' || c == '=') {
            ++run;
            digit |= d;
            letter |= l;
        } else if (c != '\n' && c != '\\') {
            end_run();
        }
    }
    end_run();
    return best;
}

}  // namespace

bool NamedSources::contains(std::string_view url) const {
    const std::string_view plain = plain_url(url);
    return !plain.empty() &&
           std::any_of(urls.begin(), urls.end(), [&](const std::string& u) { return plain_url(u) == plain; });
}

struct FlowSink::State {
    shell::FileKind kind;
    NamedSources& named;
    unsigned depth;

    std::vector<Node> nodes;
    std::vector<FlowFinding> direct;  // findings of one command alone
    std::vector<std::string> functions;
    std::vector<bool> function_fetches;  // a network source stands in it
    // Substitutions: the serials of those entered and not yet left, and the
    // serial of the last one entered by its number.
    std::vector<std::uint32_t> open;
    std::unordered_map<std::uint32_t, std::uint32_t> latest;
    std::uint32_t serials = 0;
    std::unordered_map<std::uint32_t, std::size_t> heredoc_node;  // by the here-document's number
    std::unordered_map<int, std::string> socket_fds;  // opened by exec, to where
    std::unordered_map<int, std::uint32_t> fd_substitutions;  // opened by exec on a substitution
    // Descriptors by the name of their variable: exec {fd}<>/dev/tcp/…, and
    // a coproc's output (its serial).
    struct NamedFd {
        std::uint32_t serial = no_id;
        std::string socket;
    };
    std::unordered_map<std::string, NamedFd> fd_names;
    std::unordered_set<std::uint32_t> outputs;  // serials of >( … ), which read what is written to them
    bool blob_found = false;

    std::size_t named_before;  // the sources named before this walk

    std::string_view file;

    State(shell::FileKind k, NamedSources& n, std::string_view f, unsigned d)
        : kind(k), named(n), depth(d), named_before(n.urls.size()), file(f) {}

    std::uint32_t function_of(std::string_view name) {
        if (name.empty()) return no_id;
        if (!functions.empty() && functions.back() == name) return static_cast<std::uint32_t>(functions.size() - 1);
        const auto it = std::find(functions.begin(), functions.end(), name);
        if (it != functions.end()) return static_cast<std::uint32_t>(it - functions.begin());
        functions.emplace_back(name);
        function_fetches.push_back(false);
        return static_cast<std::uint32_t>(functions.size() - 1);
    }

    std::uint32_t serial_of(std::uint32_t number) const {
        const auto it = latest.find(number);
        return it == latest.end() ? no_id : it->second;
    }

    // Of each rule, the findings a report shows and a count of the rest, so
    // that memory stays bounded whatever the file repeats.
    std::array<std::size_t, rules.size()> judged{};
    bool keep(std::size_t rule) { return ++judged[rule] <= max_lines_per_rule; }
    void judge(std::size_t rule, const Step& s, std::string text) {
        if (!keep(rule)) return;
        direct.push_back({rule, s.source->in_file(s.syntax->span).begin, std::string(s.where.function), std::move(text)});
    }
    void add_direct(FlowFinding f) {
        if (keep(f.rule)) direct.push_back(std::move(f));
    }
    // The commands noted, up to a bound: a file of more is hostile, and its
    // flows beyond are not followed.
    static constexpr std::size_t max_nodes = 1u << 14;
    bool room() const { return nodes.size() < max_nodes; }
    bool overflowed = false;

    // First stages of pipelines not yet known to matter, the latest few.
    struct Head {
        std::uint32_t pipeline = 0;
        std::size_t offset = 0;
        std::uint32_t function = no_id;
        std::uint32_t in_substitution = no_id;
        std::string name;
        bool held = false;
    };
    std::array<Head, 8> heads{};
    std::size_t next_head = 0;

    // What the first stage of the latest pipeline printed (echo, printf):
    // a later stage that runs its input, or xargs, reads it.
    struct Printed {
        std::uint32_t pipeline = 0;
        std::string text;  // its words, each followed by a blank
        bool held = false;
    } printed;
    // The words of a launched command that the walk did not hand over.
    std::vector<Field> launched;
    std::deque<std::string> launched_text;
    unsigned launching = 0;

    void step(const Step& s);
    bool launch(const Step& s, Name cls);
    void place(const Step& s, Node& n);
    void add_node(const Step& s, Node n);
    void hold_head(const Step& s);
    void commit_head(std::uint32_t pipeline);
    void note_sources(const Step& s);
    bool note_network(const Step& s, Node& n);
    void note_git(const Step& s, Node& n);
    void note_sink(const Step& s, Node& n);
    void note_installer(const Step& s, Node& n);
    void note_redirects(const Step& s, Node& n, bool& interesting);
    void note_obfuscation(const Step& s);
    std::string_view spelled_in_file(const Field& word) const;
    void note_literal_input(const Step& s, Node& n);
    // The bytes of the file at `origin`, or nothing where it lies beyond.
    std::string_view spelled(shell::Span origin) const {
        return origin.end <= file.size() ? file.substr(origin.begin, origin.size()) : std::string_view();
    }
    // An inline program that decodes text and runs it: exec(b64decode(…)).
    void note_decoded_program(const Step& s, std::string_view interpreter, std::string_view program) {
        if (executes(program) && decodes(program)) {
            judge(rule_index("decoded-exec"), s,
                  fmt::format("{} dekodiert Code in seinem Programm und führt ihn aus", shown(interpreter)));
        }
    }
    // Functions that run their arguments as a command: "$@".
    std::unordered_set<std::string> passing_on;
    // Aliases, once the file turns on their expansion.
    std::unordered_map<std::string, std::string> aliases;
    bool expands_aliases = false;
    void note_alias(const Step& s);
    bool fetches_and_runs(const Step& s, Node& n);
    // The >( … ) of `word`, which read what the command writes there.
    void note_feeds(const Field& word, Node& n, bool& interesting) {
        if (outputs.empty()) return;
        substitutions_of(word, [&](std::uint32_t id) {
            const std::uint32_t serial = serial_of(id);
            if (!outputs.contains(serial)) return;
            n.feeds.push_back(serial);
            interesting = true;
        });
    }
    void note_copies(const Step& s);
    // Files copied, moved, linked or installed to another name, in the
    // order of the text: a download under its new name is a download.
    // Both names of each copy, one after the other, in one text: most
    // builds copy many files and download none.
    std::string copy_text;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> copies;  // where from and to end in copy_text
    std::vector<Written> copy_scratch;
    void note_blob(const Step& s, std::string_view text);
    void heredoc(const shell::Source& src, const shell::HeredocBody& h, const Field* body, const shell::HeredocUse& use);
    void nested(std::string_view body, std::size_t offset, std::string_view function);

    std::vector<FlowFinding> finish(const shell::Program& program);
};

FlowSink::FlowSink(shell::FileKind kind, NamedSources& named, std::string_view file, unsigned depth)
    : state_(std::make_unique<State>(kind, named, file, depth)) {}
FlowSink::~FlowSink() = default;

void FlowSink::restart() {
    const State& s = *state_;
    s.named.urls.resize(std::min(s.named.urls.size(), s.named_before));
    state_ = std::make_unique<State>(s.kind, s.named, s.file, s.depth);
}

// coproc NAME { …; }: the name its descriptors are read by (COPROC when
// none is written).
std::string coproc_name(std::string_view text, std::size_t after) {
    std::size_t i = after;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < text.size() && (name_byte(text[j]) && text[j] != '-')) ++j;
    std::size_t k = j;
    while (k < text.size() && (text[k] == ' ' || text[k] == '\t')) ++k;
    if (j > i && k > j && k < text.size() && (text[k] == '{' || text[k] == '(')) return std::string(text.substr(i, j - i));
    return "COPROC";
}

// The name of a descriptor variable a redirection reads: "$fd", "${fd}",
// "${NAME[0]}".
std::string_view descriptor_name(std::string_view target) {
    if (!target.starts_with('$')) return {};
    target.remove_prefix(1);
    if (target.starts_with('{')) target.remove_prefix(1);
    std::size_t n = 0;
    while (n < target.size() && name_byte(target[n]) && target[n] != '-') ++n;
    return target.substr(0, n);
}

static_assert(shell::Construct::Coproc < shell::Construct::CommandSub && shell::Construct::Coproc < shell::Construct::Backtick &&
              shell::Construct::Coproc < shell::Construct::ProcessIn && shell::Construct::Coproc < shell::Construct::ProcessOut);

void FlowSink::enter(const shell::Source& src, const shell::Opening& o, const shell::Where&) {
    using shell::Construct;
    // Pipelines, groups, loops and functions: most constructs are none of
    // those below, which all come after Coproc.
    if (o.kind < Construct::Coproc) return;
    if (o.kind == Construct::Coproc) {
        // What it prints is read through ${NAME[0]}, as a substitution's.
        const std::uint32_t serial = state_->serials++;
        state_->open.push_back(serial);
        state_->fd_names[coproc_name(src.text(), o.keyword.end)] = {serial, {}};
        return;
    }
    if (o.kind == Construct::CommandSub || o.kind == Construct::Backtick || o.kind == Construct::ProcessIn ||
        o.kind == Construct::ProcessOut) {
        const std::uint32_t serial = state_->serials++;
        state_->open.push_back(serial);
        if (o.kind == Construct::ProcessOut) state_->outputs.insert(serial);
        // Only recent numbers are asked for: the commands of a substitution
        // come right before the command that holds it.
        if (state_->latest.size() > 4096) state_->latest.clear();
        if (o.substitution != shell::none) state_->latest[o.substitution] = serial;
    }
}

void FlowSink::leave(const shell::Source&, shell::Construct kind, shell::Span) {
    using shell::Construct;
    if (kind < Construct::Coproc) return;
    if (kind == Construct::CommandSub || kind == Construct::Backtick || kind == Construct::ProcessIn ||
        kind == Construct::ProcessOut || kind == Construct::Coproc) {
        if (!state_->open.empty()) state_->open.pop_back();
    }
}

void FlowSink::step(const Step& s) { state_->step(s); }

void FlowSink::unparsed(const shell::Source& s, shell::Span at, shell::Unparsed why) {
    // Too deep to parse, or program text too long to read: bash runs it all
    // the same, unseen by the analysis.
    if (why == shell::Unparsed::Syntax) return;
    // Placed on its first word, not on the line end before it.
    shell::Offset first = at.begin;
    while (first < at.end && first < s.text().size() && std::isspace(static_cast<unsigned char>(s.text()[first])))
        ++first;
    state_->add_direct({.rule = rule_index("unfollowed-code"),
                        .offset = s.in_file({first, first}).begin,
                        .text = why == shell::Unparsed::TooDeep
                                    ? "Zu tief verschachtelter Code: die Analyse liest ihn nicht"
                                    : "Zu langer Programmtext: die Analyse liest ihn nicht"});
}

void FlowSink::heredoc(const shell::Source& src, const shell::HeredocBody& h, const Field* body,
                       const shell::HeredocUse& use) {
    state_->heredoc(src, h, body, use);
}

std::vector<FlowFinding> FlowSink::finish(const shell::Program& program) { return state_->finish(program); }

// A network source: a downloader, a socket, a fetch in an inline program.
bool FlowSink::State::note_network(const Step& s, Node& n) {
    const std::string_view name = s.program_name;
    const auto args = s.words.subspan(s.program + 1);
    const auto first_url = [&]() -> std::string {
        for (const Field& a : args) {
            if (is_url(a.text)) return shown(a.text);
        }
        // Else the first word that is not an option or the file an option
        // names (curl -o F, wget -O F): an address the model cannot tell.
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::string_view before = i > 0 ? args[i - 1].text : std::string_view();
            const bool names_file = one_of(before, {"--output", "--output-document", "--directory-prefix"}) ||
                                    (before.size() > 1 && before[0] == '-' && before[1] != '-' &&
                                     (before.back() == 'o' || before.back() == 'O' || before.back() == 'P'));
            if (!is_option(args[i].text) && !names_file) return shown(args[i].text);
        }
        return std::string(name);
    };
    if (is_downloader(name)) {
        n.source = first_url();
        return true;
    }
    if (is_socket_tool(name) || (name == "openssl" && has_arg(args, {"s_client"}))) {
        n.source = fmt::format("{} {}", name, first_url());
        // socat …EXEC:/bin/sh, nc -e /bin/sh: the connection drives a program.
        const bool runs = std::any_of(args.begin(), args.end(), [](const Field& a) {
            return a.text.find("EXEC:") != a.text.npos || a.text.find("SYSTEM:") != a.text.npos ||
                   a.text.find("exec:") != a.text.npos || one_of(a.text, {"-e", "-c", "--exec", "--sh-exec", "--lua-exec"});
        });
        if (runs) {
            n.flags |= Node::Direct;
            n.program = std::string(name);
        }
        return true;
    }
    return false;
}

bool is_address(std::string_view s) {
    // Most words are none: the first byte settles it.
    if (s.size() < 6 || (s[0] != 'h' && s[0] != 'f' && s[0] != 'r')) return false;
    using namespace std::string_view_literals;
    return s.starts_with("http://"sv) || s.starts_with("https://"sv) || s.starts_with("ftp://"sv) ||
           s.starts_with("ftps://"sv) || s.starts_with("rsync://"sv);
}

// A remote file of scp, sftp or rsync: host:path, user@host:path, rsync://.
bool is_remote_file(std::string_view s) {
    if (s.starts_with("rsync://")) return true;
    const std::size_t colon = s.find(':');
    if (colon == s.npos || colon == 0 || s.find('/') < colon) return false;
    const std::string_view host = s.substr(0, colon);
    return host.find('@') != host.npos || host.find('.') != host.npos;
}

// scp, sftp or rsync fetching a remote file: it lands at the last operand,
// under its own name when that is a directory.
bool note_copy_fetch(std::string_view name, std::span<const Field> args, Node& n) {
    if (!one_of(name, {"scp", "sftp", "rsync"})) return false;
    std::vector<std::string_view> operands;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i].text;
        if (is_option(a)) {
            if (a.size() == 2 && std::string_view("oiPFlSJce").find(a[1]) != a.npos) ++i;
            continue;
        }
        operands.push_back(a);
    }
    if (operands.size() < 2 || is_remote_file(operands.back())) return false;
    const auto remote = std::find_if(operands.begin(), operands.end() - 1, is_remote_file);
    if (remote == operands.end() - 1) return false;
    n.source = shown(*remote);
    const std::string_view to = operands.back();
    const bool directory = to.ends_with('/') || to == "." || to.ends_with("/.");
    n.downloads.push_back(directory ? shown(basename(remote->substr(remote->rfind(':') + 1))) : shown(to));
    return true;
}

// Where a downloader writes: -o FILE, -O (the URL's last part), or wget's
// default.
void note_downloads(std::string_view name, std::span<const Field> args, Node& n) {
    std::string_view url;
    for (const Field& a : args) {
        if (is_url(a.text)) url = a.text;
    }
    bool to_stdout = false, named = false, remote_name = false;
    const bool wget = name.starts_with("wget");
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i].text;
        if (!is_option(a)) continue;
        std::string_view file;
        if (a.starts_with("--output=") || a.starts_with("--output-document=") || a.starts_with("--out=")) {
            file = a.substr(a.find('=') + 1);
        } else if (one_of(a, {"--output", "--output-document", "--out"}) && i + 1 < args.size()) {
            file = args[++i].text;
        } else if (!a.starts_with("--")) {
            const char flag = wget ? 'O' : 'o';
            const std::size_t at = a.find(flag);
            if (a.find(wget ? 'o' : 'O') != a.npos && !wget) remote_name = true;
            if (at == a.npos) continue;
            if (at + 1 < a.size()) {
                file = a.substr(at + 1);
            } else if (i + 1 < args.size()) {
                file = args[++i].text;
            }
        } else if (a == "--remote-name" || a == "--remote-name-all") {
            remote_name = true;
        }
        if (file.empty()) continue;
        if (file == "-") {
            to_stdout = true;
        } else {
            named = true;
            n.downloads.push_back(shown(file));
        }
    }
    const bool saves_by_default = wget || name == "aria2c" || name == "axel" || name == "lwp-download";
    if (!named && !to_stdout && (remote_name || saves_by_default) && !url.empty()) {
        n.downloads.push_back(shown(basename(plain_url(url))));
    }
}

// git clone, fetch, pull or archive --remote of a repository the source
// array does not name; git show and archive of the repository at hand are
// its content, a source of flows only.
void FlowSink::State::note_git(const Step& s, Node& n) {
    const auto args = s.words.subspan(s.program + 1);
    std::size_t i = 0;
    std::string_view in_dir;  // -C DIR
    while (i < args.size() && is_option(args[i].text)) {
        if (args[i].text == "-C" && i + 1 < args.size()) in_dir = args[i + 1].text;
        i += one_of(args[i].text, {"-C", "-c"}) ? 2 : 1;
    }
    if (i >= args.size()) return;
    const std::string_view command = args[i].text;
    std::string_view url;
    std::vector<std::string_view> rest;
    for (std::size_t j = i + 1; j < args.size(); ++j) {
        const std::string_view a = args[j].text;
        if (a.starts_with("--remote=")) url = a.substr(9);
        if (is_url(a) && url.empty()) url = a;
        if (!is_option(a)) rest.push_back(a);
    }
    // A submodule added by the build is a clone of another repository.
    const bool submodule = command == "submodule" && !rest.empty() && rest.front() == "add";
    if (submodule) rest.erase(rest.begin());
    if ((submodule || one_of(command, {"clone", "fetch", "pull", "archive"})) && !url.empty()) {
        if (named.contains(url)) return;
        n.flags |= Node::Source;
        n.source = shown(url);
        if (command == "clone" || submodule) {
            const std::string_view dir =
                rest.size() >= 2 && rest.back() != url ? rest.back() : basename(plain_url(url));
            n.downloads.push_back(shown(dir) + "/");
            if (!in_dir.empty()) n.downloads.push_back(shown(in_dir) + "/" + shown(dir) + "/");
        }
    } else if (one_of(command, {"show", "archive", "cat-file"})) {
        n.flags |= Node::Repository;
        n.source = fmt::format("git {}", shown(command));
    }
}

// pip, gem or npm installing from an address the source array does not
// name: the package's own build code (setup.py, an install script) runs.
void FlowSink::State::note_installer(const Step& s, Node& n) {
    const std::string_view name = s.program_name;
    const auto args = s.words.subspan(s.program + 1);
    if (!is_installer(name)) return;
    if (args.empty() || !one_of(args[0].text, {"install", "i", "add"})) return;
    for (const Field& a : args.subspan(1)) {
        if (!is_url(a.text) || named.contains(a.text)) continue;
        n.flags |= Node::Source | Node::Direct;
        n.source = shown(a.text);
        n.program = fmt::format("{} {}", shown(name), shown(args[0].text));
        return;
    }
}

// A shell, interpreter, eval or source: what it reads as program text.
void FlowSink::State::note_sink(const Step& s, Node& n) {
    const Field& word = s.words[s.program];
    const std::string_view name = s.program_name;
    const auto args = s.words.subspan(s.program + 1);
    const auto text_of = [&](const Field& f) { substitutions_of(f, [&](std::uint32_t id) {
                                                   n.program_text.push_back(serial_of(id));
                                               }); };
    const Known known = shell::known_command(name);
    if (known == Known::Eval) {
        n.flags |= Node::Sink;
        n.program = "eval";
        for (const Field& a : args) text_of(a);
        return;
    }
    if (known == Known::Source) {
        n.flags |= Node::Sink;
        n.program = std::string(name == "." ? "." : "source");
        if (args.empty()) return;
        text_of(args[0]);
        if (one_of(args[0].text, {"/dev/stdin", "-", "/proc/self/fd/0", "/dev/fd/0"})) {
            n.flags |= Node::ReadsStdin;
        } else {
            n.runs.push_back(shown(args[0].text));
        }
        return;
    }
    if (name == "at" || name == "batch") {
        // The commands come from the input, or from -f FILE; they run later.
        n.flags |= Node::Sink | Node::ReadsStdin;
        for (std::size_t i = 0; i + 1 < args.size(); ++i) {
            if (args[i].text == "-f") n.runs.push_back(shown(args[i + 1].text));
        }
        return;
    }
    const Runner runner = names_shell(word) ? Runner::Shell : runner_of(name);
    if (is_awk(name) && awk_runs_input(args)) {
        n.flags |= Node::Sink | Node::ReadsStdin;
        n.program = shown(name) + " system()";
        return;
    }
    if (runner == Runner::None && !word.known) {
        // A program the model cannot name (a nameref, an indirection, a
        // value from outside) may be any shell: what a download pipes into
        // it runs.
        n.flags |= Node::Sink | Node::ReadsStdin;
        n.program = shown(word.text);
        // "$srcdir/x": a file it runs, too.
        if (word.text.find('/') != std::string_view::npos) n.runs.push_back(shown(word.text));
        return;
    }
    if (runner == Runner::None) return;
    n.flags |= Node::Sink;
    n.program = names_shell(word) ? shown(word.text) : shown(name);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i].text;
        const bool takes_program =
            runner == Runner::Shell ? (is_option(a) && !a.starts_with("--") && a.find('c') != a.npos)
                                    : program_option(name, a);
        if (takes_program) {
            if (i + 1 < args.size()) {
                text_of(args[i + 1]);
                if (runner == Runner::Shell) runs_in_text(args[i + 1].text, n.runs);
                // Modules count with the program: perl -MLWP::Simple -e 'get(…)'.
                const bool fetch = std::any_of(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(i + 2),
                                               [](const Field& a) { return fetches(a.text); });
                if (runner == Runner::Interpreter && fetch) {
                    n.flags |= Node::Source | (executes(args[i + 1].text) ? Node::Direct : 0);
                    n.source = fmt::format("{} {}", shown(name), shown(a));
                }
                if (runner == Runner::Interpreter) note_decoded_program(s, name, args[i + 1].text);
            }
            return;
        }
        if (a == "-" || a == "-s" || a == "-i") {
            n.flags |= Node::ReadsStdin;
            return;
        }
        if (runner == Runner::Interpreter && one_of(a, {"-m", "-M", "-r", "--version", "-V"})) return;
        if (!is_option(a)) {
            text_of(args[i]);
            n.runs.push_back(shown(a));
            return;
        }
    }
    n.flags |= Node::ReadsStdin;
}

// What the redirections bring in and write: a socket, here-strings and
// process substitutions as input, files written.
void FlowSink::State::note_redirects(const Step& s, Node& n, bool& interesting) {
    using shell::RedirectOp;
    for (const shell::ResolvedRedirect& r : s.redirects) {
        const RedirectOp op = r.syntax->op;
        if (op == RedirectOp::Heredoc || op == RedirectOp::HeredocStrip) {
            interesting = true;
            continue;
        }
        if (r.target == nullptr) continue;
        const std::string_view target = r.target->text;
        if (target.starts_with("/dev/tcp/") || target.starts_with("/dev/udp/")) {
            n.flags |= Node::Source;
            n.source = shown(target);
            if (r.syntax->fd >= 0) socket_fds[r.syntax->fd] = shown(target);
            if (!r.syntax->fd_name.empty()) {
                fd_names[std::string(s.source->text().substr(r.syntax->fd_name.begin, r.syntax->fd_name.size()))] = {
                    no_id, shown(target)};
            }
            interesting = true;
            continue;
        }
        if (op == RedirectOp::DupIn && !fd_names.empty()) {
            // As written: bash sets the variable, which the model takes for empty.
            const std::string_view as_written = spelled(r.target->origin);
            const std::string_view fd_name =
                descriptor_name(as_written.starts_with('"') ? as_written.substr(1) : as_written);
            if (const auto it = fd_names.find(std::string(fd_name)); it != fd_names.end()) {
                if (it->second.serial != no_id) {
                    ((n.flags & Node::Sink) ? n.program_text : n.input).push_back(it->second.serial);
                } else {
                    n.flags |= Node::Source;
                    n.source = it->second.socket;
                }
                interesting = true;
                continue;
            }
        }
        if (op == RedirectOp::DupIn && (!socket_fds.empty() || !fd_substitutions.empty())) {
            int fd = 0;
            for (const char c : target) fd = (c >= '0' && c <= '9') ? fd * 10 + (c - '0') : -1000;
            if (const auto it = fd_substitutions.find(fd); it != fd_substitutions.end()) {
                ((n.flags & Node::Sink) ? n.program_text : n.input).push_back(it->second);
                interesting = true;
            }
            if (const auto it = socket_fds.find(fd); it != socket_fds.end()) {
                n.flags |= Node::Source;
                n.source = it->second;
                interesting = true;
            }
            continue;
        }
        if (op == RedirectOp::In || op == RedirectOp::HereString) {
            substitutions_of(*r.target, [&](std::uint32_t id) {
                const std::uint32_t serial = serial_of(id);
                ((n.flags & Node::Sink) ? n.program_text : n.input).push_back(serial);
                // exec 5< <(…): what later reads descriptor 5 reads it.
                if (r.syntax->fd > 2 && s.program >= s.words.size()) fd_substitutions[r.syntax->fd] = serial;
                interesting = true;
            });
            if (op == RedirectOp::In && (n.flags & Node::Sink) && r.target->pieces.size() == 1 &&
                r.target->pieces[0].kind != PieceKind::Substitution) {
                n.runs.push_back(shown(target));
            }
        } else if (op == RedirectOp::Out || op == RedirectOp::Append || op == RedirectOp::Clobber ||
                   op == RedirectOp::OutErr || op == RedirectOp::AppendOutErr) {
            if (r.syntax->fd <= 1 && !target.starts_with("/dev/")) n.written.push_back(shown(target));
            note_feeds(*r.target, n, interesting);
        }
    }
}

// A command word put together so that no reader sees the program's name,
// and eval of text that is not written out.
// How the file spells a word: its origin is a place in the file, not in
// the text of a backtick's body or an eval that the step stands in.
std::string_view FlowSink::State::spelled_in_file(const Field& word) const {
    return word.origin.end <= file.size() && word.origin.begin <= word.origin.end
               ? file.substr(word.origin.begin, word.origin.size())
               : word.text;
}

void FlowSink::State::note_obfuscation(const Step& s) {
    const Field& word = s.words[s.program];
    const std::string_view name = s.program_name;
    const Name named = name.empty() ? Name::Other : name_class(name);
    const bool telling = named == Name::Downloader || named == Name::Socket || named == Name::Telling;
    bool pieced = false;
    if (word.shape == shell::Shape::Pieced) {
        // \cp skips an alias: a habit, not a disguise.
        const bool alias_skip = word.pieces.size() == 1 && word.text == name;
        pieced = telling && !alias_skip && !(word.pieces.size() == 1 && word.pieces[0].quoted);
    } else if (word.shape == shell::Shape::Expanded || word.shape == shell::Shape::Unknown) {
        std::size_t values = 0;
        bool operation = false;
        for (const Piece& p : word.pieces) {
            if (p.kind == PieceKind::Literal) continue;
            ++values;
            // ${x//a/b}, ${x:1:3}, ${x^^}, ${!x}: a value made from another.
            const std::string_view spelled =
                p.kind == PieceKind::Value && p.origin.end <= file.size() ? file.substr(p.origin.begin, p.origin.size())
                                                                         : p.text;
            operation |= spelled.starts_with("${") && spelled.find_first_of("/:#%^,!") != spelled.npos &&
                         !spelled.starts_with("${SHELL:-") && !spelled.ends_with("[@]}") && !spelled.ends_with("[*]}");
        }
        pieced = (telling && (values >= 2 || operation)) ||
                 (!word.known && values >= 2 && word.text.find('/') == word.text.npos &&
                  std::none_of(word.pieces.begin(), word.pieces.end(),
                               [](const Piece& p) { return p.kind == PieceKind::Literal; }));
    }
    const bool substituted = std::any_of(word.pieces.begin(), word.pieces.end(),
                                         [](const Piece& p) { return p.kind == PieceKind::Substitution; });
    if (word.truncated) {
        judge(rule_index("pieced-command"), s,
              fmt::format("Befehlswort aus mehr Teilen, als gelesen werden: {}", shown(word.text)));
    } else if (substituted && s.stage == 0 && word.pieces.size() == 1 && !s.source->is_made()) {
        // "$(printf %s c u r l)" URL: the name is made when it runs.
        judge(rule_index("pieced-command"), s, fmt::format("Befehlswort aus einer Substitution: {}", shown(word.text)));
    } else if (pieced) {
        judge(rule_index("pieced-command"), s,
              name.empty() || !word.known
                  ? fmt::format("Befehlswort aus Teilen zusammengesetzt: {}", shown(word.text))
                  : fmt::format("Befehlswort aus Teilen zusammengesetzt: {} ergibt {}",
                                shown(spelled_in_file(word)), shown(name)));
    }
    if (name == "eval" && word.shape != shell::Shape::Pieced) {
        const auto args = s.words.subspan(s.program + 1);
        const auto it = std::find_if(args.begin(), args.end(), [](const Field& f) { return !f.known; });
        if (it != args.end() && !generates_functions(args)) {
            judge(rule_index("eval-dynamic"), s, fmt::format("eval eines nicht festen Textes: {}", shown(it->text)));
        }
    }
}

void FlowSink::State::note_alias(const Step& s) {
    const Field& word = s.words[s.program];
    if (!s.where.function.empty() && word.pieces.size() == 1 && word.pieces[0].kind != PieceKind::Literal &&
        one_of(spelled(word.pieces[0].origin), {"$@", "${@}", "\"$@\"", "\"${@}\"", "$*", "${*}"})) {
        passing_on.emplace(s.where.function);
    }
    const auto args = s.words.subspan(s.program + 1);
    if (s.program_name == "shopt" && has_arg(args, {"-s"}) && has_arg(args, {"expand_aliases"})) expands_aliases = true;
    if (s.program_name != "alias" || aliases.size() >= 256) return;
    for (const Field& a : args) {
        const std::size_t eq = a.text.find('=');
        if (eq != a.text.npos && eq > 0) aliases[std::string(a.text.substr(0, eq))] = std::string(a.text.substr(eq + 1));
    }
}

// A program that fetches a package or a script and runs it in one go:
// npx -y, bunx, pnpm dlx and yarn dlx of a package by version, deno run of
// an address, uvx and pipx run.
bool FlowSink::State::fetches_and_runs(const Step& s, Node& n) {
    const std::string_view name = s.program_name;
    auto args = s.words.subspan(s.program + 1);
    const bool dlx = one_of(name, {"pnpm", "yarn"}) && !args.empty() && args[0].text == "dlx";
    const bool deno = name == "deno" && !args.empty() && one_of(args[0].text, {"run", "eval", "install"});
    const bool pipx = name == "pipx" && !args.empty() && args[0].text == "run";
    if (!dlx && !deno && !pipx && !one_of(name, {"npx", "bunx", "pnpx", "uvx"})) return false;
    if (dlx || deno || pipx) args = args.subspan(1);
    const auto package = std::find_if(args.begin(), args.end(), [](const Field& a) { return !is_option(a.text); });
    if (package == args.end()) return false;
    const std::string_view p = package->text;
    const bool fetched = deno ? (p.starts_with("http://") || p.starts_with("https://"))
                              : (dlx || pipx || name == "uvx" || has_arg(args, {"-y", "--yes"}) ||
                                 p.find('@', 1) != p.npos || is_url(p));
    if (!fetched) return false;
    n.flags |= Node::Source | Node::Sink | Node::Direct;
    n.source = shown(p);
    n.program = fmt::format("{} {}", shown(name), shown(p));
    return true;
}

void FlowSink::State::note_copies(const Step& s) {
    copy_scratch.clear();
    written_by(s, copy_scratch);
    for (const Written& w : copy_scratch) {
        if (w.from.empty() || copies.size() >= max_nodes) continue;
        copy_text.append(w.from.substr(0, shown_bytes));
        const auto from_end = static_cast<std::uint32_t>(copy_text.size());
        // cp F DIR/ keeps the name.
        copy_text.append(w.path.substr(0, shown_bytes));
        if (w.path.ends_with('/')) copy_text.append(basename(w.from));
        copies.emplace_back(from_end, static_cast<std::uint32_t>(copy_text.size()));
    }
}

// A command line a shell reads from its input as written text: what an
// echo before it prints, or a here-string. The files it names run.
void FlowSink::State::note_literal_input(const Step& s, Node& n) {
    if (s.stage > 0 && printed.held && printed.pipeline == s.pipeline) runs_in_text(printed.text, n.runs);
    for (const shell::ResolvedRedirect& r : s.redirects) {
        if (r.syntax->op == shell::RedirectOp::HereString && r.target != nullptr) runs_in_text(r.target->text, n.runs);
    }
}

void FlowSink::State::note_blob(const Step& s, std::string_view text) {
    if (blob_found) return;
    if (const std::size_t bytes = blob_in(text)) {
        blob_found = true;
        judge(rule_index("encoded-blob"), s, fmt::format("Kodierter Datenblock von {} Bytes im Skript", bytes));
    }
}

void FlowSink::State::note_sources(const Step& s) {
    for (const shell::ResolvedAssignment& a : s.assignments) {
        if (!a.name.starts_with("source")) continue;
        for (const Field& v : a.values) named.urls.emplace_back(v.text);
    }
}

// A launcher's command (find -exec, xargs, flock, su -c, …), judged as if
// it stood there itself: true when it was.
bool FlowSink::State::launch(const Step& s, Name cls) {
    if (launching > 0 || s.program >= s.words.size()) return false;
    const std::string_view name = s.program_name;
    const auto args = s.words.subspan(s.program + 1);
    const Launcher* l = cls == Name::Launcher ? launcher_of(name) : nullptr;
    const bool passes_on = !passing_on.empty() && s.words[s.program].text == name &&
                           passing_on.contains(s.callee != nullptr ? s.callee->name : std::string(name));
    const auto alias = expands_aliases && s.callee == nullptr && s.words[s.program].shape == shell::Shape::Plain
                           ? aliases.find(std::string(name))
                           : aliases.end();
    if (l == nullptr && name != "find" && !passes_on && alias == aliases.end()) return false;
    launched.clear();
    launched_text.clear();
    const auto add = [&](std::string_view text) {
        launched_text.emplace_back(text);
        launched.push_back(Field{.pieces = {}, .text = launched_text.back()});
    };
    if (passes_on) {
        // _run() { "$@"; }: _run curl … runs curl.
        launched.assign(args.begin(), args.end());
    } else if (alias != aliases.end()) {
        // An alias stands for its words, then the command's own.
        std::string_view text = alias->second;
        for (std::size_t i = 0; i < text.size();) {
            const std::size_t j = std::min(text.find_first_of(" \t", i), text.size());
            if (j > i) add(text.substr(i, j - i));
            i = j + 1;
        }
        launched.insert(launched.end(), args.begin(), args.end());
    } else if (l == nullptr && name != "find") {
        return false;
    }
    const auto as_text = [&](const Field& line) {
        add("sh");
        add("-c");
        launched.push_back(line);
    };
    if (passes_on || alias != aliases.end()) {
    } else if (name == "find") {
        // find … -name P -exec CMD {} ; runs CMD on each file named P.
        std::string_view pattern = "*";
        std::size_t i = 0;
        for (; i < args.size() && !one_of(args[i].text, {"-exec", "-execdir", "-ok", "-okdir"}); ++i) {
            if (one_of(args[i].text, {"-name", "-iname", "-path", "-ipath"}) && i + 1 < args.size()) {
                pattern = basename(args[i + 1].text);
            }
        }
        for (++i; i < args.size() && !one_of(args[i].text, {";", "+"}); ++i) {
            if (args[i].text == "{}") {
                add(pattern);
            } else {
                launched.push_back(args[i]);
            }
        }
    } else {
        const auto line = std::find_if(args.begin(), args.end(), [&](const Field& a) {
            // -c, also in a cluster (script -qc), or --command
            const std::string_view t = a.text;
            return !l->text.empty() && (t == l->text || t == "--command" ||
                                        (t.size() > 2 && t[0] == '-' && t[1] != '-' && t.back() == l->text[1]));
        });
        if (line != args.end() && line + 1 != args.end()) {
            as_text(*(line + 1));
        } else {
            std::size_t i = 0, operands = l->operands;
            for (bool options = true; i < args.size(); ++i) {
                const std::string_view a = args[i].text;
                if (options && a == "--") {
                    options = false;
                } else if (options && is_option(a)) {
                    if (a.size() == 2 && l->with_argument.find(a[1]) != a.npos) ++i;
                } else if (operands > 0) {
                    --operands;
                } else {
                    break;
                }
            }
            // parallel CMD ::: ARG…: CMD runs with each ARG after it.
            const auto group = std::find_if(args.begin() + static_cast<std::ptrdiff_t>(std::min(i, args.size())),
                                            args.end(), [](const Field& a) { return a.text == ":::"; });
            for (auto it = args.begin() + static_cast<std::ptrdiff_t>(std::min(i, args.size())); it != group; ++it) {
                launched.push_back(*it);
            }
            if (group != args.end() && group + 1 != args.end()) launched.push_back(*(group + 1));
            // xargs CMD runs CMD with the words its input brings.
            if (name == "xargs" && s.stage > 0 && printed.held && printed.pipeline == s.pipeline) {
                const std::string_view words = printed.text;
                for (std::size_t at = 0; at < words.size();) {
                    const std::size_t end = std::min(words.find(' ', at), words.size());
                    if (end > at) add(words.substr(at, end - at));
                    at = end + 1;
                }
            }
            // watch "CMD …", script "CMD …": one word that is a command line.
            if (launched.size() == 1 && launched[0].text.find(' ') != std::string_view::npos) {
                const Field line_word = launched[0];
                launched.clear();
                as_text(line_word);
            }
        }
    }
    if (launched.empty()) return false;
    Step inner = s;
    inner.words = launched;
    inner.program = 0;
    inner.program_name = launched[0].known ? basename(launched[0].text) : std::string_view();
    inner.callee = nullptr;
    ++launching;
    step(inner);
    --launching;
    return true;
}

void FlowSink::State::step(const Step& s) {
    if (kind == shell::FileKind::Pkgbuild && s.where.function.empty() && depth == 0) note_sources(s);
    for (const shell::ResolvedAssignment& a : s.assignments) {
        if (a.data) continue;
        for (const Field& v : a.values) {
            for (const Piece& p : v.pieces) {
                if (p.kind == PieceKind::Literal && p.text.size() >= blob_bytes) note_blob(s, p.text);
            }
        }
    }
    if (s.program >= s.words.size()) {
        // exec 3<>/dev/tcp/…: a socket opened for the commands after it.
        Node n;
        bool interesting = false;
        note_redirects(s, n, interesting);
        if (interesting) add_node(s, std::move(n));
        return;
    }
    bool substituted = false;
    for (const Field& w : s.words) {
        for (const Piece& p : w.pieces) {
            if (p.kind == PieceKind::Literal && p.text.size() >= blob_bytes) note_blob(s, p.text);
            substituted |= p.kind == PieceKind::Substitution;
        }
    }
    if (launching == 0) note_obfuscation(s);
    const std::string_view name = s.program_name;
    const Name cls = name_class(name);
    if (s.stage == 0 && cls == Name::Telling && (name == "echo" || name == "printf") && launching == 0) {
        printed.pipeline = s.pipeline;
        printed.held = true;
        printed.text.clear();
        bool leading = true;
        for (const Field& a : s.words.subspan(s.program + 1)) {
            if (leading && is_option(a.text)) continue;
            leading = false;
            printed.text.append(a.text.substr(0, shown_bytes)).push_back(' ');
        }
    }
    if ((!s.words[s.program].known && !s.where.function.empty()) ||
        (cls == Name::Other && (name == "shopt" || name == "alias"))) {
        note_alias(s);
    }
    if ((cls == Name::Launcher || !passing_on.empty() || expands_aliases) && launch(s, cls)) return;
    // What goes into the package runs only once pacman installs it.
    if (launching == 0 && cls == Name::Copier && s.words.back().text.find("pkgdir") == std::string_view::npos) {
        note_copies(s);
    }

    const Field& word = s.words[s.program];
    if (!substituted && s.redirects.empty() && s.callee == nullptr && (cls == Name::Other || cls == Name::Copier) &&
        word.text.find('/') == word.text.npos && !names_shell(word) && word.known && !is_awk(name) &&
        !is_installer(name) &&
        (s.stage > 0 || std::none_of(s.words.begin() + static_cast<std::ptrdiff_t>(s.program) + 1, s.words.end(),
                                     [](const Field& a) { return is_address(a.text); }))) {
        // Most commands: at most the first stage of a pipeline that may
        // call a function defined further on.
        if (s.stage > 0) {
            commit_head(s.pipeline);
        } else if (!name.empty() && word.text == name) {
            hold_head(s);
        }
        return;
    }
    Node n;
    bool interesting = false;
    const auto args = s.words.subspan(s.program + 1);
    if (note_network(s, n)) n.flags |= Node::Source;
    if (is_downloader(name)) {
        note_downloads(name, args, n);
        // Its words go on in another record (a command of thousands), or one
        // of them is written in more parts than are read: where it saves is
        // not known, so whatever the build runs may be it.
        if (s.syntax->continued || std::any_of(args.begin(), args.end(), [](const Field& a) { return a.truncated; }))
            n.downloads.push_back("*");
    }
    if (cls == Name::Runner && note_copy_fetch(name, args, n)) n.flags |= Node::Source;
    if (!(n.flags & Node::Source) && (cls == Name::Other || cls == Name::Copier)) {
        const auto address = std::find_if(args.begin(), args.end(), [](const Field& a) { return is_address(a.text); });
        if (address != args.end()) {
            n.flags |= Node::Fetches;
            n.source = shown(address->text);
        }
    }
    if (name == "git") note_git(s, n);
    note_installer(s, n);
    if (cls == Name::Runner || (cls == Name::Other && (name == "pnpm" || name == "yarn"))) fetches_and_runs(s, n);
    if (!word.known && !(n.flags & Node::Source)) {
        // A program the model cannot name, given an address, may be a
        // downloader.
        for (const Field& a : args) {
            const std::string_view t = a.text;
            if (!t.starts_with("http://") && !t.starts_with("https://") && !t.starts_with("ftp://")) continue;
            n.flags |= Node::Source;
            n.source = shown(a.text);
            // And it may save where curl or wget would.
            note_downloads("curl", args, n);
            note_downloads("wget", args, n);
            break;
        }
    }
    note_sink(s, n);
    note_redirects(s, n, interesting);
    if ((n.flags & Node::Sink) && (n.flags & Node::ReadsStdin)) note_literal_input(s, n);
    const bool inline_input =
        s.stage > 0 || std::any_of(s.redirects.begin(), s.redirects.end(), [](const shell::ResolvedRedirect& r) {
            return r.syntax->op == shell::RedirectOp::HereString || r.syntax->op == shell::RedirectOp::Heredoc ||
                   r.syntax->op == shell::RedirectOp::HeredocStrip;
        });
    n.decoder = decoder_of(name, args, inline_input);
    if (!n.decoder.empty()) n.flags |= Node::Decoder;
    substitutions_of(word, [&](std::uint32_t id) {
        // The output of a substitution as the command word: run as a command.
        n.flags |= Node::Sink;
        if (n.program.empty()) n.program = "Befehlswort";
        n.program_text.push_back(serial_of(id));
    });
    if (!(n.flags & Node::Sink)) {
        for (const Field& a : args) substitutions_of(a, [&](std::uint32_t id) { n.input.push_back(serial_of(id)); });
    }
    for (const Field& a : args) note_feeds(a, n, interesting);
    if ((n.flags & Node::Sink) && (n.flags & Node::ReadsStdin) && s.stage == 0 && !open.empty() &&
        outputs.contains(open.back())) {
        interesting = true;  // reads what is written to the >( … ) it stands in
    }
    if (name == "tee" && s.stage > 0) {
        for (const Field& a : args) {
            if (!is_option(a.text)) n.written.push_back(shown(a.text));
        }
    }
    if (word.text.find('/') != word.text.npos && s.callee == nullptr && !(n.flags & Node::Sink)) {
        n.runs.push_back(shown(word.text));
    }
    // A function of the file, also one the walk has not met yet: whether
    // it fetches is known at the end.
    const bool maybe_function = s.callee == nullptr && !name.empty() && word.text == name &&
                                shell::known_command(name) == Known::None && n.flags == 0;
    if (s.callee != nullptr || maybe_function) n.callee = s.callee != nullptr ? s.callee->name : shown(name);
    // A sink matters only where something may reach it.
    const bool reached = (n.flags & Node::Sink) &&
                         (!n.program_text.empty() || ((n.flags & Node::ReadsStdin) && s.stage > 0) || !n.runs.empty());
    interesting = interesting || (n.flags & ~(Node::Sink | Node::ReadsStdin)) != 0 || reached ||
                  (!n.callee.empty() && (s.callee != nullptr || !open.empty())) || !n.input.empty() ||
                  !n.runs.empty() || !n.downloads.empty() || (!n.written.empty() && s.stage > 0);
    if (s.stage > 0) commit_head(s.pipeline);
    if (!interesting) {
        if (maybe_function && s.stage == 0) hold_head(s);
        return;
    }
    add_node(s, std::move(n));
}

// The first stage of a pipeline matters if a later one runs what it
// prints: it is held, by its name alone, until the next stage comes.
void FlowSink::State::hold_head(const Step& s) {
    Head& h = heads[next_head++ % heads.size()];
    h.pipeline = s.pipeline;
    h.offset = s.source->in_file(s.syntax->span).begin;
    h.function = function_of(s.where.function);
    h.in_substitution = open.empty() ? no_id : open.back();
    h.name = shown(s.program_name);
    h.held = true;
}

void FlowSink::State::commit_head(std::uint32_t pipeline) {
    for (Head& h : heads) {
        if (!h.held || h.pipeline != pipeline) continue;
        h.held = false;
        Node n;
        n.program = h.name;
        n.callee = h.name;
        n.offset = h.offset;
        n.function = h.function;
        n.pipeline = pipeline;
        n.in_substitution = h.in_substitution;
        if (room()) nodes.push_back(std::move(n));
        return;
    }
}

void FlowSink::State::place(const Step& s, Node& n) {
    if (n.program.empty()) n.program = shown(s.program_name);
    n.offset = s.source->in_file(s.syntax->span).begin;
    n.function = function_of(s.where.function);
    if ((n.flags & Node::Source) && n.function != no_id) function_fetches[n.function] = true;
    n.pipeline = s.pipeline;
    n.stage = s.stage;
    n.in_substitution = open.empty() ? no_id : open.back();
}

void FlowSink::State::add_node(const Step& s, Node n) {
    place(s, n);
    if (!room()) {
        if (!overflowed) {
            overflowed = true;
            judge(rule_index("unfollowed-code"), s,
                  fmt::format("Mehr als {} Befehle: den weiteren folgt die Analyse nicht", max_nodes));
        }
        return;
    }
    for (const shell::ResolvedRedirect& r : s.redirects) {
        if (r.syntax->heredoc != shell::none) heredoc_node[r.syntax->heredoc] = nodes.size();
    }
    nodes.push_back(std::move(n));
}

void FlowSink::State::heredoc(const shell::Source& src, const shell::HeredocBody& h, const Field* body,
                              const shell::HeredocUse& use) {
    const std::string_view text = body != nullptr ? body->text : src.text().substr(h.body.begin, h.body.size());
    const auto it = heredoc_node.find(h.heredoc);
    if (it == heredoc_node.end() || it->second >= nodes.size()) return;
    Node& n = nodes[it->second];
    if (!blob_found && blob_in(text) > 0) {
        blob_found = true;
        add_direct({rule_index("encoded-blob"), n.offset,
                          n.function == no_id ? std::string() : functions[n.function],
                          fmt::format("Kodierter Datenblock von {} Bytes im Skript", blob_in(text))});
    }
    if (body != nullptr) {
        substitutions_of(*body, [&](std::uint32_t id) {
            ((n.flags & Node::Sink) ? n.program_text : n.input).push_back(serial_of(id));
        });
    }
    if ((n.flags & Node::Sink) && runner_of(n.program) == Runner::Interpreter && executes(text) && decodes(text) &&
        keep(rule_index("decoded-exec"))) {
        direct.push_back({rule_index("decoded-exec"), n.offset,
                          n.function == no_id ? std::string() : functions[n.function],
                          fmt::format("{} dekodiert Code in seinem Programm und führt ihn aus", n.program)});
    }
    if ((n.flags & Node::Sink) && runner_of(n.program) == Runner::Interpreter && fetches(text)) {
        n.flags |= Node::Source | (executes(text) ? Node::Direct : 0);
        n.source = fmt::format("{} (Here-Dokument)", n.program);
        if (n.function != no_id) function_fetches[n.function] = true;
    }
    // A script written to a file, or read by a shell, is judged as one.
    const bool script = use.to_file || ((n.flags & Node::Sink) && runner_of(n.program) == Runner::Shell);
    if (script && depth < max_depth) {
        nested(text, n.offset, n.function == no_id ? std::string_view() : functions[n.function]);
    }
}

void FlowSink::State::nested(std::string_view body, std::size_t offset, std::string_view function) {
    FlowSink inner(shell::FileKind::Script, named, body, depth + 1);
    const shell::Program program(body, shell::FileKind::Script, inner);
    if (!program.walked()) {
        inner.restart();
        program.walk(inner);
    }
    for (FlowFinding& f : inner.finish(program)) {
        if (f.rule == rule_index("encoded-blob") && blob_found) continue;
        f.offset = offset;
        f.function = std::string(function);
        add_direct(std::move(f));
    }
}

std::vector<FlowFinding> FlowSink::State::finish(const shell::Program& program) {
    // Which functions run, and which fetch: a wrapper around a source is a
    // source where it is called, and so is a wrapper around that.
    std::vector<bool> runs(functions.size(), true);
    for (std::size_t i = 0; i < functions.size(); ++i) {
        if (const shell::Function* f = program.function(functions[i])) runs[i] = f->run != shell::RunNone;
    }
    std::unordered_set<std::string> fetching;
    for (std::size_t i = 0; i < functions.size(); ++i) {
        if (function_fetches[i]) fetching.insert(functions[i]);
    }
    for (bool grew = true; grew;) {
        grew = false;
        for (const Node& n : nodes) {
            if (n.callee.empty() || !fetching.contains(n.callee) || n.function == no_id) continue;
            grew |= fetching.insert(functions[n.function]).second;
        }
    }
    std::vector<FlowFinding> out;
    const auto name_of = [&](const Node& n) { return n.function == no_id ? std::string() : functions[n.function]; };
    const auto report = [&](const Node& n, std::size_t rule, std::string text, std::size_t from = SIZE_MAX) {
        if (n.function != no_id && !runs[n.function]) return;
        // A flow within one command line stands where it begins.
        const std::size_t at = from <= n.offset ? from : n.offset;
        out.push_back({rule, at, name_of(n), std::move(text)});
    };
    const bool install = kind == shell::FileKind::Install;

    std::unordered_map<std::uint32_t, Taint> substitutions;
    std::unordered_map<std::uint32_t, Taint> pipelines;
    std::unordered_map<std::uint32_t, Taint> fed_outputs;  // by the serial of a >( … )
    std::vector<std::pair<std::string, std::string>> downloaded;  // file, from
    const auto taint_of = [&](const std::vector<std::uint32_t>& serials) {
        Taint t;
        for (const std::uint32_t serial : serials) {
            if (const auto it = substitutions.find(serial); it != substitutions.end()) t.add(it->second);
        }
        return t;
    };
    for (const Node& n : nodes) {
        Taint own;
        own.offset = n.offset;
        if (n.flags & (Node::Source | Node::Fetches)) own.source = n.source;
        if (n.flags & Node::Repository) own.source = fmt::format("{} (Inhalt des Repositorys)", n.source);
        if (!n.callee.empty() && fetching.contains(n.callee)) own.source = fmt::format("{}()", n.callee);
        if (n.flags & Node::Decoder) own.decoder = n.decoder;
        Taint in = taint_of(n.input);
        if (n.stage > 0) {
            if (const auto it = pipelines.find(n.pipeline); it != pipelines.end()) in.add(it->second);
        }
        if (n.flags & Node::Source) {
            if (install) {
                report(n, rule_index("install-network"),
                       fmt::format("Netzwerkzugriff ({}) in einer Install-Datei", own.source));
            } else if ((n.flags & Node::Source) && !named.contains(n.source)) {
                report(n, rule_index("build-network"),
                       fmt::format("Netzwerkzugriff ({}) außerhalb des source-Arrays", own.source));
            }
        }
        if (n.flags & Node::Direct) {
            report(n, rule_index("download-exec"),
                   (n.flags & Node::Sink)
                       ? fmt::format("Von {} heruntergeladener Code wird direkt ausgeführt", n.program)
                       : fmt::format("Netzverbindung ({}) steuert ein Programm", n.source));
        }
        if (n.flags & Node::Sink) {
            Taint fed = taint_of(n.program_text);
            if (n.flags & Node::ReadsStdin) fed.add(in);
            // A shell that reads a socket: a remote shell.
            if ((n.flags & Node::Source) && runner_of(n.program) == Runner::Shell) fed.add(own);
            if (!fed.source.empty()) {
                report(n, rule_index("download-exec"),
                       fmt::format("Download von {} wird in {} ausgeführt", fed.source, n.program), fed.offset);
            }
            if (!fed.decoder.empty()) {
                report(n, rule_index("decoded-exec"),
                       fmt::format("Mit {} dekodierter Text wird in {} ausgeführt", fed.decoder, n.program),
                       fed.offset);
            }
        }
        Taint output = own;
        if (!(n.flags & Node::Sink)) output.add(in);
        for (const std::string& f : n.downloads) downloaded.emplace_back(f, n.source);
        if (!output.source.empty()) {
            for (const std::string& f : n.written) downloaded.emplace_back(f, output.source);
        }
        if (n.in_substitution != no_id && output.any()) substitutions[n.in_substitution].add(output);
        if (output.any() || n.stage > 0) pipelines[n.pipeline] = output;
        if (output.any()) {
            for (const std::uint32_t serial : n.feeds) fed_outputs[serial].add(output);
        }
    }
    // What a command writes into >( sh ) is read by the first command there,
    // which the walk met before it.
    for (const Node& n : nodes) {
        if (fed_outputs.empty()) break;
        if (!(n.flags & Node::Sink) || !(n.flags & Node::ReadsStdin) || n.stage != 0) continue;
        const auto it = fed_outputs.find(n.in_substitution);
        if (it == fed_outputs.end()) continue;
        if (!it->second.source.empty()) {
            report(n, rule_index("download-exec"),
                   fmt::format("Download von {} wird in {} ausgeführt", it->second.source, n.program), it->second.offset);
        }
        if (!it->second.decoder.empty()) {
            report(n, rule_index("decoded-exec"),
                   fmt::format("Mit {} dekodierter Text wird in {} ausgeführt", it->second.decoder, n.program),
                   it->second.offset);
        }
    }
    const auto is_download = [&](std::string_view path, std::string_view base) {
        for (const auto& [file, from] : downloaded) {
            if (file == "*" ||
                (file.ends_with('/') ? path.starts_with(file) : !base.empty() && names_file(base, basename(file)))) {
                return &from;
            }
        }
        return static_cast<const std::string*>(nullptr);
    };
    std::uint32_t copy_at = 0;
    for (const auto& [from_end, to_end] : copies) {
        const std::string_view from = std::string_view(copy_text).substr(copy_at, from_end - copy_at);
        const std::string_view to = std::string_view(copy_text).substr(from_end, to_end - from_end);
        copy_at = to_end;
        if (const std::string* source = is_download(from, basename(from))) {
            std::string origin = *source;  // before the list grows
            downloaded.emplace_back(std::string(to), std::move(origin));
        }
    }
    // Files downloaded, then run: in any order of the text, as prepare()
    // and build() may stand in either.
    for (const Node& n : nodes) {
        for (const std::string& run : n.runs) {
            const std::string_view base = basename(run);
            for (const auto& [file, from] : downloaded) {
                const bool dir = file.ends_with('/');
                const bool same = file == "*" ||
                                  (dir ? (run.find(file) != std::string::npos || run.starts_with(file.substr(0, file.size() - 1)))
                                       : !base.empty() && names_file(base, basename(file)));
                if (!same) continue;
                report(n, rule_index("download-file-run"),
                       fmt::format("Heruntergeladene Datei {} (von {}) wird ausgeführt", shown(run), shown(from)));
                break;
            }
        }
    }
    for (FlowFinding& f : direct) {
        const std::uint32_t fn = f.function.empty() ? no_id : function_of(f.function);
        if (fn != no_id && fn < runs.size() && !runs[fn]) continue;
        out.push_back(std::move(f));
    }
    std::stable_sort(out.begin(), out.end(), [](const FlowFinding& a, const FlowFinding& b) { return a.offset < b.offset; });
    // One flow seen from both ends (eval of a substitution, and the text it
    // runs) is one finding.
    const auto same = [](const FlowFinding& a, const FlowFinding& b) { return a.rule == b.rule && a.offset == b.offset; };
    out.erase(std::unique(out.begin(), out.end(), same), out.end());
    // Of each rule the first ones, the last of them counting the rest.
    std::array<std::size_t, rules.size()> kept{};
    std::array<std::size_t, rules.size()> last{};
    std::vector<FlowFinding> shown;
    for (FlowFinding& f : out) {
        if (kept[f.rule]++ < max_lines_per_rule) {
            last[f.rule] = shown.size();
            shown.push_back(std::move(f));
        } else {
            ++shown[last[f.rule]].more;
        }
    }
    for (std::size_t rule = 0; rule < rules.size(); ++rule) {
        const std::size_t direct_lost = judged[rule] > max_lines_per_rule ? judged[rule] - max_lines_per_rule : 0;
        if (direct_lost > 0 && kept[rule] > 0) shown[last[rule]].more += direct_lost;
    }
    return shown;
}

std::string flow_message(const FlowFinding& finding, std::string_view file, std::size_t line) {
    if (finding.function.empty()) return fmt::format("{} ({}:{})", finding.text, file, line);
    return fmt::format("{} ({}:{}, {}())", finding.text, file, line, finding.function);
}

}  // namespace rezedevi::trust
