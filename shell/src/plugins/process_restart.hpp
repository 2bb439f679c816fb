#pragma once

#include <expected>
#include <string>
#include <vector>

#include "instance_guard.hpp"

namespace shell {

// This process as it was started, for the process plugin's restart.
struct OwnProcess {
    std::string executable;              // resolved at start, so a replaced file is what restarts
    std::vector<std::string> arguments;  // after argv[0]
};

// Read from /proc; an executable that cannot be resolved is empty.
OwnProcess own_process();

// Starts process's executable anew with its arguments and the environment this process was
// given. The instance's name and lock are given up first, so that the new process can take
// them, and taken back when it cannot start.
std::expected<void, std::string> start_anew(const OwnProcess& process, InstanceGuard& instance);

}  // namespace shell
