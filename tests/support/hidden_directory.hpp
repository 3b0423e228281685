#pragma once

#include "run_tool.hpp"

#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

// A wrapper command that runs a program with a directory hidden under an
// empty tmpfs, in a mount namespace of its own: /dev without /dev/null, a
// machine without /proc. then, if given, is a shell command run once the
// tmpfs is there, to plant files in it. An ordinary user needs a user
// namespace to make one, which a chroot does not allow. The root of a chroot
// is no mount point whose propagation could be changed, so the directory
// alone is made private first: no mount over it can then reach the
// machine's own.
inline std::vector<std::string> hiding(const std::string& directory, const std::string& then = "")
{
    std::vector<std::string> words = {"unshare", "--mount", "--propagation", "unchanged"};
    if (geteuid() != 0) {
        words.emplace_back("--map-root-user");
    }
    const std::string script = "mount --make-rprivate " + directory + " && mount -t tmpfs none " + directory +
                               (then.empty() ? "" : " && " + then) + R"( && exec "$0" "$@")";
    words.insert(words.end(), {"--", "sh", "-c", script});
    return words;
}

// The same wrapper, once the tool has been seen to run under it; nothing
// where it cannot: no mount namespace can be made here, or the tool's
// runtime needs what is hidden, as AddressSanitizer's needs /proc.
inline std::optional<std::vector<std::string>> wrapper_hiding(const std::string& directory,
                                                              const std::string& then = "")
{
    std::vector<std::string> wrapper = hiding(directory, then);
    if (run_tool({.wrapper = wrapper}).status != 0) {
        return std::nullopt;
    }
    return wrapper;
}

// Why a test that needs the wrapper is skipped without it.
inline std::string cannot_hide(const std::string& directory)
{
    return "the tool cannot run here with " + directory +
           " hidden: no mount namespace can be made, or its runtime needs it";
}
