#include "platform/strict_json.hpp"

#include <limits>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

namespace rezedevi::strict_json {
namespace {

using nlohmann::json;

struct RepeatedKey {
    std::string key;
};

// Integers as nlohmann keeps them: non-negative ones unsigned, negative ones
// signed; fractions and exponents are floats and never integers here.
std::optional<std::uint64_t> as_unsigned(const json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return v.get<std::int64_t>();
    return std::nullopt;
}

std::optional<std::int64_t> as_signed(const json& v) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return std::nullopt;
}

}  // namespace

std::string quote_text(std::string_view text) {
    return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<json> parse(std::string_view text) {
    // The keys seen so far in each object that is still open, innermost last.
    std::vector<std::unordered_set<std::string>> open_objects;
    const auto check_keys = [&](int, json::parse_event_t event, json& parsed) {
        using Event = json::parse_event_t;
        if (event == Event::object_start) {
            open_objects.emplace_back();
        } else if (event == Event::object_end) {
            open_objects.pop_back();
        } else if (event == Event::key) {
            auto& key = parsed.get_ref<std::string&>();
            if (!open_objects.back().insert(key).second) throw RepeatedKey{std::move(key)};
        }
        return true;
    };
    try {
        return json::parse(text.begin(), text.end(), check_keys);
    } catch (const json::exception& e) {
        return fail(e.what());
    } catch (const RepeatedKey& repeated) {
        return fail("duplicate key " + quote_text(repeated.key));
    }
}

std::unexpected<Error> Fields::wrong_type(std::string_view key, std::string_view expected) const {
    const auto it = object_.find(key);
    const std::string found =
        it == object_.end() ? "nothing" : it->dump(-1, ' ', false, json::error_handler_t::replace);
    return fail(fmt::format("key {}: expected {}, found {}", quote_text(key), expected, found));
}

Result<const json*> Fields::value(std::string_view key) const {
    if (!object_.is_object()) return fail("expected a JSON object");
    const auto it = object_.find(key);
    if (it == object_.end()) return fail("missing key " + quote_text(key));
    return &*it;
}

Result<std::string> Fields::text(std::string_view key) const {
    auto v = value(key);
    if (!v) return fail(std::move(v).error());
    if (!(*v)->is_string()) return wrong_type(key, "a string");
    return (*v)->get<std::string>();
}

bool Fields::absent_or_null(std::string_view key) const {
    if (!object_.is_object()) return false;  // the typed read reports it
    const auto it = object_.find(key);
    return it == object_.end() || it->is_null();
}

Result<std::optional<std::string>> Fields::optional_text(std::string_view key) const {
    if (absent_or_null(key)) return std::optional<std::string>();
    return text(key);
}

Result<std::uint32_t> Fields::u32(std::string_view key) const {
    auto v = value(key);
    if (!v) return fail(std::move(v).error());
    const auto n = as_unsigned(**v);
    if (!n || *n > std::numeric_limits<std::uint32_t>::max()) {
        return wrong_type(key, "an unsigned 32-bit integer");
    }
    return static_cast<std::uint32_t>(*n);
}

Result<double> Fields::number(std::string_view key) const {
    auto v = value(key);
    if (!v) return fail(std::move(v).error());
    if (!(*v)->is_number()) return wrong_type(key, "a number");
    return (*v)->get<double>();
}

Result<std::optional<std::int64_t>> Fields::optional_i64(std::string_view key) const {
    if (absent_or_null(key)) return std::optional<std::int64_t>();
    auto v = value(key);
    if (!v) return fail(std::move(v).error());
    const auto n = as_signed(**v);
    if (!n) return wrong_type(key, "a signed 64-bit integer");
    return n;
}

}  // namespace rezedevi::strict_json
