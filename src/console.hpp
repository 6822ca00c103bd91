// Everything the program prints for the user, as opposed to log lines: lines
// made of plain and styled pieces, the styling decision (taken once per run),
// the banners and confirmations, and the configuration output. Lines go to
// standard output one at a time and are flushed, so they keep their order
// with the log lines that share the stream.
#pragma once

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include <fmt/color.h>

#include "platform/environment.hpp"

namespace rezedevi::console {

// One piece of a line: its text, and a style that only shows when styling is
// active. Separators (blanks, " - ", indentation) are plain pieces.
struct Piece {
    std::string text;
    fmt::text_style style{};
};

inline Piece plain(std::string text) { return {std::move(text), {}}; }
// (Not "styled": fmt::styled would win by argument-dependent lookup.)
inline Piece paint(std::string text, fmt::text_style style) { return {std::move(text), style}; }

// CLICOLOR_FORCE set to anything but "0" forces styling; otherwise NO_COLOR set
// to any value turns it off; otherwise it is on for a terminal unless
// CLICOLOR is "0".
bool styling_active(const environment::Lookup& env, bool stdout_is_terminal);

// The line's bytes without the line feed; styled pieces carry SGR sequences
// and a reset only when `styling` is true.
std::string render(std::span<const Piece> line, bool styling);

// Untrusted text made safe for a terminal: C0 control characters other than
// tab, line feed and carriage return, and DEL, become \xNN (ESC is \x1b), so a
// build script or feed cannot move the cursor, recolour or hide report lines.
std::string escape_controls(std::string_view text);

// A path as text, invalid UTF-8 replaced by U+FFFD.
std::string display(const std::filesystem::path& path);

class Console {
public:
    Console(std::FILE* out, bool styling) : out_(out), styling_(styling) {}

    // Standard output, styled by the environment's variables and whether
    // standard output is a terminal.
    static Console for_stdout(const environment::Lookup& env = environment::process());

    bool styling() const { return styling_; }

    void print(std::initializer_list<Piece> line) { print(std::span(line.begin(), line.size())); }
    void print(std::span<const Piece> line);

private:
    std::FILE* out_;
    bool styling_;
};

void print_scan_banner(Console& console, std::string_view package);
void print_sweep_banner(Console& console);
void print_whitelist_added(Console& console, std::string_view package);
void print_whitelist_removed(Console& console, std::string_view package);
void print_hook_installed(Console& console);
void print_hook_removed(Console& console);

// The `config` command: the heading, the configuration's own `config_path`
// and the IOC cache directory actually in use.
void show_config(Console& console, const std::filesystem::path& config_path,
                 const std::filesystem::path& ioc_cache_dir);

}  // namespace rezedevi::console
