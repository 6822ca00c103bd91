/*
 * Maps offsets in a derived text back to the file, and moves a cursor over the bytes bash's input
 * layer drops. Cursor methods that move forward end in settle() or do its NUL skipping themselves,
 * so peek() can read the byte at hand without checks.
 */
#include "shell/source.hpp"

#include <algorithm>
#include <iterator>

namespace rezedevi::shell {

Offset Source::derived_in_file(Offset at) const noexcept {
    if (made_) return whole_.begin;
    if (parent_ == nullptr) return at;
    // The last shift that starts at or before the offset applies. With shifts (0,10) and (5,11),
    // offset 4 maps to 14 and offset 5 to 16.
    const auto after = std::upper_bound(shifts_.begin(), shifts_.end(), at,
                                        [](Offset a, const auto& shift) { return a < shift.first; });
    const Offset shift = after == shifts_.begin() ? 0 : std::prev(after)->second;
    return parent_->in_file(at + shift);
}

Span Source::derived_in_file(Span span) const noexcept {
    if (made_) return whole_;
    if (parent_ == nullptr) return span;
    if (span.empty()) {
        const Offset at = in_file(span.begin);
        return {at, at};
    }
    // The end is mapped through the last byte, since bytes left out just after it do not belong to
    // the span: with those shifts [3,5) gives [13,15), not [13,16).
    return {in_file(span.begin), in_file(span.end - 1) + 1};
}

Cursor::Cursor(std::string_view text, Offset begin, Offset end, bool continuations) noexcept
    : text_(text), pos_(begin), end_(std::min<Offset>(end, static_cast<Offset>(text.size()))),
      continuations_(continuations) {
    settle();
}

Offset Cursor::after_nuls(Offset at) const noexcept {
    while (at < end_ && text_[at] == '\0') ++at;
    return at;
}

// Loops because another NUL or continuation may follow the one just dropped. A backslash, NULs and
// a line feed also form a continuation, as the NULs are gone before bash looks.
void Cursor::settle() noexcept {
    while (pos_ < end_) {
        if (text_[pos_] == '\0') {
            pos_ = after_nuls(pos_);
            ++skipped_;
            continue;
        }
        if (!continuations_ || text_[pos_] != '\\') return;
        const Offset next = after_nuls(pos_ + 1);
        if (next >= end_ || text_[next] != '\n') return;
        pos_ = next + 1;
        ++skipped_;
    }
}

int Cursor::peek_far(unsigned ahead) const noexcept {
    Cursor c = *this;
    for (unsigned i = 0; i < ahead && !c.at_end(); ++i) c.advance();
    return c.peek();
}

bool Cursor::next_is(std::string_view s) const noexcept {
    Cursor c = *this;
    for (const char ch : s) {
        // At the end peek() gives -1, which equals no byte, so a text that is too short fails
        // here.
        if (c.peek() != static_cast<unsigned char>(ch)) return false;
        c.advance();
    }
    return true;
}

// Does not call settle(), which could take an escaped backslash before a line feed as a
// continuation.
void Cursor::advance_to_escaped() noexcept {
    if (pos_ < end_) ++pos_;
    const Offset next = after_nuls(pos_);
    if (next != pos_) ++skipped_;
    pos_ = next;
}

void Cursor::set_continuations(bool on) noexcept {
    continuations_ = on;
    settle();
}

std::string read_bytes(std::string_view text, Span span, bool continuations) {
    std::string out;
    out.reserve(span.size());
    for (Cursor c(text, span.begin, span.end, continuations); !c.at_end(); c.advance()) {
        out += static_cast<char>(c.peek());
    }
    return out;
}

}  // namespace rezedevi::shell
