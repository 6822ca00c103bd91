// The de-quoted view of a shell text: a copy without the quoting that does
// not change a word, so that a split word ('b''u''n', c""url, \c\u\r\l) reads
// as the word the shell runs. The threat patterns run over this copy as well
// as over the text itself; each byte of the copy knows its place in the text,
// so a hit found only in the copy is quoted and placed by the text.
//
// The copy drops, in one pass from left to right:
//   * a quote pair, '…' or "…", around ordinary characters only (letters,
//     digits, _ - . / + : , = @ %), with a word piece right before or after
//     it (not a blank, an operator | & ; ( ) < > ` or the text's edge):
//     'b''u''n' → bun, "n"pm → npm, c""url → curl. Quotes around anything
//     else ("$pkgdir", "|", "a b") change what the shell makes of it and
//     stay; so do those of a quoted word of its own and of an assignment's
//     value (x="1"), which names no command;
//   * a backslash before an ordinary character: \c\u\r\l → curl; \$, \| and
//     \\ keep theirs;
//   * a backslash-newline continuation, which joins the two lines.
// It is a reading aid for patterns, not a shell parser: quoting it does not
// understand is left as it is. A text with nothing to drop is not copied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "trust/patterns.hpp"

namespace rezedevi::trust {

class DequotedText {
public:
    explicit DequotedText(std::string_view raw);

    // False when nothing was dropped: the copy is the text itself.
    bool changed() const noexcept { return !kept_.empty(); }
    // The copy; empty unless changed().
    const std::string& text() const noexcept { return text_; }

    // Places in the text of spans of the copy. Spans must be asked for in
    // the order of their starts, each starting at or after the previous end,
    // which is how matches come; that keeps every lookup amortised O(1).
    class Places {
    public:
        explicit Places(const DequotedText& dequoted)
            : kept_(&dequoted.kept_), text_size_(dequoted.text_size_) {}
        // The bytes of the text from the first to the last byte of `copied`.
        Span in_text(Span copied);

    private:
        std::size_t text_offset(std::size_t copy_offset);

        const std::vector<std::uint64_t>* kept_;
        std::size_t text_size_;
        std::size_t word_ = 0;    // the bitmap word the last lookup ended in
        std::size_t before_ = 0;  // bytes kept in the words before it
    };

private:
    std::size_t text_size_;
    std::string text_;
    // Bit i says whether byte i of the text is in the copy: an eighth of the
    // text's size, however many bytes are dropped; empty when none is.
    std::vector<std::uint64_t> kept_;
};

}  // namespace rezedevi::trust
