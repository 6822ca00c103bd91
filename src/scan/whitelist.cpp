/*
 * Stores a set of package names as a JSON file and lets concurrent runs change it in turn.
 * change_whitelist_file ties the parts together: it takes the lock, reads, applies the change and
 * replaces the file. read_whitelist_file and write_whitelist_file take no lock themselves, so a
 * read followed by a write outside that function is not protected from other runs.
 */
#include "scan/whitelist.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "platform/files.hpp"
#include "platform/strict_json.hpp"

namespace rezedevi::scan {
namespace {

namespace files = platform::files;
namespace fs = std::filesystem;

// Held until it goes away. Read-only is enough for flock, so a lock file
// that another user (root, through sudo) created still serves.
Result<files::Fd> lock_exclusively(const fs::path& lock_file) {
    // O_NONBLOCK keeps the open from hanging should the path be a FIFO, and O_CLOEXEC keeps
    // programs this one starts from inheriting the descriptor and with it the lock.
    files::Fd fd(::open(lock_file.c_str(), O_RDONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
    if (fd.get() < 0) return fail(files::file_error(lock_file, errno));
    // Blocks until the current holder lets go. A signal can interrupt the wait with EINTR, which
    // is no failure, so it starts over.
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return fail(files::file_error(lock_file, errno));
    }
    return fd;
}

}  // namespace

Whitelist parse_whitelist(std::string_view text) {
    auto names = platform::strict_json::string_array(text);
    if (!names) return {};
    return Whitelist(std::make_move_iterator(names->begin()), std::make_move_iterator(names->end()));
}

std::string format_whitelist(const Whitelist& names) {
    if (names.empty()) return "[]";
    std::string text = "[";
    for (const auto& name : names) {
        // The opening bracket alone has size 1, so the first name gets no comma before it and each
        // later one does.
        if (text.size() > 1) text += ',';
        text += "\n  ";
        // Names are UTF-8 (the command line and the reader only let such
        // through); replacing instead of throwing keeps the writer total.
        text += nlohmann::json(name).dump(-1, ' ', /*ensure_ascii=*/false,
                                          nlohmann::json::error_handler_t::replace);
    }
    text += "\n]";
    return text;
}

Result<Whitelist> read_whitelist_file(const fs::path& ioc_cache_dir) {
    const fs::path path = ioc_cache_dir / whitelist_file_name;
    if (!files::exists(path)) return Whitelist{};
    auto text = files::read_utf8(path, max_whitelist_bytes);
    if (!text) return fail("Konnte Whitelist nicht lesen", std::move(text).error());
    return parse_whitelist(*text);
}

Status write_whitelist_file(const fs::path& ioc_cache_dir, const Whitelist& names) {
    Status written = files::replace_atomically(ioc_cache_dir / whitelist_file_name, format_whitelist(names));
    if (!written) return fail("Konnte Whitelist nicht schreiben", std::move(written).error());
    return {};
}

Result<Whitelist> change_whitelist_file(const fs::path& ioc_cache_dir,
                                        const std::function<void(Whitelist&)>& change) {
    // The lock is on a file of its own because the whitelist file is replaced by each write, and a
    // lock on the replaced one would not hold back a run that opens the new one. `lock` lives
    // until the function returns, after the write.
    auto lock = lock_exclusively(ioc_cache_dir / whitelist_lock_name);
    if (!lock) return fail("Konnte Whitelist nicht schreiben", std::move(lock).error());
    auto names = read_whitelist_file(ioc_cache_dir);
    if (!names) return fail(std::move(names).error());
    change(*names);
    if (Status written = write_whitelist_file(ioc_cache_dir, *names); !written) {
        return fail(std::move(written).error());
    }
    return names;
}

}  // namespace rezedevi::scan
