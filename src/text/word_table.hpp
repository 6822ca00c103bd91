// A fixed set of short words, each with a value, found with a probe or two.
// The model and the rules look up the program name of every command in such
// tables, several times per command; a general hash map spends more on
// hashing the name (and a sorted table on comparing it) than the lookup is
// worth, and most names are in none of the tables.
#pragma once

#include <algorithm>
#include <bit>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

namespace rezedevi::text {

template <class V>
class WordTable {
public:
    WordTable(std::initializer_list<std::pair<std::string_view, V>> entries) {
        for (const auto& [word, value] : entries) add(word, value);
    }
    // A set: each word's value is true.
    WordTable(std::initializer_list<std::string_view> words)
        requires std::same_as<V, bool>
    {
        for (const std::string_view word : words) add(word, true);
    }
    WordTable() = default;

    // A word already in the table keeps its first value.
    void add(std::string_view word, V value) {
        if (word.empty() || find(word) != nullptr) return;
        if ((count_ + 1) * 4 > slots_.size()) grow();
        place({word, value, true});
        ++count_;
        longest_ = std::max(longest_, word.size());
    }

    const V* find(std::string_view word) const noexcept {
        if (word.empty() || word.size() > longest_) return nullptr;
        for (std::size_t i = hash(word) & mask_;; i = (i + 1) & mask_) {
            const Slot& s = slots_[i];
            if (!s.used) return nullptr;
            if (s.word == word) return &s.value;
        }
    }
    bool contains(std::string_view word) const noexcept { return find(word) != nullptr; }
    V value_or(std::string_view word, V otherwise) const noexcept {
        const V* v = find(word);
        return v != nullptr ? *v : otherwise;
    }

private:
    struct Slot {
        std::string_view word;
        V value{};
        bool used = false;
    };

    // The length and three bytes tell apart the names such tables hold;
    // the probe's comparison settles the rest.
    static std::size_t hash(std::string_view w) noexcept {
        const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(w[i])); };
        std::uint32_t h = static_cast<std::uint32_t>(w.size()) * 0x9E3779B1u;
        h ^= byte(0) * 0x85EBCA77u;
        h ^= byte(w.size() / 2) * 0xC2B2AE3Du;
        h ^= byte(w.size() - 1) * 0x27D4EB2Fu;
        return h ^ (h >> 15);
    }

    void place(const Slot& slot) {
        std::size_t i = hash(slot.word) & mask_;
        while (slots_[i].used) i = (i + 1) & mask_;
        slots_[i] = slot;
    }

    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(std::bit_ceil(std::max<std::size_t>(16, old.size() * 2)), Slot{});
        mask_ = slots_.size() - 1;
        for (const Slot& s : old) {
            if (s.used) place(s);
        }
    }

    std::vector<Slot> slots_ = std::vector<Slot>(1);  // never empty: a probe always ends
    std::size_t mask_ = 0;
    std::size_t count_ = 0;
    std::size_t longest_ = 0;
};

}  // namespace rezedevi::text
