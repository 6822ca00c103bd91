#include "platform/shared_library.hpp"

#include <dlfcn.h>

#include <utility>

#include <fmt/format.h>

namespace rezedevi::platform {

SharedLibrary::SharedLibrary(std::string name, std::string soname)
    : name_(std::move(name)), soname_(std::move(soname)) {
    // RTLD_LOCAL: its symbols stay out of the way of everything loaded later.
    // RTLD_LAZY: binding every symbol of libcurl and the thirty libraries it
    // pulls in up front cost about a millisecond a run; the functions this
    // program calls are looked up below, the rest are bound when first used.
    handle_ = ::dlopen(soname_.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* why = ::dlerror();
        failure_ = why != nullptr ? why : soname_;
    }
}

void* SharedLibrary::lookup(const char* symbol) {
    if (handle_ == nullptr) return nullptr;
    void* found = ::dlsym(handle_, symbol);
    if (found == nullptr && failure_.empty()) failure_ = fmt::format("{} fehlt in {}", symbol, soname_);
    return found;
}

Status SharedLibrary::finish() const {
    if (failure_.empty()) return {};
    return fail(fmt::format("Konnte {} nicht laden", name_), Error(failure_));
}

}  // namespace rezedevi::platform
