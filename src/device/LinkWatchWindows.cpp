/*
 * On Windows, a link watch is a handle that has fired once it is signalled. LinkSignal makes its
 * own watch from a manual-reset event.
 */
#include "device/LinkWatch.h"

#include <windows.h>

namespace ktv {

bool LinkWatchFired(LinkWatch watch)
{
    // A zero wait checks the state without blocking.
    return watch != NoLinkWatch && WaitForSingleObject(HANDLE(watch), 0) == WAIT_OBJECT_0;
}

void LinkSignal::Reset()
{
    if (read_ != NoLinkWatch)
        CloseHandle(HANDLE(read_));
    read_ = NoLinkWatch;
}

LinkWatch LinkSignal::Watch(bool fired)
{
    // A manual-reset event, signalled for good once set.
    if (read_ == NoLinkWatch)
        if (const HANDLE event = CreateEventW(nullptr, TRUE, fired, nullptr))
            read_ = LinkWatch(event);
    // If CreateEventW fails, read_ stays NoLinkWatch, so Fire does nothing and a later Watch tries
    // again.
    return read_;
}

void LinkSignal::Fire()
{
    // Once set, the manual-reset event stays signalled, because nothing ever resets it.
    if (read_ != NoLinkWatch)
        SetEvent(HANDLE(read_));
}

} // namespace ktv
