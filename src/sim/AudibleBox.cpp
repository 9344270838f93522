/*
 * Runs the box's modelled signal path block by block. Follow turns a parameter image into a Plan
 * (equaliser coefficients, gains, mix, echo length and line delays), writes it into the slot only
 * the writer owns, and publishes it through the triple buffer. Process swaps in the freshest
 * published plan at the start of each call. It then runs the inputs, at most Block frames at a
 * time, through the input equalisers, the echo, the group mix, the group equalisers and the
 * per-line delays. Filter and delay memories live in Memory and carry across calls.
 * ProcessInterleaved de-interleaves into Memory's scratch, calls Process and folds the six lines
 * to the requested layout.
 */
#include "sim/AudibleBox.h"

#include "dsp/Filter.h"
#include "params/ImageFields.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ktv {

namespace {
constexpr int Groups = OutputGroupCount;
// Room for each equaliser channel's bands; Follow fills group.BandCount entries of arrays this
// size.
constexpr int MaxBands = 7;
// The group each output line belongs to: MAIN L, MAIN R, CENTER, SUB, SRS L, SRS R.
constexpr std::array<int, AudibleBox::Lines> LineGroup{0, 0, 1, 2, 3, 3};
// A ring long enough for the longest line delay and one block.
constexpr std::size_t DelayRing = 4096;
// MaxDelay's 2205 samples at 44.1 kHz become 2205 * 48000 / 44100 = 2400 frames here, so a line's
// Whole never reaches the ring length.
static_assert(DelayRing > 2400 + 2 * 128);
// The longest echo, 400 ms, is 19200 frames at 48 kHz.
constexpr std::size_t EchoRing = 32768; // > 400 ms at 48 kHz
} // namespace

// One complete state as Follow derives it; Process only reads it, and three exist for the triple
// buffer.
struct AudibleBox::Plan {
    struct Channel {
        int Bands = 0;
        std::array<std::array<double, 5>, MaxBands> Coef{};
        // A band whose coefficients are exactly 1, 0, 0, 0, 0 is skipped by RunEq, leaving its
        // memory untouched.
        std::array<bool, MaxBands> Wire{}; // unity: passed by
    };
    std::array<Channel, EqChannelCount> Eq{};
    double Mic = 0, Music = 0, Effect = 0;
    // Signed linear gains per output group, applied in Process before the group's equaliser.
    std::array<std::array<double, 3>, Groups> Mix{}; // microphone, music, echo
    // At least 1 so the echo reads a sample already written; at 0 it would read the slot about to
    // be overwritten, EchoRing frames old.
    std::size_t EchoFrames = 1;
    double EchoFeedback = 0;
    struct Line {
        std::size_t Whole = 0;  // frames through the ring
        bool Fraction = false;  // then one more frame through the all-pass
        double AllPass = 0;     // its coefficient
        bool Muted = false;
    };
    std::array<Line, Lines> Out{};
};

// Everything Process writes, allocated once here so the audio thread never allocates; only Clear
// resets it.
struct AudibleBox::Memory {
    std::array<std::array<std::array<double, 4>, MaxBands>, EqChannelCount> Biquad{}; // x1 x2 y1 y2
    std::vector<float> Echo = std::vector<float>(EchoRing);
    std::size_t EchoAt = 0;
    std::array<std::vector<double>, Lines> Ring{};
    // One write position shared by every line's ring, advanced once per block.
    std::size_t RingAt = 0;
    std::array<std::array<double, 2>, Lines> AllPass{}; // x1 y1
    // Scratch for one block.
    std::array<double, Block> Mic{}, Music{}, Echo1{};
    std::array<std::array<double, Block>, Groups> Group{};
    // In and Out serve ProcessInterleaved only; Process writes into the caller's buffers.
    std::array<std::array<float, Block>, 2> In{};
    std::array<std::array<float, Block>, Lines> Out{};

    Memory()
    {
        for (auto& r : Ring)
            r.assign(DelayRing, 0.0);
    }
};

double AudibleBox::LevelGain(int level)
{
    // Example: level 80 gives (80 - 100) * 0.5 = -10 dB, a gain of about 0.316; level 100 gives
    // 1.0.
    level = std::clamp(level, 0, 100);
    return level == 0 ? 0.0 : std::pow(10.0, (level - 100) * 0.5 / 20.0);
}

