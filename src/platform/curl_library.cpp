#include "platform/curl_library.hpp"

#include "platform/shared_library.hpp"

#ifndef REZEDEVI_LIBCURL_SONAME
// The library's ABI has kept this name since 2006.
#define REZEDEVI_LIBCURL_SONAME "libcurl.so.4"
#endif

namespace rezedevi::platform::http {
namespace {

Result<CurlLibrary> load() {
    SharedLibrary library("libcurl", REZEDEVI_LIBCURL_SONAME);
    CurlLibrary curl{};
    decltype(&::curl_global_init) global_init = nullptr;
    library.resolve("curl_global_init", global_init);
    library.resolve("curl_easy_init", curl.easy_init);
    library.resolve("curl_easy_setopt", curl.easy_setopt);
    library.resolve("curl_easy_perform", curl.easy_perform);
    library.resolve("curl_easy_getinfo", curl.easy_getinfo);
    library.resolve("curl_easy_cleanup", curl.easy_cleanup);
    library.resolve("curl_easy_strerror", curl.easy_strerror);
    if (auto loaded = library.finish(); !loaded) return fail(std::move(loaded).error());
    if (const CURLcode rc = global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
        return fail("Konnte libcurl nicht initialisieren", Error(curl.easy_strerror(rc)));
    }
    return curl;
}

}  // namespace

Result<const CurlLibrary*> curl_library() { return load_once<CurlLibrary>(load); }

}  // namespace rezedevi::platform::http
