#pragma once

#include <string>
#include <vector>

#include <unistd.h>

// A wrapper command that runs a program with a directory hidden under an
// empty tmpfs, in a mount namespace of its own: /dev without /dev/null, a
// machine without /proc. An ordinary user needs a user namespace to make
// one, which a chroot does not allow. The root of a chroot is no mount point
// whose propagation could be changed, so the directory alone is made private
// first: no mount over it can then reach the machine's own.
inline std::vector<std::string> hiding(const std::string& directory)
{
    std::vector<std::string> words = {"unshare", "--mount", "--propagation", "unchanged"};
    if (geteuid() != 0) {
        words.emplace_back("--map-root-user");
    }
    const std::string script =
        "mount --make-rprivate " + directory + " && mount -t tmpfs none " + directory + R"( && exec "$0" "$@")";
    words.insert(words.end(), {"--", "sh", "-c", script});
    return words;
}
