// The parser's events for each construct of bash, where it starts comments,
// how it reads here-documents, and what it does with text that bash would
// reject or that nests too deep.
#include <gtest/gtest.h>

#include <string>

#include "shell/parser.hpp"
#include "shell_events.hpp"
#include "namespaces.hpp"

namespace rezedevi {
namespace {

using testing::events;

struct Case {
    std::string text;
    std::string events;
};

void expect_events(std::initializer_list<Case> cases, bool separators = false) {
    for (const Case& c : cases) {
        EXPECT_EQ(events(c.text, separators), c.events) << c.text;
    }
}

TEST(ShellParser, CommandsListsAndPipelines) {
    expect_events(
        {
            {"a b c", "[| a·b·c ]"},
            {"a | b |& c", "[| a | b |& c ]"},
            {"a && b || c; d & e\n", "[| a ] && [| b ] || [| c ] ; [| d ] & [| e ] ⏎"},
            {"! a | b", "[|! a | b ]"},
            {"time -p a", "[|time a ]"},
            {"a |\n\n  b", "[| a | b ]"},
            {"a &&\n # c\n b", "[| a ] && # c [| b ]"},
            {"x=1 y+=2 z[3]=4 cmd", "[| x=1·y+=2·z[3]=4·cmd ]"},
            {"a=(1 2 [k]=v) b=( # c\n d )", "[| # c a=(1 2 [k]=v)·b=( # c\n d ) ]"},
            {"local a=(x y) b=$(c)", "[| [$( [| c ] ] a=(x y)·b=$(c)·local ]"},
            {"cmd >f 2>&1 <in &>>g 3<>h {fd}>x <&- >|z", "[| cmd·>f·2>&1·<in·&>>g·3<>h·{fd}>x·<&-·>|z ]"},
            {">f cmd", "[| cmd·>f ]"},
        },
        true);
}

TEST(ShellParser, CompoundCommandsAndFunctions) {
    expect_events({
        {"if a; then b; elif c; then d; else e; fi",
         "[| [if [| a ] then [| b ] elif [| c ] then [| d ] else [| e ] ] ]"},
        {"while a; do b; done; until c; do d; done", "[| [while [| a ] do [| b ] ] ] [| [until [| c ] do [| d ] ] ]"},
        {"for x in a b; do c; done", "[| [for in for:x·a·b do [| c ] ] ]"},
        {"for x do c; done", "[| [for for:x do [| c ] ] ]"},
        {"for ((i=0; i<3; i++)); do c; done", "[| [for for((i=0; i<3; i++ do [| c ] ] ]"},
        {"for x in a; { c; }", "[| [for in for:x·a [{ [| c ] ] ] ]"},
        {"select x in a; do c; done", "[| [select in select:x·a do [| c ] ] ]"},
        {"case $x in a|b) c;; (d) e;& *) ;;& esac",
         "[| [case case:$x in item pat:a·b [| c ] item pat:d [| e ] item pat:* ] ]"},
        {"{ a; } >f", "[| [{ [| a ] ] redir:>f ]"},
        {"( a; b )", "[| [( [| a ] [| b ] ] ]"},
        {"[[ -n $x && ( a < b ) ]]", "[| [[-n·$x·&&·(·a·<·b·) ]"},
        {"[[ $x =~ ^(a|b)$ ]]", "[| [[$x·=~·^(a|b)$ ]"},
        {"(( a = 1 + (2) ))", "[| (( a = 1 + (2)  ]"},
        {"f() { a; }", "[| [fn f [{ [| a ] ] ] ]"},
        {"package_foo-bar() ( a )", "[| [fn package_foo-bar [( [| a ] ] ] ]"},
        {"function g { a; }; function h() if a; then b; fi", "[| [fn g [{ [| a ] ] ] ] [| [fn h [if [| a ] then [| b ] ] ] ]"},
        {"f()\n{\n a\n}", "[| [fn f [{ [| a ] ] ] ]"},
        {"coproc cat", "[| [coproc cat ] ]"},
        {"coproc NAME { cat; }", "[| [coproc [{ [| cat ] ] ] ]"},
    });
}

TEST(ShellParser, WordsAndTheirNestedCommands) {
    expect_events({
        // substitutions come before the command that holds them
        {"echo $(a $(b)) `c \\`d\\``", "[| [$( [| [$( [| b ] ] a·$(b) ] ] [` [| [` [| d ] ] c·`d` ] ] echo·$(a $(b))·`c \\`d\\`` ]"},
        {"diff <(a) >(b)", "[| [<( [| a ] ] [>( [| b ] ] diff·<(a)·>(b) ]"},
        {"x<(a)y", "[| [<( [| a ] ] x<(a)y ]"},
        {"echo $((1+(2)))$[3] ${x:-$(a)} \"$(b)\"", "[| [$( [| a ] ] [$( [| b ] ] echo·$((1+(2)))$[3]·${x:-$(a)}·\"$(b)\" ]"},
        // $( ( … ) ) is a command substitution, not arithmetic
        {"echo $( (a) )", "[| [$( [| [( [| a ] ] ] ] echo·$( (a) ) ]"},
        {"echo $(case x in x) a;; esac)", "[| [$( [| [case case:x in item pat:x [| a ] ] ] ] echo·$(case x in x) a;; esac) ]"},
        {"echo 'a b' \"c $d\" $'e\\'f' $\"g\" h\\ i", "[| echo·'a b'·\"c $d\"·$'e\\'f'·$\"g\"·h\\ i ]"},
        {"rm -rf !(keep|this) @(a) +(b)", "[| rm·-rf·!(keep|this)·@(a)·+(b) ]"},
        {"echo {a,b}c ~/x *.txt", "[| echo·{a,b}c·~/x·*.txt ]"},
    });
}

// A comment starts where bash starts one: a # at the start of a word, and
// nowhere else.
TEST(ShellParser, CommentsExactlyWhereBashStartsOne) {
    expect_events({
        {"# only\n", "# only"},
        {"a # c\nb", "[| a ] # c [| b ]"},
        {"a #c \\\nb", "[| a ] #c \\ [| b ]"},  // a backslash in a comment continues nothing
        {"a \\\n#c\nb", "[| a ] #c [| b ]"},    // after a continuation a word starts
        {"echo a#b $# ${#x} ${x#y} '#' \"#\" \\#", "[| echo·a#b·$#·${#x}·${x#y}·'#'·\"#\"·\\# ]"},
        {"x=#foo y=a#b", "[| x=#foo·y=a#b ]"},
        {"echo $x#tag", "[| echo·$x#tag ]"},
        {"a;#c\nb", "[| a ] #c [| b ]"},
        {"a|#c\nb", "[| a #c b ]"},
        {"{ #c\na; }", "[| [{ #c [| a ] ] ]"},
        {"case x in #c\nx) a;; esac", "[| [case case:x in #c item pat:x [| a ] ] ]"},
        {"[[ -n a #c\n]]", "[| #c [[-n·a ]"},
        {"(( 16#ff ))", "[| (( 16#ff  ]"},
        {"echo $(a #c\n)", "[| [$( [| a ] #c ] echo·$(a #c\n) ]"},
    });
}

TEST(ShellParser, HereDocumentsAndStrings) {
    expect_events({
        {"cat <<E\nbody $x\nE\nnext", "[| cat·<<E ] <<body $x\n| [| next ]"},
        {"cat <<-E\n\tbody\n\tE\nnext", "[| cat·<<-E ] <<\tbody\n| [| next ]"},
        {"cat <<'E'\n$x \\\nE\nnext", "[| cat·<<'E' ] <<$x \\\n| [| next ]"},
        {"cat <<\"E\"x\nbody\nEx\n", "[| cat·<<\"E\"x ] <<body\n|"},
        {"cat <<\\E\nbody\nE\n", "[| cat·<<\\E ] <<body\n|"},
        // the delimiter line must be the delimiter and nothing else
        {"cat <<E\nbody\n E\nE \nE\n", "[| cat·<<E ] <<body\n E\nE \n|"},
        // a continuation joins lines before they are compared
        {"cat <<E\nx\\\nE\nafter\nE\n", "[| cat·<<E ] <<x\\\nE\nafter\n|"},
        {"cat <<'E'\nx\\\nE\nafter\n", "[| cat·<<'E' ] <<x\\\n| [| after ]"},
        // two on one line, read in order at its end
        {"a <<A; b <<B\n1\nA\n2\nB\n", "[| a·<<A ] [| b·<<B ] <<1\n| <<2\n|"},
        // a newline within a substitution does not read the outer body
        {"cat <<E; echo $(\nb)\nbody\nE\n", "[| cat·<<E ] [| [$( [| b ] ] echo·$(\nb) ] <<body\n|"},
        {"cat <<E\nno end", "[| cat·<<E ] <<no end"},
        {"cat <<< \"$x\"", "[| cat·<<< \"$x\" ]"},
    });
}

TEST(ShellParser, NulBytesAndContinuationsAreDroppedAsBashDropsThem) {
    expect_events({
        {std::string("ec\0ho h\0i", 9), std::string("[| ec\0ho·h\0i ]", 15)},
        {"cu\\\nrl x | ba\\\nsh", "[| cu\\\nrl·x ba\\\nsh ]"},
        {"echo 'a\\\nb'", "[| echo·'a\\\nb' ]"},
    });
}

// What bash would reject is an unparsed span up to the end of its line, and
// the parse goes on with the next line.
TEST(ShellParser, TextBashWouldRejectIsUnparsedAndTheNextLineReadsOn) {
    expect_events({
        {"if then\nafter", "[| [if ] ] ?if then [| after ]"},
        {"echo \"open\nmore\n", "[| ] ?echo \"open\nmore\n"},
        {"a ) b\nc", "[| a ] ?a ) b [| c ]"},
        {"fi\nc", "[| ] ?fi [| c ]"},
        {"f() echo x\nc", "[| ] ?f() echo x [| c ]"},
        {"echo ${}\nc", "[| ] ?echo ${} [| c ]"},
        {"{ }\nc", "[| [{ ] ] ?{ } [| c ]"},
    });
}

TEST(ShellParser, ConstructsTooDeepAreUnparsedAsAWhole) {
    // Each level opens and later closes one or more constructs: the end of
    // the whole is found past all of them.
    const std::pair<std::string_view, std::string_view> levels[] = {
        {"$(", ")"}, {"$(\"", "\")"}, {"$(\"${x:-`", "`}\")"}, {"$( ( '(' ", "))"}};
    for (const auto& [open, close] : levels) {
        std::string deep;
        for (int i = 0; i < 100; ++i) deep += open;
        deep += "x";
        for (int i = 0; i < 100; ++i) deep += close;
        SCOPED_TRACE(deep);
        const std::string line = events("echo " + deep + " tail\nnext");
        EXPECT_NE(line.find("?$("), std::string::npos);
        EXPECT_TRUE(line.ends_with("[| next ]")) << line;
        // The words outside the deep substitution still stand in their command.
        EXPECT_NE(line.find("·tail ]"), std::string::npos) << line;
    }
}

// In a PKGBUILD makepkg has extended globs on; pacman's bash, which sources
// an install file, has them off, and there !( … ) is a negated subshell.
TEST(ShellParser, ExtendedGlobsOnlyWhereTheyAreOn) {
    const std::string text = "if !(a | b); then c; fi";
    EXPECT_EQ(events(text), "[| [if [| !(a | b) ] then [| c ] ] ]");
    testing::EventLine sink;
    shell::ParseLimits off;
    off.extglob = false;
    shell::parse(shell::Source(text), sink, off);
    EXPECT_EQ(sink.line, "[| [if [|! [( [| a b ] ] ] then [| c ] ] ]");
}

}  // namespace
}  // namespace rezedevi
