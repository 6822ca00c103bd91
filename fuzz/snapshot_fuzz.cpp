// A package's snapshot read and its build files selected: the input is the
// tar archive before compression (it is gzipped here, so that the fuzzer
// works on tar headers rather than on deflate blocks), or, when it already
// starts like gzip, the bytes as they are. Whatever it holds, the limits hold,
// and every selected file has a name inside the package folder.
#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <string>

#include "aur/build_files.hpp"
#include "fuzz_support.hpp"
#include "platform/archive.hpp"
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
        fuzz::require(name != "PKGBUILD" && name != ".SRCINFO", "the PKGBUILD or .SRCINFO among the others");
        fuzz::require(previous < file.name, "the other files are not sorted and unique");
        fuzz::require(file.text.find('\0') == std::string::npos, "a binary file was selected");
        previous = file.name;
    }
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
    if (files) check_names(*files);
    return 0;
}
