// The regular-expression engine's public face: compiled patterns (Regex), the
// successive matches of one pattern in a text (Matches), and many patterns
// searched over one text with a shared prefilter pass (PatternSet, SetScan).
//
// Dialect (Rust's regex crate, plus \< and \>): UTF-8 literals; escaped ASCII
// punctuation; \t \n \r; `.` (any character but line feed); classes [...] with
// ranges, negation and \s \w \d inside; \s \S \w \W \d \D (Unicode White_Space,
// word characters, Decimal_Number); \b \B \< \>; ^ and $ (text start and end);
// (...) and (?:...); flags (?i) (?-i) (?i:...) (?-i:...) with simple case
// folding; alternation; * + ? {n} {n,} {n,m}, greedy and lazy (suffix ?).
// Matching is leftmost-first and takes time linear in the text. Texts are
// UTF-8; an invalid sequence is one U+FFFD and never an error. Positions are
// byte offsets; matches start and end on character boundaries.
//
// A Regex is immutable and may be used by many threads at once; Matches and
// SetScan hold per-search scratch memory and belong to one thread. Both refer
// to the text without owning it; a SetScan also to its PatternSet, and the
// Matches it gives to it. A pattern keeps the scratch memory of finished
// searches (a cache of fixed size each) for the next ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "regex/match.hpp"

namespace rezedevi::regex {

namespace detail {
struct Compiled;
struct SetPrefilter;
class Searcher;
class SearcherPool;
// Hands a searcher back to its pattern's pool.
struct ReturnSearcher {
    const SearcherPool* pool = nullptr;
    void operator()(Searcher* searcher) const noexcept;
};
using SearcherHandle = std::unique_ptr<Searcher, ReturnSearcher>;
}  // namespace detail

struct Prefilter;
struct ScannedCandidates;
class StartPositions;

class Matches;
class SetScan;

// Cheap to copy: copies share the compiled pattern.
class Regex {
public:
    // An error names the byte offset in the pattern and the reason, e.g.
    // "invalid pattern at byte 3: unclosed group".
    static Result<Regex> compile(std::string_view pattern);

    const std::string& pattern() const noexcept;

    // The leftmost-first match that starts at or after byte `from`.
    std::optional<Match> find(std::string_view text, std::size_t from = 0) const;

    // The successive non-overlapping matches, from the text start: each search
    // starts where the previous match ended; after an empty match it starts one
    // character later, and an empty match right where the previous match ended
    // is skipped (as in Rust's regex crate).
    Matches find_all(std::string_view text) const;

private:
    explicit Regex(std::shared_ptr<const detail::Compiled> compiled)
        : compiled_(std::move(compiled)) {}
    friend class Matches;
    friend class PatternSet;
    friend class SetScan;
    std::shared_ptr<const detail::Compiled> compiled_;
};

// An input range of Match: `for (Match m : regex.find_all(text))`, or next().
class Matches {
public:
    std::optional<Match> next();

    class iterator {
    public:
        using value_type = Match;
        using difference_type = std::ptrdiff_t;
        iterator() = default;
        const Match& operator*() const { return *current_; }
        iterator& operator++() {
            current_ = owner_->next();
            return *this;
        }
        void operator++(int) { ++*this; }
        bool operator==(std::default_sentinel_t) const { return !current_; }

    private:
        friend class Matches;
        explicit iterator(Matches* owner) : owner_(owner), current_(owner->next()) {}
        Matches* owner_ = nullptr;
        std::optional<Match> current_;
    };
    iterator begin() { return iterator(this); }
    std::default_sentinel_t end() { return {}; }

    Matches(Matches&&) noexcept;
    Matches& operator=(Matches&&) noexcept;
    ~Matches();

private:
    friend class Regex;
    friend class SetScan;
    Matches(std::shared_ptr<const detail::Compiled> compiled, std::string_view text,
            std::unique_ptr<StartPositions> starts);

    std::shared_ptr<const detail::Compiled> compiled_;  // first: outlives what refers to it
    std::string_view text_;
    detail::SearcherHandle searcher_;
    std::unique_ptr<StartPositions> starts_;
    std::size_t next_from_ = 0;
    std::optional<std::size_t> last_end_;
    bool done_ = false;
};

// Several patterns over one text: one pass of a multi-literal search over the
// text finds every pattern's candidate start positions at once, and each
// pattern's VM then runs only near its own candidates. The matches of pattern
// i are exactly those of set[i].find_all(text).
//
//   const PatternSet set(std::move(regexes));
//   const SetScan scan = set.scan(pkgbuild);
//   for (Match m : scan.matches(0)) { ... }   // every hit of pattern 0
//   if (auto m = scan.first(11)) { ... }      // only the first hit of pattern 11
class PatternSet {
public:
    explicit PatternSet(std::vector<Regex> regexes);

    std::size_t size() const noexcept { return regexes_.size(); }
    const Regex& operator[](std::size_t i) const { return regexes_[i]; }

    // Makes the shared pass over `text`.
    SetScan scan(std::string_view text) const;

    // The compiled set as bytes (see image.hpp), and a set read back from
    // them: a program carries its patterns compiled at build time and reads
    // them instead of compiling. The same bytes give the same set, and
    // to_image of a set read from an image gives that image. from_image
    // checks that the bytes are one whole image of this engine's format;
    // their tables it trusts, so they must come from to_image.
    std::vector<std::uint8_t> to_image() const;
    static Result<PatternSet> from_image(std::span<const std::uint8_t> image);

private:
    friend class SetScan;
    PatternSet(std::vector<Regex> regexes, std::shared_ptr<const detail::SetPrefilter> prefilter)
        : regexes_(std::move(regexes)), prefilter_(std::move(prefilter)) {}
    std::vector<Regex> regexes_;
    std::shared_ptr<const detail::SetPrefilter> prefilter_;
};

// The result of a PatternSet's pass over one text; refers to both. Its memory
// is bounded: past a fixed number of candidates per pattern, that pattern's
// further candidates are searched for lazily.
class SetScan {
public:
    // The successive matches of pattern `i`, as Regex::find_all gives them.
    Matches matches(std::size_t i) const;
    // Only the first one.
    std::optional<Match> first(std::size_t i) const;

    SetScan(SetScan&&) noexcept;
    SetScan& operator=(SetScan&&) noexcept;
    ~SetScan();

private:
    friend class PatternSet;
    SetScan(const PatternSet& set, std::string_view text);
    const Prefilter& prefilter_of(std::uint32_t pattern) const;
    std::size_t bytes_bound(std::uint32_t pattern);
    void take_starts(std::uint32_t row, std::size_t end, std::uint64_t& wanted);
    static void stop_taking(std::uint32_t pattern, std::uint64_t& wanted);
    // A start of `pattern`, of the occurrence in [start, end).
    void add_candidate(std::uint32_t pattern, std::size_t start, std::size_t end);
    static constexpr std::size_t unknown_bound = no_position - 1;
    const PatternSet* set_;
    std::string_view text_;
    std::vector<ScannedCandidates> candidates_;
    std::vector<std::size_t> bytes_bound_;  // per pattern, or unknown_bound
};

}  // namespace rezedevi::regex
