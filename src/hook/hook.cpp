#include "hook/hook.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "platform/files.hpp"
#include "platform/log.hpp"
#include "platform/process.hpp"
#include "text/escape.hpp"
#include "text/utf8.hpp"

namespace rezedevi::hook {
namespace fs = std::filesystem;
namespace files = platform::files;
namespace {

spdlog::logger& logger() { return platform::log::target("hook"); }

// Created with 0666 before the umask; an existing file is emptied and keeps
// its bits.
Result<files::Fd> open_for_writing(const fs::path& path) {
    files::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) return fail(files::file_error(path, errno));
    return fd;
}

Status write_text(files::Fd& fd, const fs::path& path, std::string_view text) {
    if (Status written = files::write_all(fd.get(), text); !written) {
        return fail(files::file_error(path, written.error().message()));
    }
    return {};
}

Status close_checked(files::Fd& fd, const fs::path& path) {
    if (fd.close() != 0) return fail(files::file_error(path, errno));
    return {};
}

Status write_hook_file(const fs::path& path) {
    logger().info("Schreibe ALPM Hook: {}", path.string());
    auto fd = open_for_writing(path);
    if (!fd) return fail("Konnte ALPM Hook nicht erstellen (Root-Rechte nötig)", std::move(fd).error());
    if (Status written = write_text(*fd, path, hook_file_text()); !written) return fail(std::move(written).error());
    return close_checked(*fd, path);
}

Status write_check_script(const fs::path& path) {
    logger().info("Schreibe Hook-Script: {}", path.string());
    auto fd = open_for_writing(path);
    if (!fd) return fail("Konnte Hook-Script nicht erstellen", std::move(fd).error());
    if (Status written = write_text(*fd, path, check_script_text()); !written) {
        return fail(std::move(written).error());
    }
    if (::fchmod(fd->get(), 0755) != 0) return fail(files::file_error(path, errno));
    return close_checked(*fd, path);
}

// The package that owns `file` by pacman's database, if any: then the
// package's hook is installed, and writing over it would change a file that
// pacman keeps.
std::optional<std::string> owning_package(const fs::path& file, const std::string& pacman) {
    if (!files::exists(file)) return std::nullopt;
    auto output = platform::process::run(pacman, {"-Qqo", "--", file.string()});
    if (!output || !output->success()) return std::nullopt;
    std::string owner = text::utf8::decode_lossy(output->out);
    owner = owner.substr(0, owner.find('\n'));
    if (owner.empty()) return std::nullopt;
    return text::escape_controls(owner);
}

// Whether deleting a file in the hook directory failed for want of rights,
// as it does for every user but root.
bool needs_root(int errnum) { return errnum == EACCES || errnum == EPERM; }

// A file that is not there is only worth a warning. A refused deletion says,
// as installing does, that root is needed; the file and the operating
// system's text are its cause.
Status remove_file(const fs::path& path, std::string_view what,
                   fmt::format_string<std::string> removed_line,
                   fmt::format_string<std::string> missing_line) {
    if (!files::exists(path)) {
        logger().warn(missing_line, path.string());
        return {};
    }
    if (::unlink(path.c_str()) != 0) {
        const int errnum = errno;
        return fail(fmt::format("Konnte {} nicht entfernen{}", what,
                                needs_root(errnum) ? " (Root-Rechte nötig)" : ""),
                    files::file_error(path, errnum));
    }
    logger().info(removed_line, path.string());
    return {};
}

}  // namespace

Result<Installed> install_hook(const fs::path& hook_dir, const std::string& pacman) {
    if (!fs::is_directory(hook_dir)) {
        return fail("Konnte ALPM Hook nicht erstellen: das Hook-Verzeichnis fehlt",
                    Error(fmt::format("{} ist kein Verzeichnis (ist pacman installiert?)",
                                      files::display(hook_dir))));
    }
    const fs::path hook_file = hook_dir / hook_file_name;
    if (auto owner = owning_package(hook_file, pacman)) {
        logger().info("Der Hook des Pakets {} ist schon installiert: {}", *owner, hook_file.string());
        return Installed{std::move(owner)};
    }
    if (Status s = write_hook_file(hook_file); !s) return fail(std::move(s).error());
    if (Status s = write_check_script(hook_dir / check_script_name); !s) return fail(std::move(s).error());
    logger().info("ALPM Hook erfolgreich installiert");
    return Installed{};
}

Status remove_hook(const fs::path& hook_dir) {
    logger().info("Entferne ALPM Hook...");
    if (Status s = remove_file(hook_dir / hook_file_name, "ALPM Hook", "Hook-Datei entfernt: {}",
                               "Hook-Datei nicht gefunden: {}");
        !s) {
        return fail(std::move(s).error());
    }
    if (Status s = remove_file(hook_dir / check_script_name, "Hook-Script", "Script entfernt: {}",
                               "Script nicht gefunden: {}");
        !s) {
        return fail(std::move(s).error());
    }
    logger().info("ALPM Hook erfolgreich entfernt");
    return {};
}

}  // namespace rezedevi::hook
