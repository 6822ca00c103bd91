// RE2::Set as a yardstick for the benchmarks: the same patterns, asked only
// which of them match each text. Never part of the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace rezedevi::bench {

inline std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

}  // namespace rezedevi::bench

#if REZEDEVI_BENCH_RE2

#include <re2/re2.h>
#include <re2/set.h>

namespace rezedevi::bench {

// RE2 has neither \< nor \>, and its \b, \w and \s are ASCII only: \< and \>
// become \b, the rest stays as written. Where the corpus holds no word
// character beyond ASCII next to a hit, the hits are the same.
inline std::string for_re2(std::string pattern) {
    return replace_all(replace_all(std::move(pattern), "\\<", "\\b"), "\\>", "\\b");
}

inline RE2::Options re2_options() {
    RE2::Options options;
    options.set_log_errors(false);
    options.set_max_mem(int64_t{64} << 20);  // room for its DFAs on long texts
    return options;
}

class Re2SetYardstick {
public:
    explicit Re2SetYardstick(const std::vector<std::string>& patterns)
        : set_(re2_options(), RE2::UNANCHORED) {
        for (const std::string& p : patterns) {
            std::string error;
            if (set_.Add(for_re2(p), &error) < 0) std::fprintf(stderr, "RE2: %s\n", error.c_str());
        }
        if (!set_.Compile()) std::fprintf(stderr, "RE2::Set does not compile\n");
    }

    // The (text, pattern) pairs with a hit.
    std::size_t pairs(std::string_view text) const {
        std::vector<int> matched;
        return set_.Match(re2::StringPiece(text.data(), text.size()), &matched) ? matched.size() : 0;
    }

private:
    RE2::Set set_;
};

}  // namespace rezedevi::bench

#endif
