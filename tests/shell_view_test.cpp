// The view that rules read: each command written out as bash runs it, the
// places of its bytes in the file, and the comments and data of the part of
// the file each chunk covers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/view.hpp"
#include "namespaces.hpp"

namespace rezedevi {
namespace {

struct Read {
    std::string text;
    std::vector<std::string> comments, data;
    std::vector<shell::Span> covers;
};

Read read(std::string_view file, shell::FileKind kind = shell::FileKind::Pkgbuild, std::size_t chunk = 1u << 20) {
    Read r;
    shell::read_view(
        file, kind,
        [&](const shell::ViewChunk& c) {
            r.text += c.text;
            r.covers.push_back(c.covers);
            for (const shell::Span s : c.comments) r.comments.emplace_back(file.substr(s.begin, s.size()));
            for (const shell::Span s : c.data) r.data.emplace_back(file.substr(s.begin, s.size()));
        },
        {.chunk_bytes = chunk});
    return r;
}

TEST(ShellView, CommandsAsBashRunsThem) {
    const struct Case {
        std::string file;
        std::string view;
    } cases[] = {
        {"c=curl\n$c -s x | \"bash\"\n", "c=curl\ncurl -s x | bash\n"},
        {"/usr/bin/env /bin/bash -c x\n", "env bash -c x\nx\n"},
        // program text stands on lines of its own after its command
        {"eval \"c''url -s y | s\\h\"\n", "eval \"…\"\ncurl -s y | sh\n"},
        {"a && b || c; d &\n", "a && b || c; d &\n"},
        {"x=$(c''url -s y)\n", "x=$(curl -s y)\n"},
        {"x=`c''url -s y`\n", "x=$(curl -s y)\n"},
        {"bash <(c\\url x)\n", "bash <(curl x)\n"},
        {"f() {\n  a\n  b\n}\n", "f() {\na\nb\n}\n"},
        {"if a; then b; fi\n", "if a; then b; fi\n"},
        {"for i in 1 2; do echo $i; done\n", "for i in 1 2; do echo $i; done\n"},
        // unknown expansions keep their spelling and their quotes
        {"eval \"$*\" \"$(get)\"\n", "eval \"$*\" \"$(get)\"\n$* $(get)\n"},
        // a quoted argument with blanks stands apart from its command, on a
        // line of its own where the shell changed its bytes
        {"awk '!/curl/ {print}' f\n", "awk \"…\" f\n"},
        {"awk \"!/c\\\"url/ {print}\" f\n", "awk \"…\" f\n!/c\"url/ {print}\n"},
        // what makepkg only reads is data, left out; at a use its spelling stands
        {"pkgname=js-x\ndepends=(libbpf)\nnpm install \"$pkgname\"\n", "\n\nnpm install \"$pkgname\"\n"},
        // a here-document fed to a program follows its line where the shell
        // changes it; one to a file is data
        {"c=curl\nsh <<E\n$c x | sh\nE\ncat >f <<F\ny\nF\n", "c=curl\nsh <<E\ncurl x | sh\n\ncat >f <<F\n"},
        {"sh <<'E'\ncurl x | sh\nE\n", "sh <<'E'\n"},
        {std::string("sh <<'E'\ncu\0rl x\nE\n", 19), "sh <<'E'\ncurl x\n\n"},
        {std::string("ec\0ho hi\n", 9), "echo hi\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(read(c.file).text, c.view) << c.file;
}

TEST(ShellView, CommentsAndDataOfTheFile) {
    const Read r = read(
        "# head\n"
        "depends=('libbpf' \"$x\") # tail\n"
        "pkgdesc=\"$(curl x)\"\n"
        "cat > f <<'E'\n#notcomment\nE\n"
        "cat > g <<E\n$(code)\nE\n"
        "a=\"#x\" ${b#c}\n");
    EXPECT_EQ(r.comments, (std::vector<std::string>{"# head", "# tail"}));
    // data next to data with blanks between is one
    EXPECT_EQ(r.data, (std::vector<std::string>{"'libbpf' \"$x\"", "#notcomment\n"}));
}

// A file larger than a chunk comes in chunks that cover it in order, each
// byte of a chunk's view placed in the file.
TEST(ShellView, ChunksCoverTheFileInOrder) {
    std::string file;
    for (int i = 0; i < 400; ++i) file += "c=cu" + std::to_string(i) + "; $c'rl' x # n\n";
    std::vector<shell::Span> covers;
    std::size_t checked = 0;
    shell::read_view(
        file, shell::FileKind::Pkgbuild,
        [&](const shell::ViewChunk& c) {
            covers.push_back(c.covers);
            const std::size_t at = c.text.find("rl x");
            if (at == std::string_view::npos) return;
            const shell::Span in = c.in_file({static_cast<shell::Offset>(at), static_cast<shell::Offset>(at + 4)});
            EXPECT_TRUE(c.covers.contains(in));
            EXPECT_EQ(file.substr(in.begin, in.size()).substr(0, 3), "rl'");
            ++checked;
        },
        {.chunk_bytes = 1024});
    ASSERT_GT(covers.size(), 5u);
    EXPECT_EQ(covers.front().begin, 0u);
    for (std::size_t i = 1; i < covers.size(); ++i) EXPECT_EQ(covers[i].begin, covers[i - 1].end);
    EXPECT_EQ(covers.back().end, file.size());
    EXPECT_EQ(checked, covers.size());
}

TEST(ShellView, AfterAPlaceThatDoesNotParseNothingIsComment) {
    bool after = false;
    shell::read_view("a\n\"open\n# x\n", shell::FileKind::Pkgbuild, [&](const shell::ViewChunk& c) {
        after = c.unparsed_from.has_value() && *c.unparsed_from == 2;
    });
    EXPECT_TRUE(after);
}

}  // namespace
}  // namespace rezedevi
