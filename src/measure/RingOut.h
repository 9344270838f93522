#pragma once
// Ringing out the microphones: the microphone volume is raised step by step
// while the microphone input is watched for feedback taking hold; a howl
// lowers the volume at once and gets a narrow cut on a free MIC band, on the
// box's own Fc, Q and gain steps. Driven frame by frame by whoever has the
// samples (a sound card's stream, a simulated loop); the box is reached
// through RingOutBox, so neither Qt nor audio I/O is needed here.

#include "measure/Fft.h"
#include "params/Gloable.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ktv::measure {

// A master volume level as gain: 100 is 0 dB, each level below it 0.5 dB
// less, 0 is silence (returned as SilentDb).
inline constexpr double VolumeStepDb = 0.5;
inline constexpr double SilentDb = -200.0;
[[nodiscard]] double VolumeDb(int level);

// What one frame of the microphone shows at its strongest narrow peak.
struct FeedbackPeak {
    bool Found = false;       // a narrow peak stands out at all
    double Hz = 0;            // interpolated on the log spectrum
    double LevelDb = -200;    // its level, dBFS of a sine
    double ProminenceDb = 0;  // above the median of the spectrum
    int GrowingFrames = 0;    // frames in a row it grew at the same place
};

// Feedback taking hold: a narrow peak that grows from one frame to the next
// and stands well above the rest of the spectrum (or already stands very
// high above it, a howl that has stopped growing because something clips).
struct FeedbackSettings {
    double LowHz = 60, HighHz = 16000;
    double ProminenceDb = 20;    // a growing peak counts from here
    double StandingDb = 32;      // a peak this prominent counts without growing
    double GrowDbPerFrame = 0.3; // the least growth of a frame that counts
    int GrowFrames = 3;          // frames in a row
    double NarrowDb = 12;        // the peak stands this far above its skirts
    double FloorDbfs = -100;     // quieter peaks are ignored
};

class FeedbackDetector {
public:
    using Settings = FeedbackSettings;
    explicit FeedbackDetector(double rate, Settings s = {}, std::size_t fftSize = 4096, std::size_t hop = 512);
    ~FeedbackDetector();

    double Rate() const { return rate_; }
    std::size_t Hop() const { return hop_; }
    std::size_t FftSize() const { return n_; }
    // Takes samples; returns the number of frames analysed (one per hop).
    std::size_t Push(const float* x, std::size_t n);
    // Analyses the newest FftSize samples now.
    void Frame();
    const FeedbackPeak& Peak() const { return peak_; }
    // Whether the latest frame shows feedback taking hold.
    bool Howling() const;
    // Forgets the growth seen so far (after the volume was lowered).
    void ForgetGrowth();

private:
    double rate_;
    std::size_t n_, hop_;
    Settings s_;
    std::unique_ptr<RealFft> fft_;
    std::vector<double> window_, ring_, buf_, db_, sorted_;
    std::size_t write_ = 0, sinceFrame_ = 0;
    FeedbackPeak peak_;
    double lastHz_ = 0, lastLevel_ = -200;
    // Samples of sound since the window last held silence: until a whole
    // window of it is in, every line grows as the window fills.
    std::size_t heard_ = 0;
};

// What the assistant does to the box. Each returns false when the box did
// not take it (no answer, a wrong answer): the run stops there.
class RingOutBox {
public:
    virtual ~RingOutBox() = default;
    virtual bool SetMicVolume(int level) = 0;
    virtual bool SetBand(int band, const PeqBand& value) = 0;
    virtual bool SetFbx(int level) = 0;
};

struct RingOutSettings {
    int VolumeLimit = 100;     // never above (and never above MaxVol[0])
    int Step = 1;              // levels per raise
    double StepSeconds = 0.5;  // time at each level before the next
    int DropSteps = 6;         // levels lowered at a howl
    std::vector<int> Bands;    // MIC bands (indices into Band) it may use; empty: the free ones
    int MaxCuts = 4;           // of those, at most this many
    double TargetGainDb = 9;   // enough gained: stop raising
    int MarginSteps = 6;       // the final volume: highest stable level less this
    double FirstCutDb = 3, DeepenDb = 3, MaxCutDb = 18;
    float CutQ = 12;           // the cut's Q (its width: 1.44/Q octaves); snapped to the Q steps
    bool TryFbx = false;       // also measure the gain before feedback at each Fbx level
    double HowlLevelDbfs = -6; // a sample above this (or clipping) lowers the volume at once
    double QuietSeconds = 0.25; // the howl must have died away this long before the next step
    FeedbackSettings Detector{};
};

struct PlacedCut {
    int Band = 0;       // index into Band
    double HowlHz = 0;  // the howl it answers (the first, when deepened)
    PeqBand Value;      // as sent
    int Howls = 1;      // howls it answered (deepened Howls - 1 times)
};

struct HowlEvent {
    double AtSeconds = 0;
    double Hz = 0;
    int Volume = 0;          // the level it howled at
    bool ByLevel = false;    // the level or clipping caught it before the detector did
};

struct FbxTrial {
    int Level = 0;
    int StableVolume = -1;   // highest stable level with it; -1: none found
    bool Howled = false;     // false: the limit came first
};

enum class RingOutEnd {
    Running,
    TargetReached,  // the gain asked for is there
    BandsUsed,      // a howl with no band left for it (or a cut as deep as allowed)
    LimitReached,   // the volume limit came first
    Stopped,        // the user stopped it
    BoxFailed,      // the box stopped answering
};

