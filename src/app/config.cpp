/*
 * Settings are turned into TOML text and back, with toml++ doing the parsing and the quoting.
 * `Config::load` either writes the defaults through `save` and `to_toml`, or reads the file
 * through `read_toml` and `read_record`. While reading, the checks in `TomlFields` throw a
 * `Rejected` at the first problem; `read_toml` catches it, and then `parse_config` passes on its
 * plain message while `load` wraps it with the path and advice for the user. Both directions must
 * agree on the keys: what `read_record` requires, `to_toml` has to write, or a freshly written
 * file could not be loaded again.
 */
#include "app/config.hpp"

#include <limits>
#include <sstream>

#include <fmt/format.h>
// Compiled in, toml++ keeps its internal assertions unless NDEBUG is set.
// The library as distributions ship it has them off, and what one would
// stop at ends as a parse error; so it does here, whatever the build type.
#define TOML_ASSERT(expr) static_assert(true)
#include <toml++/toml.h>

#include "platform/endpoints.hpp"
#include "platform/files.hpp"
#include "platform/log.hpp"
#include "text/escape.hpp"
#include "text/utf8.hpp"

namespace rezedevi::app {
namespace fs = std::filesystem;

namespace {

namespace files = platform::files;

// How much of a value from the file a message quotes.
constexpr std::size_t max_quoted_value_bytes = 64;

}  // namespace

// Used for writing and, in `source_type`, for recognising the value on reading, so both directions
// share one spelling. The return after the switch covers a value outside the enumerators.
std::string_view name(SourceType type) {
    switch (type) {
        case SourceType::Gist: return "Gist";
        case SourceType::JsonApi: return "JsonApi";
        case SourceType::TextList: return "TextList";
        case SourceType::GitHubRelease: return "GitHubRelease";
    }
    return "TextList";
}

// Sets only the three paths and the feeds; everything else keeps the member initializers of
// Config, such as a warning threshold of 60 and an empty whitelist.
Config Config::defaults(const ProjectDirs& dirs) {
    Config config;
    config.config_path = dirs.config_dir / "config.toml";
    config.cache_dir = dirs.cache_dir;
    config.data_dir = dirs.data_dir;
    config.ioc_sources = {
        {"Atomic Arch Gist", std::string(platform::endpoints::gist_feed_url), SourceType::TextList, true},
        {"AUR Community Blocklist", std::string(platform::endpoints::blocklist_feed_url),
         SourceType::TextList, true},
        {"Arch Security Advisories", std::string(platform::endpoints::advisories_url), SourceType::JsonApi,
         true},
    };
    return config;
}

// ---------------------------------------------------------------- writing

namespace {

// Leaving out the flags for literal and multi-line strings makes every string a double-quoted one
// on a single line, with escapes where needed; non-ASCII characters stay readable.
constexpr auto value_format =
    toml::format_flags::allow_unicode_strings | toml::format_flags::indentation;

// Formats a bare value without its key, so the result can stand to the right of an equals sign.
template <class Node>
std::string toml_text(const Node& node) {
    std::ostringstream out;
    out << toml::toml_formatter(node, value_format);
    return std::move(out).str();
}

// Goes through a toml++ value so that quotes, backslashes and control characters are escaped: a"b
// is written as "a\"b".
std::string toml_string(std::string_view text) {
    return toml_text(toml::value<std::string>(std::string(text)));
}

std::string toml_bool(bool value) { return value ? "true" : "false"; }

// File names on Linux may hold any bytes, but a TOML document must be UTF-8. Without this check
// the file could be written and then be refused by `load`, which reads it as UTF-8.
Result<std::string> toml_path(const fs::path& path) {
    if (!text::utf8::is_valid(path.native())) return fail("path contains invalid UTF-8 characters");
    return toml_string(path.native());
}

// `value` is inserted as it is, so it must already be valid TOML, quoted and escaped by one of the
// helpers above.
void append_key(std::string& out, std::string_view key, std::string_view value) {
    fmt::format_to(std::back_inserter(out), "{} = {}\n", key, value);
}

}  // namespace

Result<std::string> to_toml(const Config& c) {
    std::string out;
    // The pairs hold pointers, which avoids copying the paths into the initializer list. The first
    // path that is not UTF-8 ends the function.
    for (const auto& [key, path] :
         {std::pair{"config_path", &c.config_path}, std::pair{"cache_dir", &c.cache_dir},
          std::pair{"data_dir", &c.data_dir}}) {
        auto text = toml_path(*path);
        if (!text) return fail(std::move(text).error());
        append_key(out, key, *text);
    }
    // A TOML integer is signed 64-bit; larger values have no representation.
    if (c.ioc_cache_ttl_minutes >
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return fail("ioc_cache_ttl_minutes is out of range for a TOML integer");
    }
    append_key(out, "auto_check_iocs", toml_bool(c.auto_check_iocs));
    append_key(out, "auto_check_pkgbuild", toml_bool(c.auto_check_pkgbuild));
    append_key(out, "ioc_cache_ttl_minutes", fmt::to_string(c.ioc_cache_ttl_minutes));
    append_key(out, "warning_threshold", fmt::to_string(c.warning_threshold));
    append_key(out, "critical_threshold", fmt::to_string(c.critical_threshold));
    append_key(out, "block_install_on_critical", toml_bool(c.block_install_on_critical));
    append_key(out, "block_install_on_ioc", toml_bool(c.block_install_on_ioc));
    append_key(out, "notify_desktop", toml_bool(c.notify_desktop));

    toml::array whitelist;
    // The set iterates in sorted order, so the same packages give the same text however they were
    // added.
    for (const std::string& package : c.whitelisted_packages) whitelist.push_back(package);
    append_key(out, "whitelisted_packages", toml_text(whitelist));
    // The key is required on reading; with no [[ioc_sources]] table to carry
    // it, an empty list must be written as a plain value or the file cannot
    // be read back.
    if (c.ioc_sources.empty()) append_key(out, "ioc_sources", "[]");

    // These tables must stay last. In TOML a key after a table header belongs to that table, so a
    // plain key appended after this loop would end up inside the last feed.
    for (const IocSource& source : c.ioc_sources) {
        out += "\n[[ioc_sources]]\n";
        append_key(out, "name", toml_string(source.name));
        append_key(out, "url", toml_string(source.url));
        append_key(out, "source_type", toml_string(name(source.source_type)));
        append_key(out, "enabled", toml_bool(source.enabled));
    }
    return out;
}

Status Config::save() const {
    constexpr std::string_view failed = "Konnte Konfiguration nicht speichern";
    // A bare file name has no parent directory, and then there is nothing to create.
    if (config_path.has_parent_path()) {
        if (auto made = files::create_directories(config_path.parent_path()); !made) {
            return fail(std::string(failed), std::move(made).error());
        }
    }
    // The whole text is built before the file is touched, so a record that TOML cannot hold leaves
    // an existing file as it was. This error is passed on as it is, without the German heading of
    // the other two.
    auto text = to_toml(*this);
    if (!text) return fail(std::move(text).error());
    if (auto written = files::replace_atomically(config_path, *text); !written) {
        return fail(std::string(failed), std::move(written).error());
    }
    platform::log::target("config").info("Konfiguration gespeichert: {}", files::display(config_path));
    return {};
}

// ---------------------------------------------------------------- reading

namespace {

// Thrown and caught only inside this file: it turns the many checks of one
// record into straight-line code. `message` is the reader's text; `key` and
// `line` say where, for the user's message.
struct Rejected {
    std::string message;
    // `rejected_file` tells a syntax error from a bad key by this being empty, so every rejection
    // of a key has to fill it.
    std::string key{};  // empty for a syntax error
    std::optional<std::size_t> line{};
    // Set only by `TomlFields::require`; it selects the message that a key is absent over the one
    // that its value is invalid.
    bool missing = false;
};

// A toml++ position tests false when the node carries no place in a document, and then no line is
// reported.
std::optional<std::size_t> line_of(const toml::node& node) {
    const toml::source_position& at = node.source().begin;
    if (!at) return std::nullopt;
    return at.line;
}

// Never returns. Callers rely on that: after a failed type check they go on to dereference the
// typed pointer without a further test.
[[noreturn]] void reject(std::string message, std::string key, const toml::node& where) {
    throw Rejected{std::move(message), std::move(key), line_of(where)};
}

std::string_view type_name(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::string: return "string";
        case toml::node_type::integer: return "integer";
        case toml::node_type::floating_point: return "float";
        case toml::node_type::boolean: return "boolean";
        case toml::node_type::date: return "date";
        case toml::node_type::time: return "time";
        case toml::node_type::date_time: return "datetime";
        case toml::node_type::array: return "array";
        case toml::node_type::table: return "table";
        case toml::node_type::none: break;
    }
    return "value";
}

std::string location(const toml::node& node) {
    const toml::source_position& at = node.source().begin;
    if (!at) return {};
    return fmt::format(" at line {}, column {}", at.line, at.column);
}

// The keys of one table, with the path and position used in messages.
class TomlFields {
public:
    // An empty `path` stands for the document itself. The table is held by reference and must
    // outlive this object, as the parsed document in `read_toml` does while `read_record` runs.
    TomlFields(const toml::table& table, std::string path) : table_(table), path_(std::move(path)) {}

