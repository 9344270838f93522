#pragma once
// Other programs the venue runs (openssl, mosquitto_passwd, mosquitto, the
// boxes and agents of a demo, a test or a benchmark): started without a
// shell, their output kept, never waited on without a limit.

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace ktv::venue {

// How a started program's streams and surroundings are set. Its input is
// /dev/null; the signals this process blocks are let through again.
struct StartOptions {
    // Files its standard output and error go to (created or emptied, mode
    // 0600); an empty Errors: the same file as Output. Both empty: this
    // process's own.
    std::string Output, Errors;
    // Environment variables set for it.
    std::vector<std::pair<std::string, std::string>> Environment;
    // A process group of its own, so a Ctrl+C at the terminal reaches this
    // process only, which then stops it in order.
    bool OwnGroup = false;
};

// Starts argv (argv[0] looked up in PATH): its process id, or -1 when it
// cannot be started. A program that is not found exits with status 127.
pid_t StartProgram(const std::vector<std::string>& argv, const StartOptions& options = {});

struct ProcessResult {
    int Status = -1;      // the exit status; -1: it could not start or was killed at the limit
    std::string Output;   // standard output and error together
    bool TimedOut = false;
};

// Runs argv (argv[0] looked up in PATH) with no input, waiting at most `limit`.
ProcessResult RunProgram(const std::vector<std::string>& argv,
                         std::chrono::milliseconds limit = std::chrono::seconds(60));

// Whether `program` is found in PATH.
bool HaveProgram(const std::string& program);

} // namespace ktv::venue