double AudibleBox::DelayFrames(int boxSamples)
{
    // The clamp works on the box's integer setting; the scaling then yields a fractional frame
    // count, e.g. 1 becomes about 1.088.
    return std::clamp(boxSamples, 0, MaxDelay) * Rate / DelayRate;
}

AudibleBox::AudibleBox() : memory_(std::make_unique<Memory>())
{
    for (auto& p : plans_)
        p = std::make_unique<Plan>();
    // Until this plan is picked up, Process uses plan 0, whose zero gains and zero bands give
    // silence.
    Follow(VirtualBox::DefaultSettings());
}

AudibleBox::~AudibleBox() = default;

DspParamsImage AudibleBox::ImageOf(const VirtualBox::Settings& settings)
{
    DspParamsImage image{};
    for (const ImageField& f : ImageFields()) {
        // Only fields flagged Replied are copied; the rest keep the image's zero initial values.
        if (!f.Replied)
            continue;
        const std::uint8_t* block = f.Block == ImageBlock::System ? settings.System.data() : settings.Effects.data();
        TakeField(f, block + f.At, image);
    }
    for (int k = 0; k < BandTotal; ++k) {
        PeqBand& band = image.Band[std::size_t(k)];
        DecodeBandRecord(&settings.Bands[BandRecordSize * std::size_t(k)], band);
        DesignBand(band);
    }
    return image;
}

void AudibleBox::Follow(const VirtualBox::Settings& settings) { Follow(ImageOf(settings)); }

void AudibleBox::Follow(const DspParamsImage& image)
{
    // Only the back slot is written, which Process never reads until Publish hands it over.
    Plan& p = *plans_[std::size_t(back_)];
    for (int c = 0; c < EqChannelCount; ++c) {
        const BandGroup group = BandGroups[std::size_t(c)];
        Plan::Channel& ch = p.Eq[std::size_t(c)];
        ch.Bands = group.BandCount;
        for (int i = 0; i < group.BandCount; ++i) {
            PeqBand band = image.Band[std::size_t(group.FirstBand + i)];
            DesignBand(band);
            const Coefficients& k = band.Coef;
            ch.Wire[std::size_t(i)] = k[0] == 1.0f && k[1] == 0.0f && k[2] == 0.0f && k[3] == 0.0f && k[4] == 0.0f;
            for (int j = 0; j < 5; ++j)
                ch.Coef[std::size_t(i)][std::size_t(j)] = double(k[std::size_t(j)]);
        }
    }
    // Each master volume is held to its maximum volume before becoming a gain.
    p.Mic = LevelGain(std::min(image.MicVol, image.MaxVol[0]));
    p.Music = LevelGain(std::min(image.MusicVol, image.MaxVol[1]));
    p.Effect = LevelGain(image.EffectVol);
    // The low bits give the level and the sign bit inverts the gain.
    const auto mix = [](std::uint8_t v) {
        const double g = LevelGain(v & MixLevelMask);
        return (v & MixSignBit) ? -g : g;
    };
    for (int g = 0; g < Groups; ++g) {
        const OutputMixParams& m = image.OutMix[std::size_t(g)];
        p.Mix[std::size_t(g)] = {mix(m.MicVol), mix(m.MusicVol), mix(m.EchoVol)};
    }
    const double echoMs = std::min(MaxEchoMs, double(image.Echo.PreDelay) + double(image.Echo.Delay));
    // Example: 150 ms pre-delay plus 100 ms delay is 250 ms, so 250 * 48000 / 1000 = 12000 frames.
    p.EchoFrames = std::max<std::size_t>(1, std::size_t(std::lround(echoMs * Rate / 1000.0)));
    // Capped at 0.9 so the feedback loop keeps decaying.
    p.EchoFeedback = std::min(90, int(image.Echo.Repeat)) / 100.0;
    for (int i = 0; i < Lines; ++i) {
        Plan::Line& line = p.Out[std::size_t(i)];
        const double d = DelayFrames(image.Delay[std::size_t(i)]);
        const double whole = std::floor(d);
        line.Fraction = d - whole > 1e-9;
        if (line.Fraction) {
            // A first-order Thiran all-pass for 1 + the fraction (flat in
            // magnitude, that delay at low frequencies), the rest in the ring.
            const double ap = 1.0 + (d - whole);
            // Example: a setting of 1 gives d about 1.088, so ap = 1.088, coefficient (1 - 1.088)
            // / 2.088, about -0.042, and Whole 0. Any nonzero setting gives d above 1, so whole is
            // at least 1 here and the subtraction below cannot wrap.
            line.AllPass = (1.0 - ap) / (1.0 + ap);
            line.Whole = std::size_t(whole) - 1;
        } else {
            line.AllPass = 0;
            line.Whole = std::size_t(whole);
        }
        // Bit i of Mute silences line i.
        line.Muted = (image.Mute >> i) & 1;
    }
    Publish();
}

