/*
 * Checks the console layer from the bottom up: whether styling is on, how pieces become a line,
 * how outside text is escaped and cut, and what the finished banners look like byte for byte. The
 * decision on styling is tested apart from the environment and the terminal, both of which are
 * passed in. The later tests print through a Captured console, whose flag fixes the styling, and
 * compare the colourless text either directly or after strip_sgr has removed the codes.
 */
#include <gtest/gtest.h>

#include <map>

#include "app/console.hpp"
#include "text/escape.hpp"
#include "console_capture.hpp"
#include "namespaces.hpp"

namespace rezedevi {
namespace {

using console::paint;
using console::plain;
using fmt::emphasis;
using fmt::terminal_color;

// The lookup owns its map, so it may outlive the caller's. A missing name gives nullopt while a
// variable set to "" gives an empty string; the cases below depend on that difference.
environment::Lookup env_of(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
        const auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

using testing::Captured;
using testing::strip_sgr;

TEST(ConsoleStyling, TheDecisionFollowsTheVariablesThenTheTerminal) {
    struct Case {
        std::map<std::string, std::string> env;
        bool terminal;
        bool active;
    };
    // The first rule that applies wins. CLICOLOR_FORCE with any value but "0", even an empty one,
    // turns styling on. Then NO_COLOR turns it off by merely being set, so "" and "0" count too.
    // Then CLICOLOR=0 turns it off. Otherwise the terminal decides, which is why CLICOLOR=1
    // without a terminal stays plain.
    const std::vector<Case> cases = {
        {{}, true, true},
        {{}, false, false},
        {{{"CLICOLOR_FORCE", "1"}}, false, true},
        {{{"CLICOLOR_FORCE", ""}}, false, true},
        {{{"CLICOLOR_FORCE", "0"}}, true, true},
        {{{"CLICOLOR_FORCE", "0"}}, false, false},
        {{{"CLICOLOR_FORCE", "1"}, {"NO_COLOR", "1"}}, false, true},
        {{{"NO_COLOR", "1"}}, true, false},
        {{{"NO_COLOR", ""}}, true, false},
        {{{"NO_COLOR", "0"}}, true, false},
        {{{"CLICOLOR_FORCE", "0"}, {"NO_COLOR", "1"}}, true, false},
        {{{"CLICOLOR", "0"}}, true, false},
        {{{"CLICOLOR", "1"}}, true, true},
        {{{"CLICOLOR", ""}}, true, true},
        {{{"CLICOLOR", "1"}}, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(console::styling_active(env_of(c.env), c.terminal), c.active)
            << ::testing::PrintToString(c.env) << " terminal=" << c.terminal;
    }
}

TEST(ConsoleRender, StyledPiecesCarryTheirSixteenColourCodesOnlyWhenActive) {
    struct Case {
        fmt::text_style style;
        std::vector<std::string> codes;
    };
    // The bright colour has a code of its own, 93 against 33. A combined style lists its codes one
    // by one, so the test does not depend on their order or on whether they share a sequence.
    const std::vector<Case> cases = {
        {fg(terminal_color::red), {"\x1b[31m"}},
        {fg(terminal_color::green), {"\x1b[32m"}},
        {fg(terminal_color::yellow), {"\x1b[33m"}},
        {fg(terminal_color::bright_yellow), {"\x1b[93m"}},
        {fg(terminal_color::cyan), {"\x1b[36m"}},
        {fg(terminal_color::white) | bg(terminal_color::red) | emphasis::bold,
         {"\x1b[37m", "\x1b[41m", "\x1b[1m"}},
        {fmt::text_style(emphasis::faint), {"\x1b[2m"}},
    };
    for (const auto& c : cases) {
        const std::vector<console::Piece> line = {plain("  "), paint("Wort", c.style),
                                                  plain(" - ")};
        EXPECT_EQ(console::render(line, false), "  Wort - ");
        const std::string on = console::render(line, true);
        for (const std::string& code : c.codes) EXPECT_NE(on.find(code), std::string::npos) << on;
        // Together the two ends show that the codes enclose the styled word alone: the indent
        // comes before the first code, and the reset comes before " - ".
        EXPECT_TRUE(on.starts_with("  \x1b[")) << on;
        EXPECT_TRUE(on.ends_with("Wort\x1b[0m - ")) << on;
        EXPECT_EQ(strip_sgr(on), "  Wort - ");
    }
}

// One table for every way outside text could steer the terminal: C0, DEL,
// C1 (CSI U+009B, OSC U+009D, NEL U+0085), a raw 0x9B byte, bidi controls,
// the Unicode line separators, and line breaks that would forge a report line.
TEST(ConsoleEscape, EveryControlCharacterIsShownEscaped) {
    const struct {
        std::string input, one_line;
    } cases[] = {
        {"plain text", "plain text"},
        {"\x1b[2J\x1b[1;1H", "\\x1b[2J\\x1b[1;1H"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"tab\tlf\ncr\r", "tab\tlf\\ncr\\r"},
        {"\x07\x08\x0b\x0c\x1f\x7f", "\\x07\\x08\\x0b\\x0c\\x1f\\x7f"},
        {"Größe 🔴 \u0080\u0085\u009B2J\u009D0;x\u009F", "Größe 🔴 \\u{80}\\u{85}\\u{9b}2J\\u{9d}0;x\\u{9f}"},
        {"raw \x9b" "2J and \xff\xfe, cut \xe2\x82", "raw \\x9b2J and \\xff\\xfe, cut \\xe2\\x82"},
        {"evil\u202Egpj.exe \u202A\u202B\u202C\u202D \u2066\u2067\u2068\u2069 \u200E\u200F\u061C",
         "evil\\u{202e}gpj.exe \\u{202a}\\u{202b}\\u{202c}\\u{202d} \\u{2066}\\u{2067}\\u{2068}\\u{2069} "
         "\\u{200e}\\u{200f}\\u{61c}"},
        {"a\u2028b\u2029c", "a\\u{2028}b\\u{2029}c"},
        {"x\n🟢 evil (100/100) - SICHER\n", "x\\n🟢 evil (100/100) - SICHER\\n"},
        // Neighbours of the controls stay: a zero-width joiner, U+00A0, U+202F.
        {"\u200D\u00A0\u202F\u2027\u206A", "\u200D\u00A0\u202F\u2027\u206A"},
        {"", ""},
    };
    // The second pass can hold only because a backslash goes through unchanged. Text that
    // literally contains \x1b therefore looks the same as an escaped control byte.
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.input));
        EXPECT_EQ(text::escape_controls(c.input), c.one_line);
        // Nothing escaped is escaped again.
        EXPECT_EQ(text::escape_controls(c.one_line), c.one_line);
    }
}

// The limit counts bytes, and the ellipsis comes on top of it. In "aü" the ü takes bytes 2 and 3,
// so a limit of 2 falls back to 1. The red circle takes four bytes: after "a" it needs a limit of
// 5, and at 4 it is dropped whole. Text within the limit gets no ellipsis.
TEST(ConsoleEscape, TruncatedCutsAtACharacterBoundary) {
    EXPECT_EQ(text::truncated("kurz", 64), "kurz");
    EXPECT_EQ(text::truncated("abcdef", 3), "abc…");
    EXPECT_EQ(text::truncated("aü", 2), "a…");  // not inside ü
    EXPECT_EQ(text::truncated("a🔴b", 4), "a…");
    EXPECT_EQ(text::truncated("a🔴b", 5), "a🔴…");
}

TEST(ConsoleLines, EachLineIsWrittenWithALineFeedAndFlushedAtOnce) {
    Captured out(false);
    out.console().print({paint("a", emphasis::bold), plain(" b")});
    EXPECT_EQ(out.text(), "a b\n");  // visible without closing or flushing the stream
    // A line without pieces is still a line, so a bare line feed is written.
    out.console().print({});
    EXPECT_EQ(out.text(), "a b\n\n");
}

TEST(ConsoleLines, BannersAndConfirmationsByteForByte) {
    Captured out(false);
    console::print_scan_banner(out.console(), "yay");
    console::print_sweep_banner(out.console());
    console::print_whitelist_added(out.console(), "yay");
    console::print_whitelist_removed(out.console(), "yay");
    console::print_hook_installed(out.console());
    console::print_hook_removed(out.console());
    EXPECT_EQ(out.text(),
              "🔍 Scanne yay\n"
              "🔍 Scanne alle installierten AUR-Pakete...\n"
              "✅ Erlaubt: yay\n"
              "❌ Entfernt: yay\n"
              "✅ ALPM-Hook installiert\n"
              "❌ ALPM-Hook entfernt\n");
}

TEST(ConsoleLines, NamesInBannersAndConfirmationsAreEscaped) {
    Captured out(false);
    // Callers hand over names raw and the print functions escape them. Written as it is, this
    // sequence would clear the screen.
    console::print_scan_banner(out.console(), "a\x1b[2Jb");
    console::print_whitelist_added(out.console(), "c\x07");
    console::print_whitelist_removed(out.console(), "d\x7f");
    EXPECT_EQ(out.text(), "🔍 Scanne a\\x1b[2Jb\n✅ Erlaubt: c\\x07\n❌ Entfernt: d\\x7f\n");
}

TEST(ConsoleLines, StyledBannersKeepTheirTextAndStyleOnlyTheirPieces) {
    Captured out(true);
    console::print_scan_banner(out.console(), "yay");
    console::print_hook_installed(out.console());
    const std::string text = out.text();
    EXPECT_EQ(strip_sgr(text), "🔍 Scanne yay\n✅ ALPM-Hook installiert\n");
    // Each styled piece closes with its own reset, so the space between the two stays unstyled.
    EXPECT_NE(text.find("\x1b[36m🔍 Scanne\x1b[0m \x1b[1myay\x1b[0m\n"), std::string::npos) << text;
}

TEST(ConsoleShowConfig, HeadingConfigPathAndCachePath) {
    Captured off(false);
    console::show_config(off.console(), "/home/u/.config/rezedevi/config.toml",
                         "/home/u/.cache/rezedevi/rezedevi");
    EXPECT_EQ(off.text(),
              "⚙️  RezedEVI Konfiguration\n"
              "Config-Path: /home/u/.config/rezedevi/config.toml\n"
              "Cache-Path: /home/u/.cache/rezedevi/rezedevi\n");

    Captured on(true);
    // A path is not treated like a name here: its invalid byte becomes a replacement character,
    // where escape_controls would show \xff.
    console::show_config(on.console(), "/c\xFF.toml", "/x");
    const std::string text = on.text();
    // These searches only show that bold and cyan occur somewhere. The exact comparison of the
    // rest, from "Config-Path" on, then confines them to the heading.
    EXPECT_NE(text.find("\x1b[1m"), std::string::npos);
    EXPECT_NE(text.find("\x1b[36m"), std::string::npos);
    // Only the heading is styled; a path that is not UTF-8 is shown with U+FFFD.
    EXPECT_EQ(text.substr(text.find("Config-Path")),
              "Config-Path: /c\uFFFD.toml\nCache-Path: /x\n");
}

}  // namespace
}  // namespace rezedevi
