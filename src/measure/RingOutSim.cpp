/*
 * Runs one ring-out against a simulated feedback loop from start to end. An in-memory box takes
 * each request into its image, logs it with the run's time, and can be made to refuse every
 * request after a set count. For each block, the loop first takes the image's MIC path, then
 * produces the microphone samples; those samples are checked for loudness and fed to the run. The
 * run ends by itself, by a user stop at `stopAt`, or by a forced stop when `maxSeconds` runs out.
 * The loop's true stable limits are read from the starting and final images.
 */
#include "measure/RingOutSim.h"

#include <algorithm>
#include <cmath>

namespace ktv::measure {

namespace {

// A box that writes each request it takes into Image and logs it in Actions.
class ImageBox final : public RingOutBox {
public:
    DspParamsImage Image{};
    int Requests = 0, FailAfter = -1;
    std::vector<BoxAction> Actions;
    const RingOut* Run = nullptr;

    // Run is set only after the RingOut is built, so anything logged before that is stamped 0.
    void Log(char kind, int value) { Actions.push_back({kind, value, Run ? Run->Seconds() : 0.0}); }

    bool Take()
    {
        // Refused requests are not counted: with FailAfter 2, the first two requests succeed and
        // every later one fails.
        if (FailAfter >= 0 && Requests >= FailAfter)
            return false;
        ++Requests;
        return true;
    }
    bool SetMicVolume(int level) override
    {
        if (!Take())
            return false;
        Image.MicVol = std::uint8_t(level);
        Log('V', level);
        return true;
    }
    bool SetBand(int band, const PeqBand& value) override
    {
        if (!Take())
            return false;
        Image.Band[std::size_t(band)] = value;
        Log('B', band);
        return true;
    }
    bool SetFbx(int level) override
    {
        if (!Take())
            return false;
        Image.Fbx = std::uint8_t(level);
        Log('F', level);
        return true;
    }
};

} // namespace

SimulatedRingOut SimulateRingOut(const FeedbackRoom& room, const DspParamsImage& start, const RingOutSettings& settings,
                                 double maxSeconds, double stopAt, int failAfter)
{
    constexpr double Rate = 48000;
    constexpr std::size_t Block = 256; // the box follows a change from the next block on
    SimulatedRingOut out;
    ImageBox box;
    box.Image = start;
    box.FailAfter = failAfter;
    FeedbackLoop loop(room, Rate);
    out.TrueLimitBefore = loop.StableLimit(start);
    RingOut run(settings, start, box, Rate);
    box.Run = &run;
    std::vector<float> mic(Block);
    const double loud = std::pow(10.0, out.LoudDbfs / 20);
    double loudFor = 0;
    bool stopped = false;
    for (double t = 0; t < maxSeconds && !run.Finished(); t += Block / Rate) {
        // The path is set before the block runs, so a change made during the previous Feed takes
        // effect one block later (256 samples, about 5.3 ms at 48 kHz).
        loop.SetPath(box.Image);
        loop.Run(mic.data(), Block);
        double sum = 0;
        for (float v : mic)
            sum += double(v) * v;
        // Consecutive loud blocks add up (three blocks make 16 ms), and any quieter block resets
        // the count to 0.
        loudFor = std::sqrt(sum / Block) >= loud ? loudFor + Block / Rate : 0;
        out.LongestLoudSeconds = std::max(out.LongestLoudSeconds, loudFor);
        (void)run.Feed(mic.data(), Block);
        // The user stop fires once, on the first block at or after `stopAt`.
        if (stopAt >= 0 && t >= stopAt && !stopped) {
            stopped = true;
            run.Stop();
        }
    }
    // If `maxSeconds` ran out first, Stop ends the report and sets the volume back.
    if (!run.Finished())
        run.Stop();
    out.Report = run.Report();
    out.Final = box.Image;
    out.Actions = box.Actions;
    out.TrueLimitAfter = loop.StableLimit(box.Image);
    return out;
}

} // namespace ktv::measure
