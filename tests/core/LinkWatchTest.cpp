// The link watch on every system: what tells the event loop at once that the
// in-process box died.
#include "core/TestSupport.h"
#include "device/LinkWatch.h"
#include "sim/InProcessBox.h"

#include <gtest/gtest.h>

namespace ktv {
namespace {

TEST(LinkWatch, ASignalFiresOnceItIsSetAndStaysFired)
{
    EXPECT_FALSE(LinkWatchFired(NoLinkWatch));
    LinkSignal signal;
    const LinkWatch watch = signal.Watch(false);
    ASSERT_NE(watch, NoLinkWatch);
    EXPECT_EQ(signal.Watch(false), watch); // made once
    EXPECT_FALSE(LinkWatchFired(watch));
    signal.Fire();
    EXPECT_TRUE(LinkWatchFired(watch));
    EXPECT_TRUE(LinkWatchFired(watch)); // looking does not clear it

    // After a reset the next watch is a new one, not fired.
    signal.Reset();
    const LinkWatch fresh = signal.Watch(false);
    ASSERT_NE(fresh, NoLinkWatch);
    EXPECT_FALSE(LinkWatchFired(fresh));

    // Asked for after the event: fired from the start.
    LinkSignal late;
    EXPECT_TRUE(LinkWatchFired(late.Watch(true)));
}

TEST(LinkWatch, TheInProcessBoxFiresItsWatchWhenItDies)
{
    InProcessBox box;
    const PlatformHandle h = box.Open(box.Path);
    ASSERT_NE(h, InvalidHandle);
    EXPECT_EQ(box.WatchLink(h + 1), NoLinkWatch); // not a handle it gave
    const LinkWatch watch = box.WatchLink(h);
    ASSERT_NE(watch, NoLinkWatch);
    EXPECT_FALSE(LinkWatchFired(watch));
    EXPECT_FALSE(box.HungUp(h));
    box.Die();
    EXPECT_TRUE(LinkWatchFired(watch));
    EXPECT_TRUE(box.HungUp(h));
}

} // namespace
} // namespace ktv
