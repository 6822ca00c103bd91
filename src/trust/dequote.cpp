#include "trust/dequote.hpp"

#include <bit>
#include <optional>

namespace rezedevi::trust {
namespace {

bool is_blank(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// What ends a word for the shell besides white space.
bool is_operator(char c) noexcept {
    return c == '|' || c == '&' || c == ';' || c == '(' || c == ')' || c == '<' || c == '>' ||
           c == '`';
}

bool is_word_piece(char c) noexcept { return !is_blank(c) && !is_operator(c); }

// Characters a backslash does not change the meaning of.
bool is_ordinary(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '-' || c == '.' || c == '/' || c == '+' || c == ':' || c == ',' ||
           c == '=' || c == '@' || c == '%';
}

// The closing quote of the pair opened at `open`, if it comes before any
// white space. In double quotes a backslash escapes the next character.
std::optional<std::size_t> closing_quote(std::string_view raw, std::size_t open) noexcept {
    const char quote = raw[open];
    for (std::size_t i = open + 1; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == quote) return i;
        if (is_blank(c)) return std::nullopt;
        if (c == '\\' && quote == '"') {
            if (i + 1 >= raw.size() || is_blank(raw[i + 1])) return std::nullopt;
            ++i;
        }
    }
    return std::nullopt;
}

// Builds the copy and the bitmap of kept bytes.
class Copier {
public:
    explicit Copier(std::string_view raw) : raw_(raw), kept_((raw.size() + 63) / 64) {
        text_.reserve(raw.size());
    }

    void keep(std::size_t from, std::size_t to) {
        text_.append(raw_.substr(from, to - from));
        for (std::size_t i = from; i < to; ++i) kept_[i / 64] |= std::uint64_t{1} << (i % 64);
    }
    void drop() noexcept { dropped_ = true; }

    bool dropped() const noexcept { return dropped_; }
    std::string take_text() && { return std::move(text_); }
    std::vector<std::uint64_t> take_kept() && { return std::move(kept_); }

private:
    std::string_view raw_;
    std::string text_;
    std::vector<std::uint64_t> kept_;
    bool dropped_ = false;
};

// How many bytes starting at `i` a backslash there takes, and whether the
// backslash itself is dropped (continuations drop everything they take).
struct Escape {
    std::size_t length;
    bool drops_backslash;
    bool drops_all;
};

Escape escape_at(std::string_view raw, std::size_t i) noexcept {
    const std::string_view rest = raw.substr(i + 1);
    if (rest.starts_with('\n')) return {2, true, true};
    if (rest.starts_with("\r\n")) return {3, true, true};
    if (!rest.empty() && is_ordinary(rest.front())) return {2, true, false};
    if (rest.starts_with('\\')) return {2, false, false};  // an escaped backslash stays
    return {1, false, false};
}

}  // namespace

DequotedText::DequotedText(std::string_view raw) : text_size_(raw.size()) {
    if (raw.find_first_of("'\"\\") == std::string_view::npos) return;
    Copier copy(raw);
    for (std::size_t i = 0; i < raw.size();) {
        const char c = raw[i];
        if (c == '\\') {
            const Escape e = escape_at(raw, i);
            if (e.drops_backslash) copy.drop();
            if (!e.drops_all) copy.keep(e.drops_backslash ? i + 1 : i, i + e.length);
            i += e.length;
            continue;
        }
        if (c == '\'' || c == '"') {
            const std::optional<std::size_t> close = closing_quote(raw, i);
            if (!close) {
                copy.keep(i, i + 1);
                ++i;
                continue;
            }
            const bool inside_a_word = (i > 0 && is_word_piece(raw[i - 1])) ||
                                       (*close + 1 < raw.size() && is_word_piece(raw[*close + 1]));
            if (inside_a_word) {
                copy.drop();
                copy.keep(i + 1, *close);
            } else {
                copy.keep(i, *close + 1);  // a quoted word of its own, as written
            }
            i = *close + 1;
            continue;
        }
        // Up to the next character that may start something to drop.
        std::size_t next = raw.find_first_of("'\"\\", i);
        if (next == std::string_view::npos) next = raw.size();
        copy.keep(i, next);
        i = next;
    }
    if (!copy.dropped()) return;
    changed_ = true;
    kept_ = std::move(copy).take_kept();
    text_ = std::move(copy).take_text();
}

std::size_t DequotedText::Places::text_offset(std::size_t copy_offset) {
    const std::vector<std::uint64_t>& kept = *kept_;
    while (word_ < kept.size()) {
        const auto here = static_cast<std::size_t>(std::popcount(kept[word_]));
        if (before_ + here > copy_offset) break;
        before_ += here;
        ++word_;
    }
    if (word_ == kept.size()) return text_size_;  // past the copy's end
    std::uint64_t bits = kept[word_];
    for (std::size_t skip = copy_offset - before_; skip > 0; --skip) bits &= bits - 1;
    return word_ * 64 + static_cast<std::size_t>(std::countr_zero(bits));
}

Span DequotedText::Places::in_text(Span copied) {
    const std::size_t start = text_offset(copied.start);
    if (copied.end <= copied.start) return {start, start};
    return {start, text_offset(copied.end - 1) + 1};
}

}  // namespace rezedevi::trust
