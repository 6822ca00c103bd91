// Throughput of the regex engine on the real PKGBUILDs with the thirteen
// threat and command patterns, next to ripgrep's and RE2's on the same texts,
// and the engine's time and memory on adversarial inputs of growing size.
//
// Usage: regex_bench [--smoke] [CORPUS_DIR]
//   CORPUS_DIR holds pkgbuilds/*/PKGBUILD (default: the configured corpus).
//   --smoke: a few files and small inputs, to check that the program runs.
// Build it in a Release tree; it prints figures and never fails on them.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "re2_yardstick.hpp"

#include "platform/process.hpp"
#include "regex/regex.hpp"
#include "regex_threat_patterns.hpp"
#include "trust/builtin_patterns.hpp"

namespace {

namespace fs = std::filesystem;
using rezedevi::regex::Match;
using rezedevi::regex::PatternSet;
using rezedevi::regex::Regex;

// The position in this list matters: PatternSet indexes follow it, and Adversary::pattern picks a
// pattern by it. Reordering the list silently points the adversaries at other patterns, and the
// printed texts name the count 13 in words of their own.
const std::vector<std::string>& patterns = rezedevi::regex::testdata::threat_patterns;

// steady_clock never goes back, so a change of the system time during a run cannot give a negative
// or inflated figure.
double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Best of at least `runs` wall-clock times of `work`, and of more while they
// add up to less than `min_total` seconds: short runs are noisy.
double best_time(int runs, const std::function<void()>& work, double min_total = 0) {
    // The start value is larger than a real time, so the first run replaces it.
    double best = 1e300, total = 0;
    // With runs = 3 and min_total = 0.5, work of 0.2 s stops after 3 runs (0.6 s in total), while
    // work of 0.06 s goes on to the 9th (0.54 s). The cap of 1000 bounds only these extra runs, so
    // that very short work ends; it does not cut a larger `runs`.
    for (int i = 0; i < runs || (total < min_total && i < 1000); ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const double t = seconds_since(start);
        best = std::min(best, t);
        total += t;
    }
    return best;
}

// Reads the bytes as they are. A file that cannot be opened gives an empty string, not an error.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// paths[i] and texts[i] belong to the same file: ripgrep is given the paths, the engine and RE2
// the texts already in memory.
struct Corpus {
    std::vector<fs::path> paths;
    std::vector<std::string> texts;
    std::string concatenated;  // every file after the other, as `cat` gives them
    // Also the length of `concatenated`, since nothing is put between the files; one MB figure
    // therefore serves both ways of searching.
    std::size_t bytes = 0;
};

Corpus load_corpus(const fs::path& dir, bool smoke) {
    Corpus c;
    for (const auto& entry : fs::directory_iterator(dir / "pkgbuilds")) {
        const fs::path file = entry.path() / "PKGBUILD";
        if (fs::is_regular_file(file)) c.paths.push_back(file);
    }
    // A directory is listed in no particular order. Sorting keeps the concatenated text, and the
    // 50 files that a smoke run keeps, the same from run to run.
    std::sort(c.paths.begin(), c.paths.end());
    if (smoke && c.paths.size() > 50) c.paths.resize(50);
    for (const auto& p : c.paths) {
        c.texts.push_back(read_file(p));
        c.bytes += c.texts.back().size();
        c.concatenated += c.texts.back();
    }
    return c;
}

// Result i is the compiled patterns[i]. A pattern that does not compile ends the program, because
// leaving it out would shift the indexes of those after it.
std::vector<Regex> compile_all() {
    std::vector<Regex> out;
    for (const auto& p : patterns) {
        auto re = Regex::compile(p);
        if (!re) {
            std::fprintf(stderr, "cannot compile %s: %s\n", p.c_str(),
                         re.error().message().c_str());
            std::exit(1);
        }
        out.push_back(std::move(*re));
    }
    return out;
}

// The baseline without shared work: each pattern searches each text from the start. Callers pass
// the concatenated corpus as a vector of one text, so both layouts run through the same code.
std::size_t hits_each_regex(const std::vector<Regex>& regexes,
                            const std::vector<std::string>& texts) {
    std::size_t hits = 0;
    for (const std::string& text : texts)
        for (const Regex& re : regexes)
            for ([[maybe_unused]] Match m : re.find_all(text)) ++hits;
    return hits;
}

// One scan of the text serves the whole set, and the matches are then asked for pattern by
// pattern. A stretch that two patterns match counts twice, as it does in hits_each_regex.
std::size_t hits_pattern_set(const PatternSet& set, std::string_view text) {
    std::size_t hits = 0;
    auto scan = set.scan(text);
    for (std::size_t i = 0; i < set.size(); ++i)
        for ([[maybe_unused]] Match m : scan.matches(i)) ++hits;
    return hits;
}

std::size_t hits_pattern_set(const PatternSet& set, const std::vector<std::string>& texts) {
    std::size_t hits = 0;
    for (const std::string& text : texts) hits += hits_pattern_set(set, text);
    return hits;
}

using rezedevi::bench::replace_all;

// ripgrep over the same files, one thread, multi-line, counting matches of
// the thirteen patterns. Rule 3's \> is dropped: ripgrep 13 does not know it.
double ripgrep_seconds(const Corpus& corpus, bool ascii_word_boundary, int runs,
                       std::size_t& count) {
    // --no-config keeps a user's own ripgrep settings out of the figures, and -U lets a match run
    // across lines. --no-filename leaves a bare number on each output line, which the std::stoul
    // below depends on.
    std::vector<std::string> args = {"--no-config", "-j1", "-U", "--count-matches",
                                     "--no-filename"};
    for (std::string p : patterns) {
        p = replace_all(p, "\\>", "");
        // (?-u:\b) turns Unicode off for the word boundary alone; the rest of the pattern keeps
        // its Unicode meaning.
        if (ascii_word_boundary) p = replace_all(p, "\\b", "(?-u:\\b)");
        args.push_back("-e");
        args.push_back(p);
    }
    for (const auto& path : corpus.paths) args.push_back(path.string());
    bool ok = true;
    // The time covers starting the process, compiling the patterns and reading the files, none of
    // which is in the engine's figures, as those start from texts in memory and compiled patterns.
    const double t = best_time(runs, [&] {
        const auto out = rezedevi::platform::process::run("rg", args);
        // ripgrep exits with 1 when nothing matched, which is a valid result with a count of 0;
        // higher codes are errors.
        ok = out && (out->exit_code == 0 || out->exit_code == 1);
        // best_time calls this several times, so the count starts anew on each run; otherwise
        // three runs would report three times the hits.
        count = 0;
        if (!ok) return;
        std::istringstream lines(out->out);
        for (std::string line; std::getline(lines, line);) count += std::stoul(line);
    });
    // -1 cannot be a time, so it tells the caller that ripgrep gave no result.
    return ok ? t : -1;
}

// `hits` is whatever the row counted: single hits, or (text, pattern) pairs in the rows that ask
// which patterns match. Rate example: 2 MB in 0.004 s prints 500.0.
void print_row(const char* what, double seconds, double mb, std::size_t hits) {
    std::printf("%-56s %9.4f %9.1f %9zu\n", what, seconds, mb / seconds, hits);
}

#if REZEDEVI_BENCH_RE2

using rezedevi::bench::for_re2;
using rezedevi::bench::re2_options;

// Holds the patterns twice, as one RE2::Set and as separate RE2 objects, because a Set can say
// which patterns match but not where. Both are compiled in the constructor, so callers build the
// object before they start the clock.
class Re2Yardstick {
public:
    Re2Yardstick() : set_(re2_options(), RE2::UNANCHORED) {
        for (const std::string& p : patterns) {
            std::string error;
            if (set_.Add(for_re2(p), &error) < 0) std::fprintf(stderr, "RE2: %s\n", error.c_str());
            // An RE2 can be neither copied nor moved, so the vector holds pointers to them.
            each_.push_back(std::make_unique<RE2>(for_re2(p), re2_options()));
        }
        // A Set takes no patterns after Compile and answers no Match before it, so this has to
        // follow the last Add.
        if (!set_.Compile()) std::fprintf(stderr, "RE2::Set does not compile\n");
    }

