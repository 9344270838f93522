#pragma once
// The link watch: what an event loop watches to learn that a connection may
// have ended, or that device events are pending. One implementation per
// system, chosen by CMake: LinkWatchLinux.cpp (a descriptor that turns
// readable) and LinkWatchWindows.cpp (a handle that turns signalled).

#include <cstdint>

namespace ktv {

// A file descriptor on Linux, a HANDLE on Windows.
using LinkWatch = std::intptr_t;
inline constexpr LinkWatch NoLinkWatch = -1;

// Whether `watch` has fired, without waiting.
bool LinkWatchFired(LinkWatch watch);

// A watch that its owner fires itself, once: a box living in the program
// (the in-process virtual box) tells the event loop that it died.
class LinkSignal {
public:
    LinkSignal() = default;
    ~LinkSignal() { Reset(); }
    LinkSignal(const LinkSignal&) = delete;
    LinkSignal& operator=(const LinkSignal&) = delete;

    // Made on first use, fired at once when `fired` is set; NoLinkWatch when
    // the system has none to give.
    LinkWatch Watch(bool fired);
    // Fires the watch if one was made.
    void Fire();
    // Closes the watch; the next Watch() makes a new one.
    void Reset();

private:
    LinkWatch read_ = NoLinkWatch;
    LinkWatch write_ = NoLinkWatch; // Linux: the pipe's other end
};

} // namespace ktv
