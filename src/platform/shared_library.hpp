// A shared library opened at run time rather than when the program starts,
// for the libraries that only some commands need: the dynamic loader then
// never maps them, or the dozens they pull in, for the commands that do not.
#pragma once

#include <mutex>
#include <string>
#include <type_traits>

#include "error.hpp"

namespace rezedevi::platform {

// Opens `soname` (never closed again) and looks up functions in it. Every
// failure is kept until finish(): "Konnte <name> nicht laden", with the
// loader's reason or the first missing function as the cause.
class SharedLibrary {
public:
    SharedLibrary(std::string name, std::string soname);

    // Sets `function` to the library's function `symbol`, or to null.
    template <class Function>
    void resolve(const char* symbol, Function*& function) {
        static_assert(std::is_function_v<Function>);
        function = reinterpret_cast<Function*>(lookup(symbol));
    }

    Status finish() const;

private:
    void* lookup(const char* symbol);

    std::string name_;
    std::string soname_;
    void* handle_ = nullptr;
    std::string failure_;
};

// What `load` gave on the first call, for this and every later call: a
// library is loaded and initialised once per process, and a failure stays.
template <class Library, class Load>
Result<const Library*> load_once(Load load) {
    static std::once_flag once;
    static Result<Library> loaded = fail("not loaded");
    std::call_once(once, [&] { loaded = load(); });
    if (!loaded) return fail(loaded.error());  // copied: it stays for later calls
    return &*loaded;
}

}  // namespace rezedevi::platform
