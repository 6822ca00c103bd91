// The parser and the model on arbitrary bytes, read as a PKGBUILD and as an
// install file: no crash, no hang; work bounded by the input (events and
// view bytes grow with it, never beyond a fixed multiple); and every byte
// that is not white space, a NUL byte or a line continuation lies in what
// the parser reported: a command, a keyword, a separator, a comment, a
// here-document or an unparsed span.
#include <vector>

#include "fuzz_support.hpp"
#include "shell/parser.hpp"
#include "shell/view.hpp"
#include "namespaces.hpp"

using namespace rezedevi;

namespace {

class Coverage : public shell::SyntaxSink {
public:
    explicit Coverage(std::size_t size) : covered(size, false) {}
    std::vector<bool> covered;
    std::size_t events = 0;

    void command(const shell::Source& s, const shell::Command& c) override { mark(s, c.span); }
    void enter(const shell::Source& s, const shell::Opening& o) override { mark(s, o.keyword); }
    void leave(const shell::Source& s, shell::Construct, shell::Span closer) override { mark(s, closer); }
    void clause(const shell::Source& s, shell::Clause, shell::Span at) override { mark(s, at); }
    void separator(const shell::Source& s, shell::Separator, shell::Span at) override { mark(s, at); }
    void heredoc(const shell::Source& s, const shell::HeredocBody& h) override {
        mark(s, h.body);
        mark(s, h.delimiter_line);
    }
    void comment(const shell::Source& s, shell::Span at) override { mark(s, at); }
    void unparsed(const shell::Source& s, shell::Span at, shell::Unparsed) override { mark(s, at); }

private:
    void mark(const shell::Source& s, shell::Span at) {
        ++events;
        const shell::Span in = s.in_file(at);
        fuzz::require(in.begin <= in.end && in.end <= covered.size(), "a span beyond the text");
        for (std::size_t i = in.begin; i < in.end; ++i) covered[i] = true;
    }
};

// White space between tokens, a NUL byte, or a backslash and line feed that
// continue a line (with NUL bytes between them).
bool passed_over(std::string_view text, std::size_t i) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\0') return true;
    if (c != '\\') return false;
    std::size_t j = i + 1;
    while (j < text.size() && text[j] == '\0') ++j;
    return j < text.size() && text[j] == '\n';
}

void check(std::string_view text, bool extglob) {
    Coverage coverage(text.size());
    shell::ParseLimits limits;
    limits.extglob = extglob;
    shell::parse(shell::Source(text), coverage, limits);
    fuzz::require(coverage.events <= 8 * text.size() + 16, "more events than the text allows");
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!coverage.covered[i] && !passed_over(text, i)) fuzz::violated("a byte outside every node");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    check(text, true);
    check(text, false);
    for (const shell::FileKind kind : {shell::FileKind::Pkgbuild, shell::FileKind::Install}) {
        std::size_t view = 0;
        shell::Span last{0, 0};
        shell::read_view(text, kind, [&](const shell::ViewChunk& c) {
            fuzz::require(c.covers.begin == last.end, "chunks that do not follow each other");
            last = c.covers;
            view += c.text.size();
            for (std::size_t i = 0; i < c.text.size(); i += 7) {
                const shell::Span at = c.in_file({static_cast<shell::Offset>(i), static_cast<shell::Offset>(i + 1)});
                fuzz::require(at.end <= text.size(), "a view byte placed beyond the text");
            }
        });
        fuzz::require(last.end == text.size(), "the chunks do not cover the text");
        // Values are bounded, so the view is at most a multiple of the text.
        fuzz::require(view <= 64 * text.size() + (1u << 16), "a view out of proportion");
    }
    return 0;
}