    // RE2::Set answers only which patterns match a text: the (text, pattern)
    // pairs with a hit.
    std::size_t set_pairs(std::string_view text) const {
        std::vector<int> matched;
        return set_.Match(re2::StringPiece(text.data(), text.size()), &matched) ? matched.size()
                                                                                : 0;
    }

    std::size_t set_pairs(const std::vector<std::string>& texts) const {
        std::size_t pairs = 0;
        for (const std::string& text : texts) pairs += set_pairs(text);
        return pairs;
    }

    // Every hit of every pattern, one pattern after the other, as the
    // engine's find_all gives them.
    std::size_t each_hits(const std::vector<std::string>& texts) const {
        std::size_t hits = 0;
        for (const std::string& text : texts)
            for (const auto& re : each_) hits += hits_of(*re, text);
        return hits;
    }

private:
    // Counts matches that do not overlap, from left to right. Each search gets the full text and a
    // start position, not a cut-off tail, so that \b at the start position still sees the
    // character before it.
    static std::size_t hits_of(const RE2& re, const std::string& text) {
        std::size_t hits = 0, pos = 0;
        re2::StringPiece m;
        while (pos <= text.size() && re.Match(text, pos, text.size(), RE2::UNANCHORED, &m, 1)) {
            ++hits;
            // m points into `text`, so the difference of the pointers is the offset of the match.
            const std::size_t end = static_cast<std::size_t>(m.data() - text.data()) + m.size();
            // A match of 3 bytes at 5 continues at 8. An empty match at 5 continues at 6, as
            // searching again from 5 would find it for ever. An empty match at the end of the text
            // sets pos past the size, which ends the loop.
            pos = m.empty() ? end + 1 : end;
        }
        return hits;
    }

