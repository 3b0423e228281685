#include "run_tool.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <climits>
#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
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

void close_if_open(int& descriptor)
{
    if (descriptor >= 0) {
        close(descriptor);
        descriptor = -1;
    }
}

// Far more than any run prints, even one that sends its tile to standard
// output. A tool that writes to a pipe without end (a fault in its write
// loop) is read no further, and its writes fail once the caller closes the
// pipe, rather than the test filling the machine's memory.
constexpr std::size_t MOST_READ = std::size_t{1} << 20;

std::string read_all(int fd)
{
    std::string bytes;
    std::array<char, BUFSIZ> chunk{};
    while (bytes.size() < MOST_READ) {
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
    return bytes;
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

// What the child executes, made ready before the fork: with other threads
// running (the sweep's), the child must not allocate, since another thread
// may have held the allocator's lock at the fork, as AddressSanitizer's
// allocator then shows by deadlocking.
struct Command {
    std::string file;                     // the program: the tool, or a wrapper looked up on PATH
    std::vector<std::string> words;       // its arguments, the program name first
    std::vector<std::string> environment; // every entry, NAME=value
};

// The entries of the invocation over those inherited.
std::vector<std::string> environment_of(const Invocation& invocation)
{
    const auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string inherited = *entry;
        const bool replaced = std::ranges::any_of(
            invocation.environment, [&](const std::string& set) { return name_of(set) == name_of(inherited); });
        if (!replaced) {
            environment.push_back(inherited);
        }
    }
    environment.insert(environment.end(), invocation.environment.begin(), invocation.environment.end());
    return environment;
}

// The wrapper, then the emulator of a cross-built tool, which passes the
// program name on, then the tool. Run directly, the tool is given the
// program name itself.
Command command_for(const Invocation& invocation)
{
    Command command;
    command.words = invocation.wrapper;
    const std::vector<std::string> emulator = invocation.is_the_tool ? tool_emulator() : std::vector<std::string>{};
    command.words.insert(command.words.end(), emulator.begin(), emulator.end());
    if (!emulator.empty()) {
        command.words.insert(command.words.end(), {"-0", invocation.program_name});
    }
    command.file = command.words.empty() ? invocation.tool : command.words.front();
    command.words.push_back(command.words.empty() ? invocation.program_name : invocation.tool);
    command.words.insert(command.words.end(), invocation.arguments.begin(), invocation.arguments.end());
    command.environment = environment_of(invocation);
    return command;
}

// Pointers to the strings, ending with the null that execve expects.
std::vector<char*> pointers_to(std::vector<std::string>& strings)
{
    std::vector<char*> pointers(strings.size() + 1, nullptr);
    // cppcheck-suppress constParameterReference ; execve takes char*, which only a string that is not const gives
    std::ranges::transform(strings, pointers.begin(), [](std::string& text) { return text.data(); });
    return pointers;
}

// The descriptors of one run: what the child is given as its standard
// input, output and error, and the ends the parent keeps to read. Every one
// is closed on exec, so that runs made at once from several threads never
// hold one another's pipes or terminals open.
struct Wiring {
    int child_input = -1;    // -1: the child inherits the test runner's
    int child_output = -1;   // -1: the test runner's
    int terminal = -1;       // the pseudo-terminal's child side, if standard output is one
    int output_to_read = -1; // a pipe's reading end, or the pseudo-terminal's master
    int input_left = -1;     // the reading end of a standard input pipe
    int errors = -1;         // a file in memory that standard error goes to
};

int open_or_throw(const std::string& path, int flags)
{
    constexpr mode_t new_file_mode = 0666;
    const int descriptor = open(path.c_str(), flags | O_CLOEXEC, new_file_mode);
    check(descriptor >= 0, ("open " + path).c_str());
    return descriptor;
}

void wire_input(const StandardInput& input, Wiring& wiring)
{
    if (const auto* pipe_input = std::get_if<FromPipe>(&input)) {
        std::array<int, 2> ends{-1, -1};
        check(pipe2(ends.data(), O_CLOEXEC) == 0, "pipe");
        // The whole image goes into the pipe before the child starts, so it must fit.
        const std::string& bytes = pipe_input->bytes;
        check(bytes.size() <= static_cast<std::size_t>(fcntl(ends[1], F_GETPIPE_SZ)), "image fits the pipe");
        check(write(ends[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()), "write to pipe");
        close(ends[1]);
        wiring.child_input = ends[0];
        // The parent keeps this end too, to see afterwards what was not read.
        wiring.input_left = fcntl(ends[0], F_DUPFD_CLOEXEC, 0);
    } else if (const auto* file = std::get_if<FromFile>(&input)) {
        wiring.child_input = open_or_throw(file->path, O_RDONLY);
    }
}

// A raw pseudo-terminal, both sides closed on exec: the child is given its
// own side as its controlling terminal, standard input and output.
void open_terminal(Wiring& wiring)
{
    wiring.output_to_read = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    check(wiring.output_to_read >= 0, "posix_openpt");
    check(grantpt(wiring.output_to_read) == 0 && unlockpt(wiring.output_to_read) == 0, "unlockpt");
    std::array<char, PATH_MAX> name{};
    check(ptsname_r(wiring.output_to_read, name.data(), name.size()) == 0, "ptsname_r");
    wiring.terminal = open(name.data(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    check(wiring.terminal >= 0, "open the pseudo-terminal");
    termios raw{};
    check(tcgetattr(wiring.terminal, &raw) == 0, "tcgetattr");
    cfmakeraw(&raw);
    check(tcsetattr(wiring.terminal, TCSANOW, &raw) == 0, "tcsetattr");
}

void wire_output(const StandardOutput& output, Wiring& wiring)
{
    if (const auto* file = std::get_if<ToFile>(&output)) {
        wiring.child_output = open_or_throw(file->path, file->flags);
    } else if (std::holds_alternative<ToTerminal>(output)) {
        open_terminal(wiring);
    } else {
        std::array<int, 2> ends{-1, -1};
        check(pipe2(ends.data(), O_CLOEXEC) == 0, "pipe");
        wiring.child_output = ends[1];
        wiring.output_to_read = ends[0];
        if (std::holds_alternative<ToGoneReader>(output)) {
            close_if_open(wiring.output_to_read);
        }
    }
    // Standard error goes to a file, so that however much arrives there the
    // child never blocks on it while the parent reads standard output.
    wiring.errors = memfd_create("standard error", MFD_CLOEXEC);
    check(wiring.errors >= 0, "memfd_create");
}

// Runs in the child: wires up the descriptors, limits and user, then becomes
// extract-tile, or the wrapper that runs it. Only calls that are safe after a
// fork: nothing here allocates, execvpe's search of PATH included.
[[noreturn]] void exec_tool(const Invocation& invocation, const Wiring& wiring, const char* file, char* const* argv,
                            char* const* envp)
{
    if (wiring.terminal >= 0) {
        setsid();
        ioctl(wiring.terminal, TIOCSCTTY, 0);
        dup2(wiring.terminal, STDIN_FILENO);
        dup2(wiring.terminal, STDOUT_FILENO);
    }
    if (wiring.child_input >= 0) {
        dup2(wiring.child_input, STDIN_FILENO);
    }
    if (wiring.child_output >= 0) {
        dup2(wiring.child_output, STDOUT_FILENO);
    }
    dup2(wiring.errors, STDERR_FILENO);
    for (const int descriptor : invocation.closed_descriptors) {
        close(descriptor);
    }
    // The default actions, whatever the test runner inherited: the tool must
    // cope with them by itself.
    static_cast<void>(std::signal(SIGXFSZ, SIG_DFL));
    static_cast<void>(std::signal(SIGPIPE, SIG_DFL));
    if (invocation.file_size_limit != RLIM_INFINITY) {
        const rlimit limit{.rlim_cur = invocation.file_size_limit, .rlim_max = invocation.file_size_limit};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    umask(invocation.umask);
    if (invocation.as_ordinary_user && geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(ORDINARY_GROUP) != 0 || setuid(ORDINARY_USER) != 0)) {
        _exit(EXEC_FAILED);
    }
    // A run that never ends (a fault in its write loop, writing to /dev/null
    // for ever) ends with its test, when the test runner kills that at its
    // time limit. Set after the change of user, which clears it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    execvpe(file, argv, envp);
    _exit(EXEC_FAILED);
}

pid_t start(const Invocation& invocation, Wiring& wiring, const Command& command, char* const* argv, char* const* envp)
{
    const pid_t child = fork();
    check(child >= 0, "fork");
    if (child == 0) {
        exec_tool(invocation, wiring, command.file.c_str(), argv, envp);
    }
    // The pseudo-terminal's master reports the end once no child side is open.
    close_if_open(wiring.child_input);
    close_if_open(wiring.child_output);
    close_if_open(wiring.terminal);
    return child;
}

// Reads what the run printed until it has ended, then how it ended.
Outcome collect(pid_t child, Wiring& wiring)
{
    Outcome outcome;
    if (wiring.output_to_read >= 0) {
        outcome.out = read_all(wiring.output_to_read);
        close_if_open(wiring.output_to_read);
    }
    int wait_status = 0;
    check(waitpid(child, &wait_status, 0) == child, "waitpid");
    if (wiring.input_left >= 0) {
        outcome.stdin_unread = read_all(wiring.input_left);
        close_if_open(wiring.input_left);
    }
    check(lseek(wiring.errors, 0, SEEK_SET) == 0, "lseek");
    outcome.err = read_all(wiring.errors);
    close_if_open(wiring.errors);
    if (WIFEXITED(wait_status)) {
        outcome.status = WEXITSTATUS(wait_status);
    } else if (WIFSIGNALED(wait_status)) {
        outcome.signal = WTERMSIG(wait_status);
    }
    return outcome;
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
    // cppcheck-suppress knownConditionTrueFalse ; it is known for each build, and differs between them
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
    Command command = command_for(invocation);
    const std::vector<char*> argv = pointers_to(command.words);
    const std::vector<char*> envp = pointers_to(command.environment);
    Wiring wiring;
    wire_input(invocation.input, wiring);
    wire_output(invocation.output, wiring);
    return collect(start(invocation, wiring, command, argv.data(), envp.data()), wiring);
}