void AudibleBox::Publish()
{
    // Puts the finished plan into middle_ marked fresh and takes the old middle slot as the next
    // back. A published plan the reader has not yet taken is dropped this way and its slot reused.
    back_ = middle_.exchange(back_ | FreshBit, std::memory_order_acq_rel) & ~FreshBit;
}

void AudibleBox::Clear()
{
    // Only the memories are zeroed; the current plan stays in force.
    Memory& m = *memory_;
    for (auto& ch : m.Biquad)
        for (auto& b : ch)
            b.fill(0);
    std::fill(m.Echo.begin(), m.Echo.end(), 0.0f);
    for (auto& r : m.Ring)
        std::fill(r.begin(), r.end(), 0.0);
    for (auto& a : m.AllPass)
        a.fill(0);
}

namespace {
void RunEq(const AudibleBox::Plan& plan, int channel, std::array<std::array<double, 4>, MaxBands>& state, double* x,
           std::size_t n);
}

void AudibleBox::Process(const float* mic, const float* music, float* const* lines, std::size_t frames)
{
    // Swaps only when a fresh plan waits; the exchange stores front_ unmarked, so the writer's
    // next Publish gets a slot no longer being read.
    if (middle_.load(std::memory_order_acquire) & FreshBit)
        front_ = middle_.exchange(front_, std::memory_order_acq_rel) & ~FreshBit;
    const Plan& p = *plans_[std::size_t(front_)];
    Memory& m = *memory_;

    for (std::size_t done = 0; done < frames;) {
        const std::size_t n = std::min(Block, frames - done);
        for (std::size_t i = 0; i < n; ++i) {
            // A null input counts as silence.
            m.Mic[i] = mic ? p.Mic * mic[done + i] : 0.0;
            m.Music[i] = music ? p.Music * music[done + i] : 0.0;
        }
        RunEq(p, int(EqChannel::MIC), m.Biquad[std::size_t(EqChannel::MIC)], m.Mic.data(), n);
        RunEq(p, int(EqChannel::MUSIC), m.Biquad[std::size_t(EqChannel::MUSIC)], m.Music.data(), n);

        // The echo: a delay with feedback on the microphone, then the EFFECT equaliser.
        for (std::size_t i = 0; i < n; ++i) {
            // Reads the sample EchoFrames behind the write position before writing the input plus
            // fed-back echo there.
            const std::size_t from = (m.EchoAt + EchoRing - p.EchoFrames) % EchoRing;
            const double out = m.Echo[from];
            m.Echo[m.EchoAt] = float(m.Mic[i] + p.EchoFeedback * out);
            m.EchoAt = (m.EchoAt + 1) % EchoRing;
            m.Echo1[i] = out;
        }
        RunEq(p, int(EqChannel::EFFECT), m.Biquad[std::size_t(EqChannel::EFFECT)], m.Echo1.data(), n);

        for (int g = 0; g < Groups; ++g) {
            const auto& mix = p.Mix[std::size_t(g)];
            double* s = m.Group[std::size_t(g)].data();
            for (std::size_t i = 0; i < n; ++i)
                s[i] = mix[0] * m.Mic[i] + mix[1] * m.Music[i] + mix[2] * p.Effect * m.Echo1[i];
            // Group g uses the equaliser channel g places after MAIN.
            const int channel = int(EqChannel::MAIN) + g;
            RunEq(p, channel, m.Biquad[std::size_t(channel)], s, n);
        }

        for (int l = 0; l < Lines; ++l) {
            const Plan::Line& line = p.Out[std::size_t(l)];
            std::vector<double>& ring = m.Ring[std::size_t(l)];
            const double* s = m.Group[std::size_t(LineGroup[std::size_t(l)])].data();
            auto& ap = m.AllPass[std::size_t(l)];
            float* out = lines[l] + done;
            for (std::size_t i = 0; i < n; ++i) {
                const std::size_t at = (m.RingAt + i) % DelayRing;
                ring[at] = s[i];
                // Each sample is written before it is read back, so a Whole of 0 passes the
                // current sample straight through.
                double y = ring[(at + DelayRing - line.Whole) % DelayRing];
                if (line.Fraction) {
                    const double x = y;
                    y = line.AllPass * x + ap[0] - line.AllPass * ap[1];
                    ap[0] = x;
                    ap[1] = y;
                } else {
                    // Keeping the all-pass memory on the line's output means a later plan with a
                    // fractional delay starts from the last sample instead of stale values.
                    ap[0] = ap[1] = y;
                }
                // A muted line still runs its ring, so unmuting brings back correctly delayed
                // signal.
                out[i] = line.Muted ? 0.0f : float(y);
            }
        }
        m.RingAt = (m.RingAt + n) % DelayRing;
        done += n;
    }
}

