#include "platform/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <random>

#include <fmt/format.h>

#include "text/utf8.hpp"

namespace rezedevi::platform::files {
namespace fs = std::filesystem;

Error os_error(int errnum) {
    return Error(fmt::format("{} (os error {})", std::strerror(errnum), errnum));
}

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

int Fd::close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
}

Status write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error(errno));
        }
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

namespace {

std::string random_suffix() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    return fmt::format("{:016x}", rng());
}

}  // namespace

Result<std::string> read_bytes(const fs::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return fail(os_error(errno));
    std::string data;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error(errno));
        }
        if (n == 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    return data;
}

Result<std::string> read_utf8(const fs::path& path) {
    auto bytes = read_bytes(path);
    if (bytes && !text::utf8::is_valid(*bytes)) return fail("stream did not contain valid UTF-8");
    return bytes;
}

Status replace_atomically(const fs::path& path, std::string_view content) {
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    for (int attempt = 0;; ++attempt) {
        const fs::path temp =
            dir / fmt::format(".{}.{}.tmp", path.filename().string(), random_suffix());
        // 0666 before the umask, as for any newly created file.
        Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (fd.get() < 0) {
            if (errno == EEXIST && attempt < 16) continue;
            return fail(os_error(errno));
        }
        Status written = write_all(fd.get(), content);
        if (written && ::fsync(fd.get()) != 0) written = fail(os_error(errno));
        if (written && fd.close() != 0) written = fail(os_error(errno));
        if (written && ::rename(temp.c_str(), path.c_str()) != 0) written = fail(os_error(errno));
        if (!written) ::unlink(temp.c_str());
        return written;
    }
}

bool exists(const fs::path& path) {
    struct stat metadata {};
    return ::stat(path.c_str(), &metadata) == 0;
}

std::optional<std::chrono::system_clock::time_point> modified_time(const fs::path& path) {
    struct stat metadata {};
    if (::stat(path.c_str(), &metadata) != 0) return std::nullopt;
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(metadata.st_mtim.tv_sec) +
            std::chrono::nanoseconds(metadata.st_mtim.tv_nsec)));
}

Status create_directories(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) return fail(os_error(ec.value()));
    return {};
}

Result<std::uint64_t> regular_files_size(const fs::path& dir) {
    DIR* stream = ::opendir(dir.c_str());
    if (stream == nullptr) return fail(os_error(errno));
    const std::unique_ptr<DIR, int (*)(DIR*)> closer(stream, ::closedir);
    std::uint64_t total = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(stream);
        if (entry == nullptr) {
            if (errno != 0) return fail(os_error(errno));
            return total;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat metadata {};
        if (::fstatat(::dirfd(stream), entry->d_name, &metadata, AT_SYMLINK_NOFOLLOW) != 0) {
            // Gone since the listing, like the temporary file of another run's
            // atomic replacement: it holds nothing now.
            if (errno == ENOENT) continue;
            return fail(os_error(errno));
        }
        if (S_ISREG(metadata.st_mode)) total += static_cast<std::uint64_t>(metadata.st_size);
    }
}

}  // namespace rezedevi::platform::files
