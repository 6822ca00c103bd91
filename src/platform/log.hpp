// Levelled logging: one logger per target "rezedevi::<module>", all writing to
// one stream in the layout "<UTC time> <LEVEL> <target>: <message>".
// Only INFO and above pass, the equivalent of the filter "rezedevi=info".
// Every message reaches the sink with its control characters escaped
// (text::escape_controls), so no line carries outside text raw.
#pragma once

#include <cstdio>
#include <memory>
#include <string_view>

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

namespace rezedevi::platform::log {

// Production set-up: standard output without colour, flushed after every
// line so log and console lines keep their order in a file or pipe. Prints
// nothing by itself.
void init();

// From now on every line goes to `stream`, its level coloured when `colour`
// (the program decides as for its report: a terminal, NO_COLOR,
// CLICOLOR_FORCE).
void to_stream(std::FILE* stream, bool colour);

// Routes every logger, existing and future, to `sink` (tests capture lines so).
// The sink is given the program's line pattern and escaped messages.
void set_sink(std::shared_ptr<spdlog::sinks::sink> sink);

// The logger of a module, e.g. target("config") logs as rezedevi::config.
spdlog::logger& target(std::string_view module);

}  // namespace rezedevi::platform::log
