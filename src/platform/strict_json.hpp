// JSON reading under the rules that every stored file and service reply of
// this program shares: one value, nothing but white space after it, and no
// key repeated within one object (nlohmann's parser alone keeps the last);
// plus typed access to an object's keys with exact number ranges.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.hpp"

namespace rezedevi::platform::strict_json {

// The error message is nlohmann's (with line and column), or names the
// repeated key.
Result<nlohmann::json> parse(std::string_view text);

// The strings of a JSON array of strings; nullopt for anything else (another
// value, an element that is not a string, text that is no JSON).
std::optional<std::vector<std::string>> string_array(std::string_view text);

// A text quoted as a JSON string, control characters escaped, for use in
// error messages.
std::string quote_text(std::string_view text);

// The keys of one JSON object, read by type. Keys are matched with case; a
// key that is absent from a required read, or a value of another type or out
// of range, is an error naming the key. An optional key may be absent or null.
class Fields {
public:
    explicit Fields(const nlohmann::json& object) : object_(object) {}

    Result<const nlohmann::json*> value(std::string_view key) const;
    Result<std::string> text(std::string_view key) const;
    Result<std::optional<std::string>> optional_text(std::string_view key) const;
    // An integer from 0 to 2^32-1: no fraction, no exponent, no sign.
    Result<std::uint32_t> u32(std::string_view key) const;
    // Any JSON number.
    Result<double> number(std::string_view key) const;
    // An integer from -2^63 to 2^63-1, or null.
    Result<std::optional<std::int64_t>> optional_i64(std::string_view key) const;

private:
    bool absent_or_null(std::string_view key) const;
    std::unexpected<Error> wrong_type(std::string_view key, std::string_view expected) const;
    const nlohmann::json& object_;
};

// Reads a record's fields one after the other and keeps only the first
// failure, so a record reader stays straight-line code:
//   FirstError first;
//   first.take(p.name, fields.text("Name"));
//   ...
//   if (first.error) return fail(std::move(*first.error));
struct FirstError {
    std::optional<Error> error;

    template <class T, class V>
    void take(T& field, Result<V>&& value) {
        if (error) return;
        if (value) {
            field = static_cast<T>(std::move(*value));
        } else {
            error = std::move(value).error();
        }
    }
};

}  // namespace rezedevi::platform::strict_json
