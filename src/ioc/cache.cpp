/*
 * Turns the cached IOC list into JSON text and back, and judges by age whether a cached copy still
 * counts. Both ways work piece by piece: the writer hands fragments to a callback, which either
 * appends them to a string or streams them into the replacement file, and the reader converts one
 * array element at a time into an entry. Reading first looks at the leading character to tell the
 * bare array from the object with feeds and entries. Entries that repeat the text of the one
 * before are quoted once on writing and share one copy after reading. Failures travel up as
 * results, each level adding its context.
 */
#include "ioc/cache.hpp"

#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/files.hpp"
#include "platform/strict_json.hpp"

namespace rezedevi::ioc::cache {
namespace {

namespace files = platform::files;
namespace strict_json = platform::strict_json;
using nlohmann::json;

// ---------------------------------------------------------------- writing

// A text as a JSON string. Non-ASCII stays UTF-8; text that is not UTF-8
// cannot come from a feed (decoded with replacement) and is replaced here
// rather than thrown on.
std::string json_string(std::string_view text) {
    return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

// The entries of one feed share their texts: each is quoted once.
class QuotedOnce {
public:
    const std::string& operator()(const SharedText& text) {
        // Only the latest text is remembered, so the saving depends on entries of one feed
        // standing together: the order A, A, B, A quotes three times. The returned reference shows
        // the next text's quoting after a later call, so it has to be used at once.
        if (!last_ || !text.shares(*last_)) {
            quoted_ = json_string(text.str());
            last_ = text;
        }
        return quoted_;
    }

private:
    std::optional<SharedText> last_;
    std::string quoted_;
};

// The layout of nlohmann's dump(2) of the contents as ordered objects,
// written piece by piece instead of building that tree: the list may hold a
// few hundred thousand entries.
class Writer {
public:
    explicit Writer(std::function<void(std::string_view)> out) : out_(std::move(out)) {}

    // Commas, line breaks and indentation between the members are part of these literals, so a new
    // member has to bring its own.
    void contents(const Contents& c) {
        out_("{\n  \"feeds\": ");
        array(c.retrievals, [this](const Retrieval& r) { retrieval(r); });
        out_(",\n  \"entries\": ");
        array(c.entries, [this](const IocEntry& e) { entry(e); });
        out_("\n}");
    }

private:
    // Items bring their own four-space indentation; this adds only the brackets and separators.
    // The comma goes before each item but the first, so none trails: two items give "[", item,
    // ",", item, "]". An empty list becomes "[]" on one line, as dump(2) prints it.
    template <class T, class Item>
    void array(const std::vector<T>& items, const Item& item) {
        if (items.empty()) return out_("[]");
        out_("[\n");
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i > 0) out_(",\n");
            item(items[i]);
        }
        out_("\n  ]");
    }

    void retrieval(const Retrieval& r) {
        out_("    {\n      \"source\": ");
        out_(json_string(r.source));
        out_(",\n      \"retrieved\": ");
        // The clock's unit is already seconds, so the bare count is what retrieval_from reads back
        // as an integer.
        out_(std::to_string(r.at.time_since_epoch().count()));
        out_("\n    }");
    }

    void entry(const IocEntry& e) {
        out_("    {\n      \"package_name\": ");
        out_(json_string(e.package_name));
        out_(",\n      \"threat_type\": ");
        // A known kind is a plain string, while Unknown has to carry its text and becomes an
        // object with one member, such as {"Unknown": "community_reported"}. threat_from accepts
        // just these two shapes, so both places change together.
        if (e.threat_type.kind == ThreatKind::Unknown) {
            out_("{\n        \"Unknown\": ");
            out_(threat_(e.threat_type.unknown_text));
            out_("\n      }");
        } else {
            out_(json_string(to_string(e.threat_type.kind)));
        }
        out_(",\n      \"source\": ");
        out_(source_(e.source));
        out_(",\n      \"discovered_date\": ");
        out_(date_(e.discovered_date));
        out_(",\n      \"description\": ");
        out_(description_(e.description));
        out_(",\n      \"confidence\": ");
        out_(json_string(to_string(e.confidence)));
        out_("\n    }");
    }