    RE2::Set set_;
    std::vector<std::unique_ptr<RE2>> each_;
};

// Which patterns match, over (text, pattern) pairs: the engine's share of
// RE2::Set's answer, for a like-for-like figure.
std::size_t pairs_pattern_set(const PatternSet& set, const std::vector<std::string>& texts) {
    // Asks the scan for the first match of each pattern and adds 1 or 0, so the unit is the same
    // as in Re2Yardstick::set_pairs.
    std::size_t pairs = 0;
    for (const std::string& text : texts) {
        auto scan = set.scan(text);
        for (std::size_t i = 0; i < set.size(); ++i) pairs += scan.first(i).has_value();
    }
    return pairs;
}

void re2_throughput(const Corpus& corpus, const PatternSet& set, int runs) {
    const Re2Yardstick re2;
    const double mb = static_cast<double>(corpus.bytes) / 1e6;
    const std::vector<std::string> one = {corpus.concatenated};
    // Shared by the measurements below: each overwrites it, so its row has to be printed before
    // the next one runs.
    std::size_t hits = 0;
    std::printf("\nRE2 as a yardstick (\\< and \\> as \\b; its \\b, \\w, \\s are ASCII only)\n");
    std::printf("%-56s %9s %9s %9s\n", "", "seconds", "MB/s", "hits");
    const double set_files = best_time(runs, [&] { hits = re2.set_pairs(corpus.texts); });
    print_row("RE2::Set, file by file (which patterns match)", set_files, mb, hits);
    const double ours_files = best_time(runs, [&] { hits = pairs_pattern_set(set, corpus.texts); });
    print_row("engine, PatternSet, file by file (which patterns match)", ours_files, mb, hits);
    const double each_files = best_time(runs, [&] { hits = re2.each_hits(corpus.texts); });
    print_row("RE2, each pattern, file by file (every hit)", each_files, mb, hits);

    const double set_cat = best_time(runs, [&] { hits = re2.set_pairs(one); });
    print_row("RE2::Set, concatenated corpus (which patterns match)", set_cat, mb, hits);
    const double ours_cat_pairs = best_time(runs, [&] { hits = pairs_pattern_set(set, one); });
    print_row("engine, PatternSet, concatenated (which patterns match)", ours_cat_pairs, mb, hits);
    const double each_cat = best_time(runs, [&] { hits = re2.each_hits(one); });
    print_row("RE2, each pattern, concatenated corpus (every hit)", each_cat, mb, hits);
    const double ours_cat = best_time(runs, [&] { hits = hits_pattern_set(set, one); });
    print_row("engine, PatternSet, concatenated corpus (every hit)", ours_cat, mb, hits);

    // RE2's time over the engine's, so above 1 the engine is faster: 0.010 s against 0.004 s
    // prints 2.50x. This first ratio sets unequal work side by side, since the engine finds each
    // hit here and the Set only names the patterns.
    std::printf("\nratio engine / RE2::Set, concatenated, every hit against which match: %5.2fx\n",
                set_cat / ours_cat);
    std::printf("ratio engine / RE2::Set, concatenated, which patterns match:          %5.2fx\n",
                set_cat / ours_cat_pairs);
    std::printf("ratio engine / RE2::Set, file by file, which patterns match:          %5.2fx\n",
                set_files / ours_files);
    std::printf("ratio engine / RE2 each pattern, concatenated, every hit:             %5.2fx\n",
                each_cat / ours_cat);
}

#endif

void throughput(const Corpus& corpus, bool smoke) {
    const int runs = smoke ? 1 : 5;
    const double mb = static_cast<double>(corpus.bytes) / 1e6;
    std::printf("Corpus: %zu PKGBUILDs, %.2f MB, 13 patterns, every hit\n\n", corpus.texts.size(),
                mb);

    // Compiled once, before the clock starts, so the rows show searching alone; readiness()
    // measures the compiling.
    const auto regexes = compile_all();
    const PatternSet set(regexes);
    const std::vector<std::string> one = {corpus.concatenated};
    // The timed lambdas write these by reference and each run replaces the value, so what is
    // printed is the count of the last run.
    std::size_t each_hits = 0, set_hits = 0, cat_hits = 0, cat_each_hits = 0, rg_count = 0,
                rg_ascii_count = 0;
    const double each =
        best_time(runs, [&] { each_hits = hits_each_regex(regexes, corpus.texts); });
    const double shared = best_time(runs, [&] { set_hits = hits_pattern_set(set, corpus.texts); });
    const double cat = best_time(runs, [&] { cat_hits = hits_pattern_set(set, one); });
    const double cat_each = best_time(runs, [&] { cat_each_hits = hits_each_regex(regexes, one); });
    const double rg = ripgrep_seconds(corpus, false, smoke ? 1 : 3, rg_count);
    const double rg_ascii = ripgrep_seconds(corpus, true, smoke ? 1 : 3, rg_ascii_count);

    std::printf("%-56s %9s %9s %9s\n", "", "seconds", "MB/s", "hits");
    print_row("engine, PatternSet (one prefilter pass)", shared, mb, set_hits);
    print_row("engine, each Regex on its own", each, mb, each_hits);
    print_row("engine, PatternSet, concatenated corpus", cat, mb, cat_hits);
    print_row("engine, each Regex, concatenated corpus", cat_each, mb, cat_each_hits);
    if (rg < 0) {
        std::printf("ripgrep did not run (is rg installed?)\n");
    } else {
        print_row("ripgrep -j1 -U --count-matches (Unicode \\b)", rg, mb, rg_count);
        print_row("ripgrep, ASCII \\b (a DFA without Unicode \\b)", rg_ascii, mb, rg_ascii_count);
        std::printf("\nratio engine (PatternSet) / ripgrep:            %6.1fx\n", rg / shared);
        std::printf("ratio engine (each Regex) / ripgrep:            %6.1fx\n", rg / each);
        std::printf("ratio engine (PatternSet) / ripgrep, ASCII \\b:  %6.1fx\n", rg_ascii / shared);
        std::printf(
            "(ripgrep's counts are of the patterns' union, the engine's of each pattern.)\n");
    }
#if REZEDEVI_BENCH_RE2
    re2_throughput(corpus, set, runs);
#else
    std::printf("\nRE2 was not found at build time: no RE2 figures\n");
#endif
}

// On Linux ru_maxrss is in KiB. It is the highest value the process ever reached and never falls,
// so one case's memory can be told from another's only in separate processes.
long max_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Runs `measure` in a child process, so that each case has its own peak RSS,
// and hands back what it wrote.
template <class Sample>
Sample in_child(const std::function<Sample()>& measure) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipe_fds[0]);
        const Sample s = measure();
        [[maybe_unused]] auto written = write(pipe_fds[1], &s, sizeof s);
        // _exit skips the flush of stdio. The child has a copy of the table text the parent has
        // buffered but not yet written, and exit() would print it a second time.
        _exit(0);
    }
    // With its own copy of the write end open, the parent would wait in read for ever if the child
    // died without writing.
    close(pipe_fds[1]);
    Sample s;
    // Blocks until the child has measured, so the parent does not compete with it for the
    // processor. A sample this small arrives in one piece.
    [[maybe_unused]] auto got = read(pipe_fds[0], &s, sizeof s);
    close(pipe_fds[0]);
    // Collects the finished child; without it each case would leave a zombie process behind.
    waitpid(pid, nullptr, 0);
    return s;
}

