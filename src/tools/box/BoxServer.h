#pragma once
// The virtual box behind a SOCK_SEQPACKET socket in the virtual-box
// directory, where ktvtune and ktvtune-cli find it like a plugged-in box:
// it takes clients, answers each 65-byte report through the box and logs
// one line per exchange. ktvtune-box runs one; tests run one in-process.
// On Windows the socket is a message-mode named pipe with one instance per
// client, and a file box-NAME.sock in the folder marks it
// (PlatformHelpersWindows.h). The transport is the system's own, chosen by
// CMake: BoxServerLinux.cpp and BoxServerWindows.cpp.

#include "sim/VirtualBox.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace ktv::tools {

class BoxServer {
public:
    struct Options {
        std::string Dir;        // the socket directory
        std::string Name = "1"; // listens on box-NAME.sock (Windows: its pipe)
        // A connection quiet for this long is closed; zero: never, as a real
        // box keeps its link however long the user reads the screen. Forgotten
        // connections still give way when the descriptors run out.
        std::chrono::milliseconds IdleLimit{0};
    };

    BoxServer(VirtualBox& box, Options options);
    ~BoxServer();
    BoxServer(const BoxServer&) = delete;
    BoxServer& operator=(const BoxServer&) = delete;

    // Each line of the log, without its newline.
    std::function<void(const std::string& line)> Log;
    // After each request, whatever became of it (the box may have changed).
    std::function<void()> AfterRequest;

    // Makes the directory, replaces a stale socket and listens. False with
    // the reason in `error` when another box listens there already or the
    // socket cannot be made.
    [[nodiscard]] bool Listen(std::string& error);
    const std::string& Path() const;
    const std::string& FileName() const;

    // Serves until Stop() is called or a signal arrives on `signalFd` (a
    // signalfd; -1 for none, always on Windows). Returns the signal's number,
    // 0 after Stop(), -1 when polling failed (`error` says why).
    int Run(int signalFd, std::string& error);
    // Ends Run; may be called from any thread.
    void Stop();
    // Closes every connection and removes the socket if it is still ours.
    // Run may not be called after it.
    void Close();

    // Ends Run at SIGINT or SIGTERM (Windows: Ctrl+C, Ctrl+Break or the
    // console closing) as at Stop(); the socket is removed (the pipe closed)
    // on the way out however the box is stopped. False when the signals
    // cannot be watched. Call once, before Listen.
    [[nodiscard]] bool StopOnSignals();
    // Run with the signals of StopOnSignals.
    int Run(std::string& error);
    // The line ktvtune-box prints once Run returned `status` and the server
    // is closed, naming the signal that stopped it; empty when none did.
    std::string StopReport(int status) const;

    // ktvtune-box's usage lines of its transport: --name and --dir, and how
    // the box ends.
    static const char* const PlaceHelp;
    static const char* const EndHelp;
    // Why `name` cannot name a box; empty when it can.
    static std::string NameRefusal(const std::string& name);

private:
    // The system's transport: BoxServerLinux.cpp and BoxServerWindows.cpp
    // each define SystemImpl and MakeImpl.
    class Impl {
    public:
        Impl(BoxServer& owner, VirtualBox& box, Options options)
            : owner_(owner)
            , box_(box)
            , options_(std::move(options))
            , fileName_("box-" + options_.Name + ".sock")
        {
        }
        virtual ~Impl() = default;
        virtual bool Listen(std::string& error) = 0;
        virtual int Run(int signalFd, std::string& error) = 0;
        virtual void Stop() = 0;
        virtual void Close() = 0;

        BoxServer& owner_; // its Log and AfterRequest
        VirtualBox& box_;
        Options options_;
        std::string fileName_, path_;
        int signalFd_ = -1; // StopOnSignals' (Linux: a signalfd)
    };
    class SystemImpl;
    static std::unique_ptr<Impl> MakeImpl(BoxServer& owner, VirtualBox& box, Options options);

    std::unique_ptr<Impl> impl_;
};

} // namespace ktv::tools
