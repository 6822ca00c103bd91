// The parser against two real readers of bash: shfmt's syntax tree over every
// file of the corpus that bash runs (each PKGBUILD and install file), and
// bash itself over generated words.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process.hpp"
#include "shell/model.hpp"
#include "shell/parser.hpp"
#include "shell/text_ops.hpp"
#include "test_support.hpp"
#include "namespaces.hpp"

namespace rezedevi {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// What both readers must agree on in one file: each command by the offset it
// starts at, with its words' literal text (any expansion is "$"), the number
// of pipes, the functions and where every comment starts.
struct Reading {
    // Keyed by byte offset in the file, so the two readers' commands pair up without relying on
    // visiting order. Each word list is sorted by whoever fills it, so the order of words within a
    // command is not compared: cp a b and cp b a read the same.
    std::map<std::size_t, std::vector<std::string>> commands;
    std::size_t pipes = 0;
    // In the order the definitions open, an outer function before one nested in it. describe
    // compares the lists as they stand, so both readers have to keep that order.
    std::vector<std::string> functions;
    std::set<std::size_t> comments;
    // The whole file counts as unread once this is set, and the other fields are then not
    // compared.
    bool failed = false;
    std::string error{};
};

// ---- shfmt's tree

std::string unescape(std::string_view lit, bool in_double) {
    std::string out;
    for (std::size_t i = 0; i < lit.size(); ++i) {
        // A backslash that ends the literal has nothing to escape and falls through to be kept as
        // text.
        if (lit[i] == '\\' && i + 1 < lit.size()) {
            const char next = lit[i + 1];
            // Backslash and newline join two lines both bare and inside double quotes, so neither
            // character reaches the word.
            if (next == '\n') {
                ++i;
                continue;
            }
            // Bare, a backslash quotes whatever follows; inside double quotes only these four
            // characters lose it. So a\-b gives a-b bare, but stays a\-b between double quotes,
            // where the backslash is copied and the dash follows on the next round.
            if (!in_double || next == '$' || next == '`' || next == '"' || next == '\\') {
                out += next;
                ++i;
                continue;
            }
        }
        out += lit[i];
    }
    return out;
}

std::string word_of(const json& word);

// Flattens a word's parts into the notation that Collect::word also produces. Quotes vanish and
// each expansion becomes one "$", so "a$b"'c' gives a$c. A change to how one side renders a part
// needs the same change on the other, or the two stop matching.
std::string parts_of(const json& parts, bool in_double) {
    std::string out;
    for (const json& p : parts) {
        const std::string type = p.value("Type", "");
        if (type == "Lit") {
            out += unescape(p.value("Value", ""), in_double);
        } else if (type == "SglQuoted") {
            // The content of $'…' is not decoded here but stands as a single "$", as it does in
            // Collect::word. Plain single quotes have no escapes, so their text is taken
            // untouched.
            out += p.value("Dollar", false) ? std::string("$") : p.value("Value", "");
        } else if (type == "DblQuoted") {
            // The flag goes down with the recursion, so that literals inside the quotes follow the
            // double-quote rules for backslashes.
            out += parts_of(p.value("Parts", json::array()), true);
        } else if (type == "ExtGlob") {
            // The operator by its token number in shfmt's tree.
            static const std::map<int, std::string> ops = {{122, "?("}, {123, "*("}, {124, "+("}, {125, "@("}, {126, "!("}};
            const auto op = ops.find(p.value("Op", 0));
            out += (op == ops.end() ? std::string("?") : op->second) + p["Pattern"].value("Value", "") + ")";
        } else {
            // Parameter, command and arithmetic expansions all end here. Their inner commands are
            // not lost: walk_tree descends into them separately.
            out += "$";
        }
    }
    return out;
}

std::string word_of(const json& word) { return parts_of(word.value("Parts", json::array()), false); }

// Renders an assignment as Collect::command does: a+=(b c) comes out as "a+=(b c)", and an empty
// a= as "a=". An index is not written on this side, so a[1]=x gives "a=x".
std::string assignment_of(const json& a) {
    std::string out = a.contains("Name") ? a["Name"].value("Value", "") : "";
    // A naked entry is an argument of export, declare and the like that has no "=": either a plain
    // word such as -r, held in the value, or just a name.
    if (a.value("Naked", false)) return a.contains("Value") ? word_of(a["Value"]) : out;
    out += a.value("Append", false) ? "+=" : "=";
    if (a.contains("Array") && !a["Array"].is_null()) {
        out += "(";
        bool first = true;
        for (const json& e : a["Array"].value("Elems", json::array())) {
            // The space depends on position and not on content, so an element without a value
            // still leaves its gap, as in the loop of Collect::command.
            if (!first) out += " ";
            first = false;
            if (e.contains("Value") && !e["Value"].is_null()) out += word_of(e["Value"]);
        }
        out += ")";
    } else if (a.contains("Value") && !a["Value"].is_null()) {
        out += word_of(a["Value"]);
    }
    return out;
}

// Visits the whole tree depth first and records what it meets in r. A node is recorded before its
// children, which puts an outer function ahead of the ones nested in it.
void walk_tree(const json& n, Reading& r) {
    if (n.is_array()) {
        for (const json& x : n) walk_tree(x, r);
        return;
    }
    if (!n.is_object()) return;
    // Comments hang on a statement, or end a list ("Last", "ThenLast", …).
    for (const auto& [key, value] : n.items()) {
        if ((key != "Comments" && !key.ends_with("Last")) || !value.is_array()) continue;
        for (const json& c : value) {
            // The default covers an offset that the tree leaves out, which then counts as 0, the
            // start of the file. The same goes for the command offsets below.
            if (c.is_object() && c.contains("Hash")) r.comments.insert(c["Hash"].value("Offset", 0u));
        }
    }
    const std::string type = n.value("Type", "");
    if (type == "CallExpr" || type == "DeclClause") {
        std::vector<std::string> words;
        // shfmt keeps the keyword of export, local and so on apart from the arguments. It is put
        // back as a word because our reader counts it among the command's arguments.
        if (type == "DeclClause") words.push_back(n["Variant"].value("Value", ""));
        for (const json& a : n.value("Assigns", json::array())) words.push_back(assignment_of(a));
        for (const json& a : n.value("Args", json::array())) {
            words.push_back(type == "DeclClause" ? assignment_of(a) : word_of(a));
        }
        // The readers group assignments and arguments differently, as with export a=1 b, so the
        // lists are sorted on both sides before they are compared.
        std::sort(words.begin(), words.end());
        r.commands[n["Pos"].value("Offset", 0u)] = std::move(words);
    } else if (type == "BinaryCmd" && (n.value("Op", 0) == 12 || n.value("Op", 0) == 13)) {
        // One for each operator, not for each pipeline: a | b | c is two nested binary commands
        // and counts 2, as do our two separators.
        ++r.pipes;
    } else if (type == "FuncDecl") {
        r.functions.push_back(n["Name"].value("Value", ""));
    }
    for (const auto& [key, value] : n.items()) {
        // Every structured child is followed, whatever its key, so commands inside substitutions,
        // conditions and function bodies are reached without naming the node types that hold them.
        if (value.is_structured()) walk_tree(value, r);
    }
}

Reading shfmt_reading(const std::string& text) {
    Reading r;
    process::Options options;
    options.input = text;
    auto out = process::run("shfmt", {"--to-json", "-ln", "bash"}, options);
    if (!out || !out->success()) {
        r.failed = true;
        // When the program could not be run at all there is no stderr, and the error stays empty.
        // shfmt_refuses_bash then finds no match, so the failure is reported and not excused.
        if (out) r.error = out->err;
        return r;
    }
    walk_tree(json::parse(out->out), r);
    return r;
}

// ---- ours

class Collect : public shell::SyntaxSink {
public:
    Reading r;

