/*
 * Starts other programs with fork and execvp, without a shell. The child clears its signal mask,
 * may join a process group of its own, sets its environment and wires its standard streams before
 * it executes. RunProgram collects a child's combined output through a pipe until end of file or
 * the time limit, kills the child at the limit, and reaps it. HaveProgram searches PATH for an
 * executable.
 */
#include "venue/Process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace ktv::venue {
namespace {

// Starts argv with its output and errors on `out` and `err` (-1: this
// process's own, or the files the options name).
pid_t Start(const std::vector<std::string>& argv, const StartOptions& options, int out, int err)
{
    if (argv.empty())
        return -1;
    // Made before the fork: the child only opens, duplicates and executes.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    // The executed program inherits the blocked-signal mask, so the mask is emptied here.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (options.OwnGroup)
        setpgid(0, 0);
    for (const auto& [name, value] : options.Environment)
        setenv(name.c_str(), value.c_str(), 1);
    // A file that cannot be opened leaves -1, so that stream stays as inherited.
    if (out < 0 && !options.Output.empty())
        out = open(options.Output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (err < 0 && !options.Errors.empty())
        err = open(options.Errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    else if (err < 0)
        err = out;
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // dup2 clears close-on-exec only on 0, 1 and 2, so those survive execvp while the opened files
    // and pipe ends are closed.
    dup2(null, 0);
    if (out >= 0)
        dup2(out, 1);
    if (err >= 0)
        dup2(err, 2);
    execvp(args[0], args.data());
    // _exit skips the atexit handlers and the stdio buffers copied from the parent; 127 marks a
    // program that could not be executed.
    _exit(127);
}

} // namespace

pid_t StartProgram(const std::vector<std::string>& argv, const StartOptions& options)
{
    return Start(argv, options, -1, -1);
}

ProcessResult RunProgram(const std::vector<std::string>& argv, std::chrono::milliseconds limit)
{
    ProcessResult result;
    int out[2];
    if (argv.empty() || pipe2(out, O_CLOEXEC) != 0)
        return result;
    const pid_t pid = Start(argv, {}, out[1], out[1]);
    if (pid < 0) {
        close(out[0]);
        close(out[1]);
        return result;
    }
    // The parent's write end is closed so that read sees end of file once the child's copies are
    // closed.
    close(out[1]);
    const auto end = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.TimedOut = true;
            break;
        }
        pollfd p{out[0], POLLIN, 0};
        const int ready = poll(&p, 1, int(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        result.Output.append(buffer, std::size_t(n));
    }
    close(out[0]);
    if (result.TimedOut)
        kill(pid, SIGKILL);
    int status = 0;
    // The child is reaped even after SIGKILL so that no zombie is left; waitpid is retried when a
    // signal interrupts it.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!result.TimedOut && WIFEXITED(status))
        result.Status = WEXITSTATUS(status);
    return result;
}

bool HaveProgram(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0)
            return true;
    return false;
}

} // namespace ktv::venue
