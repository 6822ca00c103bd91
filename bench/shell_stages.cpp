// shell_stages: where reading build files as bash reads them spends its
// time, stage by stage, over the PKGBUILDs and install files of a corpus
// (one file after the other, each stage timed alone, the best of --runs):
//
//   parse   the parser, its events to no one
//   learn   the model's first reading alone (values, functions, calls)
//   walk    learning and walking at once, and the second reading where
//           the first could not walk exactly
//   view    the view the rules read, as the scorer asks for it
//   shfmt   next to them, when it is installed: shfmt reading and printing
//           the same files in one process (shfmt -l), the nearest other
//           reader of bash
//
//   shell_stages [--runs N] [CORPUS_DIR]
//
// Prints seconds and MB/s per stage and how many files one reading walked.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "platform/files.hpp"
#include "platform/process.hpp"
#include "shell/model.hpp"
#include "shell/view.hpp"

namespace {

namespace fs = std::filesystem;
using rezedevi::shell::FileKind;

struct File {
    std::string path;
    std::string text;
    FileKind kind;
};

std::vector<File> load(const fs::path& corpus) {
    std::vector<fs::path> paths;
    for (const auto& e : fs::recursive_directory_iterator(corpus / "pkgbuilds")) {
        if (!e.is_regular_file()) continue;
        if (e.path().filename() == "PKGBUILD" || e.path().extension() == ".install") paths.push_back(e.path());
    }
    std::sort(paths.begin(), paths.end());
    std::vector<File> files;
    for (const fs::path& p : paths) {
        auto text = rezedevi::platform::files::read_bytes(p);
        if (!text) continue;
        files.push_back(
            {p.string(), std::move(*text), p.filename() == "PKGBUILD" ? FileKind::Pkgbuild : FileKind::Install});
    }
    return files;
}

template <class Stage>
double best_seconds(int runs, const std::vector<File>& files, Stage stage) {
    double best = 1e300;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        for (const File& f : files) stage(f);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// shfmt lists the files its printing would change: it parses and prints
// each (a file it cannot parse it leaves at the error, which only flatters
// it). One process for all of them, so that its start-up hardly counts.
void report_shfmt(int runs, const std::vector<File>& files, std::size_t bytes, double parse_seconds) {
    std::vector<std::string> args{"-l", "-ln", "bash"};
    for (const File& f : files) args.push_back(f.path);
    double best = 1e300;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        if (!rezedevi::platform::process::run("shfmt", args)) {
            fmt::print("shfmt  not installed\n");
            return;
        }
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    fmt::print("shfmt  seconds={:.4f} MB/s={:.1f} parse-speed/shfmt={:.1f}\n", best,
               static_cast<double>(bytes) / 1e6 / best, best / parse_seconds);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Where the shell reading of build files spends its time"};
    int runs = 5;
    std::string corpus = REZEDEVI_CORPUS_DIR;
    app.add_option("--runs", runs, "Runs per stage; the best counts")->check(CLI::PositiveNumber);
    app.add_option("corpus", corpus, "A corpus directory holding pkgbuilds/");
    CLI11_PARSE(app, argc, argv);
    if (!fs::is_directory(fs::path(corpus) / "pkgbuilds")) {
        fmt::print(stderr, "shell_stages: no corpus at {}\n", corpus);
        return 77;
    }
    const std::vector<File> files = load(corpus);
    std::size_t bytes = 0, once = 0;
    rezedevi::shell::ProgramSink nobody;
    for (const File& f : files) {
        bytes += f.text.size();
        once += rezedevi::shell::Program(f.text, f.kind, nobody).walked();
    }
    fmt::print("files={} bytes={} walked-in-one-reading={}\n", files.size(), bytes, once);

    rezedevi::shell::SyntaxSink no_one;
    const auto report = [&](std::string_view stage, double seconds) {
        fmt::print("{:<6} seconds={:.4f} MB/s={:.1f}\n", stage, seconds, static_cast<double>(bytes) / 1e6 / seconds);
    };
    const double parse_seconds = best_seconds(runs, files, [&](const File& f) {
        rezedevi::shell::ParseLimits limits;
        limits.extglob = f.kind == FileKind::Pkgbuild;
        rezedevi::shell::parse(rezedevi::shell::Source(f.text), no_one, limits);
    });
    report("parse", parse_seconds);
    report("learn", best_seconds(runs, files, [](const File& f) { rezedevi::shell::Program(f.text, f.kind); }));
    report("walk", best_seconds(runs, files, [&](const File& f) {
               const rezedevi::shell::Program program(f.text, f.kind, nobody);
               if (!program.walked()) program.walk(nobody);
           }));
    report("view", best_seconds(runs, files, [](const File& f) {
               rezedevi::shell::read_view(f.text, f.kind, [](const rezedevi::shell::ViewChunk&) {});
           }));
    report_shfmt(runs, files, bytes, parse_seconds);
    return 0;
}
