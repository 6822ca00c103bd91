/*
 * Installs and removes the pacman hook and its check script in temporary directories and checks
 * the files, their modes, the error chains and the log lines. Log lines are compared as whole
 * lists, so an extra, missing or reordered message fails a test. Installation writes the hook file
 * first and the script second, and removal goes in the same order; the failure tests block one
 * step and look at what the other has left. Where a hook file already exists, the path of pacman
 * is passed in, so that the answer about its owner does not depend on the machine.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "hook/hook.hpp"
#include "platform/process.hpp"
#include "trust/model.hpp"
#include "test_support.hpp"
#include "namespaces.hpp"

namespace rezedevi {
namespace {
namespace fs = std::filesystem;
using testing::LogCapture;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using Lines = std::vector<std::string>;

// Where a hook file is there already, install_hook asks pacman who owns it;
// nobody, when there is no pacman.
const std::string no_pacman = "/nonexistent/pacman";

// The files the package installs.
const fs::path packaged = fs::path(REZEDEVI_SOURCE_DIR) / "src" / "hook";

// Sets the file-creation mask for one test and puts the old one back.
class ScopedUmask {
public:
    // umask sets the new mask and returns the one before, so a single call does both. The mask
    // belongs to the whole process, and the destructor restores it even when an ASSERT leaves the
    // test early.
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }

private:
    mode_t old_;
};

// Follows links, and returns 0 for a path that cannot be examined, which no expected mode in these
// tests equals.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// The log of one successful installation, in order. Tests compare it with the complete captured
// log.
Lines install_lines(const fs::path& dir) {
    return {"INFO rezedevi::hook: Schreibe ALPM Hook: " + (dir / hook_file_name).string(),
            "INFO rezedevi::hook: Schreibe Hook-Script: " + (dir / check_script_name).string(),
            "INFO rezedevi::hook: ALPM Hook erfolgreich installiert"};
}

TEST(Hook, WritesBothFilesByteForByte) {
    TempDir dir;
    ASSERT_TRUE(install_hook(dir.path()));

    const std::string hook = read_file(dir.path() / hook_file_name);
    EXPECT_EQ(hook, read_file(packaged / "rezedevi-pre-install.hook"));
    // Pins the shape of the file as well as its equality with the packaged one: twelve lines, the
    // last one ended too.
    EXPECT_EQ(std::count(hook.begin(), hook.end(), '\n'), 12);
    EXPECT_EQ(hook.back(), '\n');
    // The paths inside never follow the directory the files were written to.
    EXPECT_NE(hook.find("Exec = /usr/share/libalpm/hooks/rezedevi-check.sh\n"), std::string::npos);

    const std::string script = read_file(dir.path() / check_script_name);
    EXPECT_EQ(script, read_file(packaged / "rezedevi-check.sh"));
    EXPECT_NE(script.find("AUR_SCANNER=\"/usr/bin/rezedevi\"\n"), std::string::npos);
}

TEST(Hook, CheckScriptIsValidBash) {
    TempDir dir;
    ASSERT_TRUE(install_hook(dir.path()));
    // With -n bash parses the script and runs none of it, so the test needs neither pacman nor an
    // installed rezedevi.
    const auto r = process::run("bash", {"-n", (dir.path() / check_script_name).string()});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->exit_code, 0) << r->err;
}

TEST(Hook, CheckScriptReadsOneRunsDataAndAsksTheTerminal) {
    const std::string_view script = check_script_text();
    // One run for every target, "--" before the names (and before pacman's).
    EXPECT_NE(script.find("\"$AUR_SCANNER\" scan --format json -- \"$@\""), std::string_view::npos);
    EXPECT_NE(script.find("pacman -Si -- \"$@\""), std::string_view::npos);
    // The answer is emptied before it is read, so a read that fails for want of a terminal leaves
    // it empty instead of keeping an older value. The read must come from /dev/tty; the last check
    // rules out a plain one from standard input.
    EXPECT_NE(script.find("        response=\"\"\n"
                          "        read -r response 2>/dev/null </dev/tty\n"),
              std::string_view::npos);
    EXPECT_EQ(script.find("read -r response\n"), std::string_view::npos);
}

// The decision and the reasons come from the scan's data, so the script
// keeps no list of what rezedevi may report: it names no kind of risk.
template <std::size_t... I>
std::vector<std::string> every_risk_kind(std::index_sequence<I...>) {
    // Expands to one default-made value for each alternative of the variant and asks it for its
    // name. A kind added to the variant is covered without a change here, as long as it can be
    // default-constructed.
    return {std::string(
        trust::RiskCategory{std::variant_alternative_t<I, trust::RiskCategory::Kind>{}}.kind_name())...};
}

TEST(Hook, TheScriptKeepsNoListOfRiskKinds) {
    for (const std::string& kind :
         every_risk_kind(std::make_index_sequence<std::variant_size_v<trust::RiskCategory::Kind>>{})) {
        EXPECT_EQ(check_script_text().find(kind), std::string_view::npos) << kind;
    }
}

TEST(Hook, HookFileGetsTheBitsOfANewFileAndTheScript0755) {
    // The hook file follows the mask: 0666 becomes 0644 under 022 and 0664 under 002. The script
    // has 0755 under both; if it merely followed the mask, 002 would leave it at 0775.
    for (const mode_t mask : {mode_t{022}, mode_t{002}}) {
        SCOPED_TRACE(mask);
        TempDir dir;
        ScopedUmask umask(mask);
        ASSERT_TRUE(install_hook(dir.path()));
        EXPECT_EQ(mode_of(dir.path() / hook_file_name), 0666 & ~mask);
        EXPECT_EQ(mode_of(dir.path() / check_script_name), 0755u);
    }
}

TEST(Hook, InstallingAgainOverwritesAndAnExistingHookFileKeepsItsBits) {
    TempDir dir;
    ScopedUmask umask(022);
    const fs::path hook = dir.path() / hook_file_name;
    const fs::path script = dir.path() / check_script_name;
    // Long old contents show that the file is truncated: otherwise the tail of the x's would
    // remain after any shorter new text.
    write_file(hook, std::string(10000, 'x'));
    ::chmod(hook.c_str(), 0600);
    write_file(script, std::string(10000, 'y'));

    LogCapture log;
    ASSERT_TRUE(install_hook(dir.path(), no_pacman));
    ASSERT_TRUE(install_hook(dir.path(), no_pacman));

    EXPECT_EQ(read_file(hook), hook_file_text());
    EXPECT_EQ(read_file(script), check_script_text());
    // Overwriting keeps the narrower mode of the existing hook file, while the script is set to
    // 0755 whatever it had before.
    EXPECT_EQ(mode_of(hook), 0600u);
    EXPECT_EQ(mode_of(script), 0755u);
    Lines twice = install_lines(dir.path());
    // The copy is needed because a vector must not be given a range of its own elements to insert;
    // growing it could invalidate the iterators.
    const Lines once = twice;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(log.lines(), twice);
}

TEST(Hook, AMissingHookDirectoryIsNamedAndNothingIsWritten) {
    TempDir dir;
    write_file(dir / "file", "");
    // Three ways to have no directory: nothing there, a path leading through a regular file, and a
    // regular file itself. The empty log shows that the check comes before the first message about
    // writing.
    for (const fs::path& hook_dir : {dir / "missing", dir / "file" / "hooks", dir / "file"}) {
        SCOPED_TRACE(hook_dir);
        LogCapture log;
        const auto installed = install_hook(hook_dir);
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error().message(), "Konnte ALPM Hook nicht erstellen: das Hook-Verzeichnis fehlt");
        EXPECT_EQ(installed.error().causes(),
                  Lines{hook_dir.string() + " ist kein Verzeichnis (ist pacman installiert?)"});
        EXPECT_EQ(log.lines(), Lines{});
    }
    EXPECT_FALSE(fs::exists(dir / "missing"));
    EXPECT_EQ(read_file(dir / "file"), "");
}

// The package's own hook is a file pacman keeps: install-hook leaves it be.
TEST(Hook, AHookFileThatAPackageOwnsIsLeftAsItIs) {
    TempDir dir;
    const fs::path pacman = dir / "pacman";
    const fs::path hooks = dir / "hooks";
    fs::create_directory(hooks);
    write_file(hooks / hook_file_name, "packaged");
    // The order of the cases matters, as both use the same hooks directory. The owned file must
    // survive the first case unchanged, and the second, in which nobody owns it, overwrites it.
    const struct {
        const char* answer;  // of pacman -Qqo
        std::optional<std::string> owner;
    } cases[] = {
        {"echo rezedevi-git", "rezedevi-git"},
        {"echo 'error: No package owns it' >&2; exit 1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        write_file(pacman, std::string("#!/bin/sh\n[ \"$1 $2\" = \"-Qqo --\" ] || exit 9\n") + c.answer + "\n");
        fs::permissions(pacman, fs::perms::owner_all);
        LogCapture log;
        const auto installed = install_hook(hooks, pacman.string());
        ASSERT_TRUE(installed) << installed.error().message();
        EXPECT_EQ(installed->owner, c.owner);
        if (c.owner) {
            EXPECT_EQ(read_file(hooks / hook_file_name), "packaged");
            EXPECT_FALSE(fs::exists(hooks / check_script_name));
            EXPECT_EQ(log.lines(), Lines{"INFO rezedevi::hook: Der Hook des Pakets rezedevi-git ist schon installiert: " +
                                         (hooks / hook_file_name).string()});
        } else {
            EXPECT_EQ(read_file(hooks / hook_file_name), hook_file_text());
            EXPECT_EQ(log.lines(), install_lines(hooks));
        }
    }
}

TEST(Hook, AScriptThatCannotBeCreatedLeavesTheHookFileInPlace) {
    TempDir dir;
    // A directory cannot be opened for writing, not even by root, so this failure does not depend
    // on who runs the tests. The hook file is already written by then and is not taken back.
    fs::create_directory(dir.path() / check_script_name);
    const auto s = install_hook(dir.path());
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "Konnte Hook-Script nicht erstellen");
    EXPECT_EQ(s.error().causes(),
              Lines{(dir.path() / check_script_name).string() + ": Is a directory (os error 21)"});
    EXPECT_EQ(read_file(dir.path() / hook_file_name), hook_file_text());
}

TEST(Hook, AFailedWriteIsTheOperatingSystemsError) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "/dev/full is not available here";
    TempDir dir;
    // Opening /dev/full works and writing to it fails with "no space left", so the error arises in
    // the write and not in the creation. The link also counts as an existing hook file, hence
    // no_pacman.
    fs::create_symlink("/dev/full", dir.path() / hook_file_name);
    const auto s = install_hook(dir.path(), no_pacman);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(),
              (dir.path() / hook_file_name).string() + ": No space left on device (os error 28)");
    // The system's error is the message itself, with no outer message around it. The script is not
    // attempted after this failure.
    EXPECT_EQ(s.error().cause(), nullptr);
    EXPECT_FALSE(fs::exists(dir.path() / check_script_name));
}

TEST(Hook, RemoveDeletesWhatIsThereAndWarnsAboutTheRest) {
    const struct {
        const char* name;
        bool hook_present, script_present;
    } cases[] = {{"both", true, true}, {"neither", false, false}, {"only the script", false, true}};
    // A missing file only earns a warning and removal still succeeds, so calling it twice does no
    // harm. Each file is handled for itself: in the last case the script goes although the hook
    // file is missing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path hook = dir.path() / hook_file_name;
        const fs::path script = dir.path() / check_script_name;
        if (c.hook_present) write_file(hook, "h");
        if (c.script_present) write_file(script, "s");

        LogCapture log;
        ASSERT_TRUE(remove_hook(dir.path()));
        EXPECT_FALSE(fs::exists(hook));
        EXPECT_FALSE(fs::exists(script));
        const std::string hook_line = c.hook_present
                                          ? "INFO rezedevi::hook: Hook-Datei entfernt: "
                                          : "WARN rezedevi::hook: Hook-Datei nicht gefunden: ";
        const std::string script_line = c.script_present
                                            ? "INFO rezedevi::hook: Script entfernt: "
                                            : "WARN rezedevi::hook: Script nicht gefunden: ";
        EXPECT_EQ(log.lines(), (Lines{"INFO rezedevi::hook: Entferne ALPM Hook...",
                                      hook_line + hook.string(), script_line + script.string(),
                                      "INFO rezedevi::hook: ALPM Hook erfolgreich entfernt"}));
    }
}

TEST(Hook, ARefusedDeletionStopsTheRemovalAndNamesTheFile) {
    TempDir dir;
    // unlink refuses a directory, for root as for anyone.
    fs::create_directory(dir.path() / hook_file_name);
    write_file(dir.path() / check_script_name, "s");
    LogCapture log;
    const Status s = remove_hook(dir.path());
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "Konnte ALPM Hook nicht entfernen");
    EXPECT_EQ(s.error().causes(),
              Lines{(dir.path() / hook_file_name).string() + ": Is a directory (os error 21)"});
    // The hook file comes first, and its failure ends the removal before the script is touched.
    // The closing success line is absent from the log as well.
    EXPECT_TRUE(fs::exists(dir.path() / check_script_name));
    EXPECT_EQ(log.lines(), Lines{"INFO rezedevi::hook: Entferne ALPM Hook..."});
}

// The messages of remove_hook for a user who may not write the hook
// directory, run in a child process that gives up root when the tests run as
// root.
Lines removal_without_rights(const fs::path& hook_dir) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return {"pipe failed"};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        // The group must be given up before the user: once the process is no longer root, setgid
        // would be refused. If either call fails the child exits with 3 instead of going on with
        // root's rights, under which the deletion would succeed.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        const LogCapture quiet;
        const Status s = remove_hook(hook_dir);
        std::string text = s ? "removed" : s.error().message();
        for (const std::string& cause : s ? Lines{} : s.error().causes()) text += "\n" + cause;
        const bool sent =
            ::write(pipe_fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(sent ? 0 : 4);
    }
    ::close(pipe_fds[1]);
    std::string text;
    char buffer[512];
    // Reads until the child's end of the pipe is closed. This ends only because the parent has
    // closed its own writing end just before.
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {"child failed: " + std::to_string(status)};
    Lines lines;
    // Splits at newlines and keeps the last piece, which has none: for "a\nb" the pieces are 0 to
    // 1 and 2 to 3, and then start is 4 and past the size of 3. An empty text gives one empty
    // line.
    for (std::size_t start = 0, end; start <= text.size(); start = end + 1) {
        end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

TEST(Hook, RemovingWithoutRightsSaysThatRootIsNeeded) {
    TempDir dir;
    const fs::path hooks = dir / "hooks";
    fs::create_directory(hooks);
    write_file(hooks / hook_file_name, "h");
    write_file(hooks / check_script_name, "s");
    // Others may enter the directories but not change the hook directory.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec);
    // Deleting a file takes write permission on its directory, not on the file. The owner loses it
    // too, so the test also holds when run by an ordinary user, who stays the owner in the child.
    fs::permissions(hooks, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_exec |
                               fs::perms::others_read);
    const Lines lines = removal_without_rights(hooks);
    // The owner gets the rights back before the checks, so that the temporary directory can be
    // cleaned up whatever their outcome.
    fs::permissions(hooks, fs::perms::owner_all);
    EXPECT_EQ(lines, (Lines{"Konnte ALPM Hook nicht entfernen (Root-Rechte nötig)",
                            (hooks / hook_file_name).string() + ": Permission denied (os error 13)"}));
    EXPECT_TRUE(fs::exists(hooks / hook_file_name));
    EXPECT_TRUE(fs::exists(hooks / check_script_name));
}

}  // namespace
}  // namespace rezedevi
