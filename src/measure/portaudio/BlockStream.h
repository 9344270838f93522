#pragma once
// A multichannel stream that turns the input's blocks into the output's
// blocks on the audio thread, through PortAudio: what the audible virtual
// box plays through. The input and the output may be different devices;
// then a lock-free ring carries the input over to the output's callback, a
// fixed 4096 frames behind.
// The block function runs on the audio thread and must not allocate, lock
// or wait.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace ktv::measure {

class BlockStream {
public:
    // in: `inChannels` interleaved channels (silence when the input ran
    // short); out: `outChannels` interleaved channels to fill.
    using Blocks = std::function<void(const float* in, int inChannels, float* out, int outChannels,
                                      std::size_t frames)>;

    struct Setup {
        std::string InName, OutName; // PortAudio's names; empty: the system's defaults
        double Rate = 48000;
        int InChannels = 2;  // taken as many as the input has, at most this, at least 1
        int OutChannels = 6; // the output must have this many
        // Buffers this long ride out the moments a busy computer leaves the
        // audio thread waiting: a late block would move the sound in time.
        double LatencySeconds = 0.25;
    };

    BlockStream();
    ~BlockStream();
    BlockStream(const BlockStream&) = delete;
    BlockStream& operator=(const BlockStream&) = delete;

    // Opens and starts the streams; false with the reason (a device that is
    // missing or has too few channels, a rate it refuses).
    [[nodiscard]] bool Start(const Setup& setup, Blocks blocks, std::string* why);
    void Stop();
    // What Start settled on.
    int InChannels() const;
    const std::string& InDevice() const;
    const std::string& OutDevice() const;
    // Output frames for which the input had nothing yet (a late or stopped
    // input), and input frames that came too late for their place.
    std::size_t Starved() const;
    std::size_t Dropped() const;

    struct State; // shared with the callbacks

private:
    std::unique_ptr<State> state_;
};

} // namespace ktv::measure
