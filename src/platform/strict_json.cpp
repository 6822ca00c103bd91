#include "platform/strict_json.hpp"

#include <unordered_set>
#include <vector>

namespace rezedevi::strict_json {
namespace {

struct RepeatedKey {
    std::string key;
};

}  // namespace

std::string quote_text(std::string_view text) {
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<nlohmann::json> parse(std::string_view text) {
    // The keys seen so far in each object that is still open, innermost last.
    std::vector<std::unordered_set<std::string>> open_objects;
    const auto check_keys = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using Event = nlohmann::json::parse_event_t;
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
        return nlohmann::json::parse(text.begin(), text.end(), check_keys);
    } catch (const nlohmann::json::exception& e) {
        return fail(e.what());
    } catch (const RepeatedKey& repeated) {
        return fail("duplicate key " + quote_text(repeated.key));
    }
}

}  // namespace rezedevi::strict_json
