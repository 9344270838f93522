#pragma once
// A room for the audible box in tests: what the sound card plays goes into
// the in-process box's music input, the box's six lines reach one
// microphone each after its own distance, and a second input channel may
// loop the card's output back. The card's own latency changes from take to
// take by up to `jitter` frames, as through a sound server.

#include "measure/Audio.h"
#include "sim/AudibleBox.h"
#include "sim/InProcessBox.h"

#include <array>
#include <functional>
#include <random>

namespace ktv::test {

struct Speaker {
    int DelayFrames = 0; // at 48 kHz, from the box's output to the microphone
    double Gain = 1;     // negative: wired the wrong way round; 0: not connected
};

// The sound card: what it plays goes into the box's music input; the box's
// lines reach the microphone through the speakers. Its own latency changes
// from take to take, by up to `jitter` frames, as through a sound server.
class AudibleRoom final : public measure::AudioDevice {
public:
    AudibleRoom(InProcessBox& box, std::array<Speaker, 6> speakers, int jitter = 0)
        : box_(box), speakers_(speakers), jitter_(jitter)
    {
        box.AfterRequest = [this](const VirtualBox& b) { audible_.Follow(b.Current); };
        audible_.Follow(box.Box.Current);
    }
    ~AudibleRoom() override { box_.AfterRequest = nullptr; }

    std::function<void(int take)> BeforeTake;
    int Takes = 0;

    std::vector<measure::AudioEndpoint> Endpoints() override { return {}; }
    bool PlayRecord(const std::string& o, const std::string& i, double rate, const std::vector<float>& out,
                    std::size_t frames, std::vector<float>& in, std::optional<measure::Dropout>& dropout,
                    const measure::TakeProgress& p, std::string* why) override
    {
        return PlayRecordChannels(o, i, rate, out, frames, 1, in, dropout, p, why);
    }
    bool PlayRecordChannels(const std::string&, const std::string&, double, const std::vector<float>& out,
                            std::size_t frames, int channels, std::vector<float>& in,
                            std::optional<measure::Dropout>& dropout, const measure::TakeProgress&,
                            std::string*) override
    {
        if (BeforeTake)
            BeforeTake(Takes);
        ++Takes;
        dropout.reset();
        const std::size_t latency = 100 + std::size_t(jitter_ ? random_() % unsigned(jitter_ + 1) : 0);
        std::vector<float> played(frames, 0.0f);
        for (std::size_t i = 0; i + latency < frames && i < out.size(); ++i)
            played[i + latency] = out[i];
        std::array<std::vector<float>, 6> lines;
        std::array<float*, 6> at{};
        for (int l = 0; l < 6; ++l) {
            lines[std::size_t(l)].assign(frames, 0.0f);
            at[std::size_t(l)] = lines[std::size_t(l)].data();
        }
        audible_.Clear();
        audible_.Process(nullptr, played.data(), at.data(), frames);
        std::normal_distribution<float> noise(0.0f, 1e-5f);
        in.assign(frames * std::size_t(channels), 0.0f);
        for (std::size_t i = 0; i < frames; ++i) {
            float mic = noise(random_);
            for (int l = 0; l < 6; ++l) {
                const Speaker& s = speakers_[std::size_t(l)];
                if (i >= std::size_t(s.DelayFrames))
                    mic += float(s.Gain) * lines[std::size_t(l)][i - std::size_t(s.DelayFrames)];
            }
            in[i * std::size_t(channels)] = mic;
            if (channels > 1)
                in[i * std::size_t(channels) + 1] = played[i]; // the loopback
        }
        return true;
    }
    bool StartStream(const std::string&, const std::string&, double, Fill, Take, std::string*) override
    {
        return false;
    }
    void StopStream() override {}

private:
    InProcessBox& box_;
    AudibleBox audible_;
    std::array<Speaker, 6> speakers_;
    int jitter_;
    std::mt19937 random_{11};
};

} // namespace ktv::test
