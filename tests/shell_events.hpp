// The parser's events written out as one line of text, for tests that state
// what a parse gives: "[" and "]" open and close a construct ("[if", "[fn f",
// "[$(" …), a command is its words as written, separated by "·", after a
// letter for its kind, a comment starts with "#", a here-document body with
// "<<", an unparsed span with "?". Items are separated by blanks.
#pragma once

#include <string>
#include <string_view>

#include "shell/parser.hpp"
#include "shell/syntax.hpp"

namespace rezedevi::testing {

class EventLine : public shell::SyntaxSink {
public:
    std::string line;
    bool separators = false;  // also write ; && | and the line ends

    void command(const shell::Source& s, const shell::Command& c) override {
        static constexpr std::string_view kinds[] = {"", "[[", "((", "for:", "for((", "select:", "case:",
                                                     "pat:", "redir:"};
        std::string out(kinds[static_cast<int>(c.kind)]);
        if (c.continues) out += "+";
        bool first = true;
        const auto add = [&](std::string_view text) {
            if (!first) out += "·";
            first = false;
            out += text;
        };
        for (const auto& a : c.assignments()) add(text(s, a.span));
        for (const std::uint32_t w : c.arguments()) add(text(s, c.word(w).span));
        for (const auto& r : c.redirects()) add(text(s, r.span));
        put(out);
    }
    void enter(const shell::Source& s, const shell::Opening& o) override {
        static constexpr std::string_view kinds[] = {"[|", "[{", "[(", "[if", "[while", "[until", "[for",
                                                     "[select", "[case", "[fn", "[coproc", "[$(", "[`",
                                                     "[<(", "[>("};
        std::string out(kinds[static_cast<int>(o.kind)]);
        if (o.kind == shell::Construct::Function) out += " " + std::string(text(s, o.name));
        if (o.negated) out += "!";
        if (o.timed) out += "time";
        put(out);
    }
    void leave(const shell::Source&, shell::Construct, shell::Span) override { put("]"); }
    void clause(const shell::Source&, shell::Clause c, shell::Span) override {
        static constexpr std::string_view kinds[] = {"then", "elif", "else", "do", "item", "in"};
        put(std::string(kinds[static_cast<int>(c)]));
    }
    void separator(const shell::Source& s, shell::Separator k, shell::Span at) override {
        if (!separators) return;
        put(k == shell::Separator::Newline ? std::string("⏎") : std::string(text(s, at)));
    }
    void heredoc(const shell::Source& s, const shell::HeredocBody& h) override {
        put("<<" + std::string(text(s, h.body)) + (h.delimiter_line.empty() ? "" : "|"));
    }
    void comment(const shell::Source& s, shell::Span at) override { put(std::string(text(s, at))); }
    void unparsed(const shell::Source& s, shell::Span at, shell::Unparsed) override {
        put("?" + std::string(text(s, at)));
    }

private:
    static std::string_view text(const shell::Source& s, shell::Span at) {
        return s.text().substr(at.begin, at.size());
    }
    void put(const std::string& item) {
        if (!line.empty()) line += ' ';
        line += item;
    }
};

inline std::string events(std::string_view text, bool separators = false) {
    EventLine sink;
    sink.separators = separators;
    const shell::Source source(text);
    shell::parse(source, sink);
    return sink.line;
}

}  // namespace rezedevi::testing