    void command(const shell::Source& s, const shell::Command& c) override {
        // Compound commands are not recorded as such, since walk_tree keeps only calls and
        // declarations.
        if (c.kind != shell::CommandKind::Simple || c.continues) return;
        const shell::Arena& a = *c.arena;
        std::vector<std::string> words;
        for (const shell::Assignment& as : a.assignments) {
            std::string w(s.text().substr(as.name.begin, as.name.size()));
            w += as.append ? "+=" : "=";
            if (as.array) {
                w += "(";
                for (std::uint32_t e = 0; e < as.elements; ++e) {
                    if (e > 0) w += " ";
                    w += word(s, a, a.elements[as.first_element + e].value);
                }
                w += ")";
            } else {
                w += word(s, a, as.value);
            }
            words.push_back(std::move(w));
        }
        for (const std::uint32_t w : c.arguments()) words.push_back(word(s, a, w));
        // Only redirections, as $(<file) is: shfmt has no command there.
        if (words.empty()) return;
        // shfmt's command starts at its first word, after any redirection.
        shell::Offset first = shell::none;
        for (const shell::Assignment& as : a.assignments) first = std::min(first, as.span.begin);
        for (const std::uint32_t w : c.arguments()) first = std::min(first, a.words[w].span.begin);
        std::sort(words.begin(), words.end());
        // Moves the offset from this source to the file as a whole, the base in which shfmt gives
        // its offsets; comment does the same.
        r.commands[s.in_file(first)] = std::move(words);
    }
    void enter(const shell::Source& s, const shell::Opening& o) override {
        if (o.kind == shell::Construct::Function) r.functions.emplace_back(s.text().substr(o.name.begin, o.name.size()));
    }
    void separator(const shell::Source&, shell::Separator k, shell::Span) override {
        if (k == shell::Separator::Pipe || k == shell::Separator::PipeAll) ++r.pipes;
    }
    void comment(const shell::Source& s, shell::Span at) override { r.comments.insert(s.in_file(at).begin); }
    // One unparsed span fails the whole file, to match shfmt, which gives no tree to compare once
    // it reports an error.
    void unparsed(const shell::Source&, shell::Span, shell::Unparsed) override { r.failed = true; }

private:
    static std::string word(const shell::Source& s, const shell::Arena& a, std::uint32_t w) {
        // An assignment or array element with no value carries the sentinel instead of an index,
        // so it must be caught before a.words is indexed. It reads as empty text, and a= stays
        // "a=".
        if (w == shell::none) return {};
        std::string out;
        for (const shell::Part& p : a.parts_of(a.words[w])) {
            if (p.kind != shell::PartKind::Literal) {
                out += "$";
            } else if (p.quoting == shell::Quoting::AnsiC) {
                out += "$";
            } else {
                shell::append_literal(out, s.text(), p);
            }
        }
        return out;
    }
};

Reading our_reading(const std::string& text, bool pkgbuild) {
    Collect c;
    shell::ParseLimits limits;
    // Extended globs are on for a PKGBUILD only. In an install file !( … ) has to stay a negated
    // subshell, which is how pacman's bash reads it.
    limits.extglob = pkgbuild;
    shell::parse(shell::Source(text), c, limits);
    return c.r;
}

// Where the two readers differ on the corpus, and whose reading is bash's
// (each checked with bash -n and with the generated cases below).
struct KnownDifference {
    // The path relative to the corpus root, compared as a whole string. A match excuses the entire
    // file and not just one command in it.
    const char* file;
    const char* why;
};
constexpr const char* after_expansion =
    "a # right after an expansion ($url#tag=…) starts no comment in bash; shfmt cuts the word there";
constexpr const char* negated_subshell =
    "pacman's bash runs install files with extended globs off, so if !( … ) is a negated subshell; "
    "shfmt reads an extended glob";
constexpr KnownDifference known_differences[] = {
    {"pkgbuilds/edk2/PKGBUILD", after_expansion},
    {"pkgbuilds/ispc/PKGBUILD", after_expansion},
    {"pkgbuilds/meson-pypy3/PKGBUILD", after_expansion},
    {"pkgbuilds/qt5-base-24h/PKGBUILD", after_expansion},
    {"pkgbuilds/qt5-base-24hms/PKGBUILD", after_expansion},
    {"pkgbuilds/qt5-location/PKGBUILD", after_expansion},
    {"pkgbuilds/qt5-quick3d/PKGBUILD", after_expansion},
    {"pkgbuilds/qt5-wayland-decorations/PKGBUILD", after_expansion},
    {"pkgbuilds/qt6-base-24h/PKGBUILD", after_expansion},
    {"pkgbuilds/qt6-base-24hms/PKGBUILD", after_expansion},
    {"pkgbuilds/stellar-cli/PKGBUILD", after_expansion},
    {"pkgbuilds/dae-avx2-bin/dae-avx2-bin.install", negated_subshell},
    {"pkgbuilds/daed-avx2-bin/daed-avx2-bin.install", negated_subshell},
};

// What shfmt 3.6 refuses and bash reads (bash -n accepts each file): an
// array element like name=value, an array assigned before a command, and
// what follows from those.
bool shfmt_refuses_bash(const std::string& error) {
    // Matches the wording of shfmt's messages. If a release phrases them differently, the files
    // concerned turn up in the test as ones shfmt could not parse.
    return error.find("array element values must be words") != std::string::npos ||
           error.find("inline variables cannot be arrays") != std::string::npos ||
           error.find("arrays cannot be nested") != std::string::npos;
}

std::vector<fs::path> files_bash_runs(const fs::path& corpus) {
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(corpus / "pkgbuilds")) {
        if (!e.is_regular_file()) continue;
        const std::string name = e.path().filename().string();
        if (name == "PKGBUILD" || name.ends_with(".install") || name == "install" || name == ".INSTALL") {
            files.push_back(e.path());
        }
    }
    // Directory iteration has no defined order; sorting gives each run the same sequence.
    std::sort(files.begin(), files.end());
    return files;
}

