#include "platform/curl_library.hpp"

#include <dlfcn.h>

#include <mutex>
#include <string>
#include <type_traits>

#include <fmt/format.h>

#ifndef REZEDEVI_LIBCURL_SONAME
// The library's ABI has kept this name since 2006.
#define REZEDEVI_LIBCURL_SONAME "libcurl.so.4"
#endif

namespace rezedevi::platform::http {
namespace {

Result<CurlLibrary> load() {
    void* library = ::dlopen(REZEDEVI_LIBCURL_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = ::dlerror();
        return fail("Konnte libcurl nicht laden", Error(why ? why : REZEDEVI_LIBCURL_SONAME));
    }
    const char* missing = nullptr;
    const auto resolve = [&](const char* name, auto& function) {
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(library, name));
        if (function == nullptr && missing == nullptr) missing = name;
    };
    CurlLibrary curl{};
    decltype(&::curl_global_init) global_init = nullptr;
    resolve("curl_global_init", global_init);
    resolve("curl_easy_init", curl.easy_init);
    resolve("curl_easy_setopt", curl.easy_setopt);
    resolve("curl_easy_perform", curl.easy_perform);
    resolve("curl_easy_getinfo", curl.easy_getinfo);
    resolve("curl_easy_cleanup", curl.easy_cleanup);
    resolve("curl_easy_strerror", curl.easy_strerror);
    if (missing != nullptr) {
        return fail("Konnte libcurl nicht laden",
                    Error(fmt::format("{} fehlt in {}", missing, REZEDEVI_LIBCURL_SONAME)));
    }
    if (const CURLcode rc = global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
        return fail("Konnte libcurl nicht initialisieren", Error(curl.easy_strerror(rc)));
    }
    return curl;
}

}  // namespace

Result<const CurlLibrary*> curl_library() {
    static std::once_flag once;
    static Result<CurlLibrary> loaded = fail("libcurl not loaded");
    std::call_once(once, [] { loaded = load(); });
    // Copied, not moved: the outcome stays for every later call.
    if (!loaded) return fail(loaded.error());
    return &*loaded;
}

}  // namespace rezedevi::platform::http
