#include "platform/strict_json.hpp"

#include <limits>
#include <vector>

#include <fmt/format.h>

namespace rezedevi::platform::strict_json {
namespace {

using nlohmann::json;

// Integers as nlohmann keeps them: non-negative ones unsigned, negative ones
// signed; fractions and exponents are floats and never integers here.
// nlohmann stores every integer written without a sign as unsigned; the only
// non-negative signed one is "-0", which carries a sign and is no unsigned
// number.
std::optional<std::uint64_t> as_unsigned(const json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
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

namespace {

// Builds the document like nlohmann's own DOM parser, but stops at a key that
// its object already holds. (nlohmann's parser callback could see the keys
// too, but it rescans the enclosing container after every object, which makes
// a long array of objects quadratic.)
class StrictDocument final : public json::json_sax_t {
public:
    json root;
    std::optional<std::string> repeated_key;
    std::string parse_failure;

    bool null() override { return add(nullptr); }
    bool boolean(bool value) override { return add(value); }
    bool number_integer(number_integer_t value) override { return add(value); }
    bool number_unsigned(number_unsigned_t value) override { return add(value); }
    bool number_float(number_float_t value, const string_t&) override { return add(value); }
    bool string(string_t& value) override { return add(std::move(value)); }
    bool binary(binary_t& value) override { return add(json::binary(std::move(value))); }
    bool start_object(std::size_t) override { return open(json::object()); }
    bool start_array(std::size_t) override { return open(json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& key) override {
        if (open_.back()->contains(key)) {
            repeated_key = std::move(key);
            return false;
        }
        key_ = std::move(key);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        parse_failure = e.what();
        return false;
    }

private:
    // Only the innermost open container ever grows, so the pointers to the
    // containers around it stay valid.
    json* place(json&& value) {
        if (open_.empty()) {
            root = std::move(value);
            return &root;
        }
        json& parent = *open_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        return &(parent[std::move(key_)] = std::move(value));
    }
    bool add(json&& value) {
        place(std::move(value));
        return true;
    }
    bool open(json&& container) {
        open_.push_back(place(std::move(container)));
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    std::vector<json*> open_;
    std::string key_;
};

}  // namespace

Result<json> parse(std::string_view text) {
    StrictDocument document;
    bool parsed = false;
    try {
        parsed = json::sax_parse(text.begin(), text.end(), &document);
    } catch (const json::exception& e) {
        return fail(e.what());
    }
    if (document.repeated_key) return fail("duplicate key " + quote_text(*document.repeated_key));
    if (!parsed) return fail(document.parse_failure);
    return std::move(document.root);
}

std::optional<std::vector<std::string>> string_array(std::string_view text) {
    const auto document = parse(text);
    if (!document || !document->is_array()) return std::nullopt;
    std::vector<std::string> strings;
    strings.reserve(document->size());
    for (const auto& element : *document) {
        if (!element.is_string()) return std::nullopt;
        strings.push_back(element.get<std::string>());
    }
    return strings;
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

}  // namespace rezedevi::platform::strict_json
