// The process environment and the user database, behind lookups that tests can
// replace: variables by name, and the home directory of the current user.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace rezedevi::platform::environment {

// A variable's value, or nullopt when it is not set.
using Lookup = std::function<std::optional<std::string>(const char* name)>;

// The home directory recorded for a user, or nullopt when there is none.
using HomeLookup = std::function<std::optional<std::string>()>;

// Lookups into the running process's environment.
Lookup process();

// The home directory of the real user id in the system's user database
// (getpwuid_r), nullopt when the user has no entry or an empty one.
std::optional<std::string> user_database_home();

}  // namespace rezedevi::platform::environment