    std::function<void(std::string_view)> out_;
    // One per field: a single one for all would see a different text at each call and quote every
    // time. Package names differ from entry to entry and go through json_string directly.
    QuotedOnce threat_, source_, date_, description_;
};

// ---------------------------------------------------------------- reading

// Consecutive entries of one feed carry equal texts; reading them back keeps
// one copy, as the feed did.
class Shared {
public:
    // Compares by content, since each parsed element brings a freshly allocated string even when
    // the text is the same.
    SharedText operator()(std::string&& text) {
        if (last_.str() != text) last_ = SharedText(std::move(text));
        return last_;
    }

private:
    SharedText last_;
};

// Lives for a whole document, so that sharing reaches across entries; each field has its own last
// text.
struct TextsSoFar {
    Shared threat, source, date, description;
};

// A bare "Unknown" string, an unrecognised name, and an object with a second member all end in the
// failure at the bottom.
Result<ThreatType> threat_from(const json& v, Shared& shared) {
    if (v.is_string()) {
        const auto kind = threat_kind_named(v.get_ref<const std::string&>());
        // Unknown carries a text, so it is never a bare name.
        if (kind && *kind != ThreatKind::Unknown) return ThreatType{*kind};
    } else if (v.is_object() && v.size() == 1 && v.contains("Unknown") && v["Unknown"].is_string()) {
        return ThreatType{ThreatKind::Unknown, shared(v["Unknown"].get<std::string>())};
    }
    return fail("unknown threat_type " + strict_json::describe(v));
}

Result<Confidence> confidence_from(const std::string& name) {
    if (const auto confidence = confidence_named(name)) return *confidence;
    return fail("unknown confidence " + strict_json::quote_text(name));
}

Result<IocEntry> entry_from(const json& object, TextsSoFar& texts) {
    const strict_json::Fields f(object);
    IocEntry entry;
    strict_json::FirstError first;
    // Adapts a Shared to the step that `then` runs on a text that was read. The inner lambda holds
    // a reference to the Shared inside `texts`, which outlives this call.
    const auto shared = [](Shared& by) {
        return [&by](std::string&& text) -> Result<SharedText> { return by(std::move(text)); };
    };
    first.take(entry.package_name, f.text("package_name"));
    first.take(entry.source, then(f.text("source"), shared(texts.source)));
    first.take(entry.discovered_date, then(f.text("discovered_date"), shared(texts.date)));
    first.take(entry.description, then(f.text("description"), shared(texts.description)));
    first.take(entry.threat_type,
               then(f.value("threat_type"), [&](const json* v) { return threat_from(*v, texts.threat); }));
    first.take(entry.confidence, then(f.text("confidence"), confidence_from));
    // Asked once, after all six fields were tried, so a partly filled entry never leaves the
    // function.
    if (first.error) return fail(std::move(*first.error));
    return entry;
}

Result<Retrieval> retrieval_from(const json& object) {
    const strict_json::Fields f(object);
    auto source = f.text("source");
    if (!source) return fail(std::move(source).error());
    auto seconds = f.i64("retrieved");
    if (!seconds) return fail(std::move(seconds).error());
    return Retrieval{std::move(*source), std::chrono::sys_seconds(std::chrono::seconds(*seconds))};
}

Result<std::vector<Retrieval>> retrievals_from(const json& feeds) {
    std::vector<Retrieval> retrievals;
    for (std::size_t i = 0; i < feeds.size(); ++i) {
        auto retrieval = retrieval_from(feeds[i]);
        if (!retrieval) return fail(fmt::format("feed {}: {}", i, retrieval.error().message()));
        // A source may appear once, otherwise it would have two retrieval times. With the same
        // source at positions 0 and 1 the message begins "feed 1:", as positions count from zero.
        for (const Retrieval& earlier : retrievals) {
            if (earlier.source == retrieval->source) {
                return fail(fmt::format("feed {}: {} twice", i, strict_json::quote_text(earlier.source)));
            }
        }
        retrievals.push_back(std::move(*retrieval));
    }
    return retrievals;
}

// Whether the text is a bare array, the layout before feeds had times.
bool earlier_layout(std::string_view text) {
    // These four characters are the white space JSON allows. Empty or blank text is not taken for
    // the bare array and goes on to the object path, to be judged there.
    const std::size_t start = text.find_first_not_of(" \t\n\r");
    return start != std::string_view::npos && text[start] == '[';
}

// Element by element: a document of tens of megabytes is never held as a
// tree of JSON values.
Result<Contents> contents_from(std::string_view text) {
    Contents contents;
    TextsSoFar texts;
    const strict_json::ElementReader entry = [&](json&& element, std::size_t i) -> Status {
        auto read = entry_from(element, texts);
        if (!read) return fail(fmt::format("entry {}: {}", i, read.error().message()));
        contents.entries.push_back(std::move(*read));
        return {};
    };
    if (earlier_layout(text)) {
        if (Status read = strict_json::for_each_element(text, entry); !read) return fail(std::move(read).error());
        contents.earlier_layout = true;
        return contents;
    }
    // The entries have gone through the callback by the time this returns; the root serves to
    // check the members. Asking for "entries" below only requires that it is there as an array,
    // its value is not used.
    auto root = strict_json::for_each_element_of(text, "entries", entry);
    if (!root) return fail(std::move(root).error());
    const strict_json::Fields f(*root);
    auto entries = f.array("entries");
    if (!entries) return fail(std::move(entries).error());
    auto feeds = f.array("feeds");
    if (!feeds) return fail(std::move(feeds).error());
    auto retrievals = retrievals_from(**feeds);
    if (!retrievals) return fail(std::move(retrievals).error());
    contents.retrievals = std::move(*retrievals);
    return contents;
}

}  // namespace