// What a run pays before its first search: the thirteen patterns compiled
// into a PatternSet, or read from the image the build compiled them into;
// the first time in a forked child (its page faults included, some of them
// copies of the parent's pages), and the best of many after.
void readiness(bool smoke) {
    const auto image = rezedevi::trust::builtin_pattern_image();
    // Both lambdas throw their set away at once, so the times include destroying it.
    const auto compile = [] { const PatternSet set(compile_all()); };
    const auto read = [&] {
        if (!PatternSet::from_image(image)) std::fprintf(stderr, "the built-in image is unreadable\n");
    };
    // Exactly one run, as a second would find the memory already touched. The type is spelled out
    // because it cannot be deduced from a lambda passed as a std::function.
    const auto first = [](const std::function<void()>& work) {
        return in_child<double>([&] { return best_time(1, work); });
    };
    const int runs = smoke ? 3 : 200;
    // These children are forked before the loops on the next line, so they do not inherit memory
    // which those loops have already warmed.
    const double compile_first = first(compile), read_first = first(read);
    const double compile_best = best_time(runs, compile), read_best = best_time(runs, read);
    std::printf("\nThe 13 patterns made ready (image %zu KiB)    first ms   best ms\n",
                image.size() >> 10);
    std::printf("%-44s %9.3f %9.3f\n", "compiled (Regex::compile, PatternSet)", compile_first * 1e3,
                compile_best * 1e3);
    std::printf("%-44s %9.3f %9.3f\n", "read from the image (PatternSet::from_image)",
                read_first * 1e3, read_best * 1e3);
    std::printf("ratio compiled / read, first in a process: %6.1fx\n", compile_first / read_first);
}

