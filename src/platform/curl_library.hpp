// libcurl, loaded when the first request is made rather than when the program
// starts: the library and the thirty others it pulls in cost twice as much to
// load as everything else a run does that needs no network (config, allow,
// deny, cache, the hook commands, check-ioc on a fresh cache).
#pragma once

#include <curl/curl.h>

#include "error.hpp"

namespace rezedevi::platform::http {

// The functions this program calls, resolved from the loaded library.
struct CurlLibrary {
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_perform) easy_perform;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_strerror) easy_strerror;
};

// Loaded and globally initialised once per process, never unloaded. The
// error says why the library could not be loaded or initialised.
Result<const CurlLibrary*> curl_library();

}  // namespace rezedevi::platform::http
