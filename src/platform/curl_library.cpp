#include "platform/curl_library.hpp"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include <fmt/format.h>

#ifndef REZEDEVI_LIBCURL_SONAME
// The library's ABI has kept this name since 2006.
#define REZEDEVI_LIBCURL_SONAME "libcurl.so.4"
#endif

namespace rezedevi::http {
namespace {

template <class Function>
bool resolve(void* library, const char* name, Function& out) {
    out = reinterpret_cast<Function>(::dlsym(library, name));
    return out != nullptr;
}

Result<CurlLibrary> load() {
    void* library = ::dlopen(REZEDEVI_LIBCURL_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = ::dlerror();
        return fail(fmt::format("cannot load libcurl: {}", why ? why : REZEDEVI_LIBCURL_SONAME));
    }
    CurlLibrary curl{};
    decltype(&::curl_global_init) global_init = nullptr;
    for (const auto& [name, found] :
         {std::pair{"curl_global_init", resolve(library, "curl_global_init", global_init)},
          std::pair{"curl_easy_init", resolve(library, "curl_easy_init", curl.easy_init)},
          std::pair{"curl_easy_setopt", resolve(library, "curl_easy_setopt", curl.easy_setopt)},
          std::pair{"curl_easy_perform", resolve(library, "curl_easy_perform", curl.easy_perform)},
          std::pair{"curl_easy_getinfo", resolve(library, "curl_easy_getinfo", curl.easy_getinfo)},
          std::pair{"curl_easy_cleanup", resolve(library, "curl_easy_cleanup", curl.easy_cleanup)},
          std::pair{"curl_easy_strerror", resolve(library, "curl_easy_strerror", curl.easy_strerror)}}) {
        if (!found) return fail(fmt::format("cannot load libcurl: it lacks {}", name));
    }
    if (const CURLcode rc = global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
        return fail(curl.easy_strerror(rc));
    }
    return curl;
}

}  // namespace

Result<const CurlLibrary*> curl_library() {
    static std::once_flag once;
    static Result<CurlLibrary> loaded = fail("libcurl not loaded");
    std::call_once(once, [] { loaded = load(); });
    if (!loaded) return fail(loaded.error());
    return &*loaded;
}

}  // namespace rezedevi::http