// Whole units only, never more than `size` bytes: the 14 bytes of "npm install x " fit 4681 times
// into 64 KiB, which gives 65534 bytes. The unit must not be empty, or the loop would not end.
std::string repeated(const std::string& unit, std::size_t size) {
    std::string text;
    // Reserving once avoids the larger and larger buffers of a growing string. They would raise
    // the peak RSS that the callers read next as their baseline, and so hide growth during the
    // search.
    text.reserve(size + unit.size());
    while (text.size() + unit.size() <= size) text += unit;
    return text;
}

// The sizes in the tables rise fourfold from row to row, so about 4x means linear time and about
// 16x quadratic. A `before` of 0 marks the first row and gives an empty cell.
std::string growth(double now, double before) {
    char out[16] = "";
    if (before > 0) std::snprintf(out, sizeof out, "%.2fx", now / before);
    return out;
}

// The unit offers a new place to start a match at each repetition, without the piece that
// completes it. As `last` does occur further on, the mere presence of that literal does not rule
// the text out.
struct Adversary {
    const char* name;
    std::size_t pattern;  // index into `patterns`
    std::string unit;     // repeated to fill the long line
    std::string last;     // the pattern's last literal, on a short line after it
};

const std::vector<Adversary> adversaries = {
    {"npm install without keyword", 0, "npm install x ", "crypto"},
    {"curl | without shell", 1, "curl x | ", "bash"},
    {"curl .x;chmod without +x", 2, "curl x.x;chmod wget .x ;chmod ", "+x"},
    {"$( curl without )", 5, "$( curl ", ")"},
    {"systemctl start without .service", 7, "systemctl start x ", ".service"},
    {"mkdir -p /var/lib/x && without cp", 8, "mkdir -p /var/lib/x && ", "cp"},
};