    // Gives the node or throws, never null. If the second feed table lacks its url, the key
    // becomes `ioc_sources[1].url` and the line is the one where that table begins; a key missing
    // at the top level is reported without a line.
    const toml::node& require(std::string_view key) const {
        const toml::node* node = table_.get(key);
        if (node == nullptr) {
            // The document itself has no line to name; a table of
            // [[ioc_sources]] has the one it starts on.
            Rejected missing{fmt::format("missing field `{}`", key), key_path(key), std::nullopt, true};
            if (!path_.empty()) {
                missing.message =
                    fmt::format("missing field `{}` for key `{}`{}", key, path_, location(table_));
                missing.line = line_of(table_);
            }
            throw missing;
        }
        return *node;
    }

    std::string string(std::string_view key) const {
        const toml::node& node = require(key);
        // toml++ returns a null pointer from as_string for any other type, so the check has to
        // come before the dereference.
        if (!node.is_string()) invalid_type(key, node, "a string");
        return node.as_string()->get();
    }

    bool boolean(std::string_view key) const {
        const toml::node& node = require(key);
        if (!node.is_boolean()) invalid_type(key, node, "a boolean");
        return node.as_boolean()->get();
    }

    // Accepts 0 up to and including `max`, which lets callers cast to their unsigned type without
    // loss. With `max_u32`, 4294967295 passes while 4294967296 and -1 are rejected. A float such
    // as 60.0 is refused for its type, not converted.
    std::int64_t integer(std::string_view key, std::int64_t max) const {
        const toml::node& node = require(key);
        if (!node.is_integer()) invalid_type(key, node, "an integer");
        const std::int64_t value = node.as_integer()->get();
        if (value < 0 || value > max) {
            reject(fmt::format(
                       "invalid value: integer `{}`, expected an integer from 0 to {} for key `{}`{}",
                       value, max, key_path(key), location(node)),
                   key_path(key), node);
        }
        return value;
    }

