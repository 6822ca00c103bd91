#include "platform/strict_json.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "text/escape.hpp"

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
    return json(text::truncated(text, max_quoted_bytes))
        .dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string describe(const json& value) {
    switch (value.type()) {
        case json::value_t::array: return "an array";
        case json::value_t::object: return "an object";
        case json::value_t::binary: return "binary data";
        case json::value_t::string: return quote_text(value.get_ref<const std::string&>());
        default: return value.dump();  // a number, a boolean or null: short by nature
    }
}

namespace {

// nlohmann's messages end with the token last read, which may be a whole
// string of the document.
constexpr std::size_t max_parser_message_bytes = 200;

// Builds the document like nlohmann's own DOM parser, but stops at a key that
// its object already holds and at a container max_depth levels down.
// (nlohmann's parser callback could see the keys too, but it rescans the
// enclosing container after every object, which makes a long array of
// objects quadratic.) With an ElementReader it builds only one element of
// the streamed array at a time: the outermost array, or with `member` the
// array of that key in the outermost object (which then holds an empty
// array there).
class StrictDocument final : public json::json_sax_t {
public:
    explicit StrictDocument(const ElementReader* element = nullptr,
                            std::optional<std::string_view> member = std::nullopt)
        : element_(element), member_(member) {}

    json root;
    std::optional<Error> failure;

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
        if (open_.back()->contains(key)) return stop(Error("duplicate key " + quote_text(key)));
        key_ = std::move(key);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        return stop(Error(text::truncated(e.what(), max_parser_message_bytes)));
    }

private:
    bool stop(Error error) {
        failure = std::move(error);
        return false;
    }

    // Each value at this depth starts a new element of the streamed array.
    bool in_element_array() const { return streamed_ != 0 && depth_ == streamed_; }

    // The outermost array, or the member array, whose elements are streamed.
    bool starts_streamed(const json& container) const {
        if (element_ == nullptr || !container.is_array()) return false;
        return member_ ? depth_ == 1 && key_ == *member_ : depth_ == 0;
    }

    // Only the innermost open container ever grows, so the pointers to the
    // containers around it stay valid.
    json* place(json&& value) {
        if (in_element_array()) {
            element_value_ = std::move(value);
            return &element_value_;
        }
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

    std::optional<Error> wrong_outermost(const json& value) const {
        if (element_ == nullptr || depth_ != 0) return std::nullopt;
        if (member_ && !value.is_object()) return Error("expected a JSON object, found " + describe(value));
        if (!member_ && !value.is_array()) return Error("expected a JSON array, found " + describe(value));
        return std::nullopt;
    }

    bool add(json&& value) {
        if (auto wrong = wrong_outermost(value)) return stop(std::move(*wrong));
        place(std::move(value));
        return !in_element_array() || deliver();
    }

    bool open(json&& container) {
        if (depth_ == max_depth) {
            return stop(Error(fmt::format("nested deeper than {} levels", max_depth)));
        }
        if (auto wrong = wrong_outermost(container)) return stop(std::move(*wrong));
        if (starts_streamed(container)) {
            if (member_) place(json::array());  // the key is taken, so a second one is a duplicate
            streamed_ = depth_ + 1;
        } else {
            open_.push_back(place(std::move(container)));
        }
        ++depth_;
        return true;
    }

    bool close() {
        --depth_;
        if (streamed_ != 0 && depth_ + 1 == streamed_) {  // the streamed array itself
            streamed_ = 0;
            return true;
        }
        open_.pop_back();
        return !in_element_array() || deliver();
    }

    bool deliver() {
        Status taken = (*element_)(std::move(element_value_), index_++);
        element_value_ = nullptr;
        return taken || stop(std::move(taken).error());
    }

    const ElementReader* element_;
    std::optional<std::string_view> member_;
    std::size_t streamed_ = 0;  // the depth of the streamed array's elements; 0 while none is open
    json element_value_;
    std::size_t index_ = 0;
    std::size_t depth_ = 0;
    std::vector<json*> open_;
    std::string key_;
};

Status run(std::string_view text, StrictDocument& document) {
    bool parsed = false;
    try {
        parsed = json::sax_parse(text.begin(), text.end(), &document);
    } catch (const json::exception& e) {
        return fail(text::truncated(e.what(), max_parser_message_bytes));
    }
    if (document.failure) return fail(std::move(*document.failure));
    if (!parsed) return fail("invalid JSON");  // every rejection above names itself
    return {};
}

}  // namespace

Result<json> parse(std::string_view text) {
    StrictDocument document;
    if (Status parsed = run(text, document); !parsed) return fail(std::move(parsed).error());
    return std::move(document.root);
}

Status for_each_element(std::string_view text, const ElementReader& element) {
    StrictDocument document(&element);
    return run(text, document);
}

Result<json> for_each_element_of(std::string_view text, std::string_view member, const ElementReader& element) {
    StrictDocument document(&element, member);
    if (Status parsed = run(text, document); !parsed) return fail(std::move(parsed).error());
    return std::move(document.root);
}

std::optional<std::vector<std::string>> string_array(std::string_view text) {
    std::vector<std::string> strings;
    const Status read = for_each_element(text, [&](json&& value, std::size_t) -> Status {
        if (!value.is_string()) return fail("not a string");
        strings.push_back(std::move(value.get_ref<std::string&>()));
        return {};
    });
    if (!read) return std::nullopt;
    return strings;
}

std::unexpected<Error> Fields::wrong_type(std::string_view key, std::string_view expected) const {
    const auto it = object_.find(key);
    const std::string found = it == object_.end() ? "nothing" : describe(*it);
    return fail(fmt::format("key {}: expected {}, found {}", quote_text(key), expected, found));
}

Result<const json*> Fields::value(std::string_view key) const {
    if (!object_.is_object()) return fail("expected a JSON object");
    const auto it = object_.find(key);
    if (it == object_.end()) return fail("missing key " + quote_text(key));
    return &*it;
}

Result<const json*> Fields::array(std::string_view key) const {
    auto v = value(key);
    if (!v) return fail(std::move(v).error());
    if (!(*v)->is_array()) return wrong_type(key, "an array");
    return *v;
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

Result<std::int64_t> Fields::i64(std::string_view key) const {
    auto v = value(key);
    if (!v) return fail(std::move(v).error());
    const auto n = as_signed(**v);
    if (!n) return wrong_type(key, "a signed 64-bit integer");
    return *n;
}

Result<std::optional<std::int64_t>> Fields::optional_i64(std::string_view key) const {
    if (absent_or_null(key)) return std::optional<std::int64_t>();
    return i64(key);
}

Result<std::vector<std::string>> Fields::optional_texts(std::string_view key) const {
    if (absent_or_null(key)) return std::vector<std::string>();
    auto v = value(key);
    if (!v) return fail(std::move(v).error());
    const auto not_a_string = [](const json& element) { return !element.is_string(); };
    if (!(*v)->is_array() || std::any_of((*v)->begin(), (*v)->end(), not_a_string)) {
        return wrong_type(key, "an array of strings");
    }
    return (*v)->get<std::vector<std::string>>();
}

}  // namespace rezedevi::platform::strict_json
