/*
 * Judges a package by searching its text, without parsing or running the shell code. Separate
 * checks look at the source URL, checksums and maintainer lines, and answer with a category score
 * plus warnings that carry the points lost. They keep no state between calls and can run in any
 * order. The one natural chain is declared_url, whose optional result has the form
 * check_source_url takes, along with a domain set such as make_trusted_domains builds. Score and
 * warning are set by separate statements, so a change to one needs the same change to the other.
 */
#include "trust/heuristics.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "text/ascii.hpp"
#include "trust/constants.hpp"

namespace rezedevi::trust {
namespace {

// The file that the checksum and maintainer judgements read.
constexpr std::string_view pkgbuild_name = "PKGBUILD";

// Whether `part` occurs in `text`. A search that stops at each occurrence of
// the part's first byte (the "s" of "sha256" is everywhere in a script) is
// slow on a large text; memchr for its least common byte stops far less.
bool contains(std::string_view text, std::string_view part) noexcept {
    // Without this return, part[rare] below would index into an empty view.
    if (part.empty()) return true;
    const std::size_t rare = text::rarest_byte_at(part);
    // Starting at `rare` skips bytes too early to belong to a full match and keeps `at - rare`
    // from wrapping below zero.
    for (std::size_t from = rare; from < text.size();) {
        const void* hit = std::memchr(text.data() + from, part[rare], text.size() - from);
        if (hit == nullptr) return false;
        const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
        // Near the end of the text substr returns a shorter piece, which compares unequal instead
        // of reading past the end.
        if (text.substr(at - rare, part.size()) == part) return true;
        from = at + 1;
    }
    return false;
}

// The third "/"-separated piece: the host of "scheme://host/path", port and
// user part included; empty when the text has fewer than three pieces.
std::string_view url_host(std::string_view url) noexcept {
    const std::size_t first = url.find('/');
    if (first == std::string_view::npos) return {};
    const std::size_t second = url.find('/', first + 1);
    if (second == std::string_view::npos) return {};
    std::string_view host = url.substr(second + 1);
    host = host.substr(0, host.find('/'));
    if (host.starts_with("www.")) host.remove_prefix(4);
    return host;
}

// The host as a name to compare: without a user part, port, query or
// fragment and final dots, in lower case (host names ignore case).
std::string host_name(std::string_view host) {
    if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
    host = host.substr(0, host.find_first_of("?#"));
    if (host.starts_with('[')) {
        // "[::1]:8080" becomes "[::1]". With no closing bracket, npos + 1 wraps to 0 and the host
        // becomes empty.
        host = host.substr(0, host.find(']') + 1);  // an IPv6 literal keeps its colons
    } else {
        host = host.substr(0, host.find(':'));
    }
    while (host.ends_with('.')) host.remove_suffix(1);
    return text::ascii_lowered(host);
}

// "t.co" names t.co and x.t.co, never microsoft.com.
bool is_or_is_below(std::string_view host, std::string_view domain) noexcept {
    // The size test must come before the index, which would otherwise wrap. The byte before the
    // suffix has to be a dot: "not.co" ends with "t.co" but has an "o" there, so it does not
    // match.
    return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                              host[host.size() - domain.size() - 1] == '.');
}

// Compares whole labels, so "paste" is found in "paste.example.org" but not in
// "pastebin.example.org". For the last label `dot` is the host's size, which puts `start` past the
// end and stops the loop.
bool has_label(std::string_view host, std::string_view label) noexcept {
    for (std::size_t start = 0; start <= host.size();) {
        const std::size_t dot = std::min(host.find('.', start), host.size());
        if (host.substr(start, dot - start) == label) return true;
        start = dot + 1;
    }
    return false;
}

bool names_shortener(std::string_view url) {
    const std::string host = host_name(url_host(url));
    return std::any_of(shortener_markers.begin(), shortener_markers.end(),
                       [&](std::string_view marker) {
                           // A marker with a dot is a domain and matches itself and its
                           // subdomains; one without a dot matches as a label at any position in
                           // the host.
                           return contains(marker, ".") ? is_or_is_below(host, marker)
                                                        : has_label(host, marker);
                       });
}

}  // namespace

DomainSet make_trusted_domains() {
    return DomainSet(trusted_domains.begin(), trusted_domains.end());
}

// A missing URL gets its own score and skips the host tests. Otherwise the scheme sets the
// starting score, and the two host penalties are independent and add up.
CategoryResult check_source_url(std::optional<std::string_view> source_url,
                                const DomainSet& trusted_domains) {
    CategoryResult result;
    int score = source_missing_score;
    if (!source_url) {
        result.warn(heuristic::source_missing, "Keine Source-URL gefunden",
                    source_https_score - source_missing_score);
    } else {
        const std::string_view url = *source_url;
        score = source_https_score;
        if (!text::starts_with_ignoring_ascii_case(url, "https://")) {
            result.warn(heuristic::source_not_https, "Source-URL verwendet kein HTTPS",
                        source_https_score - source_plain_score);
            score = source_plain_score;
        }
        const std::string_view host = url_host(url);
        // This lookup gets the host with its case, port and user part as written, while
        // names_shortener normalises it first.
        if (!trusted_domains.contains(host)) {
            result.warn(heuristic::source_untrusted_host,
                        fmt::format("Domain '{}' ist nicht in der Trust-Liste", host),
                        untrusted_domain_penalty);
            score -= untrusted_domain_penalty;
        }
        if (names_shortener(url)) {
            result.warn(heuristic::source_shortener, "URL-Shortener / Pastebin als Source erkannt!",
                        shortener_penalty);
            score -= shortener_penalty;
        }
    }
    // The cast needs a score of zero or more, so source_plain_score must cover both penalties
    // together.
    result.category = make_category(source_category, static_cast<std::uint32_t>(score));
    return result;
}