    // The reference points into the parsed document and is valid only as long as that is.
    // `expected` is the caller's wording for the error, because the elements are checked there.
    const toml::array& array(std::string_view key, std::string_view expected) const {
        const toml::node& node = require(key);
        if (!node.is_array()) invalid_type(key, node, expected);
        return *node.as_array();
    }

    std::string key_path(std::string_view key) const {
        // Builds the full name for messages: `url` under the path `ioc_sources[0]` gives
        // `ioc_sources[0].url`, and at the top level the key stands alone.
        return path_.empty() ? std::string(key) : fmt::format("{}.{}", path_, key);
    }

    [[noreturn]] void invalid_type(std::string_view key, const toml::node& node,
                                   std::string_view expected) const {
        reject(fmt::format("invalid type: {}, expected {} for key `{}`{}", type_name(node),
                           expected, key_path(key), location(node)),
               key_path(key), node);
    }

private:
    const toml::table& table_;
    std::string path_;
};

SourceType source_type(const TomlFields& fields) {
    const std::string text = fields.string("source_type");
    for (SourceType type :
         {SourceType::Gist, SourceType::JsonApi, SourceType::TextList, SourceType::GitHubRelease}) {
        // The comparison is exact, including case, so "textlist" is rejected.
        if (text == name(type)) return type;
    }
    // Fetched a second time only for its position; it cannot be missing, as the string was read
    // from it above.
    const toml::node& node = fields.require("source_type");
    reject(fmt::format("unknown variant `{}`, expected one of `Gist`, `JsonApi`, `TextList`, "
                       "`GitHubRelease` for key `{}`{}",
                       text::truncated(text, max_quoted_value_bytes), fields.key_path("source_type"),
                       location(node)),
           fields.key_path("source_type"), node);
}

// Feeds keep the order of the file, and duplicates stay. An empty array is accepted and gives no
// feeds, which is what `to_toml` writes for an empty list.
std::vector<IocSource> ioc_sources(const TomlFields& root) {
    const toml::array& entries = root.array("ioc_sources", "an array of tables");
    std::vector<IocSource> sources;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Counts from zero, so the third table in the file is named `ioc_sources[2]` in messages.
        const std::string path = fmt::format("ioc_sources[{}]", i);
        const toml::table* table = entries[i].as_table();
        // An array may hold anything in TOML; as_table gives null for an element that is not a
        // table.
        if (table == nullptr) {
            reject(fmt::format("invalid type: {}, expected a table for key `{}`{}",
                               type_name(entries[i]), path, location(entries[i])),
                   path, entries[i]);
        }
        const TomlFields fields(*table, path);
        IocSource source;
        source.name = fields.string("name");
        source.url = fields.string("url");
        source.source_type = source_type(fields);
        source.enabled = fields.boolean("enabled");
        sources.push_back(std::move(source));
    }
    return sources;
}

