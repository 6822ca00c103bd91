/*
 * Keeps one spdlog logger per module in a process-wide registry and points them all at one shared
 * sink. A message that passes its logger's level goes to EscapingSink, which escapes the payload,
 * and then to the wrapped sink, which lays the line out with the pattern from make_formatter and
 * writes it. set_sink and target take the same mutex, so a logger either starts on the current
 * sink or is moved to the new one. Calling init first is not required: target falls back to the
 * default sink.
 */
#include "platform/log.hpp"

#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>

#include "text/escape.hpp"

namespace rezedevi::platform::log {
namespace {

// Upper-case level name, right-aligned to five columns: " INFO", " WARN", "ERROR".
class UpperLevel final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        std::string_view name;
        switch (msg.level) {
            case spdlog::level::trace: name = "TRACE"; break;
            case spdlog::level::debug: name = "DEBUG"; break;
            case spdlog::level::info: name = " INFO"; break;
            case spdlog::level::warn: name = " WARN"; break;
            case spdlog::level::err: name = "ERROR"; break;
            // Critical has no name of its own here and prints as ERROR, which keeps the column
            // five wide.
            default: name = "ERROR"; break;
        }
        dest.append(name.data(), name.data() + name.size());
    }
    // spdlog clones the flag along with the formatter that holds it; with no state to carry over,
    // a new object is enough.
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<UpperLevel>();
    }
};

std::unique_ptr<spdlog::formatter> make_formatter() {
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
    // add_flag has to come before set_pattern, which compiles the pattern and must already know
    // '*'. %^ and %$ limit the colour to the level, and the literal Z is true because the
    // formatter works in UTC.
    formatter->add_flag<UpperLevel>('*').set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %n: %v");
    return formatter;
}

// Hands every message on with its control characters escaped: log lines
// share the terminal with the report and quote names, addresses and errors
// from outside, so each must stay one harmless line whatever its caller
// passed.
class EscapingSink final : public spdlog::sinks::sink {
public:
    explicit EscapingSink(std::shared_ptr<spdlog::sinks::sink> inner) : inner_(std::move(inner)) {}

    void log(const spdlog::details::log_msg& msg) override {
        const std::string escaped =
            text::escape_controls(std::string_view(msg.payload.data(), msg.payload.size()));
        // The payload is only a view, so the copy can point at the escaped text while the caller's
        // message stays untouched; `escaped` must live until the inner sink returns.
        spdlog::details::log_msg copy = msg;
        copy.payload = spdlog::string_view_t(escaped.data(), escaped.size());
        inner_->log(copy);
    }
    void flush() override { inner_->flush(); }
    void set_pattern(const std::string& pattern) override { inner_->set_pattern(pattern); }
    void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
        inner_->set_formatter(std::move(formatter));
    }

private:
    std::shared_ptr<spdlog::sinks::sink> inner_;
};

struct Registry {
    std::mutex mutex;
    std::shared_ptr<spdlog::sinks::sink> sink;
    // std::less<> lets find take a string_view without building a string. Entries are never
    // erased, which keeps the references from target valid.
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

Registry& registry() {
    static Registry r;
    return r;
}

std::shared_ptr<spdlog::sinks::sink> stream_sink(std::FILE* stream, bool colour) {
    auto sink = std::make_shared<spdlog::sinks::ansicolor_sink<spdlog::details::console_mutex>>(
        stream, colour ? spdlog::color_mode::always : spdlog::color_mode::never);
    sink->set_formatter(make_formatter());
    return sink;
}

std::shared_ptr<spdlog::sinks::sink> default_sink() { return stream_sink(stdout, false); }

void configure(spdlog::logger& logger) {
    logger.set_level(spdlog::level::info);
    // Trace is the lowest level, so every message that passes the info threshold is flushed at
    // once.
    logger.flush_on(spdlog::level::trace);
}

}  // namespace

void init() { set_sink(default_sink()); }

void to_stream(std::FILE* stream, bool colour) { set_sink(stream_sink(stream, colour)); }

void set_sink(std::shared_ptr<spdlog::sinks::sink> sink) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // Replaces whatever formatter the sink arrived with, so `sink` must not be null.
    sink->set_formatter(make_formatter());
    r.sink = std::make_shared<EscapingSink>(std::move(sink));
    for (auto& [name, logger] : r.loggers) {
        // Replaces the list instead of adding to it; otherwise each line would also go to the old
        // sink.
        logger->sinks().assign(1, r.sink);
    }
}

spdlog::logger& target(std::string_view module) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.loggers.find(module);
    if (it == r.loggers.end()) {
        if (!r.sink) r.sink = std::make_shared<EscapingSink>(default_sink());
        auto logger = std::make_shared<spdlog::logger>("rezedevi::" + std::string(module), r.sink);
        configure(*logger);
        it = r.loggers.emplace(std::string(module), std::move(logger)).first;
    }
    return *it->second;
}

}  // namespace rezedevi::platform::log
