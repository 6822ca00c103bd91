/*
 * Checks a reader's running counts against fixed limits and words the error when one is passed.
 * Paths are made printable before they enter a message.
 */
#include "platform/entries.hpp"

#include <fmt/format.h>

#include "text/utf8.hpp"

namespace rezedevi::platform {
namespace {

constexpr std::uint64_t mib = std::uint64_t{1} << 20;
constexpr std::size_t shown_path_bytes = 100;

std::string in_mib(std::uint64_t bytes) {
    // 8388608 gives "8 MiB", while 1500000 gives "1500000 Bytes", so no limit is shown rounded.
    return bytes % mib == 0 ? fmt::format("{} MiB", bytes / mib) : fmt::format("{} Bytes", bytes);
}

}  // namespace

Status EntryBudget::count_entry() {
    // Counts first, then compares: with a limit of 1000, the 1000th entry passes and the 1001st
    // fails.
    if (++entries_ > limits_.max_entries) {
        return fail(fmt::format("mehr als {} Einträge", limits_.max_entries));
    }
    return {};
}

Status EntryBudget::check_file(std::string_view path, std::uint64_t size) const {
    if (size > limits_.max_file_bytes) {
        return fail(fmt::format("{} ist größer als {}", shown_path(path), in_mib(limits_.max_file_bytes)));
    }
    return {};
}

Status EntryBudget::check_total(std::uint64_t total) const {
    if (total > limits_.max_total_bytes) {
        return fail(fmt::format("mehr als {} Inhalt", in_mib(limits_.max_total_bytes)));
    }
    return {};
}

std::string shown_path(std::string_view path) {
    std::string text = text::utf8::decode_lossy(path);
    if (text.size() <= shown_path_bytes) return text;
    // Backs up so that no character is split: one filling bytes 99 to 101 moves the cut from 100
    // to 99.
    std::size_t cut = shown_path_bytes;
    while (!text::utf8::is_boundary(text, cut)) --cut;
    return text.substr(0, cut) + "…";
}

}  // namespace rezedevi::platform
