#include "trust/judgement.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "text/word_table.hpp"
#include "trust/patterns.hpp"

namespace rezedevi::trust {

Place Place::of(const shell::Step& step, std::string_view file) {
    Place place{.file = file, .offset = 0};
    if (step.source != nullptr && step.syntax != nullptr) place.offset = step.source->in_file(step.syntax->span.begin);
    place.function = std::string(step.where.function);
    return place;
}

namespace {

struct Named {
    std::string_view name;
    std::uint8_t role;
};

constexpr auto roles = std::to_array<Named>({
    {"[", NamesOnly},       {"cd", Mover},        {"chmod", NamesOnly}, {"chown", NamesOnly},   {"cp", Writer},
    {"crontab", Scheduler}, {"cryptcat", Sender}, {"curl", Sender},       {"dd", Writer},
    {"declare", NamesOnly}, {"echo", NamesOnly},  {"error", NamesOnly},   {"export", NamesOnly},
    {"find", Finder},       {"gh", Sender},       {"info", NamesOnly},    {"install", Writer},
    {"ln", Writer},         {"local", NamesOnly}, {"ls", NamesOnly},      {"mail", Sender},
    {"mailx", Sender},      {"mkdir", NamesOnly}, {"msg", NamesOnly},     {"msg2", NamesOnly},
    {"mutt", Sender},       {"mv", Writer},       {"nc", Sender},         {"ncat", Sender},
    {"netcat", Sender},     {"note", NamesOnly},  {"pastebinit", Sender}, {"perl", Writer},
    {"plain", NamesOnly},   {"printf", NamesOnly}, {"pushd", Mover}, {"rclone", Sender},    {"rm", NamesOnly},
    {"rmdir", NamesOnly},   {"rsync", Sender | Writer}, {"s-nail", Sender}, {"scp", Sender},
    {"sed", Writer},        {"sendmail", Sender}, {"sftp", Sender},       {"socat", Sender},
    {"systemctl", Scheduler}, {"tee", Writer},    {"telnet", Sender},     {"test", NamesOnly},
    {"touch", NamesOnly},   {"unset", NamesOnly}, {"warning", NamesOnly}, {"wget", Sender},
    {"wget2", Sender},
});

}  // namespace

std::uint8_t role_of(std::string_view program) noexcept {
    static const text::WordTable<std::uint8_t> table = [] {
        text::WordTable<std::uint8_t> t;
        for (const Named& n : roles) t.add(n.name, n.role);
        return t;
    }();
    return table.value_or(program, RoleNone);
}

Finding Judgement::finding() && {
    const Rule& terms = shape_rule(rule);
    return {.rule = std::string(rule),
            .risk = terms.risk,
            .message = std::move(detail),
            .file = file.empty() ? std::string("PKGBUILD") : std::string(file),
            .line = line,
            .excerpt = std::move(excerpt),
            .penalty = terms.penalty};
}

std::size_t line_of(std::string_view text, std::size_t offset) noexcept {
    offset = std::min(offset, text.size());
    return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

std::string Place::where(std::string_view text) const {
    const std::string_view name = file.empty() ? std::string_view("PKGBUILD") : file;
    if (function.empty()) return fmt::format("{}:{}", name, line_of(text, offset));
    return fmt::format("{}:{}, {}()", name, line_of(text, offset), function);
}

bool Place::runs(const shell::Program& program) const {
    if (function.empty()) return true;
    const shell::Function* f = program.function(function);
    return f == nullptr || f->run != shell::RunNone;
}

Judgement Place::judgement(std::string_view rule, std::string_view detail, std::string_view text) const {
    const std::size_t start = text.rfind('\n', offset == 0 ? 0 : offset - 1);
    const std::size_t from = start == std::string_view::npos || offset == 0 ? 0 : start + 1;
    const std::size_t to = std::min(text.find('\n', offset), text.size());
    return {.rule = rule,
            .file = file,
            .line = line_of(text, offset),
            .detail = fmt::format("{} ({})", detail, where(text)),
            .excerpt = shown_excerpt(text, {from, std::max(from, to)}, 0)};
}

namespace {

bool starts(std::string_view text, std::string_view prefix, std::string_view& rest) noexcept {
    if (!text.starts_with(prefix)) return false;
    rest = text.substr(prefix.size());
    return true;
}

// After a home's own name: nothing, or a slash and the rest.
std::optional<std::string_view> below(std::string_view rest) noexcept {
    if (rest.empty()) return rest;
    if (rest.front() != '/') return std::nullopt;
    return rest.substr(1);
}

}  // namespace

std::optional<std::string_view> in_home(std::string_view path) noexcept {
    std::string_view rest;
    for (const std::string_view home : {"~", "$HOME", "${HOME}", "/root"}) {
        if (!starts(path, home, rest)) continue;
        if (const auto inside = below(rest)) return inside;
    }
    // ~user, /home/<anyone>, /home/*, /home/$USER, /home/*/
    if (starts(path, "/home/", rest) || starts(path, "~", rest)) {
        const std::size_t slash = rest.find('/');
        if (slash == std::string_view::npos || slash == 0) return std::nullopt;
        return rest.substr(slash + 1);
    }
    return std::nullopt;
}

std::string_view after_option(std::string_view word) noexcept {
    const std::size_t eq = word.find('=');
    if (eq != std::string_view::npos && eq > 0) {
        const std::string_view name = word.substr(0, eq);
        const bool is_name = std::all_of(name.begin(), name.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                   c == '[' || c == ']';
        });
        if (is_name) word = word.substr(eq + 1);
    }
    while (!word.empty() && (word.front() == '@' || word.front() == '<')) word.remove_prefix(1);
    return word;
}

}  // namespace rezedevi::trust
