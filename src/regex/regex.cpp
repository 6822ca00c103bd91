#include "regex/regex.hpp"

#include "regex/program.hpp"
#include "regex/syntax.hpp"
#include "regex/text.hpp"

namespace rezedevi::regex {

namespace detail {
struct Compiled {
    std::string pattern;
    Program program;
};
}  // namespace detail

Result<Regex> Regex::compile(std::string_view pattern) {
    auto hir = parse(pattern);
    if (!hir) return std::unexpected(std::move(hir.error()));
    auto program = regex::compile(*hir);
    if (!program) return std::unexpected(std::move(program.error()));
    auto compiled = std::make_shared<detail::Compiled>();
    compiled->pattern = std::string(pattern);
    compiled->program = std::move(*program);
    return Regex(std::move(compiled));
}

const std::string& Regex::pattern() const noexcept { return compiled_->pattern; }

std::optional<Match> Regex::find(std::string_view text, std::size_t from) const {
    PikeVm vm(compiled_->program);
    EveryPosition starts;
    return vm.find(text, from, starts);
}

Matches Regex::find_all(std::string_view text) const {
    return Matches(*compiled_, text, std::make_unique<EveryPosition>());
}

Matches::Matches(const detail::Compiled& compiled, std::string_view text, std::unique_ptr<StartPositions> starts)
    : text_(text), vm_(std::make_unique<PikeVm>(compiled.program)), starts_(std::move(starts)) {}

Matches::Matches(Matches&&) noexcept = default;
Matches& Matches::operator=(Matches&&) noexcept = default;
Matches::~Matches() = default;

std::optional<Match> Matches::next() {
    while (!done_) {
        const auto m = next_from_ <= text_.size() ? vm_->find(text_, next_from_, *starts_) : std::nullopt;
        if (!m) break;
        if (m->start == m->end) {
            const std::size_t length = m->end < text_.size() ? utf8::decode(text_, m->end).length : 1;
            next_from_ = m->end + length;
            if (last_end_ == m->end) continue;
        } else {
            next_from_ = m->end;
        }
        last_end_ = m->end;
        return m;
    }
    done_ = true;
    return std::nullopt;
}

}  // namespace rezedevi::regex
