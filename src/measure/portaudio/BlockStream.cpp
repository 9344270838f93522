#include "measure/portaudio/BlockStream.h"

#include "measure/portaudio/PortAudioNames.h"
#include "measure/portaudio/SoundLibraryMessages.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include <portaudio.h>

namespace ktv::measure {

namespace {
// Frames the audio thread works on at most at once; larger callbacks are cut.
constexpr std::size_t Chunk = 4096;
// Input frames the ring keeps between two devices' callbacks: a second.
constexpr std::size_t RingFrames = 65536;
// More than this waiting in the ring is old sound: skipped, so the box's
// delay through two devices stays short.
constexpr std::size_t MostWaiting = 8192;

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
    std::atomic<std::size_t> written{0}, read{0};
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
    const std::size_t w = s.written.load(std::memory_order_relaxed);
    const std::size_t r = s.read.load(std::memory_order_acquire);
    const std::size_t room = RingFrames - (w - r);
    const std::size_t take = std::min<std::size_t>(n, room);
    const std::size_t ch = std::size_t(s.inChannels);
    for (std::size_t i = 0; i < take; ++i) {
        const std::size_t at = ((w + i) % RingFrames) * ch;
        for (std::size_t c = 0; c < ch; ++c)
            s.ring[at + c] = in ? in[i * ch + c] : 0.0f;
    }
    if (take < n)
        s.dropped.fetch_add(n - take, std::memory_order_relaxed);
    s.written.store(w + take, std::memory_order_release);
    return paContinue;
}

int OutputCallback(const void*, void* output, unsigned long n, const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags,
                   void* user)
{
    auto& s = *static_cast<BlockStream::State*>(user);
    auto* out = static_cast<float*>(output);
    const std::size_t ch = std::size_t(s.inChannels);
    std::size_t r = s.read.load(std::memory_order_relaxed);
    const std::size_t w = s.written.load(std::memory_order_acquire);
    if (w - r > MostWaiting + n)
        r = w - MostWaiting;
    for (std::size_t done = 0; done < n;) {
        const std::size_t frames = std::min<std::size_t>(Chunk, n - done);
        const std::size_t have = std::min(frames, w - r);
        for (std::size_t i = 0; i < frames; ++i)
            for (std::size_t c = 0; c < ch; ++c)
                s.scratch[i * ch + c] = i < have ? s.ring[((r + i) % RingFrames) * ch + c] : 0.0f;
        if (have < frames)
            s.starved.fetch_add(frames - have, std::memory_order_relaxed);
        r += have;
        s.blocks(s.scratch.data(), s.inChannels, out + done * std::size_t(s.outChannels), s.outChannels, frames);
        done += frames;
    }
    s.read.store(r, std::memory_order_release);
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
    s.starved = 0;
    s.dropped = 0;

    PaStreamParameters ip{}, op{};
    ip.device = i;
    ip.channelCount = s.inChannels;
    ip.sampleFormat = paFloat32;
    ip.suggestedLatency = ii->defaultLowInputLatency;
    op.device = o;
    op.channelCount = s.outChannels;
    op.sampleFormat = paFloat32;
    op.suggestedLatency = oi->defaultLowOutputLatency;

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
