// Running the built rezedevi binary in a world of its own: a temporary HOME
// with its XDG directories, and only the environment a test gives it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "test_support.hpp"
#include "namespaces.hpp"

namespace rezedevi::testing {

class BinaryWorld {
public:
    BinaryWorld() { std::filesystem::create_directories(home()); }

    std::filesystem::path home() const { return dir_ / "home"; }
    std::filesystem::path config_file() const { return home() / ".config/rezedevi/config.toml"; }

    // Runs rezedevi with `args` and an environment of HOME, PATH, the
    // sanitizers' options and `extra` ("NAME=value").
    process::Output run(const std::vector<std::string>& args,
                        const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> env = {"HOME=" + home().string(), "PATH=/usr/bin:/bin"};
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name)) {
                env.push_back(std::string(name) + "=" + value);
            }
        }
        env.insert(env.end(), extra.begin(), extra.end());
        auto out = process::run(REZEDEVI_BINARY, args, {.input = std::nullopt, .environment = env});
        EXPECT_TRUE(out) << out.error().message();
        return out ? *out : process::Output{};
    }

    // Every file and directory below the world's root, as relative paths.
    std::vector<std::string> entries() const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
            found.push_back(std::filesystem::relative(entry.path(), dir_.path()).string());
        }
        return found;
    }

    const TempDir& dir() const { return dir_; }

private:
    TempDir dir_;
};

}  // namespace rezedevi::testing
