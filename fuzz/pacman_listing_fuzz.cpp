// The `pacman -Qm` parser on arbitrary UTF-8 (the listing is rejected before
// parsing when it is not): every package has a name and a version without
// white space, and no line gives more than one package.
#include <algorithm>

#include "fuzz_support.hpp"
#include "scan/scanner.hpp"
#include "namespaces.hpp"

using namespace rezedevi;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    if (!utf8::is_valid(text)) return 0;
    const std::vector<InstalledPackage> packages = parse_installed_packages(text);
    const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    fuzz::require(packages.size() <= lines, "more packages than lines");
    for (const InstalledPackage& p : packages) {
        for (std::string_view field : {std::string_view(p.name), std::string_view(p.version)}) {
            fuzz::require(!field.empty(), "empty field");
            fuzz::require(utf8::split_white_space(field).size() == 1 &&
                              utf8::trim_white_space(field) == field,
                          "a field holds white space");
        }
    }
    return 0;
}
