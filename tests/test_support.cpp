/*
 * Helpers that change state the whole process shares, with others for files, the corpus and the
 * scorer. TempDir, ScopedEnv and LogCapture make their change in the constructor and end it in the
 * destructor, so a test that fails or returns early still cleans up. Two ScopedEnv objects for one
 * name must end in reverse order of creation, since each puts back the value it found.
 */
#include "test_support.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace rezedevi::testing {
namespace fs = std::filesystem;

TempDir::TempDir() {
    // mkdtemp writes the unique name over the six X characters, so it needs this writable string,
    // and path_ is taken from it only afterwards.
    std::string pattern = (fs::temp_directory_path() / "rezedevi-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only directories behind; make them removable.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        // The bits are added to a directory before increment() steps into it, so a locked
        // directory can still be listed. The error_code overloads keep filesystem errors from
        // being thrown out of the destructor.
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // Copied before setenv, which may invalidate the pointer. A variable set to the empty string
    // stays distinct from one that was unset.
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
        ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    if (old_) {
        ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

void write_file(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::optional<fs::path> corpus_dir() {
    const fs::path dir = REZEDEVI_CORPUS_DIR;
    std::error_code ec;
    if (fs::is_directory(dir / "pkgbuilds", ec)) return fs::canonical(dir, ec);
    return std::nullopt;
}

std::string corpus_missing() {
    return "no offline corpus at " REZEDEVI_CORPUS_DIR " (configure with -DREZEDEVI_CORPUS_DIR=DIR)";
}

}  // namespace rezedevi::testing

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/null_sink.h>

#include "platform/log.hpp"

namespace rezedevi::testing {
namespace {

// Shares ownership of the state, so a line logged while the sink outlives its LogCapture still has
// somewhere to go.
class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit CaptureSink(std::shared_ptr<LogCapture::State> state) : state_(std::move(state)) {}

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        std::string level(spdlog::level::to_string_view(msg.level).data(),
                          spdlog::level::to_string_view(msg.level).size());
        for (char& c : level) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (level == "WARNING") level = "WARN";
        // base_sink's mutex only orders the writers; this one also keeps lines() from copying the
        // vector while it grows.
        std::lock_guard lock(state_->mutex);
        state_->lines.push_back(level + " " + std::string(msg.logger_name.data(), msg.logger_name.size()) +
                                ": " + std::string(msg.payload.data(), msg.payload.size()));
    }
    void flush_() override {}

private:
    std::shared_ptr<LogCapture::State> state_;
};

}  // namespace

LogCapture::LogCapture() : state_(std::make_shared<State>()) {
    platform::log::set_sink(std::make_shared<CaptureSink>(state_));
}

// Logging is discarded from here on; the sink that stood before the capture does not come back.
LogCapture::~LogCapture() { platform::log::set_sink(std::make_shared<spdlog::sinks::null_sink_mt>()); }

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard lock(state_->mutex);
    return state_->lines;
}

}  // namespace rezedevi::testing

#include "trust/scorer.hpp"

namespace rezedevi::testing {

const trust::TrustScorer& trust_scorer() {
    static const trust::TrustScorer instance = [] {
        auto created = trust::TrustScorer::create();
        if (!created) {
            std::fprintf(stderr, "the threat patterns do not compile: %s\n", created.error().message().c_str());
            std::abort();
        }
        return std::move(*created);
    }();
    return instance;
}

}  // namespace rezedevi::testing
