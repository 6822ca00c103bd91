/*
 * Assembles a compiled pattern from the parser, the program compiler, the optional DFA automata
 * and the prefilter, and runs searches over it. Both the single search and the successive one ask
 * the start positions for a candidate first, and take a searcher from the pattern's pool only if
 * there is one.
 */
#include "regex/regex.hpp"

#include "regex/compiled.hpp"
#include "regex/literals.hpp"
#include "regex/search.hpp"
#include "regex/successive.hpp"
#include "regex/syntax.hpp"
#include "regex/walk.hpp"

namespace rezedevi::regex {

// The returned object may hold references to this prefilter and to `scanned`, so both must outlive
// it.
std::unique_ptr<StartPositions> detail::Compiled::starts(std::string_view text,
                                                         const ScannedCandidates* scanned) const {
    if (prefilter.trivial()) return std::make_unique<EveryPosition>();
    return std::make_unique<PrefilterStarts>(prefilter, text, scanned);
}

namespace {

// A DFA state lists instructions of the program; past this size a few
// states fill the cache, and the DFA would only delay the Pike VM.
constexpr std::size_t max_dfa_program_size = 10000;

// An empty result is not an error: the pattern still compiles, just without automata. The size
// test comes first, which spares large patterns the reversed compilation.
std::optional<detail::Compiled::Automata> dfa_automata(const Hir& hir, const Program& forward) {
    if (forward.insts.size() > max_dfa_program_size) return std::nullopt;
    auto reversed = compile_reversed(hir);
    if (!reversed) return std::nullopt;
    auto alphabet = Alphabet::of({&forward, &*reversed});
    if (!alphabet) return std::nullopt;
    return detail::Compiled::Automata{std::move(*reversed), std::move(*alphabet)};
}

}  // namespace

Result<Regex> Regex::compile(std::string_view pattern) {
    auto hir = parse(pattern);
    if (!hir) return fail(std::move(hir).error());
    auto program = regex::compile(*hir);
    if (!program) return fail(std::move(program).error());
    // Must run before the program is moved into the Compiled below, as it reads its instructions.
    auto automata = dfa_automata(*hir, *program);
    return Regex(std::make_shared<const detail::Compiled>(
        std::string(pattern), std::move(*program), std::move(automata),
        Prefilter(extract_literals(*hir))));
}

const std::string& Regex::pattern() const noexcept { return compiled_->pattern; }

std::optional<Match> Regex::find(std::string_view text, std::size_t from) const {
    // `from` equal to the text size is allowed, since an empty match can lie at the end.
    if (from > text.size()) return std::nullopt;
    const auto starts = compiled_->starts(text);
    if (starts->next(walk::align(text, from)) == no_position) return std::nullopt;
    return compiled_->searchers.take(*compiled_)->find(text, from, *starts);
}

Matches Regex::find_all(std::string_view text) const {
    return Matches(compiled_, text, compiled_->starts(text));
}

Matches::Matches(std::shared_ptr<const detail::Compiled> compiled, std::string_view text,
                 std::unique_ptr<StartPositions> starts)
    : compiled_(std::move(compiled)), text_(text), starts_(std::move(starts)) {}

// Defaulted here because destroying `starts_` needs the complete StartPositions, which the header
// only declares.
Matches::Matches(Matches&&) noexcept = default;
Matches& Matches::operator=(Matches&&) noexcept = default;
Matches::~Matches() = default;

std::optional<Match> Matches::next() {
    // Most patterns never start in most texts: a searcher is taken only once
    // there is a place to start.
    if (!searcher_ && !done_) {
        if (next_from_ > text_.size() ||
            starts_->next(walk::align(text_, next_from_)) == no_position) {
            done_ = true;
            return std::nullopt;
        }
        searcher_ = compiled_->searchers.take(*compiled_);
    }
    while (!done_) {
        // After an empty match at the text's end, next_from_ can pass the size; that ends the
        // iteration.
        const auto m = next_from_ <= text_.size() ? searcher_->find(text_, next_from_, *starts_)
                                                  : std::nullopt;
        if (!m) break;
        const AfterMatch after = after_match(text_, *m, last_end_);
        next_from_ = after.next_from;
        // With a* on "baac", the match "aa" ends at 3 and the empty match at 3 is dropped;
        // last_end_ stays 3 and the search goes on from 4.
        if (after.skipped) continue;
        last_end_ = m->end;
        return m;
    }
    done_ = true;
    return std::nullopt;
}

}  // namespace rezedevi::regex