namespace {

// The value of one assignment after its "=": 'word', "word" (no expansion
// can hold a double quote in a literal reading) or a plain word, then blanks
// and an optional comment. Nullopt for anything else.
std::optional<std::string> assigned_word(std::string_view value) {
    std::string_view word;
    std::string_view rest;
    if (value.starts_with('\'') || value.starts_with('"')) {
        const std::size_t close = value.find(value.front(), 1);
        if (close == std::string_view::npos) return std::nullopt;
        word = value.substr(1, close - 1);
        // A backslash may escape the closing quote or another character, so the text between the
        // quotes is not surely the value. Single quotes have no escapes and need no such test.
        if (value.front() == '"' && word.find('\\') != std::string_view::npos) return std::nullopt;
        rest = value.substr(close + 1);
    } else {
        const std::size_t end = std::min(value.find_first_of(" \t#"), value.size());
        word = value.substr(0, end);
        // These characters would join, end or compute the word in shell. A "$" passes, so the
        // result can hold an unexpanded variable such as $pkgname.
        if (word.find_first_of("'\"\\`;&|<>()") != std::string_view::npos) return std::nullopt;
        rest = value.substr(end);
    }
    const std::size_t text = rest.find_first_not_of(" \t");
    // In "url=x make" the shell sets url for that one command, so the leftover "make" makes the
    // reading fail.
    if (text != std::string_view::npos && rest[text] != '#') return std::nullopt;
    return std::string(word);
}

}  // namespace

// Reads only lines that begin with "url=" in the first column; indented assignments and "url+="
// are passed over.
std::optional<std::string> declared_url(std::string_view pkgbuild) {
    std::optional<std::string> url;
    std::size_t start = 0;
    // With `<=` a last line without a newline is still read; `start` then becomes size + 1 and the
    // loop ends.
    while (start <= pkgbuild.size()) {
        const std::size_t end = std::min(pkgbuild.find('\n', start), pkgbuild.size());
        std::string_view line = pkgbuild.substr(start, end - start);
        // A carriage return is not among the blanks assigned_word accepts, so it would spoil a
        // quoted value or stick to a plain one.
        if (line.ends_with('\r')) line.remove_suffix(1);
        // A later assignment wins, also one that cannot be read literally.
        if (line.starts_with("url=")) url = assigned_word(line.substr(4));
        start = end + 1;
    }
    // "url=" and "url=''" read as an empty word, which counts as no URL.
    if (url && url->empty()) return std::nullopt;
    return url;
}

CategoryResult check_checksums(std::string_view pkgbuild, std::optional<bool> has_sources) {
    // Only a definite false earns the full score here; nullopt, meaning not known, goes through
    // the checks like true.
    if (has_sources == false) return {.category = make_category(checksum_category, max_score), .warnings = {}};
    const bool strong = contains(pkgbuild, "sha256") || contains(pkgbuild, "sha512");
    const bool md5 = contains(pkgbuild, "md5");
    const bool skipping = contains(pkgbuild, "SKIP") || contains(pkgbuild, "skip");

    CategoryResult result;
    int score = no_sums_score;
    // A strong sum name outweighs md5, so a text with both gets no MD5 warning.
    if (strong) {
        score = strong_sums_score;
    } else if (md5) {
        score = md5_only_score;
        result.warn(heuristic::sums_md5_only, "Nur MD5-Checksummen (veraltet und unsicher)",
                    max_score - md5_only_score, pkgbuild_name);
    }
    if (skipping) {
        result.warn(heuristic::sums_skipped, "Checksummen werden übersprungen (SKIP)",
                    skipping_penalty, pkgbuild_name);
        // Skipping lowers whichever base score was chosen. It also takes the place of the
        // missing-sums warning, so the two penalties are never both applied.
        score -= skipping_penalty;
    } else if (!strong && !md5) {
        result.warn(heuristic::sums_missing, "Keine Checksummen definiert", missing_sums_penalty,
                    pkgbuild_name);
        score -= missing_sums_penalty;
    }
    // The cap comes after the penalties, and there is no lower bound: the base scores must be at
    // least as large as the penalties taken from them, or the cast wraps.
    result.category =
        make_category(checksum_category, static_cast<std::uint32_t>(std::min(score, static_cast<int>(max_score))));
    return result;
}

CategoryResult check_maintainer(std::string_view pkgbuild) {
    CategoryResult result;
    std::uint32_t score = maintainer_score;
    // Points are lost only when a contributor line stands without a maintainer line; a text with
    // neither keeps the full score. The match is exact, including case and the single space after
    // "#".
    if (!contains(pkgbuild, "# Maintainer:") && contains(pkgbuild, "# Contributor:")) {
        score = contributor_only_score;
        result.warn(heuristic::contributor_only, "Nur Contributor, kein Maintainer definiert",
                    maintainer_score - contributor_only_score, pkgbuild_name);
    }
    result.category = make_category(maintainer_category, score);
    return result;
}

// The origin warning is for information: it costs 0 points, and the total is origin_total with or
// without it. The local CategoryResult only collects the warning and its finding, which are then
// moved out; its category is not used.
TrustScore score_origin(std::string_view package_info) {
    TrustScore score;
    if (contains(package_info, "AUR") || contains(package_info, "foreign")) {
        CategoryResult origin;
        origin.warn(heuristic::foreign_origin, "Paket stammt aus AUR (nicht offizielles Repository)", 0);
        score.warnings = std::move(origin.warnings);
        score.findings = std::move(origin.findings);
    }
    score.total = origin_total;
    return score;
}

}  // namespace rezedevi::trust