// Lists the differences one per line, and returns an empty string when the readings agree. The
// labels are fixed to the parameters: a has to be shfmt's reading and b ours.
std::string describe(const Reading& a, const Reading& b) {
    std::string out;
    for (const auto& [at, words] : a.commands) {
        const auto it = b.commands.find(at);
        if (it == b.commands.end()) {
            out += "  command at " + std::to_string(at) + " only in shfmt\n";
        } else if (it->second != words) {
            out += "  command at " + std::to_string(at) + " differs: shfmt [";
            for (const auto& w : words) out += w + "|";
            out += "] ours [";
            for (const auto& w : it->second) out += w + "|";
            out += "]\n";
        }
    }
    // Commands found at the same offset in both were compared above, so only those missing from a
    // are left to report.
    for (const auto& [at, words] : b.commands) {
        if (!a.commands.contains(at)) out += "  command at " + std::to_string(at) + " only in ours\n";
    }
    if (a.pipes != b.pipes) out += "  pipes " + std::to_string(a.pipes) + " vs " + std::to_string(b.pipes) + "\n";
    if (a.functions != b.functions) out += "  functions differ\n";
    for (const std::size_t c : a.comments) {
        if (!b.comments.contains(c)) out += "  comment at " + std::to_string(c) + " only in shfmt\n";
    }
    for (const std::size_t c : b.comments) {
        if (!a.comments.contains(c)) out += "  comment at " + std::to_string(c) + " only in ours\n";
    }
    return out;
}

