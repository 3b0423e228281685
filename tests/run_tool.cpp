#include "run_tool.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

// What a shell reports for a command it could not run.
constexpr int EXEC_FAILED = 127;

void check(bool ok, const char* what)
{
    if (!ok) {
        throw std::runtime_error(std::string(what) + " failed");
    }
}

std::string read_all(int fd)
{
    std::string bytes;
    std::array<char, BUFSIZ> chunk{};
    for (;;) {
        const ssize_t n = read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A pseudo-terminal's master reports EIO once the child side has closed.
        if (n <= 0) {
            return bytes;
        }
        bytes.append(chunk.data(), static_cast<std::size_t>(n));
    }
}

// A cross-built tool runs under an emulator (qemu-user), as the tests do; a
// tool built for this machine runs as it is.
std::vector<std::string> tool_emulator()
{
#ifdef EXTRACT_TILE_EMULATOR
    return {EXTRACT_TILE_EMULATOR};
#else
    return {};
#endif
}

// Runs in the child: wires up the descriptors, limits and user, then becomes
// extract-tile, or the wrapper that runs it.
[[noreturn]] void exec_tool(const Invocation& invocation, int stdin_fd, int stdout_fd, int stderr_fd)
{
    if (stdin_fd >= 0) {
        dup2(stdin_fd, STDIN_FILENO);
    }
    if (stdout_fd >= 0) {
        dup2(stdout_fd, STDOUT_FILENO);
    }
    dup2(stderr_fd, STDERR_FILENO);
    for (const int descriptor : invocation.closed_descriptors) {
        close(descriptor);
    }
    // The default action, whatever the test runner inherited: the tool must
    // cope with it by itself.
    std::signal(SIGXFSZ, SIG_DFL);
    if (invocation.file_size_limit != RLIM_INFINITY) {
        const rlimit limit{invocation.file_size_limit, invocation.file_size_limit};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    umask(invocation.umask);
    if (invocation.as_ordinary_user && geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(ORDINARY_GROUP) != 0 || setuid(ORDINARY_USER) != 0)) {
        _exit(EXEC_FAILED);
    }
    for (const std::string& entry : invocation.environment) {
        const std::size_t equals = entry.find('=');
        setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
    }
    // The wrapper, then the emulator of a cross-built tool, which passes the
    // program name on, then the tool. Run directly, the tool is given the
    // program name itself; a wrapper or emulator is looked up on PATH.
    std::vector<std::string> words = invocation.wrapper;
    const std::vector<std::string> emulator = tool_emulator();
    words.insert(words.end(), emulator.begin(), emulator.end());
    if (!emulator.empty()) {
        words.insert(words.end(), {"-0", invocation.program_name});
    }
    const std::string file = words.empty() ? invocation.tool : words.front();
    words.push_back(words.empty() ? invocation.program_name : invocation.tool);
    words.insert(words.end(), invocation.arguments.begin(), invocation.arguments.end());
    std::vector<char*> argv(words.size() + 1, nullptr); // ends with the null execvp expects
    std::transform(words.begin(), words.end(), argv.begin(), [](std::string& word) { return word.data(); });
    execvp(file.c_str(), argv.data());
    _exit(EXEC_FAILED);
}

} // namespace

const std::string& tool_under_test()
{
    static const std::string tool = [] {
        const char* const named = std::getenv("EXTRACT_TILE_BINARY");
        return named != nullptr && *named != '\0' ? std::string(named) : std::string(EXTRACT_TILE_PATH);
    }();
    // ctest starts each test in a directory of its own choosing, so a
    // relative path would name some other file than the caller meant.
    if (tool.front() != '/') {
        throw std::invalid_argument("EXTRACT_TILE_BINARY must be an absolute path, not " + tool);
    }
    return tool;
}

bool tool_runs_under_emulator()
{
    return !tool_emulator().empty();
}

std::vector<std::string> tool_command()
{
    std::vector<std::string> words = tool_emulator();
    words.push_back(tool_under_test());
    return words;
}

Outcome run_tool(const Invocation& invocation)
{
    // Standard error goes to a file, so that however much arrives there the
    // child never blocks on it while the parent reads standard output.
    std::FILE* const err_file = std::tmpfile();
    check(err_file != nullptr, "tmpfile");
    // Every descriptor made here is closed on exec, so that runs made at once
    // from several threads never hold one another's pipes open.
    std::array<int, 2> out_pipe{-1, -1};
    std::array<int, 2> in_pipe{-1, -1};
    int stdout_fd = -1;
    if (!invocation.stdout_file.empty()) {
        stdout_fd = open(invocation.stdout_file.c_str(), O_WRONLY | O_CLOEXEC);
        check(stdout_fd >= 0, "open stdout file");
    } else if (!invocation.stdout_is_terminal) {
        check(pipe2(out_pipe.data(), O_CLOEXEC) == 0, "pipe");
        stdout_fd = out_pipe[1];
    }
    int stdin_fd = -1;
    if (!invocation.stdin_pipe.empty()) {
        check(pipe2(in_pipe.data(), O_CLOEXEC) == 0, "pipe");
        // The whole image goes into the pipe before the child starts, so it must fit.
        check(invocation.stdin_pipe.size() <= static_cast<std::size_t>(fcntl(in_pipe[1], F_GETPIPE_SZ)),
              "image fits the pipe");
        check(write(in_pipe[1], invocation.stdin_pipe.data(), invocation.stdin_pipe.size()) ==
                  static_cast<ssize_t>(invocation.stdin_pipe.size()),
              "write to pipe");
        close(in_pipe[1]);
        // The parent keeps this end too, to see afterwards what was not read.
        stdin_fd = fcntl(in_pipe[0], F_DUPFD_CLOEXEC, 0);
    } else if (!invocation.stdin_file.empty()) {
        stdin_fd = open(invocation.stdin_file.c_str(), O_RDONLY | O_CLOEXEC);
        check(stdin_fd >= 0, "open stdin file");
    }

    int terminal = -1;
    pid_t child = -1;
    if (invocation.stdout_is_terminal) {
        termios raw{};
        cfmakeraw(&raw);
        child = forkpty(&terminal, nullptr, &raw, nullptr);
    } else {
        child = fork();
    }
    check(child >= 0, "fork");
    if (child == 0) {
        exec_tool(invocation, stdin_fd, stdout_fd, fileno(err_file));
    }

    if (stdin_fd >= 0) {
        close(stdin_fd);
    }
    Outcome outcome;
    if (stdout_fd >= 0) {
        close(stdout_fd);
    }
    if (invocation.stdout_is_terminal) {
        outcome.out = read_all(terminal);
        close(terminal);
    } else if (out_pipe[0] >= 0) {
        outcome.out = read_all(out_pipe[0]);
        close(out_pipe[0]);
    }
    int wait_status = 0;
    check(waitpid(child, &wait_status, 0) == child, "waitpid");
    if (in_pipe[0] >= 0) {
        outcome.stdin_unread = read_all(in_pipe[0]);
        close(in_pipe[0]);
    }
    check(lseek(fileno(err_file), 0, SEEK_SET) == 0, "lseek");
    outcome.err = read_all(fileno(err_file));
    std::fclose(err_file);
    if (WIFEXITED(wait_status)) {
        outcome.status = WEXITSTATUS(wait_status);
    } else if (WIFSIGNALED(wait_status)) {
        outcome.signal = WTERMSIG(wait_status);
    }
    return outcome;
}
