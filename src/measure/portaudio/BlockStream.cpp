#include "measure/portaudio/BlockStream.h"

#include "measure/portaudio/PortAudioNames.h"
#include "measure/portaudio/SoundLibraryMessages.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

#include <portaudio.h>

namespace ktv::measure {

namespace {
// Frames the audio thread works on at most at once; larger callbacks are cut.
constexpr std::size_t Chunk = 4096;
// Input frames the ring keeps between two devices' callbacks: a second.
constexpr std::size_t RingFrames = 65536;
// How far the output reads behind the input between two devices: enough
// for the largest blocks a sound server hands over. It is fixed when the
// output starts, so the delay through the stream never changes while it
// runs (as through a real box): input that comes too late for its place is
// dropped, and a gap plays as silence, rather than the two sliding apart.
constexpr std::int64_t Behind = 4096;

bool Fail(std::string* why, const std::string& text)
{
    if (why)
        *why = text;
    return false;
}
} // namespace

struct BlockStream::State {
    PaError init = paNoError;
    PaStream* duplex = nullptr;
    PaStream* in = nullptr;
    PaStream* out = nullptr;
    Blocks blocks;
    int inChannels = 1, outChannels = 6;
    std::string inDevice, outDevice;
    // The ring between an input and an output of two devices: frames
    // written and read, each counter owned by one callback.
    std::vector<float> ring;
    std::atomic<std::int64_t> written{0};
    std::int64_t read = 0; // the output's own
    bool reading = false;
    std::int64_t settling = 0; // output frames left in which the distance may still be set
    std::vector<float> scratch; // one chunk of input, for the output's callback
    std::atomic<std::size_t> starved{0}, dropped{0};
};

namespace {
int DuplexCallback(const void* input, void* output, unsigned long n, const PaStreamCallbackTimeInfo*,
                   PaStreamCallbackFlags, void* user)
{
    auto& s = *static_cast<BlockStream::State*>(user);
    const auto* in = static_cast<const float*>(input);
    auto* out = static_cast<float*>(output);
    s.blocks(in, s.inChannels, out, s.outChannels, n);
    return paContinue;
}

int InputCallback(const void* input, void*, unsigned long n, const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags,
                  void* user)
{
    auto& s = *static_cast<BlockStream::State*>(user);
    const auto* in = static_cast<const float*>(input);
    const std::int64_t w = s.written.load(std::memory_order_relaxed);
    const std::size_t ch = std::size_t(s.inChannels);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t at = std::size_t((w + std::int64_t(i)) % std::int64_t(RingFrames)) * ch;
        for (std::size_t c = 0; c < ch; ++c)
            s.ring[at + c] = in ? in[i * ch + c] : 0.0f;
    }
    s.written.store(w + std::int64_t(n), std::memory_order_release);
    return paContinue;
}

int OutputCallback(const void*, void* output, unsigned long n, const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags,
                   void* user)
{
    auto& s = *static_cast<BlockStream::State*>(user);
    auto* out = static_cast<float*>(output);
    const std::size_t ch = std::size_t(s.inChannels);
    const std::int64_t w = s.written.load(std::memory_order_acquire);
    // What the ring still holds: the last RingFrames written, less a block
    // the input may be writing over now.
    const std::int64_t oldest = w - std::int64_t(RingFrames) + std::int64_t(Chunk);
    // The distance is set at the start, and again only when the output has
    // nothing left to read (a stream stalled for longer than the ring holds,
    // or an input stopped and started again): in the first second a server
    // filling the output's buffer would leave it reading ahead.
    if (!s.reading || (s.settling > 0 && s.read + std::int64_t(n) > w) || s.read > w || s.read + Behind < oldest) {
        s.read = w - Behind;
        if (!s.reading)
            s.settling = 48000;
        s.reading = true;
    }
    s.settling -= std::int64_t(n);
    for (std::size_t done = 0; done < n;) {
        const std::size_t frames = std::min<std::size_t>(Chunk, n - done);
        std::size_t missing = 0;
        for (std::size_t i = 0; i < frames; ++i) {
            const std::int64_t at = s.read + std::int64_t(i);
            const bool held = at >= 0 && at < w && at >= oldest;
            missing += !held;
            for (std::size_t c = 0; c < ch; ++c)
                s.scratch[i * ch + c] = held ? s.ring[std::size_t(at % std::int64_t(RingFrames)) * ch + c] : 0.0f;
        }
        if (missing && s.read >= 0)
            (s.read + std::int64_t(frames) > w ? s.starved : s.dropped).fetch_add(missing, std::memory_order_relaxed);
        s.read += std::int64_t(frames);
        s.blocks(s.scratch.data(), s.inChannels, out + done * std::size_t(s.outChannels), s.outChannels, frames);
        done += frames;
    }
    return paContinue;
}
} // namespace

