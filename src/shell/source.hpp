// The text a parse reads and the cursor that reads it the way bash's input
// layer does: NUL bytes are dropped wherever they stand, and a backslash
// before a line feed (a line continuation) is dropped with it, except where
// bash keeps text as it is (single quotes, $'…', comments and the bodies of
// quoted here-documents).
//
// A parse reads either the file itself or a text derived from it (the body
// of a backtick substitution with its escapes removed, or program text that
// the model put together). Offsets are always into the text being read; a
// Source maps them back to the file, so every finding can be placed there.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rezedevi::shell {

using Offset = std::uint32_t;

// Bytes [begin, end).
struct Span {
    Offset begin = 0;
    Offset end = 0;

    Offset size() const noexcept { return end - begin; }
    bool empty() const noexcept { return begin == end; }
    bool contains(Span other) const noexcept { return begin <= other.begin && other.end <= end; }
    friend bool operator==(Span, Span) = default;
};

// The longest text a parse takes; longer files are read as text only.
inline constexpr std::size_t max_text_bytes = std::numeric_limits<Offset>::max() / 2;

// A text to parse and where its bytes lie in the file.
class Source {
public:
    // The file itself.
    explicit Source(std::string_view file) : text_(file) {}

    // A text copied from `parent` with some bytes left out (a backtick body
    // without the backslashes that escaped its quotes). `shifts` holds, in
    // order of their first offset, pairs (offset here, offset in the parent
    // minus offset here) that hold from that offset on.
    Source(std::string_view text, const Source& parent, std::vector<std::pair<Offset, Offset>> shifts)
        : text_(text), parent_(&parent), shifts_(std::move(shifts)) {}

    // A text made up from words of the file (program text that the model put
    // together): each of its bytes stands for the file's span `whole`.
    Source(std::string_view text, Span whole) : text_(text), whole_(whole), made_(true) {}

    std::string_view text() const noexcept { return text_; }
    // Whether the text is the file itself.
    bool is_file() const noexcept { return parent_ == nullptr && !made_; }
    // Whether the text, or one it was copied from, was put together rather
    // than read from the file.
    bool is_made() const noexcept { return made_ || (parent_ != nullptr && parent_->is_made()); }

    Offset in_file(Offset at) const noexcept { return is_file() ? at : derived_in_file(at); }
    // The file bytes from the place of `span`'s first byte to that of its
    // last (an empty span: the place of its start).
    Span in_file(Span span) const noexcept { return is_file() ? span : derived_in_file(span); }

private:
    Offset derived_in_file(Offset at) const noexcept;
    Span derived_in_file(Span span) const noexcept;

    std::string_view text_;
    const Source* parent_ = nullptr;
    std::vector<std::pair<Offset, Offset>> shifts_;
    Span whole_{};
    bool made_ = false;
};

// A set of bytes, looked up with one load per byte (std::string_view's
// find_first_of searches the set for every byte of the text).
class ByteSet {
public:
    consteval explicit ByteSet(std::string_view bytes) {
        for (const char c : bytes) add(c);
    }
    constexpr bool contains(char c) const noexcept { return in_[static_cast<unsigned char>(c)]; }
    constexpr bool any_in(std::string_view text) const noexcept {
        for (const char c : text) {
            if (contains(c)) return true;
        }
        return false;
    }

protected:
    constexpr void add(char c) { in_[static_cast<unsigned char>(c)] = true; }

private:
    std::array<bool, 256> in_{};
};

// The bytes a reader wants to look at one by one; a cursor passes over the
// runs of all others at once. The NUL byte and the backslash are always
// among them, since the cursor itself must read those one by one.
class Stops : public ByteSet {
public:
    consteval explicit Stops(std::string_view bytes) : ByteSet(bytes) {
        add('\0');
        add('\\');
    }
};

// Reads a range of a text byte by byte as bash's input layer hands it on.
// The cursor always stands on a byte that bash would read (or at the end):
// NUL bytes and, while continuations are on, backslash-newline pairs are
// passed over as soon as it stops on them.
class Cursor {
public:
    Cursor(std::string_view text, Offset begin, Offset end, bool continuations = true) noexcept;

    bool at_end() const noexcept { return pos_ >= end_; }
    // The byte at the cursor, or -1 at the end.
    int peek() const noexcept { return pos_ < end_ ? static_cast<unsigned char>(text_[pos_]) : -1; }
    // The byte `ahead` bytes on, as bash would read them (skipped bytes not
    // counted), or -1 past the end.
    int peek(unsigned ahead) const noexcept {
        // The next byte is the one after this, unless bash drops it.
        if (ahead == 1 && pos_ + 1 < end_) {
            const char next = text_[pos_ + 1];
            if (next != '\0' && next != '\\') return static_cast<unsigned char>(next);
        }
        return peek_far(ahead);
    }
    bool next_is(std::string_view s) const noexcept;
    Offset pos() const noexcept { return pos_; }
    Offset end() const noexcept { return end_; }
    std::string_view text() const noexcept { return text_; }

    void advance() noexcept {
        if (pos_ < end_) ++pos_;
        // Most bytes are neither NUL nor a backslash: nothing to pass over.
        if (pos_ < end_ && text_[pos_] != '\0' && text_[pos_] != '\\') return;
        settle();
    }
    // Past a backslash to the byte it escapes: no continuation is taken there,
    // since a backslash cannot both escape and continue. NUL bytes between them
    // are still dropped.
    void advance_to_escaped() noexcept;
    // As many advance() as there are bytes before the next one of `stops`.
    void pass(const Stops& stops) noexcept {
        while (pos_ < end_ && !stops.contains(text_[pos_])) ++pos_;
        if (pos_ < end_ && (text_[pos_] == '\0' || text_[pos_] == '\\')) settle();
    }
    void skip(std::string_view s) noexcept {
        for (std::size_t i = 0; i < s.size(); ++i) advance();
    }

    // Continuations are taken (on) or kept as text (off); switching on passes
    // over one that the cursor stands on.
    void set_continuations(bool on) noexcept;
    bool continuations() const noexcept { return continuations_; }
    // How many bytes have been passed over so far: a literal read between two
    // counts that differ was not written as one plain run of bytes.
    std::uint32_t skipped() const noexcept { return skipped_; }
    // Counts an escape the reader took, which makes its literal irregular too.
    void note_escape() noexcept { ++skipped_; }

    // Jumps to `at`, which must be a position the cursor has stood on.
    void reset(Offset at) noexcept { pos_ = at; }

private:
    int peek_far(unsigned ahead) const noexcept;
    void settle() noexcept;
    // The place after any NUL bytes from `at`.
    Offset after_nuls(Offset at) const noexcept;

    std::string_view text_;
    Offset pos_;
    Offset end_;
    bool continuations_ = true;
    std::uint32_t skipped_ = 0;
};

// The bytes of [span) as bash reads them with continuations on or off.
std::string read_bytes(std::string_view text, Span span, bool continuations);

}  // namespace rezedevi::shell
