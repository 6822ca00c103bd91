/*
 * Fills a table of libcurl function pointers from the shared library at run time and initialises
 * libcurl. load resolves the symbols, checks the outcome through finish and only then calls into
 * the library; curl_library passes load to load_once and hands out a pointer to the finished
 * table.
 */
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
    // Kept out of the table because it is needed just here; callers receive a library that is
    // already initialised.
    decltype(&::curl_global_init) global_init = nullptr;
    library.resolve("curl_global_init", global_init);
    library.resolve("curl_easy_init", curl.easy_init);
    library.resolve("curl_easy_reset", curl.easy_reset);
    library.resolve("curl_easy_setopt", curl.easy_setopt);
    library.resolve("curl_easy_getinfo", curl.easy_getinfo);
    library.resolve("curl_easy_cleanup", curl.easy_cleanup);
    library.resolve("curl_easy_strerror", curl.easy_strerror);
    library.resolve("curl_multi_init", curl.multi_init);
    library.resolve("curl_multi_setopt", curl.multi_setopt);
    library.resolve("curl_multi_add_handle", curl.multi_add_handle);
    library.resolve("curl_multi_remove_handle", curl.multi_remove_handle);
    library.resolve("curl_multi_perform", curl.multi_perform);
    library.resolve("curl_multi_poll", curl.multi_poll);
    library.resolve("curl_multi_info_read", curl.multi_info_read);
    library.resolve("curl_multi_strerror", curl.multi_strerror);
    library.resolve("curl_multi_cleanup", curl.multi_cleanup);
    library.resolve("curl_share_init", curl.share_init);
    library.resolve("curl_share_setopt", curl.share_setopt);
    library.resolve("curl_share_cleanup", curl.share_cleanup);
    // Must come before the call below, since global_init starts as null.
    if (auto loaded = library.finish(); !loaded) return fail(std::move(loaded).error());
    // libcurl wants its global setup done before other use, so it belongs to loading and not to
    // the first request.
    if (const CURLcode rc = global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
        // easy_strerror merely maps a code to text, so it works although the setup failed.
        return fail("Konnte libcurl nicht initialisieren", Error(curl.easy_strerror(rc)));
    }
    return curl;
}

}  // namespace

Result<const CurlLibrary*> curl_library() { return load_once<CurlLibrary>(load); }

}  // namespace rezedevi::platform::http
