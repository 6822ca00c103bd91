// A package's snapshot read and its build files selected: the input is the
// tar archive before compression (it is gzipped here, so that the fuzzer
// works on tar headers rather than on deflate blocks), or, when it already
// starts like gzip, the bytes as they are. Whatever it holds, the limits hold,
// every selected file has a name inside the package folder, and the files
// scored and printed (the report with its reasons, the JSON object) give
// lines that hold no control character: no name or text of the snapshot
// starts a line of its own.
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <memory>
#include <string>

#include <cstdio>
#include <cstdlib>

#include "app/console.hpp"
#include "app/json_printer.hpp"
#include "aur/build_files.hpp"
#include "fuzz_support.hpp"
#include "platform/archive.hpp"
#include "text/escape.hpp"
#include "trust/scorer.hpp"
#include "namespaces.hpp"

using namespace rezedevi;

namespace {

struct WriterFree {
    void operator()(struct archive* a) const noexcept { archive_write_free(a); }
};

la_ssize_t append(struct archive*, void* out, const void* data, std::size_t size) {
    static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
    return static_cast<la_ssize_t>(size);
}

std::string gzipped(std::string_view bytes) {
    std::string out;
    const std::unique_ptr<struct archive, WriterFree> writer(archive_write_new());
    struct archive* a = writer.get();
    archive_write_set_format_raw(a);
    archive_write_add_filter_gzip(a);
    archive_write_set_bytes_in_last_block(a, 1);
    archive_write_open(a, &out, nullptr, append, nullptr);
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_write_header(a, entry);
    archive_entry_free(entry);
    archive_write_data(a, bytes.data(), bytes.size());
    archive_write_close(a);
    return out;
}

void check_names(const aur::BuildFiles& files) {
    std::string previous;
    for (const aur::BuildFile& file : files.others) {
        const std::string_view name = file.name;
        fuzz::require(utf8::is_valid(name), "a selected name is not UTF-8");
        fuzz::require(!name.empty() && !name.starts_with('/') && !name.ends_with('/'),
                      "a selected name is empty or absolute");
        fuzz::require(name.find("//") == std::string_view::npos, "a selected name has an empty step");
        fuzz::require(("/" + file.name + "/").find("/../") == std::string::npos &&
                          ("/" + file.name + "/").find("/./") == std::string::npos,
                      "a selected name steps out of the folder");
        fuzz::require(name != "PKGBUILD", "the PKGBUILD among the others");
        fuzz::require(previous < file.name, "the other files are not sorted and unique");
        // The metadata copy, binary files and links are kept, but judged
        // only where they run.
        const bool must_hold =
            name == ".SRCINFO" || file.text.find('\0') != std::string::npos || !file.link_to.empty();
        fuzz::require(file.held || !must_hold, "a binary file, .SRCINFO or a link was selected as text");
        previous = file.name;
    }
}

const trust::TrustScorer& scorer() {
    static const trust::TrustScorer compiled = *trust::TrustScorer::create();
    return compiled;
}

std::string report_of(const scan::ScanResult& result) {
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* file = ::open_memstream(&data, &size);
    app::console::Console console(file, false);
    app::console::print_scan_result(console, result, app::console::Detail::Reasons);
    std::fclose(file);
    std::string text(data, size);
    std::free(data);
    return text;
}

void require_plain_lines(std::string_view text, const char* what) {
    fuzz::require(utf8::is_valid(text), what);
    for (std::size_t pos = 0; pos < text.size();) {
        const utf8::Decoded d = utf8::decode(text, pos);
        fuzz::require(d.code_point == '\n' || d.code_point == '\t' || !text::is_control(d.code_point), what);
        pos += d.length;
    }
}

void check_printed(const aur::BuildFiles& files) {
    std::vector<trust::ScriptFile> others;
    for (const aur::BuildFile& file : files.others) others.push_back({file.name, file.text});
    trust::TrustScore score = scorer().calculate(files.pkgbuild, std::nullopt, others);
    scan::ScanResult result;
    result.package = "pkg";
    result.score = score.total;
    result.status = trust::classify_status(0, score);
    result.warnings = std::move(score.warnings);
    result.categories = std::move(score.categories);
    result.risks = std::move(score.risks);
    result.findings = std::move(score.findings);
    result.files = files.names();
    const std::string report = report_of(result);
    require_plain_lines(report, "a control character in the report");
    const std::size_t lines = static_cast<std::size_t>(std::count(report.begin(), report.end(), '\n'));
    fuzz::require(lines == 1 + result.warnings.size() + result.risks.size() + result.categories.size() + 1,
                  "the report has a line that is none of its own");
    const std::string json = app::json_line(app::package_object(result));
    require_plain_lines(json, "a control character in the JSON line");
    fuzz::require(json.find('\n') == json.size() - 1, "the JSON object is not one line");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::as_text(data, size);
    const std::string bytes = input.starts_with("\x1f\x8b") ? std::string(input) : gzipped(input);
    auto entries = platform::archive::read_tar_gz(bytes);
    if (!entries) return 0;
    fuzz::require(entries->size() <= 1000, "more than 1000 entries");
    std::size_t total = 0;
    for (const Entry& e : *entries) {
        fuzz::require(e.bytes.size() <= (8u << 20), "a file above 8 MiB");
        fuzz::require(e.kind == EntryKind::File || e.bytes.empty(), "content for an entry that is no file");
        total += e.bytes.size();
    }
    fuzz::require(total <= (64u << 20), "more than 64 MiB");
    const auto files = aur::select_build_files(std::move(*entries), "pkg");
    if (!files) return 0;
    check_names(*files);
    check_printed(*files);
    return 0;
}
