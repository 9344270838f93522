/*
 * Drives the sound card through PortAudio for two jobs: a timed take that plays a buffer on one
 * device while recording a fixed number of frames on another, and an open-ended pair of mono
 * streams that hand each block to functions the caller supplies. Devices are looked up by name
 * through FindDevice. A take shares one Job with its two callbacks, which copy samples and count
 * blocks, while the calling thread polls those counts, reports progress and waits. In both jobs
 * the input stream is started before the output stream, and PortAudio is terminated in the
 * destructor only if it started.
 */
#include "measure/portaudio/PortAudioDevice.h"

#include "measure/Dropout.h"
#include "measure/portaudio/PortAudioNames.h"
#include "measure/portaudio/SoundLibraryMessages.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <thread>

#include <portaudio.h>

namespace ktv::measure {

namespace {
std::string Lower(std::string s)
{
    // The cast to unsigned char keeps std::tolower away from negative values, which it does not
    // accept.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

bool Fail(std::string* why, const std::string& text)
{
    if (why)
        *why = text;
    return false;
}

// A sweep needs no low latency: large buffers ride out the moments a busy
// computer leaves the audio thread waiting. The live analyser's meter is no
// worse for them either.
constexpr double kLatencySeconds = 0.25;

// One float32 channel; the latency is the larger of kLatencySeconds and the device's high default,
// so a device reporting 0.1 s gets 0.25 s. PlayRecordChannels raises channelCount afterwards.
PaStreamParameters Mono(PaDeviceIndex d, bool input)
{
    const PaDeviceInfo* info = Pa_GetDeviceInfo(d);
    PaStreamParameters p{};
    p.device = d;
    p.channelCount = 1;
    p.sampleFormat = paFloat32;
    p.suggestedLatency =
        std::max(kLatencySeconds, input ? info->defaultHighInputLatency : info->defaultHighOutputLatency);
    return p;
}
} // namespace

// The device a name means: the default when empty, else the one of that
// exact name, else the only one whose name contains it.
int FindDevice(const std::string& name, bool input, std::string* why)
{
    // A device only counts when its info exists and it has channels in the wanted direction, so an
    // output-only device never matches an input search.
    const auto fits = [&](const PaDeviceInfo* d) {
        return d && (input ? d->maxInputChannels : d->maxOutputChannels) > 0;
    };
    if (name.empty()) {
        const PaDeviceIndex d = input ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
        // The default index is returned even when it is paNoDevice; the caller tests for that, and
        // why already holds the text.
        if (d == paNoDevice)
            Fail(why, input ? "There is no default audio input; choose one." : "There is no default audio output; "
                                                                                 "choose one.");
        return d;
    }
    const int count = Pa_GetDeviceCount();
    // Exact names are tried first, so a name that is also part of a longer device name still
    // resolves without being called ambiguous.
    for (int i = 0; i < count; ++i)
        if (fits(Pa_GetDeviceInfo(i)) && Pa_GetDeviceInfo(i)->name == name)
            return i;
    PaDeviceIndex found = paNoDevice;
    // A case-insensitive substring search; a second match ends with paNoDevice rather than picking
    // one.
    for (int i = 0; i < count; ++i)
        if (fits(Pa_GetDeviceInfo(i)) && Lower(Pa_GetDeviceInfo(i)->name).find(Lower(name)) != std::string::npos) {
            if (found != paNoDevice) {
                Fail(why, "More than one audio " + std::string(input ? "input" : "output") + " is called '" + name +
                              "'; give more of the name.");
                return paNoDevice;
            }
            found = i;
        }
    if (found == paNoDevice)
        Fail(why, "There is no audio " + std::string(input ? "input" : "output") + " called '" + name + "'.");
    return found;
}


// The streams and functions of StartStream. The callbacks get pointers to fill and take, so these
// members must outlive the running streams.
struct PortAudioDevice::State {
    PaError init = paNoError;
    PaStream* outStream = nullptr;
    PaStream* inStream = nullptr;
    Fill fill;
    Take take;
};

PortAudioDevice::PortAudioDevice() : state_(std::make_unique<State>())
{
    // The sound libraries talk on the error stream as they probe (ALSA's
    // plugins, a JACK server that is not running); the user sees only ours.
    RouteSoundLibraryMessages();
    state_->init = Pa_Initialize();
}

PortAudioDevice::~PortAudioDevice()
{
    StopStream();
    if (state_->init == paNoError)
        Pa_Terminate();
}

bool PortAudioDevice::Ready(std::string* why) const
{
    if (state_->init == paNoError)
        return true;
    return Fail(why, std::string("The sound system could not start: ") + Pa_GetErrorText(state_->init));
}

std::vector<AudioEndpoint> PortAudioDevice::Endpoints()
{
    std::vector<AudioEndpoint> out;
    if (!Ready())
        return out;
    const int count = Pa_GetDeviceCount();
    for (int i = 0; i < count; ++i) {
        const PaDeviceInfo* d = Pa_GetDeviceInfo(i);
        if (!d)
            continue;
        // The default flag is set when the index is the default for either direction.
        AudioEndpoint e{d->name, d->maxInputChannels > 0, d->maxOutputChannels > 0,
                        i == Pa_GetDefaultInputDevice() || i == Pa_GetDefaultOutputDevice()};
        out.push_back(std::move(e));
    }
    return out;
}

namespace {
// One take, shared with the callbacks. They copy samples and note each
// block's count and flags: nothing that allocates, locks or waits.
struct Job {
    Job(const std::vector<float>& o, std::vector<float>& i, std::size_t n, double rate)
        : out(&o), in(&i), frames(n), played(rate), recorded(rate)
    {
    }
    // The played buffer, borrowed for the take.
    const std::vector<float>* out;
    // The recording, sized to frames times channels and zeroed before the streams open, so the
    // callback only writes.
    std::vector<float>* in;
    std::size_t frames;
    std::size_t channels = 1; // recorded, interleaved
    StreamWatch played, recorded;
    // The largest absolute sample since the last progress report: only RecordCallback raises it,
    // and the waiting thread reads and clears it with exchange.
    std::atomic<float> peak{0};
};

int PlayCallback(const void*, void* output, unsigned long n, const PaStreamCallbackTimeInfo*,
                 PaStreamCallbackFlags flags, void* user)
{
    auto* job = static_cast<Job*>(user);
    auto* o = static_cast<float*>(output);
    // The position comes from the frames already counted; past the end of the buffer the output
    // plays zeros into the tail.
    std::size_t at = job->played.Frames();
    for (unsigned long i = 0; i < n; ++i, ++at)
        o[i] = at < job->out->size() ? (*job->out)[at] : 0.0f;
    job->played.Block(n, flags);
    return paContinue;
}

int RecordCallback(const void* input, void*, unsigned long n, const PaStreamCallbackTimeInfo*,
                   PaStreamCallbackFlags flags, void* user)
{
    auto* job = static_cast<Job*>(user);
    const auto* x = static_cast<const float*>(input);
    std::size_t at = job->recorded.Frames();
    float peak = 0;
    // Frames still wanted, capped at this block: with frames 1000, at 900 and n 256 it takes 100;
    // the inner min keeps the subtraction from wrapping once at reaches frames.
    const auto take = static_cast<unsigned long>(std::min<std::size_t>(n, job->frames - std::min(at, job->frames)));
    const std::size_t ch = job->channels;
    for (unsigned long i = 0; i < take; ++i, ++at)
        for (std::size_t c = 0; c < ch; ++c) {
            // A null input block is recorded as silence.
            const float v = x ? x[i * ch + c] : 0.0f;
            (*job->in)[at * ch + c] = v;
            peak = std::max(peak, std::abs(v));
        }
    if (peak > job->peak.load(std::memory_order_relaxed))
        job->peak.store(peak, std::memory_order_relaxed);
    job->recorded.Block(take, flags);
    // paComplete ends the input stream once every wanted frame is in.
    return at < job->frames ? paContinue : paComplete;
}

int FillCallback(const void*, void* output, unsigned long n, const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags,
                 void* user)
{
    (*static_cast<AudioDevice::Fill*>(user))(static_cast<float*>(output), n);
    return paContinue;
}

int TakeCallback(const void* input, void*, unsigned long n, const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags,
                 void* user)
{
    // A null input block is dropped rather than passed to the function.
    if (input)
        (*static_cast<AudioDevice::Take*>(user))(static_cast<const float*>(input), n);
    return paContinue;
}

// The pointer is nulled so a second call does nothing; StopStream and the destructor rely on that.
void Close(PaStream*& s)
{
    if (!s)
        return;
    Pa_StopStream(s);
    Pa_CloseStream(s);
    s = nullptr;
}
} // namespace

bool PortAudioDevice::PlayRecord(const std::string& outName, const std::string& inName, double rate,
                                 const std::vector<float>& out, std::size_t frames, std::vector<float>& in,
                                 std::optional<Dropout>& dropout, const TakeProgress& progress, std::string* why)
{
    return PlayRecordChannels(outName, inName, rate, out, frames, 1, in, dropout, progress, why);
}

bool PortAudioDevice::PlayRecordChannels(const std::string& outName, const std::string& inName, double rate,
                                         const std::vector<float>& out, std::size_t frames, int channels,
                                         std::vector<float>& in, std::optional<Dropout>& dropout,
                                         const TakeProgress& progress, std::string* why)
{
    // Cleared first so a failed take never leaves an old dropout.
    dropout.reset();
    if (!Ready(why))
        return false;
    const PaDeviceIndex o = FindDevice(outName, false, why), i = FindDevice(inName, true, why);
    if (o == paNoDevice || i == paNoDevice)
        return false;
    if (channels < 1 || Pa_GetDeviceInfo(i)->maxInputChannels < channels)
        return Fail(why, "The audio input '" + std::string(Pa_GetDeviceInfo(i)->name) + "' has fewer than " +
                             std::to_string(channels) + " channels.");
    // The recording is sized here, before any callback runs, so the audio thread never allocates.
    in.assign(frames * std::size_t(channels), 0.0f);
    Job job(out, in, frames, rate);
    job.channels = std::size_t(channels);
    const PaStreamParameters op = Mono(o, false);
    PaStreamParameters ip = Mono(i, true);
    ip.channelCount = channels;
    PaStream *os = nullptr, *is = nullptr;
    PaError e = Pa_OpenStream(&is, &ip, nullptr, rate, paFramesPerBufferUnspecified, paClipOff, RecordCallback, &job);
    if (e == paNoError)
        e = Pa_OpenStream(&os, nullptr, &op, rate, paFramesPerBufferUnspecified, paClipOff, PlayCallback, &job);
    // The recording runs before the sweep starts so that it holds all of
    // it: some hosts take a while to deliver the first input block.
    if (e == paNoError)
        e = Pa_StartStream(is);
    bool ok = e == paNoError;
    if (ok) {
        // Up to 5 s for the first input block; with none, the output is never started.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (job.recorded.Frames() == 0 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (job.recorded.Frames() == 0)
            ok = Fail(why, "The audio input delivers no sound; check the input device.");
    }
    if (ok) {
        e = Pa_StartStream(os);
        ok = e == paNoError;
    }
    if (ok) {
        // The sweep's length plus 5 s: 480000 frames at 48000 Hz give 10000 + 5000 = 15000 ms.
        const auto limit = std::chrono::steady_clock::now() +
                           std::chrono::milliseconds(static_cast<long long>(frames / rate * 1000) + 5000);
        auto report = std::chrono::steady_clock::now();
        while (job.recorded.Frames() < frames) {
            if (std::chrono::steady_clock::now() > limit) {
                ok = Fail(why, "The audio input stopped delivering sound; check the input device.");
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // Checked after each 20 ms sleep, so progress comes about every 100 ms, each time with
            // the peak since the last report.
            if (progress && std::chrono::steady_clock::now() >= report) {
                report += std::chrono::milliseconds(100);
                progress(job.recorded.Frames(), job.peak.exchange(0));
            }
        }
    } else if (e != paNoError) {
        // Reached only when opening or starting failed; when the input gave no sound, e is still
        // paNoError and that message stands.
        Fail(why, std::string("The audio devices could not be opened at ") + std::to_string(int(rate)) +
                      " Hz: " + Pa_GetErrorText(e));
    }
    // The counts are taken before the output stops: it plays on into the tail.
    const std::size_t played = job.played.Frames(), recorded = job.recorded.Frames();
    // Both streams are closed on every path, failed or not.
    Close(os);
    Close(is);
    if (!ok)
        return false;
    if (progress)
        progress(recorded, job.peak.exchange(0));
    // The input's breaks spoil the take wherever they fall; the output's only
    // while it still had sweep to play (after that it plays silence).
    dropout = job.recorded.First();
    // An output break counts only if it came before the sweep's last frame.
    if (!dropout && job.played.FirstFrame() < out.size())
        dropout = job.played.First();
    // Without a flagged break, the played and recorded counts are checked against the sweep's
    // length and the frames asked.
    if (!dropout)
        dropout = CheckCounts(played, out.size(), recorded, frames, rate);
    return true;
}

bool PortAudioDevice::StartStream(const std::string& outName, const std::string& inName, double rate, Fill fill,
                                  Take take, std::string* why)
{
    // Streams from an earlier call are closed before new ones open.
    StopStream();
    if (!Ready(why))
        return false;
    const PaDeviceIndex o = FindDevice(outName, false, why), i = FindDevice(inName, true, why);
    if (o == paNoDevice || i == paNoDevice)
        return false;
    // Stored before the streams open, since their callbacks point at these members.
    state_->fill = std::move(fill);
    state_->take = std::move(take);
    const PaStreamParameters op = Mono(o, false), ip = Mono(i, true);
    PaError e = Pa_OpenStream(&state_->inStream, &ip, nullptr, rate, paFramesPerBufferUnspecified, paClipOff,
                              TakeCallback, &state_->take);
    if (e == paNoError)
        e = Pa_OpenStream(&state_->outStream, nullptr, &op, rate, paFramesPerBufferUnspecified, paClipOff,
                          FillCallback, &state_->fill);
    if (e == paNoError)
        e = Pa_StartStream(state_->inStream);
    if (e == paNoError)
        e = Pa_StartStream(state_->outStream);
    if (e != paNoError) {
        // Whatever part had opened is closed, so a failed start leaves no stream running.
        StopStream();
        return Fail(why, std::string("The audio devices could not be opened: ") + Pa_GetErrorText(e));
    }
    return true;
}

void PortAudioDevice::StopStream()
{
    Close(state_->outStream);
    Close(state_->inStream);
}

} // namespace ktv::measure