// Goes through in_child's pipe, so it holds numbers only. The zeros also serve as the "no previous
// row" that growth() looks for.
struct Sample {
    double regex_seconds = 0, set_seconds = 0;
    long rss_growth_kib = 0;  // peak RSS growth during the searches, beyond the text
    std::size_t hits = 0;
};

// To be run in a child of its own: the peak RSS it compares would otherwise include earlier cases.
Sample measure_adversary(const Adversary& a, std::size_t size) {
    const auto regexes = compile_all();
    const PatternSet set(regexes);
    const std::string text = repeated(a.unit, size) + "\n" + a.last + "\n";
    // Taken after the patterns are compiled and the text is built, so that neither counts as
    // growth.
    const long before = max_rss_kib();
    Sample s;
    s.regex_seconds = best_time(
        3,
        [&] {
            s.hits = 0;
            for ([[maybe_unused]] Match m : regexes[a.pattern].find_all(text)) ++s.hits;
        },
        0.5);
    // Walks the matches of the whole set but leaves s.hits alone: the hits column belongs to the
    // one pattern named by the case.
    s.set_seconds = best_time(
        3,
        [&] {
            auto scan = set.scan(text);
            for (std::size_t i = 0; i < set.size(); ++i)
                for ([[maybe_unused]] Match m : scan.matches(i)) {
                }
        },
        0.5);
    // The growth over both searches and their repetitions together; 0 if they stayed below the
    // peak reached before.
    s.rss_growth_kib = max_rss_kib() - before;
    return s;
}

void adversarial(bool smoke) {
    const std::vector<std::size_t> sizes =
        smoke ? std::vector<std::size_t>{16 << 10, 64 << 10}
              : std::vector<std::size_t>{64 << 10, 256 << 10, 1 << 20, 4 << 20};
    std::printf("\nAdversarial single-line inputs (a short line with the last literal follows)\n");
    std::printf("%-36s %8s %11s %7s %13s %7s %9s %5s\n", "case", "size", "pattern ms", "growth",
                "all 13 ms", "growth", "RSS +KiB", "hits");
    for (const Adversary& a : adversaries) {
        // New for each case, so its first row is not compared with the last row of the case
        // before.
        Sample previous;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            // A child for each size, not just for each case: a peak left by one size would mask
            // part of the next one's growth.
            const Sample s = in_child<Sample>([&] { return measure_adversary(a, sizes[i]); });
            std::printf("%-36s %7zuK %11.2f %7s %13.2f %7s %9ld %5zu\n", i == 0 ? a.name : "",
                        sizes[i] >> 10, s.regex_seconds * 1e3,
                        growth(s.regex_seconds, previous.regex_seconds).c_str(),
                        s.set_seconds * 1e3, growth(s.set_seconds, previous.set_seconds).c_str(),
                        s.rss_growth_kib, s.hits);
            previous = s;
        }
    }
}