TEST(ShellOracle, AgreesWithShfmtOnEveryFileOfTheCorpusThatBashRuns) {
    const auto corpus = testing::corpus_dir();
    if (!corpus) GTEST_SKIP() << "the offline corpus is not next to this checkout";
    if (!process::run("shfmt", {"--version"})) {
        // scripts/bootstrap installs it: under CI its absence is a failure.
        const char* ci = std::getenv("CI");
        // FAIL and GTEST_SKIP both return from the test, so nothing below runs without shfmt.
        if (ci != nullptr && std::string_view(ci) == "true") FAIL() << "shfmt is missing";
        GTEST_SKIP() << "shfmt is not installed";
    }
    const std::vector<fs::path> files = files_bash_runs(*corpus);
    // A floor on the number of files, so that a truncated corpus or a filter that matches too
    // little cannot pass by comparing next to nothing.
    ASSERT_GT(files.size(), 2800u);
    std::mutex lock;
    std::vector<std::string> differences;
    std::size_t next = 0;
    // Each thread takes the next index until none is left. The one mutex guards both next and
    // differences; reading, running shfmt and parsing happen outside it, so the threads do not
    // wait on each other's slow work. The list of files is not changed after this point and needs
    // no lock.
    const auto work = [&] {
        for (;;) {
            std::size_t i;
            {
                const std::lock_guard guard(lock);
                if (next == files.size()) return;
                i = next++;
            }
            const std::string text = testing::read_file(files[i]);
            const Reading theirs = shfmt_reading(text);
            const Reading ours = our_reading(text, files[i].filename() == "PKGBUILD");
            std::string diff;
            // A file that only shfmt refuses, for a listed reason, has no tree to compare and is
            // passed over. If both readers fail, the diff stays empty and that counts as
            // agreement.
            if (theirs.failed && !ours.failed && shfmt_refuses_bash(theirs.error)) continue;
            if (theirs.failed != ours.failed) {
                diff = std::string("  ") + (theirs.failed ? "shfmt" : "we") + " could not parse it\n";
            } else if (!theirs.failed) {
                diff = describe(theirs, ours);
            }
            if (diff.empty()) continue;
            const std::string name = fs::relative(files[i], *corpus).string();
            const bool known = std::any_of(std::begin(known_differences), std::end(known_differences),
                                           [&](const KnownDifference& k) { return name == k.file; });
            if (known) continue;
            const std::lock_guard guard(lock);
            differences.push_back(name + ":\n" + diff);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back(work);
    for (std::thread& t : threads) t.join();
    // Threads finish in any order, so the entries are sorted to make the report the same from run
    // to run.
    std::sort(differences.begin(), differences.end());
    std::string all;
    for (const std::string& d : differences) all += d;
    EXPECT_TRUE(differences.empty()) << differences.size() << " files read differently:\n" << all;
}

}  // namespace
}  // namespace rezedevi