// A package listed twice is no error; the set keeps it once. An element that is not a string
// rejects the whole file and is not skipped.
std::set<std::string> whitelisted_packages(const TomlFields& root) {
    const toml::array& entries = root.array("whitelisted_packages", "an array of strings");
    std::set<std::string> packages;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const toml::value<std::string>* text = entries[i].as_string();
        if (text == nullptr) {
            reject(fmt::format(
                       "invalid type: {}, expected a string for key `whitelisted_packages[{}]`{}",
                       type_name(entries[i]), i, location(entries[i])),
                   fmt::format("whitelisted_packages[{}]", i), entries[i]);
        }
        packages.insert(text->get());
    }
    return packages;
}

// Held as a signed 64-bit number, the type TOML integers have, so that the range check compares
// like with like.
constexpr std::int64_t max_u32 = std::numeric_limits<std::uint32_t>::max();
// The same upper limit that `to_toml` enforces, so every cache lifetime it writes can be read
// back.
constexpr std::int64_t max_toml_integer = std::numeric_limits<std::int64_t>::max();

// The first failing read ends the work, so the order of these lines decides which of several
// missing or wrong keys is reported. Keys that are not asked for here are never looked at, which
// is why unknown ones do no harm.
Config read_record(const toml::table& table) {
    const TomlFields root(table, "");
    Config c;
    // Taken from the file as it stands; it may differ from the path the file was loaded from, and
    // a later `save` writes to this one.
    c.config_path = root.string("config_path");
    c.cache_dir = root.string("cache_dir");
    c.data_dir = root.string("data_dir");
    c.auto_check_iocs = root.boolean("auto_check_iocs");
    c.auto_check_pkgbuild = root.boolean("auto_check_pkgbuild");
    c.ioc_cache_ttl_minutes =
        static_cast<std::uint64_t>(root.integer("ioc_cache_ttl_minutes", max_toml_integer));
    c.warning_threshold = static_cast<std::uint32_t>(root.integer("warning_threshold", max_u32));
    c.critical_threshold = static_cast<std::uint32_t>(root.integer("critical_threshold", max_u32));
    c.block_install_on_critical = root.boolean("block_install_on_critical");
    c.block_install_on_ioc = root.boolean("block_install_on_ioc");
    c.notify_desktop = root.boolean("notify_desktop");
    c.ioc_sources = ioc_sources(root);
    c.whitelisted_packages = whitelisted_packages(root);
    return c;
}

