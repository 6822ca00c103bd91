/*
 * Turns lines of plain and styled pieces into bytes on an output stream. The environment and the
 * terminal check settle styling once, when a Console is made, and the Console keeps that answer
 * for each line it prints. The banner, confirmation and configuration functions only assemble
 * pieces; print() renders them, adds the line feed and flushes.
 */
#include "console.hpp"

#include <iterator>

#include "platform/terminal.hpp"
#include "platform/utf8.hpp"

namespace rezedevi::console {
namespace {

using fmt::emphasis;
using fmt::terminal_color;

bool has_style(const fmt::text_style& style) {
    return style.has_foreground() || style.has_background() || style.has_emphasis();
}

// An empty value counts as set, so CLICOLOR_FORCE="" forces styling just as "1" does.
bool is_set_and_not_zero(const std::optional<std::string>& value) {
    return value.has_value() && *value != "0";
}

}  // namespace

// The order of the tests is the precedence: CLICOLOR_FORCE wins even over NO_COLOR, which is why
// the hook's check script unsets the one and sets the other before it greps the report.
bool styling_active(const environment::Lookup& env, bool stdout_is_terminal) {
    if (is_set_and_not_zero(env("CLICOLOR_FORCE"))) return true;
    if (env("NO_COLOR").has_value()) return false;
    const auto clicolor = env("CLICOLOR");
    return stdout_is_terminal && (!clicolor.has_value() || *clicolor != "0");
}

std::string render(std::span<const Piece> line, bool styling) {
    fmt::memory_buffer out;
    for (const Piece& piece : line) {
        if (styling && has_style(piece.style)) {
            // The text is passed as an argument, never as the format string, so braces in it are
            // printed as they stand.
            fmt::format_to(std::back_inserter(out), piece.style, "{}", piece.text);
        } else {
            out.append(piece.text);
        }
    }
    return fmt::to_string(out);
}

std::string escape_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass the test for
        // < 0x20; the cast keeps them out. ESC (0x1B) becomes the four characters \x1b, while "ü"
        // (0xC3 0xBC) is copied unchanged.
        const auto byte = static_cast<unsigned char>(c);
        const bool control = (byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte == 0x7F;
        if (control) {
            fmt::format_to(std::back_inserter(out), "\\x{:02x}", byte);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string display(const std::filesystem::path& path) { return utf8::decode_lossy(path.native()); }

Console Console::for_stdout(const environment::Lookup& env) {
    return Console(stdout, styling_active(env, terminal::is_terminal(stdout)));
}

void Console::print(std::span<const Piece> line) {
    std::string bytes = render(line, styling_);
    bytes.push_back('\n');
    // One write per line, flushed at once: log lines share this stream.
    std::fwrite(bytes.data(), 1, bytes.size(), out_);
    std::fflush(out_);
}

void print_scan_banner(Console& console, std::string_view package) {
    console.print({paint("🔍 Scanne", fg(terminal_color::cyan)), plain(" "),
                   paint(std::string(package), emphasis::bold)});
}

void print_sweep_banner(Console& console) {
    console.print({paint("🔍 Scanne alle installierten AUR-Pakete...", fg(terminal_color::cyan))});
}

void print_whitelist_added(Console& console, std::string_view package) {
    // Only the label is coloured; the package name stays a plain piece.
    console.print(
        {paint("✅ Erlaubt:", fg(terminal_color::green)), plain(" "), plain(std::string(package))});
}

void print_whitelist_removed(Console& console, std::string_view package) {
    console.print({paint("❌ Entfernt:", fg(terminal_color::yellow)), plain(" "),
                   plain(std::string(package))});
}

void print_hook_installed(Console& console) {
    console.print({paint("✅ ALPM-Hook installiert", fg(terminal_color::green) | emphasis::bold)});
}

void print_hook_removed(Console& console) {
    console.print({paint("❌ ALPM-Hook entfernt", fg(terminal_color::yellow) | emphasis::bold)});
}

// Both paths go through display(), so a name that is not UTF-8 still prints, with replacement
// characters.
void show_config(Console& console, const std::filesystem::path& config_path,
                 const std::filesystem::path& ioc_cache_dir) {
    console.print(
        {paint("⚙️  RezedEVI Konfiguration", fg(terminal_color::cyan) | emphasis::bold)});
    console.print({plain("Config-Path: "), plain(display(config_path))});
    console.print({plain("Cache-Path: "), plain(display(ioc_cache_dir))});
}

}  // namespace rezedevi::console
