#include "standard_descriptors.hpp"

#include <algorithm>
#include <array>

#include <fcntl.h>
#include <unistd.h>

bool reserve_standard_descriptors(const char* null_device)
{
    constexpr std::array<int, 3> standard{STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
    // In order: open gives the lowest free number, and every lower one is
    // open by then, so /dev/null lands on the number that was missing.
    return std::ranges::all_of(standard, [null_device](int descriptor) {
        const int flags = descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY;
        if (fcntl(descriptor, F_GETFD) >= 0) {
            return true;
        }
        const int reserved = open(null_device, flags);
        return reserved == descriptor;
    });
}
