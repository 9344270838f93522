#pragma once
// One ring-out against a simulated loop, start to end: the box is an image
// whose MIC path the loop follows from the next block on (as a box's takes a
// moment). For the tests, the benchmark and `ktvtune-cli ring-out --simulate`.

#include "measure/RingOut.h"

#include <functional>

namespace ktv::measure {

// One request the box took: 'V' volume, 'B' band, 'F' Fbx.
struct BoxAction {
    char Kind = 'V';
    int Value = 0; // the level, or the band's index
    double AtSeconds = 0;
};

struct SimulatedRingOut {
    std::vector<BoxAction> Actions;
    RingOutReport Report;
    DspParamsImage Final{};     // the box's image at the end
    int TrueLimitBefore = 0;    // the loop's own stable limit before and after
    int TrueLimitAfter = 0;
    double LongestLoudSeconds = 0; // the longest run of blocks above LoudDbfs
    double LoudDbfs = -20;
};

// `stopAt`: seconds into the run at which the user stops it (< 0: never);
// `failAfter`: the box stops answering after this many requests (< 0: never).
[[nodiscard]] SimulatedRingOut SimulateRingOut(const FeedbackRoom& room, const DspParamsImage& start,
                                               const RingOutSettings& settings, double maxSeconds = 240,
                                               double stopAt = -1, int failAfter = -1);

} // namespace ktv::measure