// The record, or what the reader rejected and where.
std::expected<Config, Rejected> read_toml(std::string_view toml_text) {
    // Both kinds of failure end here, the parser's own exception and `Rejected`, and leave as a
    // value. A `Rejected` owns its strings and stays valid after the parsed table is destroyed
    // during unwinding.
    try {
        const toml::table table = toml::parse(toml_text);
        return read_record(table);
    } catch (const toml::parse_error& e) {
        const toml::source_position& at = e.source().begin;
        // Cut to 64 * 4 = 256 bytes, which keeps the message short whatever the parser puts into
        // its description.
        const std::string description = text::truncated(e.description(), max_quoted_value_bytes * 4);
        if (!at) return std::unexpected(Rejected{fmt::format("TOML parse error: {}", description)});
        // The empty key marks this as a syntax error for `rejected_file`; the line is stored
        // separately because the user's message names it again in German.
        return std::unexpected(Rejected{
            fmt::format("TOML parse error at line {}, column {}: {}", at.line, at.column, description), "",
            at.line});
    } catch (Rejected& rejected) {
        return std::unexpected(std::move(rejected));
    }
}

// "Konfiguration <path>: <what and where>. <the way out>"; the reader's own
// text is the cause.
Error rejected_file(const fs::path& path, const Rejected& rejected) {
    std::string what;
    if (rejected.key.empty()) {
        what = rejected.line ? fmt::format("Syntaxfehler in Zeile {}", *rejected.line) : "Syntaxfehler";
    } else if (rejected.missing) {
        what = fmt::format("`{}` fehlt", rejected.key);
        if (rejected.line) what += fmt::format(" (in der Tabelle ab Zeile {})", *rejected.line);
    } else {
        what = fmt::format("ungültiger Wert für `{}`", rejected.key);
        if (rejected.line) what += fmt::format(" in Zeile {}", *rejected.line);
    }
    return Error(fmt::format("Konfiguration {}: {}. Korrigiere die Datei und prüfe sie mit `rezedevi "
                             "config`, oder lösche sie, um die Standardwerte zurückzubekommen",
                             files::display(path), what),
                 Error(rejected.message));
}

}  // namespace

// Hands on only the reader's own message; the separate key and line are dropped, since the text
// already names the place where one is known.
Result<Config> parse_config(std::string_view toml_text) {
    auto config = read_toml(toml_text);
    if (!config) return fail(std::move(config.error().message));
    return std::move(*config);
}

Result<Config> Config::load(const ProjectDirs& dirs) {
    // The defaults are built here only for their path, which fixes where the file is looked for.
    const fs::path path = defaults(dirs).config_path;
    auto& log = platform::log::target("config");

    // Whatever keeps the metadata from being read counts as "no file yet".
    if (!files::exists(path)) {
        log.info("Erstelle Standard-Konfiguration...");
        Config config = defaults(dirs);
        // The new record's `config_path` equals `path`, so the next run finds the file written
        // here. If saving fails, `load` fails as well and does not go on with unsaved defaults.
        if (auto saved = config.save(); !saved) return fail(std::move(saved).error());
        return config;
    }

    log.info("Lade Konfiguration von: {}", files::display(path));
    // The limit is 1 << 20, that is 1048576 bytes; a larger file ends here and never reaches the
    // parser.
    auto text = files::read_utf8(path, max_config_bytes);
    if (!text) return fail("Konnte Konfiguration nicht lesen", std::move(text).error());
    auto config = read_toml(*text);
    if (!config) return fail(rejected_file(path, config.error()));
    return std::move(*config);
}

}  // namespace rezedevi::app
