#pragma once

#include <string>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>

// The program the tests run: the one whose absolute path the environment
// variable EXTRACT_TILE_BINARY holds, such as an installed copy, or else the
// extract-tile just built.
const std::string& tool_under_test();

// Where a run's standard input comes from.
struct Inherited {};   // the test runner's own
struct FromPipe {      // a pipe that holds these bytes, then ends;
    std::string bytes; // Outcome::stdin_unread tells what was left in it
};
struct FromFile { // the file, as the shell's < opens it
    std::string path;
};
using StandardInput = std::variant<Inherited, FromPipe, FromFile>;

// Where a run's standard output goes.
struct ToPipe {};       // a pipe that the test reads into Outcome::out
struct ToTerminal {};   // a raw pseudo-terminal, read into Outcome::out
struct ToGoneReader {}; // a pipe whose reader has closed it before the run
struct ToFile {         // the file, opened as the shell would for:
    std::string path;
    int flags = O_WRONLY; // >& of an open file, or one of these
};
inline constexpr int TRUNCATE = O_WRONLY | O_CREAT | O_TRUNC; // >
inline constexpr int APPEND = O_WRONLY | O_CREAT | O_APPEND;  // >>
inline constexpr int READ_WRITE = O_RDWR | O_CREAT;           // 1<>
using StandardOutput = std::variant<ToPipe, ToTerminal, ToGoneReader, ToFile>;

// The file size limit of every run unless a test sets its own: far above any
// file a run writes, so that a tool that writes without end fails there
// rather than filling the disk.
inline constexpr rlim_t NO_FILE_LARGER = rlim_t{64} << 20;

// One run of the tool under test in a child process.
struct Invocation {
    std::vector<std::string> arguments;           // after the program name
    std::string tool = tool_under_test();         // the program run
    std::string program_name = tool_under_test(); // argv[0], as a shell would pass it
    bool is_the_tool = true; // else tool is a program of this machine, never run under the tool's emulator
    StandardInput input = Inherited{};
    StandardOutput output = ToPipe{};
    rlim_t file_size_limit = NO_FILE_LARGER; // RLIMIT_FSIZE, with SIGXFSZ at its default action
    std::vector<std::string> environment;    // NAME=value entries set over the inherited ones
    std::vector<int> closed_descriptors;     // of 0, 1 and 2, closed as the shell's <&- would
    mode_t umask = S_IWGRP | S_IWOTH;
    // When the tests run as root, the tool runs as nobody; the fixture's run
    // (tool_fixture.hpp) then hands that user the test's directory and a
    // copy of the tool in it.
    bool as_ordinary_user = false;
    std::vector<std::string> wrapper; // a command that runs the tool, such as strace with its options
};

struct Outcome {
    int status = -1; // the exit status, or -1 if the process did not exit normally
    int signal = 0;  // the signal that ended it, if one did
    std::string out; // what reached a pipe or a terminal on standard output
    std::string err;
    std::string stdin_unread; // what the run left in a standard input pipe
};

Outcome run_tool(const Invocation& invocation);

// Whether the tool runs under an emulator: it is built for another machine.
bool tool_runs_under_emulator();

// The words of a command that runs the tool under test, under its emulator
// where it has one, for other programs to run it.
std::vector<std::string> tool_command();

// The user and group ids the tool runs as with as_ordinary_user, when the
// tests run as root.
inline constexpr uid_t ORDINARY_USER = 65534;
inline constexpr gid_t ORDINARY_GROUP = 65534;
