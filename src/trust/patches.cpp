#include "trust/patches.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

#include <fmt/format.h>

namespace rezedevi::trust {
namespace {

// A needle, and whether it is shell: a shell fetch (curl, wget) only
// counts with a shell that runs what it prints.
struct Token {
    std::string_view text;
    bool shell = false;
};

// What fetches from the network, in the languages programs are written in.
constexpr auto fetches = std::to_array<Token>({
    {"urlopen("}, {"urlretrieve("}, {"urllib.request"}, {"urllib2."}, {"requests.get("}, {"requests.post("},
    {"httpx."}, {"http.client"}, {"LWP::"}, {"HTTP::Tiny"}, {"IO::Socket"}, {"open-uri"}, {"URI.open"},
    {"Net::HTTP"}, {"http.get("}, {"https.get("}, {"require('http"}, {"require(\"http"}, {"from 'http"},
    {"from \"http"}, {"fetch("}, {"axios"}, {"XMLHttpRequest"}, {"curl_exec"}, {"file_get_contents(\"http"},
    {"file_get_contents('http"}, {"Invoke-WebRequest"}, {"DownloadString"}, {"/dev/tcp/"}, {"reqwest::"},
    {"http.Get("}, {"socket.connect("}, {"curl ", true}, {"wget ", true},
    // CMake and Lua
    {"file(DOWNLOAD"}, {"socket.http"}, {"http.request("},
});

// What runs text or a command.
constexpr auto executions = std::to_array<Token>({
    {"exec("}, {"eval("}, {"eval "}, {"system("}, {"popen("}, {"Popen("}, {"subprocess."}, {"child_process"},
    {"execSync("}, {"spawn("}, {"shell_exec("}, {"passthru("}, {"new Function("}, {"execve("}, {"execl("},
    {"Runtime.getRuntime().exec"}, {"exec.Command("}, {"Command::new("}, {"| sh", true}, {"|sh", true},
    {"| bash", true}, {"|bash", true}, {"sh -c", true}, {"bash -c", true},
    // CMake runs what it includes; Lua what it loads
    {"include("}, {"load("}, {"loadstring("}, {"dofile("},
});

bool identifier_byte(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The first token in `line` that starts a word there (eval( in retrieval(
// does not), and whether it is shell.
template <std::size_t N>
std::optional<Token> first_of(std::string_view line, const std::array<Token, N>& tokens, bool shell_only) {
    for (const Token& t : tokens) {
        if (shell_only && !t.shell) continue;
        for (std::size_t at = line.find(t.text); at != std::string_view::npos; at = line.find(t.text, at + 1)) {
            if (at == 0 || !identifier_byte(t.text.front()) || !identifier_byte(line[at - 1])) return t;
        }
    }
    return std::nullopt;
}

// Added lines further apart than this are not read as one piece of code.
constexpr std::size_t near_lines = 5;

struct Sighting {
    std::size_t line = 0;     // in the patch file
    std::size_t added = 0;    // its number among the hunk's added lines
    Token what;
    std::string_view text;    // the added line
};

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

class HunkReader {
public:
    HunkReader(std::string_view name, std::vector<Judgement>& out) : name_(name), out_(out) {}

    // "@@ -a,b +c,d @@": b old and d new lines follow.
    void hunk(std::string_view header) {
        old_left_ = count_after(header, '-');
        new_left_ = count_after(header, '+');
        reported_ = false;
        added_ = 0;
        fetch_.reset();
        exec_.reset();
        shell_exec_.reset();
    }
    bool in_hunk() const { return old_left_ > 0 || new_left_ > 0; }

    void line(std::string_view line, std::size_t number) {
        const char mark = line.empty() ? ' ' : line.front();
        if (mark == '\\') return;  // "\ No newline at end of file"
        if (mark != '+' && old_left_ > 0) --old_left_;
        if (mark != '-' && new_left_ > 0) --new_left_;
        if (mark == '+') added(line.substr(1), number);
    }

private:
    static std::size_t count_after(std::string_view header, char sign) {
        const std::size_t at = header.find(sign, 2);
        if (at == std::string_view::npos) return 0;
        std::size_t i = at + 1;
        while (i < header.size() && std::isdigit(static_cast<unsigned char>(header[i]))) ++i;
        if (i >= header.size() || header[i] != ',') return 1;
        std::size_t n = 0;
        for (++i; i < header.size() && std::isdigit(static_cast<unsigned char>(header[i])); ++i)
            n = std::min<std::size_t>(n * 10 + static_cast<std::size_t>(header[i] - '0'), std::size_t{1} << 40);
        return n;
    }

    void added(std::string_view line, std::size_t number) {
        ++added_;
        if (reported_) return;
        const auto sight = [&](std::optional<Sighting>& at, const auto& tokens, bool shell_only) {
            if (const auto t = first_of(line, tokens, shell_only)) at = Sighting{number, added_, *t, line};
        };
        sight(fetch_, fetches, false);
        sight(exec_, executions, false);
        sight(shell_exec_, executions, true);
        const auto near = [](const std::optional<Sighting>& a, const std::optional<Sighting>& b) {
            return a && b && distance(a->added, b->added) <= near_lines;
        };
        if (fetch_ && !fetch_->what.shell && near(fetch_, exec_)) {
            report(*fetch_, *exec_);
        } else if (near(fetch_, shell_exec_)) {
            report(*fetch_, *shell_exec_);
        }
    }

    static std::size_t distance(std::size_t a, std::size_t b) { return a > b ? a - b : b - a; }

    void report(const Sighting& fetch, const Sighting& exec) {
        reported_ = true;
        const Sighting& at = exec.line >= fetch.line ? exec : fetch;
        const std::string detail =
            fetch.line == exec.line
                ? fmt::format("eine hinzugefügte Zeile lädt mit {} und führt mit {} aus", trimmed(fetch.what.text),
                              trimmed(exec.what.text))
                : fmt::format("hinzugefügte Zeilen laden mit {} (Zeile {}) und führen mit {} aus",
                              trimmed(fetch.what.text), fetch.line, trimmed(exec.what.text));
        out_.push_back({"patch-remote-code", name_, at.line, fmt::format("{} ({}:{})", detail, name_, at.line),
                        std::string(trimmed(at.text))});
    }

    std::string_view name_;
    std::vector<Judgement>& out_;
    std::size_t old_left_ = 0;
    std::size_t new_left_ = 0;
    bool reported_ = false;
    std::size_t added_ = 0;
    std::optional<Sighting> fetch_;
    std::optional<Sighting> exec_;
    std::optional<Sighting> shell_exec_;  // the last shell that runs what it reads
};

}  // namespace

bool is_patch(std::string_view name) noexcept {
    const auto ends = [&](std::string_view suffix) {
        if (name.size() < suffix.size()) return false;
        const std::string_view tail = name.substr(name.size() - suffix.size());
        return std::equal(tail.begin(), tail.end(), suffix.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == b;
        });
    };
    return ends(".patch") || ends(".diff");
}

std::vector<Judgement> judge_patch(std::string_view name, std::string_view text) {
    std::vector<Judgement> out;
    HunkReader reader(name, out);
    std::size_t number = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        ++number;
        if (reader.in_hunk()) {
            reader.line(line, number);
        } else if (line.starts_with("@@ ")) {
            reader.hunk(line);
        }
    }
    return out;
}

}  // namespace rezedevi::trust
