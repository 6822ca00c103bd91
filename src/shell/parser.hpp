// The parser of the bash that build files are written in: every quoting
// form, parameter expansion, substitution and here-document, pipelines,
// lists, compound commands and function definitions, comments exactly where
// bash starts one, and extended globs (makepkg turns them on).
//
// The parse is total: any bytes give events, in time linear in their length.
// Where bash would reject the text, the parser reports the rest of that line
// (from the start of the command it was in) as unparsed and goes on with the
// next line; where constructs nest deeper than `max_depth`, the innermost one
// is reported unparsed as a whole. Nothing of an unparsed span is reported
// as a comment or a here-document body, so a reader that does not trust the
// parse there reads it as code.
#pragma once

#include <cstdint>

#include "shell/source.hpp"
#include "shell/syntax.hpp"

namespace rezedevi::shell {

struct ParseLimits {
    unsigned max_depth = 64;           // nested constructs and expansions
    std::uint32_t max_words = 1024;    // per command record; more come in pieces
    std::uint32_t max_parts = 4096;    // word parts per command record; more come in pieces
    std::uint32_t max_word_parts = 256; // parts kept per word; the rest is only read
    std::uint32_t max_backtick_bytes = 1u << 20;
    // makepkg turns bash's extended globs on before it sources a PKGBUILD;
    // pacman's shell and a script's have them off, and there !(…) is a
    // negated subshell.
    bool extglob = true;
};

void parse(const Source& source, SyntaxSink& sink, const ParseLimits& limits = {});

// A nested parse of `source` (a backtick body, program text) as if it stood
// `depth` constructs deep.
void parse_nested(const Source& source, SyntaxSink& sink, const ParseLimits& limits, unsigned depth);

// Only the bytes [span) of `source`, as a file of their own (a function's
// body read again).
void parse_span(const Source& source, Span span, SyntaxSink& sink, const ParseLimits& limits = {});

}  // namespace rezedevi::shell
