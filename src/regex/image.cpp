/*
 * Turns a PatternSet into bytes and builds one again from them. Writer and reader have matching
 * overloads for the kinds of value, and a record type hands its members back to them through its
 * own fields(), so nested structures unwind recursively with no tags or names in the bytes.
 * Reading therefore depends on asking for the same types in the same order as to_image wrote them.
 * A read that fails sets a flag in the reader, which from_image checks before it hands out a
 * result.
 */
#include "regex/image.hpp"

#include <bit>
#include <concepts>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <utility>

#include "regex/compiled.hpp"
#include "regex/regex.hpp"

namespace rezedevi::regex {

namespace {

constexpr std::string_view magic = "rezedevi regex image\n";

struct AnyVisit {
    template <class... T>
    void operator()(T&...) {}
};

// AnyVisit accepts any members, so the test does not depend on the writer or the reader.
template <class T>
concept HasFields = requires(T& value, AnyVisit& visit) { T::fields(value, visit); };

// Copying raw memory is exactly reading the little-endian encoding.
template <class T>
constexpr bool readable_as_memory =
    std::is_arithmetic_v<T> && !std::is_same_v<T, bool> && std::endian::native == std::endian::little;

class ImageWriter {
public:
    // The comma fold runs left to right, which fixes the order of the members in the image.
    template <class... T>
    void operator()(const T&... values) {
        (put(values), ...);
    }
    void put_magic() { bytes_.insert(bytes_.end(), magic.begin(), magic.end()); }
    std::vector<std::uint8_t> take() && { return std::move(bytes_); }

private:
    void put(bool value) { bytes_.push_back(value ? 1 : 0); }
    template <std::integral T>
    void put(T value) {
        // Shifting the unsigned form gives the same bytes on any machine: a 16-bit -2 becomes
        // 0xFFFE and is written as FE FF.
        const auto bits = static_cast<std::make_unsigned_t<T>>(value);
        for (std::size_t i = 0; i < sizeof(T); ++i)
            bytes_.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    }
    template <class T>
        requires std::is_enum_v<T>
    void put(T value) {
        put(std::to_underlying(value));
    }
    template <class T, std::size_t N>
    void put(const T (&values)[N]) {
        for (const T& v : values) put(v);
    }
    template <class Range>
    void put_range(const Range& values) {
        // The count is always 64 bits wide, whatever size_t is. The cast below gives put() a real
        // element even where a vector<bool> yields a proxy.
        put(std::uint64_t{values.size()});
        for (const auto& v : values) put(static_cast<const typename Range::value_type&>(v));
    }
    void put(const std::string& text) { put_range(text); }
    template <class T>
    void put(const std::vector<T>& values) {
        put_range(values);
    }
    template <class T>
    void put(const std::optional<T>& value) {
        put(value.has_value());
        if (value) put(*value);
    }
    template <HasFields T>
    void put(const T& value) {
        T::fields(value, *this);
    }

    std::vector<std::uint8_t> bytes_;
};

}  // namespace

// Reads what ImageWriter wrote. A short or malformed image marks the reader
// failed; from then on it reads zeros and empty containers, and it never
// reads past the image's end nor sizes a container beyond its bytes.
class ImageReader {
public:
    explicit ImageReader(std::span<const std::uint8_t> image) : rest_(image) {}

    template <class... T>
    void operator()(T&... values) {
        (get(values), ...);
    }
    // The size is compared first so that memcmp stays inside the image. A mismatch consumes
    // nothing and leaves failed_ alone, so the caller must test the result.
    bool take_magic() {
        if (rest_.size() < magic.size() || std::memcmp(rest_.data(), magic.data(), magic.size()) != 0)
            return false;
        rest_ = rest_.subspan(magic.size());
        return true;
    }
    bool failed() const noexcept { return failed_; }
    std::size_t rest() const noexcept { return rest_.size(); }

