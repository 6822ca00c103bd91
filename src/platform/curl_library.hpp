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
    decltype(&::curl_easy_reset) easy_reset;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_multi_init) multi_init;
    decltype(&::curl_multi_setopt) multi_setopt;
    decltype(&::curl_multi_add_handle) multi_add_handle;
    decltype(&::curl_multi_remove_handle) multi_remove_handle;
    decltype(&::curl_multi_perform) multi_perform;
    decltype(&::curl_multi_poll) multi_poll;
    decltype(&::curl_multi_info_read) multi_info_read;
    decltype(&::curl_multi_strerror) multi_strerror;
    decltype(&::curl_multi_cleanup) multi_cleanup;
    decltype(&::curl_share_init) share_init;
    decltype(&::curl_share_setopt) share_setopt;
    decltype(&::curl_share_cleanup) share_cleanup;
};

// Loaded and globally initialised once per process, never unloaded. The
// error says why the library could not be loaded or initialised.
Result<const CurlLibrary*> curl_library();

}  // namespace rezedevi::platform::http
