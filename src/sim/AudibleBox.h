#pragma once
// The virtual box's signal path, so that it can be heard and measured: the
// microphone and music inputs through their master volumes (held at the
// maximum volumes) and equalisers, a simple echo, the mix of microphone,
// music and echo into the four output groups, each group's equaliser, and
// each output line's delay and mute. The equalisers are the bands' own
// biquads as DesignBand makes them, run at the 48 kHz that design assumes.
//
// Follow() takes the box's state on any one thread (the box's server); the
// audio thread runs Process(), which never allocates, locks or waits: each
// Follow() designs a whole new set of coefficients and gains and hands it
// over through a triple buffer, which Process() picks up at its next block.
//
// Left out: reverb (its mix level has nothing to mix), dynamics and output
// limiters, the noise gate, pitch shift, feedback suppression and the music
// input selection. Everything is mono: MAIN L and MAIN R (SRS L and R) carry
// the same group signal, each with its own delay and mute.

#include "params/Gloable.h"
#include "sim/VirtualBox.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace ktv {

class AudibleBox {
public:
    static constexpr double Rate = 48000.0; // the rate the band design assumes
    static constexpr int Inputs = 2;        // 0 microphone, 1 music
    static constexpr int Lines = OutputLineCount;
    // The box counts its line delays in samples at 44.1 kHz, up to 50 ms.
    static constexpr double DelayRate = 44100.0;
    static constexpr int MaxDelay = 2205;
    static constexpr double MaxEchoMs = 400; // echo pre-delay + delay, clamped

    AudibleBox();
    ~AudibleBox();
    AudibleBox(const AudibleBox&) = delete;
    AudibleBox& operator=(const AudibleBox&) = delete;

    // The state to model from now on. Not on the audio thread; not from two
    // threads at once.
    void Follow(const DspParamsImage& image);
    void Follow(const VirtualBox::Settings& settings);
    // The parameter image a box holding `settings` works with (bands designed).
    [[nodiscard]] static DspParamsImage ImageOf(const VirtualBox::Settings& settings);

    // Audio thread. mic, music: `frames` samples each (null: silence);
    // lines[0..5]: the output lines, `frames` samples each.
    void Process(const float* mic, const float* music, float* const* lines, std::size_t frames);
    // Interleaved: `inChannels` input channels (1: the one channel feeds both
    // inputs; 2 or more: the first is the microphone, the second the music),
    // `outChannels` output channels: 6 lines, or 2 (the lines folded to
    // stereo: each side its MAIN and SRS line, CENTER and SUB at -3 dB in
    // both), or 1 (all six summed).
    void ProcessInterleaved(const float* in, int inChannels, float* out, int outChannels, std::size_t frames);

    // Silences the filters' and delays' memories. Not while Process runs.
    void Clear();

    // The linear gain of a volume or mix level 0..100: silence at 0, else
    // 0.5 dB a step below 0 dB at 100.
    [[nodiscard]] static double LevelGain(int level);
    // The delay a line's setting stands for, in samples at Rate.
    [[nodiscard]] static double DelayFrames(int boxSamples);

    struct Plan; // what Process needs of one state, worked out by Follow

private:
    struct Memory;
    void Publish();
    static constexpr std::size_t Block = 128;

    std::array<std::unique_ptr<Plan>, 3> plans_;
    // Triple buffer: the writer owns back_, the reader front_; middle_ holds
    // the third index, with FreshBit set when it holds a plan not yet taken.
    static constexpr int FreshBit = 4;
    int back_ = 1, front_ = 0;
    std::atomic<int> middle_{2};
    std::unique_ptr<Memory> memory_;
};

} // namespace ktv