void AudibleBox::ProcessInterleaved(const float* in, int inChannels, float* out, int outChannels, std::size_t frames)
{
    Memory& m = *memory_;
    for (std::size_t done = 0; done < frames;) {
        const std::size_t n = std::min(Block, frames - done);
        for (std::size_t i = 0; i < n; ++i) {
            const float* frame = in ? in + (done + i) * std::size_t(inChannels) : nullptr;
            m.In[0][i] = frame && inChannels > 0 ? frame[0] : 0.0f;
            // With one input channel, its sample feeds both microphone and music.
            m.In[1][i] = frame && inChannels > 0 ? frame[inChannels > 1 ? 1 : 0] : 0.0f;
        }
        std::array<float*, Lines> lines{};
        for (int l = 0; l < Lines; ++l)
            lines[std::size_t(l)] = m.Out[std::size_t(l)].data();
        // n never exceeds Block, so this call fills Memory's Out scratch in one pass.
        Process(m.In[0].data(), m.In[1].data(), lines.data(), n);
        const auto& o = m.Out;
        for (std::size_t i = 0; i < n; ++i) {
            float* frame = out + (done + i) * std::size_t(outChannels);
            if (outChannels == 2) {
                constexpr float Half = 0.70710678f;
                // CENTER and SUB go to both sides at 0.7071, -3 dB.
                const float middle = Half * (o[2][i] + o[3][i]);
                frame[0] = o[0][i] + o[4][i] + middle;
                frame[1] = o[1][i] + o[5][i] + middle;
            } else if (outChannels == 1) {
                frame[0] = o[0][i] + o[1][i] + o[2][i] + o[3][i] + o[4][i] + o[5][i];
            } else {
                for (int c = 0; c < outChannels; ++c)
                    frame[c] = c < Lines ? o[std::size_t(c)][i] : 0.0f;
            }
        }
        done += n;
    }
}

namespace {
// Runs each of the channel's bands in turn in place as a direct-form-I biquad: k[0..2] on the
// inputs, k[3] and k[4] subtracted on past outputs. The state is held in locals for the block and
// stored back after it.
void RunEq(const AudibleBox::Plan& plan, int channel, std::array<std::array<double, 4>, MaxBands>& state, double* x,
           std::size_t n)
{
    const auto& ch = plan.Eq[std::size_t(channel)];
    for (int b = 0; b < ch.Bands; ++b) {
        if (ch.Wire[std::size_t(b)])
            continue;
        const auto& k = ch.Coef[std::size_t(b)];
        auto& s = state[std::size_t(b)];
        double x1 = s[0], x2 = s[1], y1 = s[2], y2 = s[3];
        for (std::size_t i = 0; i < n; ++i) {
            const double y = k[0] * x[i] + k[1] * x1 + k[2] * x2 - k[3] * y1 - k[4] * y2;
            x2 = x1;
            x1 = x[i];
            y2 = y1;
            y1 = y;
            x[i] = y;
        }
        s = {x1, x2, y1, y2};
    }
}
} // namespace

} // namespace ktv