namespace rezedevi {
namespace {

// ---- bash over generated words

// A word made of random pieces of the kinds bash reads in build files:
// plain text, every quoting form, escapes, parameter expansions with their
// operations on known values, arrays, arithmetic and brace expansion. No
// command substitution, nothing that reads the system.
class WordMaker {
public:
    explicit WordMaker(std::uint32_t seed) : state_(seed) {}

    std::string word() {
        std::string out;
        const int pieces = 1 + pick(3);
        for (int i = 0; i < pieces; ++i) out += piece();
        return out;
    }

private:
    int pick(int n) {
        // A linear congruential step on unsigned arithmetic, which wraps by definition, so a seed
        // gives the same words on any platform. The low bits of such a generator repeat quickly,
        // hence the upper half. From state 1 the next state is 1103527590, its upper half is
        // 16838, and 16838 % 13 is 3. n must be above zero.
        state_ = state_ * 1103515245u + 12345u;
        return static_cast<int>((state_ >> 16) % static_cast<std::uint32_t>(n));
    }
    std::string any(std::initializer_list<const char*> options) {
        const int i = pick(static_cast<int>(options.size()));
        return *(options.begin() + i);
    }
    std::string piece() {
        switch (pick(13)) {
            case 0: return any({"cu", "rl", "sh", "a.b", "x-y", "/bin/", "_", "=", ":", "%", "+"});
            case 1: return "'" + any({"cu", "r l", "a\"b", "$x", "\\n", ""}) + "'";
            case 2: return "\"" + any({"cu", "r l", "$x", "${x}", "\\$x", "\\\\", "\\\"", "a'b", "${a[1]}", ""}) + "\"";
            case 3: return "$'" + any({"\\x63", "\\u0075r", "\\101", "\\t", "\\'", "a\\0b", "\\cA", "\\e"}) + "'";
            case 4: return any({"\\c", "\\ ", "\\'", "\\\"", "\\$x", "\\\\"});
            case 5: return any({"$x", "${x}", "$y", "${y}", "$e", "${u}", "$_"});
            case 6:
                // ${u:=set} assigns u, which the prelude neither sets nor clears, so the words
                // after it see a different u, even in later files. Bash and the model therefore
                // have to meet the words in the same order, within one shell.
                return any({"${x:-d}", "${u:-d}", "${e:-d}", "${e-d}", "${u-d}", "${x:+p}", "${u:+p}", "${u:=set}",
                            "${x#c}", "${x##*u}", "${x%l}", "${x%%r*}", "${x/u/U}", "${x//[ur]/_}", "${x/#c/C}",
                            "${x/%l/L}", "${x^}", "${x^^}", "${y,,}", "${y,}", "${x~~}", "${#x}", "${x:1}", "${x:1:2}",
                            "${x: -2}", "${x@U}", "${z@E}", "${y//X/}"});
            // With a=(cu 'r l' sh) the unquoted ${a[1]} splits into two words, while the quoted
            // "${a[@]}" keeps three elements, one with a space in it.
            case 7: return any({"${a[0]}", "${a[1]}", "${a[-1]}", "${#a[@]}", "${a[@]:1:1}", "\"${a[@]}\"", "${a[*]}", "${a[3]}"});
            case 8: return any({"$((1+2))", "$(( 7 % 3 ))", "$((x2 * 3))", "$[2**4]", "$((0x10))", "$((8#17))"});
            case 9: return any({"{a,b}", "{cu,}rl", "x{1,2,3}", "{a,{b,c}}d", "{,}"});
            // The NUL is added as a char, since a C string literal would end at it.
            case 10: return std::string("c") + '\0' + any({"u", "'r'", "\"l\"", "$x"});  // bash drops NUL bytes
            // Quotes inside a default depend on what surrounds them: with u unset, ${u:-'q'} gives
            // q, but "${u:-'q'}" keeps the single quotes as text.
            case 11: return any({"cu\\\nrl", "'a\\\nb'", "\"a\\\nb\"", "${x:-\"a b\"}", "${u:-'q'}", "\"${u:-'q'}\""});
            default: return any({"c", "u", "r", "l", "s", "h"});
        }
    }

