/*
 * Checks what comes out of the log: debug is dropped, while info and warn pass with level, module
 * target and formatted message. One test compares the captured lines, the other matches the raw
 * text, time stamp included, written by a stream sink.
 */
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include <spdlog/sinks/ostream_sink.h>

#include "platform/log.hpp"
#include "test_support.hpp"
#include "namespaces.hpp"

namespace rezedevi {
namespace {

TEST(Log, InfoAndAbovePassWithTheModuleTarget) {
    testing::LogCapture capture;
    log::target("config").debug("dropped");
    log::target("config").info("Lade Konfiguration von: {}", "/x");
    log::target("ioc_fetcher").warn("Konnte {} nicht laden", "A");
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                   "INFO rezedevi::config: Lade Konfiguration von: /x",
                                   "WARN rezedevi::ioc_fetcher: Konnte A nicht laden"}));
}

TEST(Log, LineLayoutIsUtcTimeLevelTargetMessage) {
    std::ostringstream out;
    // The sink holds a reference to the local stream, so another sink must take its place before
    // `out` is destroyed.
    log::set_sink(std::make_shared<spdlog::sinks::ostream_sink_mt>(out));
    log::target("scanner").info("Scanne Paket: {}", "yay");
    log::target("scanner").error("kaputt");
    // Levels are right-aligned to five characters: two spaces stand before INFO, one before ERROR.
    const std::string text = out.str();
    // 2026-12-20T07:59:36.123456Z  INFO rezedevi::scanner: Scanne Paket: yay
    EXPECT_TRUE(std::regex_search(
        text, std::regex(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO rezedevi::scanner: Scanne Paket: yay\n)"
                         R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z ERROR rezedevi::scanner: kaputt\n$)")))
        << text;
    testing::LogCapture reset;  // leave a harmless sink behind
}

}  // namespace
}  // namespace rezedevi
