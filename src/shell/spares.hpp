// Buffers that one reading fills and the next reading on the same thread
// takes again: most build files need the same few kilobytes, which are then
// not allocated anew for every file. Each thread keeps its own (a scorer is
// used by several at once), a few of each kind, and none that a large file
// left large.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace rezedevi::shell {

// T has reset() (empties it, keeping its storage) and retained() (the bytes
// its storage holds).
template <class T>
class Spares {
public:
    static constexpr std::size_t kept = 4;
    static constexpr std::size_t most_bytes = 256u << 10;

    static std::unique_ptr<T> take() {
        auto& spare = pool();
        if (spare.empty()) return std::make_unique<T>();
        std::unique_ptr<T> t = std::move(spare.back());
        spare.pop_back();
        return t;
    }
    static void give(std::unique_ptr<T> t) noexcept {
        auto& spare = pool();
        if (t == nullptr || spare.size() >= kept || t->retained() > most_bytes) return;
        t->reset();
        spare.push_back(std::move(t));  // within the capacity reserved below: no allocation
    }

private:
    static std::vector<std::unique_ptr<T>>& pool() {
        thread_local std::vector<std::unique_ptr<T>> spare = [] {
            std::vector<std::unique_ptr<T>> v;
            v.reserve(kept);
            return v;
        }();
        return spare;
    }
};

// The bytes a vector's storage holds.
template <class V>
std::size_t storage_of(const V& v) noexcept {
    return v.capacity() * sizeof(typename V::value_type);
}

}  // namespace rezedevi::shell
