#include "scan/whitelist.hpp"

#include <nlohmann/json.hpp>

#include "platform/files.hpp"
#include "platform/strict_json.hpp"

namespace rezedevi::scan {
namespace {

namespace files = platform::files;

}  // namespace

Whitelist parse_whitelist(std::string_view text) {
    auto names = platform::strict_json::string_array(text);
    if (!names) return {};
    return Whitelist(std::make_move_iterator(names->begin()), std::make_move_iterator(names->end()));
}

std::string format_whitelist(const Whitelist& names) {
    if (names.empty()) return "[]";
    std::string text = "[";
    for (const auto& name : names) {
        if (text.size() > 1) text += ',';
        text += "\n  ";
        // Names are UTF-8 (the command line and the reader only let such
        // through); replacing instead of throwing keeps the writer total.
        text += nlohmann::json(name).dump(-1, ' ', /*ensure_ascii=*/false,
                                          nlohmann::json::error_handler_t::replace);
    }
    text += "\n]";
    return text;
}

Result<Whitelist> read_whitelist_file(const std::filesystem::path& ioc_cache_dir) {
    const std::filesystem::path path = ioc_cache_dir / whitelist_file_name;
    if (!files::exists(path)) return Whitelist{};
    auto text = files::read_utf8(path);
    if (!text) return fail(std::move(text).error());
    return parse_whitelist(*text);
}

Status write_whitelist_file(const std::filesystem::path& ioc_cache_dir, const Whitelist& names) {
    return files::replace_atomically(ioc_cache_dir / whitelist_file_name, format_whitelist(names));
}

}  // namespace rezedevi::scan
