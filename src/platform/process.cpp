/*
 * Runs a child process with its standard streams redirected and collects its output and how it
 * ended. run opens the pipes, spawns the child, closes the parent's copies of the child's ends,
 * then lets pump move bytes until both outputs and any input are closed, and last reaps the child.
 * That order matters: pump ends on end-of-file, which cannot arrive while the parent still holds a
 * write end. Errors from pumping are returned after the wait, so they do not skip reaping.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/files.hpp"

extern char** environ;

namespace rezedevi::platform::process {
namespace {

// Owns both descriptors of a pipe; -1 marks an end that is closed or was not opened. Copying is
// barred because two owners would close the same number twice.
class Pipe {
public:
    Pipe() = default;
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe() {
        close_read();
        close_write();
    }
    // Close-on-exec keeps the originals out of the child; the copies dup2 makes on 0 to 2 lack the
    // flag and survive. A child that kept the write end of its own input would wait for
    // end-of-file for ever.
    bool open() { return ::pipe2(fds_.data(), O_CLOEXEC) == 0; }
    int read_end() const { return fds_[0]; }
    int write_end() const { return fds_[1]; }
    void close_read() { close_fd(fds_[0]); }
    void close_write() { close_fd(fds_[1]); }

private:
    static void close_fd(int& fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    std::array<int, 2> fds_{-1, -1};
};

// The pointers borrow from `items`, which must outlive the result unchanged. The closing null
// marks the end of the list for the spawn call: {"ls", "-l"} gives three entries.
std::vector<char*> c_strings(const std::vector<std::string>& items) {
    std::vector<char*> out;
    out.reserve(items.size() + 1);
    for (const auto& s : items) out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

// Reads both output pipes and feeds the input pipe until all are done, so a
// child that fills one pipe while we wait on another never deadlocks.
Status pump(Pipe& out, Pipe& err, Pipe* in, std::string_view input, Output& result) {
    // Without this, writing zero bytes would return 0 each round and the loop would spin.
    if (in != nullptr && input.empty()) in->close_write();
    char buffer[65536];
    for (;;) {
        std::array<pollfd, 3> fds{};
        nfds_t n = 0;
        if (out.read_end() >= 0) fds[n++] = {out.read_end(), POLLIN, 0};
        if (err.read_end() >= 0) fds[n++] = {err.read_end(), POLLIN, 0};
        if (in != nullptr && in->write_end() >= 0) fds[n++] = {in->write_end(), POLLOUT, 0};
        if (n == 0) return {};
        if (::poll(fds.data(), n, -1) < 0) {
            if (errno == EINTR) continue;
            return fail(files::os_error(errno));
        }
        for (nfds_t i = 0; i < n; ++i) {
            if (fds[i].revents == 0) continue;
            if (in != nullptr && fds[i].fd == in->write_end()) {
                const ssize_t w = ::write(fds[i].fd, input.data(), input.size());
                if (w < 0 && errno != EINTR && errno != EAGAIN) {
                    in->close_write();  // the child closed its input; that is its business
                } else if (w > 0) {
                    // A short write keeps the rest: if 65536 of 100000 bytes go, 34464 wait for
                    // the next round.
                    input.remove_prefix(static_cast<std::size_t>(w));
                    if (input.empty()) in->close_write();
                }
                continue;
            }
            // Slots shift once a pipe closes, so the descriptor tells which one this is, not the
            // index.
            Pipe& pipe = fds[i].fd == out.read_end() ? out : err;
            std::string& sink = &pipe == &out ? result.out : result.err;
            const ssize_t r = ::read(fds[i].fd, buffer, sizeof buffer);
            if (r > 0) {
                sink.append(buffer, static_cast<std::size_t>(r));
            } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
                pipe.close_read();
            }
        }
    }
}

Status wait_for(pid_t pid, Output& result) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return fail(files::os_error(errno));
    }
    // exit(3) gives exit_code 3; death by SIGKILL leaves exit_code at -1 and sets term_signal to
    // 9.
    if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.term_signal = WTERMSIG(status);
    }
    return {};
}

}  // namespace

Result<Output> run(const std::string& program, const std::vector<std::string>& args,
                   const Options& options) {
    Pipe out, err, in;
    if (!out.open() || !err.open() || (options.input && !in.open())) {
        return fail(files::os_error(errno));
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.input) {
        posix_spawn_file_actions_adddup2(&actions, in.read_end(), STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, out.write_end(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write_end(), STDERR_FILENO);

    std::vector<std::string> argv_strings{program};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    const auto argv = c_strings(argv_strings);
    const auto envp = options.environment ? c_strings(*options.environment) : std::vector<char*>{};

    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(),
                                  options.environment ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number instead of setting errno.
    if (rc != 0) return fail(files::os_error(rc));

    out.close_write();
    err.close_write();
    in.close_read();
    // A blocking write of a large input would stall while the child waits for
    // us to drain its output.
    if (options.input) ::fcntl(in.write_end(), F_SETFL, O_NONBLOCK);

    Output result;
    // Writing to a child that has exited must not kill us with SIGPIPE.
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    const bool feeding = options.input.has_value();
    // Set after the spawn, since an ignored signal stays ignored across exec and the child would
    // inherit it. The setting is process-wide, hence the restore after pumping.
    if (feeding) ::sigaction(SIGPIPE, &ignore, &previous);
    Status pumped = pump(out, err, feeding ? &in : nullptr,
                               feeding ? std::string_view(*options.input) : std::string_view{}, result);
    if (feeding) ::sigaction(SIGPIPE, &previous, nullptr);
    Status waited = wait_for(pid, result);
    if (!pumped) return fail(std::move(pumped).error());
    if (!waited) return fail(std::move(waited).error());
    return result;
}

}  // namespace rezedevi::platform::process