    // The four parts must be read in the order to_image writes them. The searchers are not in the
    // image; the new Compiled starts with its own pool.
    std::shared_ptr<const detail::Compiled> compiled() {
        std::string pattern;
        Program program;
        std::optional<detail::Compiled::Automata> dfa;
        Prefilter prefilter;
        (*this)(pattern, program, dfa, prefilter);
        return std::make_shared<const detail::Compiled>(std::move(pattern), std::move(program),
                                                        std::move(dfa), std::move(prefilter));
    }
    std::shared_ptr<const detail::SetPrefilter> set_prefilter() {
        detail::SetPrefilter prefilter;
        get(prefilter);
        return std::make_shared<const detail::SetPrefilter>(std::move(prefilter));
    }
    // A count of elements, each at least one byte long.
    std::size_t count() {
        std::uint64_t n = 0;
        get(n);
        // With 20 bytes left, a count of 1000 cannot be true, so it fails here before a caller
        // allocates for it.
        if (n > rest_.size()) failed_ = true;
        return failed_ ? 0 : static_cast<std::size_t>(n);
    }

private:
    bool take(void* out, std::size_t n) {
        if (failed_ || rest_.size() < n) {
            failed_ = true;
            return false;
        }
        // An empty vector's data() may be null, which memcpy must not be given even for zero
        // bytes.
        if (n > 0) std::memcpy(out, rest_.data(), n);
        rest_ = rest_.subspan(n);
        return true;
    }
    void get(bool& value) {
        std::uint8_t byte = 0;
        take(&byte, 1);
        if (byte > 1) failed_ = true;
        value = byte == 1;
    }
    template <std::integral T>
    void get(T& value) {
        using Bits = std::make_unsigned_t<T>;
        // Zeroed because take() leaves its target untouched on failure; the value then comes out
        // as 0.
        std::uint8_t raw[sizeof(T)] = {};
        take(raw, sizeof(T));
        Bits bits = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i)
            bits = static_cast<Bits>(bits | static_cast<Bits>(Bits{raw[i]} << (8 * i)));
        value = static_cast<T>(bits);
    }
    template <class T>
        requires std::is_enum_v<T>
    void get(T& value) {
        std::underlying_type_t<T> raw{};
        get(raw);
        value = static_cast<T>(raw);
    }
    template <class T, std::size_t N>
    void get(T (&values)[N]) {
        for (T& v : values) get(v);
    }
    template <class Range>
    void get_range(Range& values) {
        using T = typename Range::value_type;
        const std::size_t n = count();
        if constexpr (readable_as_memory<T>) {
            values.resize(n);
            // The vector was already resized, so a failed read has to empty it again. The product
            // cannot overflow when count() has bounded n by the bytes left.
            if (!take(values.data(), n * sizeof(T))) values.clear();
        } else {
            values.clear();
            values.reserve(n);
            for (std::size_t i = 0; i < n && !failed_; ++i) {
                T v = blank<T>();
                get(v);
                values.push_back(std::move(v));
            }
        }
    }
    void get(std::string& text) { get_range(text); }
    template <class T>
    void get(std::vector<T>& values) {
        get_range(values);
    }
    template <class T>
    void get(std::optional<T>& value) {
        bool present = false;
        get(present);
        value.reset();
        if (!present || failed_) return;
        T v = blank<T>();
        get(v);
        value.emplace(std::move(v));
    }
    template <HasFields T>
    void get(T& value) {
        T::fields(value, *this);
    }
    // The types that are filled only from an image hide their blank form.
    template <class T>
    static T blank() {
        // Constructed here, inside ImageReader, because a type's friendship reaches this class but
        // not a vector or optional that would construct the element itself.
        return T();
    }

    std::span<const std::uint8_t> rest_;
    bool failed_ = false;
};

std::vector<std::uint8_t> PatternSet::to_image() const {
    ImageWriter write;
    write.put_magic();
    write(std::uint64_t{regexes_.size()});
    for (const Regex& re : regexes_) {
        const detail::Compiled& c = *re.compiled_;
        write(c.pattern, c.program, c.dfa, c.prefilter);
    }
    write(*prefilter_);
    return std::move(write).take();
}

Result<PatternSet> PatternSet::from_image(std::span<const std::uint8_t> image) {
    ImageReader read(image);
    if (!read.take_magic()) return fail("not a compiled pattern set of this engine");
    // The null entries are placeholders, each replaced in the loop below.
    std::vector<Regex> regexes(read.count(), Regex(nullptr));
    for (Regex& re : regexes) re = Regex(read.compiled());
    auto prefilter = read.set_prefilter();
    // Must come before anything is returned: after a failure the regexes above were filled from
    // zeros and empty containers.
    if (read.failed()) return fail("compiled pattern set cut short or malformed");
    if (read.rest() != 0)
        return fail("compiled pattern set followed by other bytes (" + std::to_string(read.rest()) + ")");
    return PatternSet(std::move(regexes), std::move(prefilter));
}

}  // namespace rezedevi::regex
