// Throughput of the regex engine on the real PKGBUILDs with the thirteen
// threat and command patterns, next to ripgrep's on the same files, and the
// engine's time and memory on adversarial inputs of growing size.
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

#include "platform/process.hpp"
#include "regex/regex.hpp"
#include "regex_threat_patterns.hpp"

namespace {

namespace fs = std::filesystem;
using rezedevi::regex::Match;
using rezedevi::regex::PatternSet;
using rezedevi::regex::Regex;

const std::vector<std::string>& patterns = rezedevi::regex::testdata::threat_patterns;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Best of at least `runs` wall-clock times of `work`, and of more while they
// add up to less than `min_total` seconds: short runs are noisy.
double best_time(int runs, const std::function<void()>& work, double min_total = 0) {
    double best = 1e300, total = 0;
    for (int i = 0; i < runs || (total < min_total && i < 1000); ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const double t = seconds_since(start);
        best = std::min(best, t);
        total += t;
    }
    return best;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

struct Corpus {
    std::vector<fs::path> paths;
    std::vector<std::string> texts;
    std::size_t bytes = 0;
};

Corpus load_corpus(const fs::path& dir, bool smoke) {
    Corpus c;
    for (const auto& entry : fs::directory_iterator(dir / "pkgbuilds")) {
        const fs::path file = entry.path() / "PKGBUILD";
        if (fs::is_regular_file(file)) c.paths.push_back(file);
    }
    std::sort(c.paths.begin(), c.paths.end());
    if (smoke && c.paths.size() > 50) c.paths.resize(50);
    for (const auto& p : c.paths) {
        c.texts.push_back(read_file(p));
        c.bytes += c.texts.back().size();
    }
    return c;
}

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

std::size_t hits_each_regex(const std::vector<Regex>& regexes, const Corpus& corpus) {
    std::size_t hits = 0;
    for (const std::string& text : corpus.texts)
        for (const Regex& re : regexes)
            for ([[maybe_unused]] Match m : re.find_all(text)) ++hits;
    return hits;
}

std::size_t hits_pattern_set(const PatternSet& set, const Corpus& corpus) {
    std::size_t hits = 0;
    for (const std::string& text : corpus.texts) {
        auto scan = set.scan(text);
        for (std::size_t i = 0; i < set.size(); ++i)
            for ([[maybe_unused]] Match m : scan.matches(i)) ++hits;
    }
    return hits;
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// ripgrep over the same files, one thread, multi-line, counting matches of
// the thirteen patterns. Rule 3's \> is dropped: ripgrep 13 does not know it.
double ripgrep_seconds(const Corpus& corpus, bool ascii_word_boundary, int runs,
                       std::size_t& count) {
    std::vector<std::string> args = {"--no-config", "-j1", "-U", "--count-matches",
                                     "--no-filename"};
    for (std::string p : patterns) {
        p = replace_all(p, "\\>", "");
        if (ascii_word_boundary) p = replace_all(p, "\\b", "(?-u:\\b)");
        args.push_back("-e");
        args.push_back(p);
    }
    for (const auto& path : corpus.paths) args.push_back(path.string());
    bool ok = true;
    const double t = best_time(runs, [&] {
        const auto out = rezedevi::platform::process::run("rg", args);
        ok = out && (out->exit_code == 0 || out->exit_code == 1);
        count = 0;
        if (!ok) return;
        std::istringstream lines(out->out);
        for (std::string line; std::getline(lines, line);) count += std::stoul(line);
    });
    return ok ? t : -1;
}

void throughput(const Corpus& corpus, bool smoke) {
    const int runs = smoke ? 1 : 5;
    const double mb = static_cast<double>(corpus.bytes) / 1e6;
    std::printf("Corpus: %zu PKGBUILDs, %.2f MB, 13 patterns, every hit\n\n", corpus.texts.size(),
                mb);

    const auto regexes = compile_all();
    const PatternSet set(regexes);
    std::size_t each_hits = 0, set_hits = 0, rg_count = 0, rg_ascii_count = 0;
    const double each = best_time(runs, [&] { each_hits = hits_each_regex(regexes, corpus); });
    const double shared = best_time(runs, [&] { set_hits = hits_pattern_set(set, corpus); });
    const double rg = ripgrep_seconds(corpus, false, smoke ? 1 : 3, rg_count);
    const double rg_ascii = ripgrep_seconds(corpus, true, smoke ? 1 : 3, rg_ascii_count);

    std::printf("%-52s %9s %9s %9s\n", "", "seconds", "MB/s", "hits");
    std::printf("%-52s %9.4f %9.1f %9zu\n", "engine, PatternSet (one prefilter pass)", shared,
                mb / shared, set_hits);
    std::printf("%-52s %9.4f %9.1f %9zu\n", "engine, each Regex on its own", each, mb / each,
                each_hits);
    if (rg < 0) {
        std::printf("ripgrep did not run (is rg installed?)\n");
        return;
    }
    std::printf("%-52s %9.4f %9.1f %9zu\n", "ripgrep -j1 -U --count-matches (Unicode \\b)", rg,
                mb / rg, rg_count);
    std::printf("%-52s %9.4f %9.1f %9zu\n", "ripgrep, ASCII \\b (a DFA without Unicode \\b)",
                rg_ascii, mb / rg_ascii, rg_ascii_count);
    std::printf("\nratio engine (PatternSet) / ripgrep:            %6.1fx\n", rg / shared);
    std::printf("ratio engine (each Regex) / ripgrep:            %6.1fx\n", rg / each);
    std::printf("ratio engine (PatternSet) / ripgrep, ASCII \\b:  %6.1fx\n", rg_ascii / shared);
    std::printf("(ripgrep's counts are of the patterns' union, the engine's of each pattern.)\n");
}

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

std::string adversarial_text(const Adversary& a, std::size_t size) {
    std::string text;
    text.reserve(size + a.last.size() + 2);
    while (text.size() + a.unit.size() <= size) text += a.unit;
    text += "\n" + a.last + "\n";
    return text;
}

long max_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

struct Sample {
    double regex_seconds = 0, set_seconds = 0;
    long rss_growth_kib = 0;  // peak RSS growth during the searches, beyond the text
    std::size_t hits = 0;
};

// One case in a child process, so that each has its own peak RSS.
Sample measure_in_child(const Adversary& a, std::size_t size) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipe_fds[0]);
        const auto regexes = compile_all();
        const PatternSet set(regexes);
        const std::string text = adversarial_text(a, size);
        const long before = max_rss_kib();
        Sample s;
        s.regex_seconds = best_time(
            3,
            [&] {
                s.hits = 0;
                for ([[maybe_unused]] Match m : regexes[a.pattern].find_all(text)) ++s.hits;
            },
            0.5);
        s.set_seconds = best_time(
            3,
            [&] {
                auto scan = set.scan(text);
                for (std::size_t i = 0; i < set.size(); ++i)
                    for ([[maybe_unused]] Match m : scan.matches(i)) {
                    }
            },
            0.5);
        s.rss_growth_kib = max_rss_kib() - before;
        [[maybe_unused]] auto written = write(pipe_fds[1], &s, sizeof s);
        _exit(0);
    }
    close(pipe_fds[1]);
    Sample s;
    [[maybe_unused]] auto got = read(pipe_fds[0], &s, sizeof s);
    close(pipe_fds[0]);
    waitpid(pid, nullptr, 0);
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
        Sample previous;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            const Sample s = measure_in_child(a, sizes[i]);
            char growth[16] = "", set_growth[16] = "";
            if (i > 0) {
                std::snprintf(growth, sizeof growth, "%.2fx",
                              s.regex_seconds / previous.regex_seconds);
                std::snprintf(set_growth, sizeof set_growth, "%.2fx",
                              s.set_seconds / previous.set_seconds);
            }
            std::printf("%-36s %7zuK %11.2f %7s %13.2f %7s %9ld %5zu\n", i == 0 ? a.name : "",
                        sizes[i] >> 10, s.regex_seconds * 1e3, growth, s.set_seconds * 1e3,
                        set_growth, s.rss_growth_kib, s.hits);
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
    if (!fs::is_directory(corpus_dir / "pkgbuilds")) {
        std::printf("no corpus at %s (pass its directory as an argument)\n", corpus_dir.c_str());
    } else {
        throughput(load_corpus(corpus_dir, smoke), smoke);
    }
    adversarial(smoke);
    return 0;
}
