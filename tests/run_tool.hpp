#pragma once

#include <string>
#include <vector>

#include <sys/resource.h>

// One run of the built extract-tile in a child process.
struct Invocation {
    std::vector<std::string> arguments;           // after the program name
    std::string program_name = EXTRACT_TILE_PATH; // argv[0], as a shell would pass it
    std::string stdin_pipe;                       // fed to standard input through a pipe, if not empty
    std::string stdin_file;                       // or redirected from this file, if not empty
    bool stdout_is_terminal = false;              // standard output on a raw pseudo-terminal, not a pipe
    rlim_t file_size_limit = RLIM_INFINITY;       // RLIMIT_FSIZE, to make writes to a regular file fail
};

struct Outcome {
    int status = -1; // the exit status, or -1 if the process did not exit normally
    std::string out;
    std::string err;
    std::string stdin_unread; // what the run left in the standard input pipe
};

Outcome run_tool(const Invocation& invocation);
