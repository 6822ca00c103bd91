#include "trust/dequote.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <optional>

namespace rezedevi::trust {
namespace {

enum Class : std::uint8_t {
    other = 0,
    blank = 1,     // white space
    operator_ = 2, // what ends a word besides white space
    ordinary = 4,  // what a backslash or quotes do not change the meaning of
    special = 8,   // where the copy may drop something: ' " and backslash
};

constexpr std::array<std::uint8_t, 256> classes = [] {
    std::array<std::uint8_t, 256> table{};
    for (const char c : std::string_view(" \t\n\r\v\f")) table[static_cast<unsigned char>(c)] = blank;
    for (const char c : std::string_view("|&;()<>`")) table[static_cast<unsigned char>(c)] = operator_;
    for (int c = 'a'; c <= 'z'; ++c) table[static_cast<std::size_t>(c)] = ordinary;
    for (int c = 'A'; c <= 'Z'; ++c) table[static_cast<std::size_t>(c)] = ordinary;
    for (int c = '0'; c <= '9'; ++c) table[static_cast<std::size_t>(c)] = ordinary;
    for (const char c : std::string_view("_-./+:,=@%")) table[static_cast<unsigned char>(c)] = ordinary;
    for (const char c : std::string_view("'\"\\")) table[static_cast<unsigned char>(c)] = special;
    return table;
}();

std::uint8_t class_of(char c) noexcept { return classes[static_cast<unsigned char>(c)]; }
bool is_ordinary(char c) noexcept { return class_of(c) == ordinary; }
bool is_word_piece(char c) noexcept { return (class_of(c) & (blank | operator_)) == 0; }

// The closing quote of a pair opened at `open` whose content is ordinary
// characters only: quoting anything else ($x, |, *, a blank) changes what
// the shell makes of it.
std::optional<std::size_t> closing_quote(std::string_view raw, std::size_t open) noexcept {
    const char quote = raw[open];
    for (std::size_t i = open + 1; i < raw.size(); ++i) {
        if (raw[i] == quote) return i;
        if (!is_ordinary(raw[i])) return std::nullopt;
    }
    return std::nullopt;
}

// Whether the pair [open, close] stands inside a word. A pair right after
// "=" opens an assignment's value, which names no command: it is left alone.
bool inside_a_word(std::string_view raw, std::size_t open, std::size_t close) noexcept {
    const bool after_piece = open > 0 && is_word_piece(raw[open - 1]) && raw[open - 1] != '=';
    const bool before_piece = close + 1 < raw.size() && is_word_piece(raw[close + 1]);
    return after_piece || before_piece;
}

// Builds the copy and the bitmap of kept bytes; nothing is allocated until
// the first byte is dropped, so a text that keeps all of them costs a scan.
class Copier {
public:
    explicit Copier(std::string_view raw) : raw_(raw) {}

    void keep(std::size_t from, std::size_t to) {
        if (!dropped_) {
            kept_until_ = to;
            return;
        }
        text_.append(raw_.substr(from, to - from));
        set_bits(from, to);
    }
    void drop() {
        if (dropped_) return;
        dropped_ = true;
        kept_.assign((raw_.size() + 63) / 64, 0);
        text_.reserve(raw_.size());
        text_.append(raw_.substr(0, kept_until_));
        set_bits(0, kept_until_);
    }

    bool dropped() const noexcept { return dropped_; }
    std::string take_text() && { return std::move(text_); }
    std::vector<std::uint64_t> take_kept() && { return std::move(kept_); }

private:
    void set_bits(std::size_t from, std::size_t to) noexcept {
        while (from < to) {
            const std::size_t word = from / 64, bit = from % 64;
            const std::size_t n = std::min<std::size_t>(64 - bit, to - from);
            const std::uint64_t ones = n == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << n) - 1);
            kept_[word] |= ones << bit;
            from += n;
        }
    }

    std::string_view raw_;
    std::string text_;
    std::vector<std::uint64_t> kept_;
    std::size_t kept_until_ = 0;
    bool dropped_ = false;
};

// How many bytes starting at a backslash it takes, and which are dropped:
// a continuation drops all, an escaped ordinary character its backslash.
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

// Sixteen bytes compared at once (GCC's vector extension: SSE2 on x86-64,
// NEON on ARM, plain words elsewhere).
using Bytes16 = unsigned char __attribute__((vector_size(16)));

// Whether one of the sixteen bytes at `at` is ' " or a backslash.
bool holds_special(const char* at) noexcept {
    Bytes16 bytes;
    std::memcpy(&bytes, at, sizeof bytes);
    const auto hits = (bytes == '\'') | (bytes == '"') | (bytes == '\\');
    std::uint64_t halves[2];
    std::memcpy(halves, &hits, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}

// Most of a text is kept as it is: sixteen bytes at a time are passed over
// until they hold a quote or a backslash.
std::size_t next_special(std::string_view raw, std::size_t from) noexcept {
    while (raw.size() - from >= sizeof(Bytes16) && !holds_special(raw.data() + from))
        from += sizeof(Bytes16);
    while (from < raw.size() && class_of(raw[from]) != special) ++from;
    return from;
}

}  // namespace

DequotedText::DequotedText(std::string_view raw) : text_size_(raw.size()) {
    Copier copy(raw);
    for (std::size_t i = 0; i < raw.size();) {
        const char c = raw[i];
        if (c == '\\') {
            const Escape e = escape_at(raw, i);
            if (e.drops_backslash) copy.drop();
            if (!e.drops_all) copy.keep(e.drops_backslash ? i + 1 : i, i + e.length);
            i += e.length;
        } else if (c == '\'' || c == '"') {
            const std::optional<std::size_t> close = closing_quote(raw, i);
            if (close && inside_a_word(raw, i, *close)) {
                copy.drop();
                copy.keep(i + 1, *close);
            } else {
                // No pair, or a quoted word of its own: kept as written.
                const std::size_t end = close ? *close + 1 : i + 1;
                copy.keep(i, end);
                i = end;
                continue;
            }
            i = *close + 1;
        } else {
            const std::size_t next = next_special(raw, i);
            copy.keep(i, next);
            i = next;
        }
    }
    if (!copy.dropped()) return;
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
