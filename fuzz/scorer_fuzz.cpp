// The trust score of arbitrary bytes, decoded with replacement as a fetched
// PKGBUILD is; the first line also serves as the upstream URL. Scores stay in
// range, the total is the weighted sum, and every text is valid UTF-8.
#include <cstdlib>
#include <variant>

#include "fuzz_support.hpp"
#include "trust/scorer.hpp"
#include "namespaces.hpp"

using namespace rezedevi;

namespace {

const TrustScorer& scorer() {
    static const TrustScorer instance = [] {
        auto created = TrustScorer::create();
        if (!created) fuzz::violated("the threat patterns do not compile");
        return std::move(*created);
    }();
    return instance;
}

void check_texts(const std::vector<std::string>& warnings, const std::vector<RiskCategory>& risks) {
    for (const std::string& w : warnings) fuzz::require(utf8::is_valid(w), "warning is not UTF-8");
    for (const RiskCategory& risk : risks) {
        std::visit(
            [](const auto& kind) {
                if constexpr (requires { kind.text; }) {
                    fuzz::require(utf8::is_valid(kind.text), "risk text is not UTF-8");
                }
            },
            risk.kind);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string pkgbuild = utf8::decode_lossy(fuzz::as_text(data, size));
    const std::string_view source_url = std::string_view(pkgbuild).substr(0, pkgbuild.find('\n'));

    const ShellAnalysis shell = scorer().analyze_shell_script(pkgbuild);
    fuzz::require(shell.category.score <= 100, "shell score above 100");
    check_texts(shell.warnings, shell.risks);

    const TrustScore score = scorer().calculate(pkgbuild, source_url);
    fuzz::require(score.total <= 100, "total above 100");
    fuzz::require(score.categories.size() == 4, "not four categories");
    for (const CategoryScore& c : score.categories) fuzz::require(c.score <= 100, "category above 100");
    fuzz::require(score.categories.front() == shell.category, "the shell category differs");
    fuzz::require(score.total == weighted_total(score.categories), "total is not the weighted sum");
    check_texts(score.warnings, score.risks);
    static_cast<void>(classify_status(0, score));
    return 0;
}