bool is_fresh(std::chrono::system_clock::time_point time, std::chrono::system_clock::time_point now) {
    // The bound is exclusive: an age of 3599 seconds is fresh, 3600 is not.
    return now - time < lifetime;
}

bool is_fresh(const std::filesystem::path& file, std::chrono::system_clock::time_point now) {
    const auto modified = files::modified_time(file);
    return modified && is_fresh(*modified, now);
}

std::string to_json(const Contents& contents) {
    std::string text;
    Writer([&](std::string_view piece) { text.append(piece); }).contents(contents);
    return text;
}

Result<Contents> from_json(std::string_view text) {
    auto contents = contents_from(text);
    if (!contents) return fail("Konnte Cache nicht parsen", std::move(contents).error());
    return contents;
}

Result<Contents> read(const std::filesystem::path& file) {
    auto read = files::read_utf8_timed(file, max_file_bytes);
    if (!read) return fail("Konnte Cache nicht lesen", std::move(read).error());
    auto entries = contents_from(read->text);
    // Calls contents_from rather than from_json, so that the error naming the file can stand
    // between the headline and the JSON problem.
    if (!entries) {
        // The file is only a copy of the feeds: deleting it costs one
        // retrieval, which the message says so the user need not guess.
        Error damaged(files::file_error(file, "beschädigt; die Datei zu löschen ist gefahrlos, "
                                              "der nächste Lauf lädt die IOC-Listen neu")
                          .message(),
                      std::move(entries).error());
        return fail("Konnte Cache nicht parsen", std::move(damaged));
    }
    // In the current layout each feed has its own time in `retrievals`, and `written` stays empty.
    if (entries->earlier_layout) entries->written = read->modified;
    return entries;
}

// Uses the same Writer as to_json, so both give the same text. `earlier_layout` and `written` are
// not stored: contents read from a bare array are written as an object, with "feeds" empty unless
// the caller has filled in retrievals.
Status write(const std::filesystem::path& file, const Contents& contents) {
    Status written = files::replace_atomically(file, [&](files::Output& out) {
        Writer([&](std::string_view piece) { out.write(piece); }).contents(contents);
    });
    if (!written) return fail("Konnte Cache nicht schreiben", std::move(written).error());
    return {};
}

}  // namespace rezedevi::ioc::cache