struct RingOutReport {
    RingOutEnd End = RingOutEnd::Running;
    int StartVolume = 0;
    int FirstStable = -1;     // highest stable level before the first howl; -1: no howl
    int FinalStable = -1;     // highest stable level at the end
    int FinalVolume = -1;     // what the volume was left at
    std::vector<PlacedCut> Cuts;
    std::vector<HowlEvent> Howls;
    std::vector<FbxTrial> Fbx;
    std::string FailedAction; // what the box did not take, when BoxFailed
    double Seconds = 0;
    // Gain before feedback gained, dB: FinalStable against FirstStable.
    double GainedDb() const;
};

// What the box last acknowledged, field by field.
struct HeldState {
    int MicVolume = 0;
    int Fbx = 0;
    std::array<PeqBand, 7> MicBands{};
};

class RingOut {
public:
    // `start`: the image as the box holds it now (the user's volume, bands, Fbx).
    RingOut(RingOutSettings s, const DspParamsImage& start, RingOutBox& box, double rate);
    ~RingOut();

    // The bands it may use: the settings' own, else the MIC bands that do
    // nothing (off, or a peak or shelf at 0 dB), at most MaxCuts.
    static std::vector<int> FreeBands(const DspParamsImage& image, int maxCuts);
    // The cut for a howl at `hz`, `depth` dB deep, on the box's steps.
    static PeqBand CutFor(double hz, double depth, float q);

    // Feeds the microphone's samples; acts on the box as the run goes.
    // False once the run has ended.
    bool Feed(const float* x, std::size_t n);
    // Stops at once: the volume goes to the last stable level, Fbx back.
    void Stop();
    bool Finished() const { return report_.End != RingOutEnd::Running; }
    const RingOutReport& Report() const { return report_; }
    const HeldState& Held() const { return held_; }
    int Volume() const { return volume_; }
    const FeedbackDetector& Detector() const { return detector_; }
    double Seconds() const { return double(samples_) / rate_; }

private:
    enum class Phase { Raising, Quieting, Trial, TrialQuieting };
    void OnFrame();
    void OnHowl(double hz, bool byLevel);
    void LowerAgain();
    void AfterQuiet();
    bool PlaceCut(double hz);
    void StartTrial(std::size_t index);
    void Finish(RingOutEnd end);
    bool SetVolume(int level);
    bool SetBand(int band, const PeqBand& value);
    bool SetFbx(int level);

    RingOutSettings s_;
    RingOutBox& box_;
    double rate_;
    FeedbackDetector detector_;
    RingOutReport report_;
    HeldState held_;
    std::vector<int> bands_;
    std::size_t samplesPerStep_, samplesQuiet_;
    Phase phase_ = Phase::Raising;
    int volume_ = 0;
    int stable_ = -1;          // highest level that stood a whole step without a howl
    int cutStable_ = -1;       // the cut phase's, while trying Fbx levels
    int originalFbx_ = 0;
    std::size_t trial_ = 0;
    std::size_t samples_ = 0, stepStart_ = 0, quietSince_ = 0, howlAt_ = 0, lastDrop_ = 0;
    double pendingHz_ = 0;
    bool pendingFromLevel_ = false;
    RingOutEnd pendingEnd_ = RingOutEnd::Running; // how the cut phase ended, while trying Fbx
    bool howledThisStep_ = false;
};

// A room for the simulation: the MIC path of the box (volume and the MIC
// bands from the image, through DesignBand) closed by a room with
// resonances, a delay and a broadband gain, plus the room's own noise.
struct FeedbackRoom {
    struct Peak {
        double Hz, GainDb, Q;
    };
    std::vector<Peak> Peaks;
    double DelayMs = 8;
    double GainDb = 20;       // the loop's gain at volume 100, flat bands, away from the peaks
    double NoiseDbfs = -70;   // the room's noise at the microphone
    std::uint32_t Seed = 1;
};

// A room of 3..5 resonances drawn from `seed`.
[[nodiscard]] FeedbackRoom RandomFeedbackRoom(std::uint32_t seed);

class FeedbackLoop {
public:
    explicit FeedbackLoop(FeedbackRoom room, double rate = 48000);
    ~FeedbackLoop();
    // The box's MIC path as `image` holds it (volume, Fbx ignored, MIC bands).
    void SetPath(const DspParamsImage& image);
    // The next `n` samples at the microphone.
    void Run(float* mic, std::size_t n);
    const FeedbackRoom& Room() const { return room_; }
    // The loop's magnitude at `hz` with `image`'s MIC path, dB (the room's
    // resonances, its gain, the volume and the bands).
    [[nodiscard]] double LoopDb(double hz, const DspParamsImage& image) const;
    // The highest volume level at which the loop stays stable: below 0 dB
    // wherever its phase comes round to zero. The true gain before feedback.
    [[nodiscard]] int StableLimit(const DspParamsImage& image) const;

private:
    struct Biquad {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, z1 = 0, z2 = 0;
        double Tick(double x)
        {
            const double y = b0 * x + z1;
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            return y;
        }
    };
    FeedbackRoom room_;
    double rate_;
    std::vector<Biquad> roomFilters_, eq_;
    double volumeGain_ = 0, roomGain_ = 0;
    std::vector<double> delay_;
    std::size_t delayAt_ = 0;
    std::uint32_t noise_;
    double noiseGain_;
};

} // namespace ktv::measure