// Shapes that once stalled the engine or ripgrep: one long line of threat
// words that never complete a rule, a match on every line, and a hit of a
// Unicode \b pattern every ten bytes. bench/score_bench.sh runs the same
// shapes through the whole scorer and ripgrep.
struct HostileShape {
    const char* name;
    std::string unit;
};

// The number of repetitions follows from the unit's length: "eval $x\n" has 8 bytes, so 1 MiB
// holds 131072 such lines.
const std::vector<HostileShape> hostile_shapes = {
    {"threat words on one line", "curl a.x; wget b.sh ;chmod $( curl eval npm install x "},
    {"eval $x lines", "eval $x\n"},
    {"python -c repeated", "python -c "},
};

// re2_set_seconds stays at -1 in a build without RE2, and hostile() then prints "-" in that
// column.
struct HostileSample {
    double seconds = 0, re2_set_seconds = -1;
    long rss_growth_kib = 0;
    std::size_t hits = 0;
};

HostileSample measure_hostile(const HostileShape& shape, std::size_t size) {
    const PatternSet set(compile_all());
    const std::string text = repeated(shape.unit, size);
    const long before = max_rss_kib();
    HostileSample s;
    // One run is enough once it takes 0.3 s; shorter ones are repeated up to that total.
    s.seconds = best_time(1, [&] { s.hits = hits_pattern_set(set, std::string_view(text)); }, 0.3);
    // Read before RE2 is built and run below, as its automata would otherwise be charged to the
    // engine.
    s.rss_growth_kib = max_rss_kib() - before;
#if REZEDEVI_BENCH_RE2
    const Re2Yardstick re2;
    s.re2_set_seconds = best_time(1, [&] { re2.set_pairs(std::string_view(text)); }, 0.3);
#endif
    return s;
}

void hostile(bool smoke) {
    const std::vector<std::size_t> sizes = smoke ? std::vector<std::size_t>{64 << 10, 256 << 10}
                                                 : std::vector<std::size_t>{1 << 20, 4 << 20,
                                                                            16 << 20};
    std::printf("\nHostile shapes, all 13 patterns, every hit (the engine alone; RSS growth "
                "beyond the text)\n");
    std::printf("%-28s %8s %10s %7s %9s %8s %14s\n", "shape", "size", "engine ms", "growth",
                "RSS +KiB", "hits", "RE2::Set ms");
    for (const HostileShape& shape : hostile_shapes) {
        HostileSample previous;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            const HostileSample s =
                in_child<HostileSample>([&] { return measure_hostile(shape, sizes[i]); });
            char re2[32] = "-";
            if (s.re2_set_seconds >= 0)
                std::snprintf(re2, sizeof re2, "%.2f", s.re2_set_seconds * 1e3);
            std::printf("%-28s %7zuK %10.2f %7s %9ld %8zu %14s\n", i == 0 ? shape.name : "",
                        sizes[i] >> 10, s.seconds * 1e3,
                        growth(s.seconds, previous.seconds).c_str(), s.rss_growth_kib, s.hits,
                        re2);
            previous = s;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool smoke = false;
    fs::path corpus_dir = REZEDEVI_CORPUS_DIR;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--smoke") {
            smoke = true;
        } else {
            corpus_dir = arg;
        }
    }
    // Only throughput() needs the corpus. The other parts make their own texts or use the built-in
    // patterns, so they run without it too.
    if (!fs::is_directory(corpus_dir / "pkgbuilds")) {
        std::printf("no corpus at %s (pass its directory as an argument)\n", corpus_dir.c_str());
    } else {
        // The corpus is a temporary, destroyed when throughput() returns and so before the later
        // parts fork their children.
        throughput(load_corpus(corpus_dir, smoke), smoke);
    }
    readiness(smoke);
    adversarial(smoke);
    hostile(smoke);
    return 0;
}