    std::uint32_t state_;
};

// The assignments every generated script begins with.
constexpr std::string_view prelude =
    "x=curl\ny=BaSh\ne=\nz='\\x63\\x75rl'\nx2=5\na=(cu 'r l' sh)\n";

// What each printf of a generated script prints, word by word, as the model
// reads it; a word it leaves unknown prints nothing to compare.
class PrintedWords : public shell::ProgramSink {
public:
    // One entry for each matching printf, in script order. An unknown word still takes its place
    // as nullopt, because the test pairs entries with words by index.
    std::vector<std::optional<std::string>> printed;

    void step(const shell::Step& s) override {
        // Only the printf of a generated word has this format, so the assignments and the echo
        // lines are passed over. The size is tested first, so that the format argument exists
        // before it is read.
        if (s.program_name != "printf" || s.program + 1 >= s.words.size() || s.words[s.program + 1].text != "[%s]\\n") {
            return;
        }
        std::string out;
        bool known = true;
        for (std::size_t i = s.program + 2; i < s.words.size(); ++i) {
            known = known && s.words[i].known;
            // printf repeats its format for each argument, so {a,b} prints [a] and [b] on two
            // lines. A single unknown argument makes the whole result unknown.
            out += "[" + std::string(s.words[i].text) + "]\n";
        }
        // Happens when the word expands to nothing, as an unquoted empty $e does. The loop above
        // then has no arguments to go through.
        if (s.words.size() == s.program + 2) out = "[]\n";  // no argument: the format once
        printed.push_back(known ? std::optional(out) : std::nullopt);
    }
};

// bash's output split at the lines "@@" that each word's printf follows.
std::vector<std::string> blocks(std::string_view out) {
    std::vector<std::string> result;
    std::size_t at = 0;
    while ((at = out.find("@@\n", at)) != std::string_view::npos) {
        at += 3;
        // The last block has no marker after it; find returns npos there and min cuts it to the
        // end of the output. Two markers in a row give an empty block, so the count still matches
        // the words.
        const std::size_t end = std::min(out.find("@@\n", at), out.size());
        result.emplace_back(out.substr(at, end - at));
    }
    return result;
}

TEST(ShellOracle, WordsResolveAsBashExpandsThem) {
    const testing::TempDir dir;
    // A fixed seed, so that a failing word comes back on the next run.
    WordMaker maker(20240611);
    std::vector<std::string> words;
    std::string script;   // all of them, as the model reads them
    std::string sourced;  // what bash runs: the same, a hundred words per file
    for (int file = 0; file < 20; ++file) {
        // bash's source refuses a file with more than 256 NUL bytes.
        std::string part(prelude);
        for (int i = 0; i < 100; ++i) {
            words.push_back(maker.word());
            // The word stands unquoted after the format, so that splitting and brace expansion can
            // turn it into several arguments or none.
            part += "echo @@\nprintf '[%s]\\n' " + words.back() + "\n";
        }
        script += part;
        const std::string name = "words" + std::to_string(100 + file) + ".sh";
        testing::write_file(dir.path() / name, part);
        // The ./ keeps source from searching PATH. Joined with &&, a file that fails stops the
        // rest and shows in the exit code.
        sourced += " && source ./" + name;
    }
    // An empty environment and an empty directory, so that nothing outside
    // the text can change a word.
    process::Options options;
    options.environment = std::vector<std::string>{};
    const auto bash = process::run(
        "bash", {"--norc", "--noprofile", "-c", "cd '" + dir.path().string() + "' && shopt -s extglob" + sourced},
        options);
    ASSERT_TRUE(bash) << bash.error().message();
    ASSERT_EQ(bash->exit_code, 0) << bash->err;
    const std::vector<std::string> expected = blocks(bash->out);
    // Blocks and words are paired by index below, so a missing or extra block would shift each
    // later comparison; the test stops here instead.
    ASSERT_EQ(expected.size(), words.size());

    PrintedWords ours;
    shell::Program(script, shell::FileKind::Pkgbuild).walk(ours);
    ASSERT_EQ(ours.printed.size(), words.size());
    std::size_t unknown = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (!ours.printed[i]) {
            ++unknown;
            continue;
        }
        EXPECT_EQ(*ours.printed[i], expected[i]) << "word " << words[i];
    }
    // The model claims to know nearly all of them.
    EXPECT_LT(unknown, words.size() / 50) << unknown << " words unknown";
}

}  // namespace
}  // namespace rezedevi
