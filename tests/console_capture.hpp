// A Console writing into memory, and the helpers to read what it printed.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "app/console.hpp"
#include "namespaces.hpp"

namespace rezedevi::testing {

// text() shows only what was flushed, as a reader of the stream would see it.
class Captured {
public:
    explicit Captured(bool styling)
        : file_(::open_memstream(&data_, &size_)), console_(file_, styling) {}
    Captured(const Captured&) = delete;
    Captured& operator=(const Captured&) = delete;
    ~Captured() {
        std::fclose(file_);
        std::free(data_);
    }
    console::Console& console() { return console_; }
    std::FILE* file() { return file_; }
    std::string text() const { return std::string(data_, size_); }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* file_;
    console::Console console_;
};

inline std::string strip_sgr(const std::string& text) {
    return std::regex_replace(text, std::regex("\x1b\\[[0-9;]*m"), "");
}

// The lines of an output in which log lines lose their time stamp, so they
// read "INFO rezedevi::config: message".
inline std::vector<std::string> lines_without_stamps(const std::string& out) {
    static const std::regex stamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d+Z +)");
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < out.size()) {
        const std::size_t end = out.find('\n', start);
        lines.push_back(std::regex_replace(out.substr(start, end - start), stamp, ""));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

}  // namespace rezedevi::testing
