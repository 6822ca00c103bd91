// What bash does to known text: quote removal of a literal as it was
// written, $'…' escapes, glob patterns as ${x#p} and ${x/p/r} match them,
// brace expansion, field splitting, case changes and integer arithmetic.
// Each works within a bounded budget and says when it cannot tell.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/source.hpp"
#include "shell/syntax.hpp"

namespace rezedevi::shell {

// The bytes bash makes of a literal part: quotes and the backslashes that
// escape taken away, NUL bytes and continuations dropped, $'…' escapes
// decoded (up to a \0, which ends the string, as in bash).
void append_literal(std::string& out, std::string_view text, const Part& part);

// A glob pattern with, for each byte, whether it was quoted (and so matches
// only itself).
struct Pattern {
    std::string text;
    std::vector<bool> quoted;

    void append(std::string_view s, bool is_quoted) {
        text += s;
        quoted.insert(quoted.end(), s.size(), is_quoted);
    }
};

// Whether `pattern` matches all of `text`; nullopt when the pattern uses what
// this matcher does not know (extended globs, classes it cannot read) or the
// work would be too long.
std::optional<bool> glob_match(const Pattern& pattern, std::string_view text);

enum class Affix : std::uint8_t { ShortPrefix, LongPrefix, ShortSuffix, LongSuffix };
// ${x#p} ${x##p} ${x%p} ${x%%p}.
std::optional<std::string> remove_affix(std::string_view value, const Pattern& pattern, Affix affix);

enum class Replace : std::uint8_t { First, All, Prefix, Suffix };
// ${x/p/r} ${x//p/r} ${x/#p/r} ${x/%p/r}; with `ampersand`, an unquoted &
// in the replacement stands for the match (bash 5.2's patsub_replacement).
std::optional<std::string> replace(std::string_view value, const Pattern& pattern, std::string_view replacement,
                                   const std::vector<bool>& replacement_quoted, Replace how);

// ${x^} ${x^^} ${x,} ${x,,} ${x~} ${x~~} without a pattern (ASCII letters).
std::string change_case(std::string_view value, ParamOp op);

// The number of characters (UTF-8) of a value, as ${#x} counts.
std::size_t characters(std::string_view value) noexcept;
// The characters [offset, offset + length) as ${x:o:l} takes them; a
// negative offset counts from the end, a negative length leaves that many
// off the end.
std::optional<std::string> substring(std::string_view value, std::int64_t offset,
                                     std::optional<std::int64_t> length);

// Field splitting of an unquoted expansion's value with IFS `ifs`.
std::vector<std::string> split_fields(std::string_view value, std::string_view ifs);

// Integer arithmetic of a known expression text; `variable` gives the value
// of a name (nullopt: unknown). Nullopt when the text is not one this
// evaluator reads, has side effects, or divides by zero.
class ArithmeticScope {
public:
    virtual ~ArithmeticScope() = default;
    virtual std::optional<std::string> variable(std::string_view name) const = 0;
};
std::optional<std::int64_t> evaluate(std::string_view expression, const ArithmeticScope& scope);

}  // namespace rezedevi::shell
