// The engine on arbitrary patterns and texts: the pattern is the input up to
// its first line feed, the text the rest. A pattern that does not compile is
// fine; a crash, a hang or a match that breaks the engine's promises is not.
// The matches must be those of the bare Pike VM started at every position,
// whatever the lazy DFA and the prefilters did to find them.
#include <optional>

#include "fuzz_support.hpp"
#include "regex/pike_vm.hpp"
#include "regex/program.hpp"
#include "regex/regex.hpp"
#include "regex/successive.hpp"
#include "regex/syntax.hpp"
#include "namespaces.hpp"

using namespace rezedevi;

namespace {

std::vector<regex::Match> all_matches(regex::Matches matches, std::size_t text_size) {
    std::vector<regex::Match> found;
    while (auto m = matches.next()) {
        found.push_back(*m);
        // An empty match advances by a character, so there are at most one
        // more matches than bytes.
        fuzz::require(found.size() <= text_size + 1, "more matches than positions");
    }
    return found;
}

// Successive matches as Matches gives them, from the VM alone; none when
// that would take too long (the VM's time grows with program times text).
std::optional<std::vector<regex::Match>> bare_vm_matches(std::string_view pattern,
                                                         std::string_view text) {
    constexpr std::size_t max_steps = std::size_t{1} << 24;
    const auto hir = regex::parse(pattern);
    fuzz::require(hir.has_value(), "a compiled pattern does not parse");
    const auto program = regex::compile(*hir);
    fuzz::require(program.has_value(), "a compiled pattern has no program");
    if (program->insts.size() * (text.size() + 1) > max_steps) return std::nullopt;
    regex::PikeVm vm(*program);
    regex::EveryPosition every;
    return regex::successive_matches(text,
                                     [&](std::size_t from) { return vm.find(text, from, every); });
}

void check_matches(const std::vector<regex::Match>& found, std::string_view text) {
    const std::vector<bool> boundary = fuzz::character_boundaries(text);
    std::size_t previous_end = 0;
    for (const regex::Match& m : found) {
        fuzz::require(m.start <= m.end && m.end <= text.size(), "match outside the text");
        fuzz::require(boundary[m.start] && boundary[m.end], "match splits a character");
        fuzz::require(m.start >= previous_end, "matches overlap");
        previous_end = m.end;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::as_text(data, size);
    const std::size_t split = input.find('\n');
    if (split == std::string_view::npos) return 0;
    const std::string_view pattern = input.substr(0, split);
    const std::string_view text = input.substr(split + 1);

    auto compiled = regex::Regex::compile(pattern);
    if (!compiled) {
        fuzz::require(!compiled.error().message().empty(), "compile error without a message");
        return 0;
    }
    const std::vector<regex::Match> found = all_matches(compiled->find_all(text), text.size());
    check_matches(found, text);
    const auto bare = bare_vm_matches(pattern, text);
    fuzz::require(!bare || found == *bare, "the bare Pike VM finds other matches");

    const std::optional<regex::Match> first = compiled->find(text);
    fuzz::require(first.has_value() == !found.empty(), "find and find_all disagree on a match");
    if (first) fuzz::require(*first == found.front(), "find and find_all disagree on the first match");

    // The shared prefilter pass must find exactly what the pattern alone finds.
    const regex::PatternSet set({*compiled});
    const regex::SetScan scan = set.scan(text);
    fuzz::require(all_matches(scan.matches(0), text.size()) == found, "the set scan finds other matches");
    fuzz::require(scan.first(0) == first, "the set scan finds another first match");
    return 0;
}
