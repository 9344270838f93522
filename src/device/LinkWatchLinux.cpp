/*
 * On Linux, a link watch is a descriptor that has fired once it is readable. LinkSignal makes its
 * own watch from a pipe, and firing it writes one byte.
 */
#include "device/LinkWatch.h"

#include <initializer_list>

#include <poll.h>
#include <unistd.h>

namespace ktv {

bool LinkWatchFired(LinkWatch watch)
{
    if (watch == NoLinkWatch)
        return false;
    pollfd p{int(watch), POLLIN, 0};
    // The timeout of zero makes this a check without waiting; a poll error (-1) counts as not
    // fired.
    return poll(&p, 1, 0) > 0;
}

void LinkSignal::Reset()
{
    for (LinkWatch fd : {read_, write_})
        if (fd != NoLinkWatch)
            close(int(fd));
    read_ = write_ = NoLinkWatch;
}

LinkWatch LinkSignal::Watch(bool fired)
{
    // A pipe whose read end turns readable once a byte is written.
    if (read_ == NoLinkWatch) {
        int fds[2];
        // If the pipe cannot be made, the watch stays NoLinkWatch, and a later call tries again.
        if (pipe(fds) != 0)
            return NoLinkWatch;
        read_ = fds[0];
        write_ = fds[1];
        if (fired)
            Fire();
    }
    return read_;
}

void LinkSignal::Fire()
{
    if (write_ != NoLinkWatch)
        (void)!write(int(write_), "x", 1);
}

} // namespace ktv
