// JSON reading under the rules that every stored file and service reply of
// this program shares: one value, nothing but white space after it, no key
// repeated within one object (nlohmann's parser alone keeps the last), and
// at most max_depth levels of nesting (deeper documents would exhaust the
// stack of every recursive walk over them); plus typed access to an object's
// keys with exact number ranges. Messages never quote more than a few dozen
// bytes of the document.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.hpp"

namespace rezedevi::platform::strict_json {

// Arrays and objects inside each other, the document's own included.
inline constexpr std::size_t max_depth = 256;

// The error message is nlohmann's (with line and column, cut to a bounded
// length), names the repeated key, or says that the nesting is too deep.
Result<nlohmann::json> parse(std::string_view text);

// Reads a JSON array one element at a time: each element is built, handed to
// `element` with its index and dropped, so memory holds one element, not the
// document. The first error of `element` ends the reading and is the result;
// a document that is not an array is an error too. Same rules as parse().
using ElementReader = std::function<Status(nlohmann::json&& element, std::size_t index)>;
Status for_each_element(std::string_view text, const ElementReader& element);
// The same for the array under the key `member` of a JSON object, the
// object's other members built as parse() builds them and returned, with an
// empty array in place of `member` (absent when the object has no such key;
// any other value there is returned as it is). A document that is not an
// object is an error.
Result<nlohmann::json> for_each_element_of(std::string_view text, std::string_view member,
                                           const ElementReader& element);

// The strings of a JSON array of strings; nullopt for anything else (another
// value, an element that is not a string, text that is no JSON).
std::optional<std::vector<std::string>> string_array(std::string_view text);

// A text quoted as a JSON string, control characters escaped, for use in
// error messages; at most max_quoted_bytes of it, then "…".
inline constexpr std::size_t max_quoted_bytes = 64;
std::string quote_text(std::string_view text);

// What a message says of a foreign value: a short scalar as written
// (5, true, null), a string quoted (at most max_quoted_bytes), an array or an
// object by its kind alone, so a value of any size or depth gives a short line.
std::string describe(const nlohmann::json& value);

// The keys of one JSON object, read by type. Keys are matched with case; a
// key that is absent from a required read, or a value of another type or out
// of range, is an error naming the key. An optional key may be absent or null.
class Fields {
public:
    explicit Fields(const nlohmann::json& object) : object_(object) {}

    Result<const nlohmann::json*> value(std::string_view key) const;
    Result<const nlohmann::json*> array(std::string_view key) const;
    Result<std::string> text(std::string_view key) const;
    Result<std::optional<std::string>> optional_text(std::string_view key) const;
    // An integer from 0 to 2^32-1: no fraction, no exponent, no sign.
    Result<std::uint32_t> u32(std::string_view key) const;
    // Any JSON number.
    Result<double> number(std::string_view key) const;
    // An integer from -2^63 to 2^63-1; optional_i64 takes null too.
    Result<std::int64_t> i64(std::string_view key) const;
    Result<std::optional<std::int64_t>> optional_i64(std::string_view key) const;
    // An array of strings; absent or null is an empty one.
    Result<std::vector<std::string>> optional_texts(std::string_view key) const;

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
