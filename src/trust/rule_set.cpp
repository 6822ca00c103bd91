/*
 * Boils the rules, names and numbers of constants.hpp down to one 64-bit digest and puts the
 * hand-raised revision before it. One running hash takes the values in turn, so moving a rule
 * within its table changes the result as editing it does. The text is built on the first call and
 * kept for later ones.
 */
#include "trust/rule_set.hpp"

#include <bit>
#include <string_view>

#include <fmt/format.h>

#include "trust/constants.hpp"

namespace rezedevi::trust {
namespace {

// FNV-1a over every value, each text followed by a NUL so that neighbours
// cannot trade bytes.
class Digest {
public:
    Digest& add(std::string_view text) {
        for (const char c : text) mix(static_cast<unsigned char>(c));
        mix(0);
        return *this;
    }
    // Eight bytes, lowest first, taken by shifts: the digest does not depend on the machine's byte
    // order, and the fixed width needs no end mark.
    Digest& add(std::uint64_t number) {
        for (int i = 0; i < 8; ++i) mix(static_cast<unsigned char>(number >> (8 * i)));
        return *this;
    }
    // Hashes the bits, not a rounded value: 0.5 goes in as 0x3f000000, while a cast to an integer
    // would make 0.5 and 0.25 both 0.
    Digest& add(float number) { return add(std::uint64_t{std::bit_cast<std::uint32_t>(number)}); }
    Digest& add(const Category& c) { return add(c.name).add(c.description).add(c.weight); }
    std::uint64_t value() const { return hash_; }

private:
    void mix(unsigned char byte) { hash_ = (hash_ ^ byte) * 0x100000001b3ull; }
    std::uint64_t hash_ = 0xcbf29ce484222325ull;
};

std::string make_version() {
    Digest d;
    for (const Category& c : {shell_category, source_category, checksum_category, maintainer_category}) d.add(c);
    for (const Rule& r : rules) {
        // No risk goes in as 0 and a risk as its value plus 1, so a missing risk differs from one
        // whose value is 0.
        d.add(r.id).add(std::uint64_t{r.risk ? static_cast<std::uint64_t>(*r.risk) + 1 : 0}).add(std::uint64_t{r.penalty});
        d.add(r.description).add(r.pattern).add(std::uint64_t{static_cast<std::uint64_t>(r.hits)});
    }
    for (const std::string_view suffix : imitating_suffixes) d.add(suffix);
    for (const std::string_view id : {heuristic::source_missing, heuristic::source_not_https,
                                      heuristic::source_untrusted_host, heuristic::source_shortener,
                                      heuristic::sums_md5_only, heuristic::sums_skipped, heuristic::sums_missing,
                                      heuristic::contributor_only, heuristic::foreign_origin}) {
        d.add(id);
    }
    for (const std::string_view host : trusted_domains) d.add(host);
    for (const std::string_view marker : shortener_markers) d.add(marker);
    // Listed by hand: a new number counts towards the version only once it stands here.
    for (const std::uint64_t n : std::initializer_list<std::uint64_t>{
             max_score, max_lines_per_rule, threat_context_bytes,
             command_context_bytes, std::uint64_t(source_missing_score), std::uint64_t(source_https_score),
             std::uint64_t(source_plain_score), std::uint64_t(untrusted_domain_penalty),
             std::uint64_t(shortener_penalty), std::uint64_t(strong_sums_score), std::uint64_t(md5_only_score),
             std::uint64_t(no_sums_score), std::uint64_t(skipping_penalty), std::uint64_t(missing_sums_penalty),
             maintainer_score, contributor_only_score, origin_total, dangerous_below, suspicious_below,
             warning_below}) {
        d.add(n);
    }
    // Padded with zeros to 16 digits: a digest of 0xab ends in 00000000000000ab.
    return fmt::format("{}-{:016x}", rule_set_revision, d.value());
}

}  // namespace

const std::string& rule_set_version() {
    static const std::string version = make_version();
    return version;
}

}  // namespace rezedevi::trust
