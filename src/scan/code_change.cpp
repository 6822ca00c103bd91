#include "scan/code_change.hpp"

#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

namespace rezedevi::scan {
namespace {

constexpr std::string_view pkgbuild = "PKGBUILD";
constexpr std::string_view metadata = ".SRCINFO";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_alphanumeric(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

// What a version or a checksum may be written with: no quote, no expansion,
// no operator, nothing that ends the word.
bool is_plain(char c) {
    return is_alphanumeric(c) || std::string_view("._+~:-@/=").find(c) != std::string_view::npos;
}

bool is_name_char(char c) { return is_alphanumeric(c) || c == '_'; }

bool is_scalar_name(std::string_view name) { return name == "pkgver" || name == "pkgrel" || name == "epoch"; }

// md5sums, sha256sums_x86_64, b2sums, cksums, ...
bool is_sums_name(std::string_view name) {
    for (std::string_view kind : {"md5", "sha1", "sha224", "sha256", "sha384", "sha512", "b2", "ck"}) {
        if (!name.starts_with(kind)) continue;
        const std::string_view rest = name.substr(kind.size());
        if (rest == "sums" || (rest.starts_with("sums_") && rest.size() > 5)) return true;
    }
    return false;
}

// Reads one assignment of data at a line's start and gives where the line
// it ends on ends (after its line feed), or nullopt when anything in it
// could run.
class DataAssignment {
public:
    DataAssignment(std::string_view text, std::size_t at) : text_(text), at_(at) {}

    std::optional<std::size_t> end() {
        skip_blanks();
        const std::size_t name_start = at_;
        while (at_ < text_.size() && is_name_char(text_[at_])) ++at_;
        const std::string_view name = text_.substr(name_start, at_ - name_start);
        if (!take('=')) return std::nullopt;
        bool read = false;
        if (is_scalar_name(name)) read = word(/*may_be_empty=*/true);
        if (is_sums_name(name)) read = array();
        if (!read) return std::nullopt;
        skip_blanks();
        skip_comment();
        if (at_ == text_.size()) return at_;
        return take('\n') ? std::optional(at_) : std::nullopt;
    }

private:
    bool take(char c) {
        if (at_ >= text_.size() || text_[at_] != c) return false;
        ++at_;
        return true;
    }
    void skip_blanks() {
        while (at_ < text_.size() && is_blank(text_[at_])) ++at_;
    }
    void skip_comment() {
        if (at_ < text_.size() && text_[at_] == '#') at_ = std::min(text_.find('\n', at_), text_.size());
    }
    bool quoted(char quote) {
        if (!take(quote)) return false;
        while (at_ < text_.size() && is_plain(text_[at_])) ++at_;
        return take(quote);
    }
    // A plain word, bare or in quotes.
    bool word(bool may_be_empty) {
        if (at_ < text_.size() && (text_[at_] == '\'' || text_[at_] == '"')) return quoted(text_[at_]);
        const std::size_t start = at_;
        while (at_ < text_.size() && is_plain(text_[at_])) ++at_;
        return may_be_empty || at_ > start;
    }
    // "(" words, blanks, line feeds and comments ")".
    bool array() {
        if (!take('(')) return false;
        for (;;) {
            while (at_ < text_.size() && (is_blank(text_[at_]) || text_[at_] == '\n')) ++at_;
            skip_comment();
            if (take(')')) return true;
            if (at_ >= text_.size()) return false;
            if (text_[at_] == '\n') continue;
            const std::size_t before = at_;
            if (!word(/*may_be_empty=*/false) || at_ == before) return false;
            // A word must end where the array lets one end.
            if (at_ < text_.size() && !is_blank(text_[at_]) && text_[at_] != '\n' && text_[at_] != ')') {
                return false;
            }
        }
    }

    std::string_view text_;
    std::size_t at_;
};

// The PKGBUILD's lines without its assignments of data.
std::vector<std::string_view> code_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        if (const auto end = DataAssignment(text, at).end()) {
            at = *end;
            continue;
        }
        const std::size_t line_end = std::min(text.find('\n', at), text.size());
        lines.push_back(text.substr(at, line_end - at));
        at = line_end + 1;
    }
    return lines;
}

bool same_code(const history::RecordedFile& before, const history::RecordedFile& after) {
    if (before.sha256 == after.sha256) return true;
    if (after.path != pkgbuild || !before.content || !after.content) return false;
    return code_lines(*before.content) == code_lines(*after.content);
}

// The metadata copy changes with every version and runs only when the
// PKGBUILD names it (install=.SRCINFO); a link to it is recorded under the
// link's own name. A PKGBUILD whose text was not kept may name it.
bool names_metadata(std::span<const history::RecordedFile> files) {
    for (const history::RecordedFile& f : files) {
        if (f.path == pkgbuild) return !f.content || f.content->find(metadata) != std::string::npos;
    }
    return false;
}

}  // namespace

bool changes_code(std::span<const history::RecordedFile> before, std::span<const history::RecordedFile> after) {
    const bool metadata_is_code = names_metadata(before) || names_metadata(after);
    const auto counts = [&](const history::RecordedFile& f) { return metadata_is_code || f.path != metadata; };
    std::map<std::string_view, const history::RecordedFile*> earlier;
    for (const history::RecordedFile& f : before) {
        if (counts(f)) earlier.emplace(f.path, &f);
    }
    for (const history::RecordedFile& f : after) {
        if (!counts(f)) continue;
        const auto old = earlier.find(f.path);
        if (old == earlier.end() || !same_code(*old->second, f)) return true;
        earlier.erase(old);
    }
    return !earlier.empty();  // a file that is gone changes what runs as well
}

}  // namespace rezedevi::scan