BlockStream::BlockStream() : state_(std::make_unique<State>())
{
    RouteSoundLibraryMessages();
    state_->init = Pa_Initialize();
}

BlockStream::~BlockStream()
{
    Stop();
    if (state_->init == paNoError)
        Pa_Terminate();
}

bool BlockStream::Start(const Setup& setup, Blocks blocks, std::string* why)
{
    State& s = *state_;
    if (s.init != paNoError)
        return Fail(why, std::string("The sound system could not start: ") + Pa_GetErrorText(s.init));
    Stop();
    const int o = FindDevice(setup.OutName, false, why);
    if (o == paNoDevice)
        return false;
    const int i = FindDevice(setup.InName, true, why);
    if (i == paNoDevice)
        return false;
    const PaDeviceInfo* oi = Pa_GetDeviceInfo(o);
    const PaDeviceInfo* ii = Pa_GetDeviceInfo(i);
    if (oi->maxOutputChannels < setup.OutChannels)
        return Fail(why, "The audio output '" + std::string(oi->name) + "' has " +
                             std::to_string(oi->maxOutputChannels) + " channels, not " +
                             std::to_string(setup.OutChannels) + ".");
    s.blocks = std::move(blocks);
    s.inChannels = std::clamp(ii->maxInputChannels, 1, std::max(1, setup.InChannels));
    s.outChannels = setup.OutChannels;
    s.inDevice = ii->name;
    s.outDevice = oi->name;
    s.written = 0;
    s.read = 0;
    s.reading = false;
    s.starved = 0;
    s.dropped = 0;

    PaStreamParameters ip{}, op{};
    ip.device = i;
    ip.channelCount = s.inChannels;
    ip.sampleFormat = paFloat32;
    ip.suggestedLatency = std::max(setup.LatencySeconds, ii->defaultHighInputLatency);
    op.device = o;
    op.channelCount = s.outChannels;
    op.sampleFormat = paFloat32;
    op.suggestedLatency = std::max(setup.LatencySeconds, oi->defaultHighOutputLatency);

    PaError e = paNoError;
    if (i == o) {
        e = Pa_OpenStream(&s.duplex, &ip, &op, setup.Rate, paFramesPerBufferUnspecified, paClipOff, DuplexCallback,
                          &s);
        if (e == paNoError)
            e = Pa_StartStream(s.duplex);
    } else {
        // Everything the callbacks use is made here, before they run.
        s.ring.assign(RingFrames * std::size_t(s.inChannels), 0.0f);
        s.scratch.assign(Chunk * std::size_t(s.inChannels), 0.0f);
        e = Pa_OpenStream(&s.out, nullptr, &op, setup.Rate, paFramesPerBufferUnspecified, paClipOff, OutputCallback,
                          &s);
        if (e == paNoError)
            e = Pa_OpenStream(&s.in, &ip, nullptr, setup.Rate, paFramesPerBufferUnspecified, paClipOff,
                              InputCallback, &s);
        if (e == paNoError)
            e = Pa_StartStream(s.in);
        if (e == paNoError)
            e = Pa_StartStream(s.out);
    }
    if (e != paNoError) {
        Stop();
        return Fail(why, std::string("The audio devices could not be used: ") + Pa_GetErrorText(e));
    }
    return true;
}

void BlockStream::Stop()
{
    State& s = *state_;
    for (PaStream** stream : {&s.duplex, &s.out, &s.in})
        if (*stream) {
            Pa_StopStream(*stream);
            Pa_CloseStream(*stream);
            *stream = nullptr;
        }
}

int BlockStream::InChannels() const { return state_->inChannels; }
const std::string& BlockStream::InDevice() const { return state_->inDevice; }
const std::string& BlockStream::OutDevice() const { return state_->outDevice; }
std::size_t BlockStream::Starved() const { return state_->starved.load(); }
std::size_t BlockStream::Dropped() const { return state_->dropped.load(); }

} // namespace ktv::measure
