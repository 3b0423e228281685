#include "run_tool.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>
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

// A program name as execvp would find it on PATH.
std::string on_path(const std::string& name)
{
    const char* const path = std::getenv("PATH");
    if (name.find('/') != std::string::npos || path == nullptr) {
        return name;
    }
    std::istringstream directories(path);
    for (std::string directory; std::getline(directories, directory, ':');) {
        std::string candidate = (directory.empty() ? "." : directory) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return name;
}

// What the child executes, made ready before the fork: with other threads
// running (the sweep's), the child must not allocate, since another thread
// may have held the allocator's lock at the fork, as AddressSanitizer's
// allocator then shows by deadlocking.
struct Command {
    std::string file;
    std::vector<std::string> words;       // its arguments, the program name first
    std::vector<std::string> environment; // every entry, NAME=value
};

Command command_for(const Invocation& invocation)
{
    // The wrapper, then the emulator of a cross-built tool, which passes the
    // program name on, then the tool. Run directly, the tool is given the
    // program name itself; a wrapper or emulator is looked up on PATH.
    Command command;
    command.words = invocation.wrapper;
    const std::vector<std::string> emulator = tool_emulator();
    command.words.insert(command.words.end(), emulator.begin(), emulator.end());
    if (!emulator.empty()) {
        command.words.insert(command.words.end(), {"-0", invocation.program_name});
    }
    command.file = command.words.empty() ? invocation.tool : on_path(command.words.front());
    command.words.push_back(command.words.empty() ? invocation.program_name : invocation.tool);
    command.words.insert(command.words.end(), invocation.arguments.begin(), invocation.arguments.end());

    // The entries of the invocation over those inherited.
    const auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string inherited = *entry;
        const bool replaced = std::ranges::any_of(
            invocation.environment, [&](const std::string& set) { return name_of(set) == name_of(inherited); });
        if (!replaced) {
            command.environment.push_back(inherited);
        }
    }
    command.environment.insert(command.environment.end(), invocation.environment.begin(), invocation.environment.end());
    return command;
}

// Pointers to the strings, ending with the null that execve expects.
std::vector<char*> pointers_to(std::vector<std::string>& strings)
{
    std::vector<char*> pointers(strings.size() + 1, nullptr);
    std::transform(strings.begin(), strings.end(), pointers.begin(), [](std::string& text) { return text.data(); });
    return pointers;
}

// Runs in the child: wires up the descriptors, limits and user, then becomes
// extract-tile, or the wrapper that runs it. Only calls that are safe after a
// fork: nothing here allocates.
[[noreturn]] void exec_tool(const Invocation& invocation, const Command& command, char* const* argv, char* const* envp,
                            int stdin_fd, int stdout_fd, int stderr_fd)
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
    execve(command.file.c_str(), argv, envp);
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

    Command command = command_for(invocation);
    const std::vector<char*> argv = pointers_to(command.words);
    const std::vector<char*> envp = pointers_to(command.environment);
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
        exec_tool(invocation, command, argv.data(), envp.data(), stdin_fd, stdout_fd, fileno(err_file));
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
