#include "measure/RingOut.h"

#include "dsp/Filter.h"
#include "dsp/StepTables.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace ktv::measure {

namespace {

constexpr int MicBandCount = 7;

double Octaves(double a, double b) { return std::abs(std::log2(a / b)); }

// The entry of a step table nearest to x on a log scale.
float NearestStep(StepTable table, double x)
{
    const int count = table == StepTable::Fc ? FcStepCount : QStepCount;
    const int i = StepNearest(table, float(x));
    float best = StepValue(table, i);
    if (i + 1 < count) {
        const float above = StepValue(table, i + 1);
        if (Octaves(above, x) < Octaves(best, x))
            best = above;
    }
    return best;
}

// The lowest Q step whose cut is no wider than a sixth of an octave.
float WidestCutQ()
{
    for (int i = 0; i < QStepCount; ++i)
        if (2 / std::numbers::ln2 * std::asinh(1 / (2 * double(QSteps[std::size_t(i)]))) <= 1.0 / 6)
            return QSteps[std::size_t(i)];
    return 9;
}

bool DoesNothing(const PeqBand& b)
{
    if (!(b.Flags & FlagBandOn) || !(b.Flags & FlagChannelEqOn))
        return true;
    const auto type = FilterType(b.Flags & FlagTypeMask);
    return (type == FilterType::Bell || type == FilterType::LowShelf || type == FilterType::HighShelf) &&
           std::abs(b.Gain) < 0.05f;
}

} // namespace

double VolumeDb(int level)
{
    if (level <= 0)
        return SilentDb;
    return (std::min(level, 100) - 100) * VolumeStepDb;
}

// ---- the detector ----

FeedbackDetector::FeedbackDetector(double rate, Settings s, std::size_t fftSize, std::size_t hop)
    : rate_(rate), n_(fftSize), hop_(hop), s_(s), fft_(std::make_unique<RealFft>(fftSize))
{
    window_.resize(n_);
    for (std::size_t i = 0; i < n_; ++i)
        window_[i] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(n_));
    ring_.assign(n_, 0.0);
    buf_.assign(n_, 0.0);
    db_.assign(n_ / 2 + 1, -200.0);
}

FeedbackDetector::~FeedbackDetector() = default;

std::size_t FeedbackDetector::Push(const float* x, std::size_t n)
{
    std::size_t frames = 0;
    for (std::size_t i = 0; i < n; ++i) {
        ring_[write_] = x[i];
        write_ = (write_ + 1) % n_;
        if (heard_ < n_)
            ++heard_;
        if (++sinceFrame_ >= hop_) {
            sinceFrame_ = 0;
            Frame();
            ++frames;
        }
    }
    return frames;
}

void FeedbackDetector::ForgetGrowth()
{
    peak_.GrowingFrames = 0;
    lastHz_ = 0;
    lastLevel_ = -200;
}

void FeedbackDetector::Frame()
{
    for (std::size_t i = 0; i < n_; ++i)
        buf_[i] = ring_[(write_ + i) % n_] * window_[i];
    const auto spectrum = fft_->Forward(buf_);
    // A sine of amplitude A peaks at A n / 4 through the Hann window: its
    // level reads 20 log10 A.
    const double scale = 4.0 / double(n_);
    for (std::size_t k = 0; k < db_.size(); ++k)
        db_[k] = 20 * std::log10(std::max(std::abs(spectrum[k]) * scale, 1e-12));

    const double binHz = rate_ / double(n_);
    const std::size_t lo = std::max<std::size_t>(5, std::size_t(std::ceil(s_.LowHz / binHz)));
    const std::size_t hi = std::min(db_.size() - 6, std::size_t(s_.HighHz / binHz));
    FeedbackPeak p;
    if (hi <= lo + 2) {
        peak_ = p;
        return;
    }
    sorted_.assign(db_.begin() + std::ptrdiff_t(lo), db_.begin() + std::ptrdiff_t(hi) + 1);
    auto mid = sorted_.begin() + std::ptrdiff_t(sorted_.size() / 2);
    std::nth_element(sorted_.begin(), mid, sorted_.end());
    const double median = *mid;
    // Sound starting (the stream opening, the noise that excites the room
    // arriving after the output's latency) fills the window frame by frame:
    // its lines grow then, and the step into sound stands out at the lowest
    // bins, without any feedback. Nothing counts until a whole window of
    // sound is in.
    // (Silence here is a stream's own: zeros, far below any real noise.)
    if (median <= -180)
        heard_ = 0;
    std::size_t k = lo;
    for (std::size_t i = lo; i <= hi; ++i)
        if (db_[i] > db_[k])
            k = i;
    // Quadratic interpolation on the log spectrum: with a Hann window the
    // peak is nearly a parabola in dB, to a small fraction of a bin.
    const double a = db_[k - 1], b = db_[k], c = db_[k + 1];
    const double den = a - 2 * b + c;
    const double off = den < 0 ? std::clamp(0.5 * (a - c) / den, -0.5, 0.5) : 0.0;
    p.Hz = (double(k) + off) * binHz;
    p.LevelDb = b - 0.25 * (a - c) * off;
    p.ProminenceDb = p.LevelDb - median;
    // A line, not a broad hump: four bins out (past the window's main lobe)
    // both skirts lie well below it.
    const double skirts = std::max(db_[k - 4], db_[k + 4]);
    p.Found = p.LevelDb - skirts >= s_.NarrowDb && p.LevelDb > s_.FloorDbfs;
    if (p.Found && heard_ >= n_ && lastHz_ > 0 && std::abs(p.Hz - lastHz_) <= 1.5 * binHz && p.LevelDb >= lastLevel_ + s_.GrowDbPerFrame)
        p.GrowingFrames = peak_.GrowingFrames + 1;
    lastHz_ = p.Found ? p.Hz : 0;
    lastLevel_ = p.Found ? p.LevelDb : -200;
    peak_ = p;
}

bool FeedbackDetector::Howling() const
{
    if (!peak_.Found || heard_ < n_)
        return false;
    return (peak_.ProminenceDb >= s_.ProminenceDb && peak_.GrowingFrames >= s_.GrowFrames) ||
           peak_.ProminenceDb >= s_.StandingDb;
}

// ---- the assistant ----

double RingOutReport::GainedDb() const
{
    if (FirstStable < 0 || FinalStable < 0)
        return 0;
    return VolumeDb(FinalStable) - VolumeDb(FirstStable);
}

RingOut::RingOut(RingOutSettings s, const DspParamsImage& start, RingOutBox& box, double rate)
    : s_(std::move(s)), box_(box), rate_(rate), detector_(rate, s_.Detector)
{
    if (FcStepCount == 0)
        BuildStepTables();
    s_.Step = std::max(1, s_.Step);
    s_.VolumeLimit = std::clamp(s_.VolumeLimit, 0, int(std::min<std::uint8_t>(100, start.MaxVol[0])));
    bands_ = s_.Bands.empty() ? FreeBands(start, s_.MaxCuts) : s_.Bands;
    if (bands_.size() > std::size_t(std::max(0, s_.MaxCuts)))
        bands_.resize(std::size_t(std::max(0, s_.MaxCuts)));
    samplesPerStep_ = std::size_t(std::max(0.05, s_.StepSeconds) * rate_);
    samplesQuiet_ = std::size_t(std::max(0.0, s_.QuietSeconds) * rate_);
    held_.MicVolume = start.MicVol;
    held_.Fbx = start.Fbx;
    for (int i = 0; i < MicBandCount; ++i)
        held_.MicBands[std::size_t(i)] = start.Band[std::size_t(i)];
    originalFbx_ = start.Fbx;
    volume_ = std::min<int>(start.MicVol, s_.VolumeLimit);
    report_.StartVolume = volume_;
    if (volume_ != start.MicVol)
        (void)SetVolume(volume_);
}

RingOut::~RingOut() = default;

std::vector<int> RingOut::FreeBands(const DspParamsImage& image, int maxCuts)
{
    std::vector<int> free;
    for (int i = 0; i < MicBandCount && int(free.size()) < maxCuts; ++i)
        if (DoesNothing(image.Band[std::size_t(i)]))
            free.push_back(i);
    return free;
}

PeqBand RingOut::CutFor(double hz, double depth, float q)
{
    if (FcStepCount == 0)
        BuildStepTables();
    PeqBand b;
    b.Flags = DefaultBandFlags;
    b.Fc = NearestStep(StepTable::Fc, hz);
    b.Q = NearestStep(StepTable::Q, q);
    b.Gain = float(-std::round(std::clamp(depth, 0.0, double(-BandGainMin)) * 10) / 10);
    DesignBand(b);
    return BoxHeld(b);
}

bool RingOut::SetVolume(int level)
{
    if (report_.End == RingOutEnd::BoxFailed)
        return false;
    volume_ = level;
    if (!box_.SetMicVolume(level)) {
        report_.End = RingOutEnd::BoxFailed;
        report_.FailedAction = "mic volume " + std::to_string(level);
        report_.Seconds = Seconds();
        return false;
    }
    held_.MicVolume = level;
    return true;
}

bool RingOut::SetBand(int band, const PeqBand& value)
{
    if (report_.End == RingOutEnd::BoxFailed)
        return false;
    if (!box_.SetBand(band, value)) {
        report_.End = RingOutEnd::BoxFailed;
        report_.FailedAction = "MIC band " + std::to_string(band + 1);
        report_.Seconds = Seconds();
        return false;
    }
    if (band >= 0 && band < MicBandCount)
        held_.MicBands[std::size_t(band)] = value;
    return true;
}

bool RingOut::SetFbx(int level)
{
    if (report_.End == RingOutEnd::BoxFailed)
        return false;
    if (!box_.SetFbx(level)) {
        report_.End = RingOutEnd::BoxFailed;
        report_.FailedAction = "feedback suppression " + std::to_string(level);
        report_.Seconds = Seconds();
        return false;
    }
    held_.Fbx = level;
    return true;
}

bool RingOut::Feed(const float* x, std::size_t n)
{
    const float howlLevel = float(std::pow(10.0, s_.HowlLevelDbfs / 20));
    constexpr std::size_t Chunk = 64;
    for (std::size_t i = 0; i < n && !Finished(); i += Chunk) {
        const std::size_t m = std::min(Chunk, n - i);
        float top = 0;
        for (std::size_t j = 0; j < m; ++j)
            top = std::max(top, std::abs(x[i + j]));
        const std::size_t frames = detector_.Push(x + i, m);
        samples_ += m;
        // Too loud (or clipping): down at once, before anything else; the
        // frequency comes from the newest samples.
        if (top >= howlLevel || top >= 0.999f) {
            if (phase_ == Phase::Raising || phase_ == Phase::Trial) {
                detector_.Frame();
                OnHowl(detector_.Peak().Hz, true);
                continue;
            }
            // Still too loud after the step down: further down, each hop.
            if (samples_ - lastDrop_ >= detector_.Hop() && volume_ > 0)
                LowerAgain();
            continue;
        }
        if (frames)
            OnFrame();
    }
    return !Finished();
}

void RingOut::OnFrame()
{
    const FeedbackPeak& p = detector_.Peak();
    if (phase_ == Phase::Raising || phase_ == Phase::Trial) {
        if (detector_.Howling()) {
            OnHowl(p.Hz, false);
            return;
        }
        // Levels already known to stand are climbed back faster.
        const std::size_t wait = volume_ <= stable_ ? samplesPerStep_ / 3 : samplesPerStep_;
        if (samples_ - stepStart_ < wait)
            return;
        stable_ = std::max(stable_, volume_);
        if (phase_ == Phase::Raising && report_.FirstStable >= 0 &&
            VolumeDb(stable_) - VolumeDb(report_.FirstStable) >= s_.TargetGainDb - 1e-9) {
            Finish(RingOutEnd::TargetReached);
            return;
        }
        const int next = volume_ + s_.Step;
        if (next > s_.VolumeLimit) {
            if (phase_ == Phase::Trial) {
                report_.Fbx.push_back({int(trial_), stable_, false});
                StartTrial(trial_ + 1);
            } else {
                Finish(RingOutEnd::LimitReached);
            }
            return;
        }
        if (SetVolume(next))
            stepStart_ = samples_;
        return;
    }
    // Quieting: the howl must be gone for a while; one that keeps ringing
    // after a second is lowered further.
    const bool ringing = p.Found && p.ProminenceDb >= s_.Detector.ProminenceDb && Octaves(p.Hz, pendingHz_) < 1.0 / 12;
    if (ringing) {
        quietSince_ = 0;
        // Still growing a few hops after the step down, or ringing on for
        // half a second: further down.
        const bool growing = p.GrowingFrames >= s_.Detector.GrowFrames && samples_ - lastDrop_ >= 4 * detector_.Hop();
        if ((growing || samples_ - lastDrop_ > std::size_t(rate_ / 2)) && volume_ > 0)
            LowerAgain();
        return;
    }
    if (quietSince_ == 0)
        quietSince_ = samples_;
    if (samples_ - quietSince_ >= samplesQuiet_)
        AfterQuiet();
}

void RingOut::OnHowl(double hz, bool byLevel)
{
    report_.Howls.push_back({Seconds(), hz, volume_, byLevel});
    const int howledAt = volume_;
    if (!SetVolume(std::max(0, volume_ - s_.DropSteps * s_.Step)))
        return;
    if (phase_ == Phase::Raising && report_.FirstStable < 0 && report_.Cuts.empty())
        report_.FirstStable = stable_ >= 0 ? stable_ : std::max(0, howledAt - s_.Step);
    // A howl at a level thought stable (it can happen just after a step
    // down) makes the level below it the highest known to stand.
    if (stable_ >= howledAt)
        stable_ = howledAt - s_.Step;
    phase_ = phase_ == Phase::Trial ? Phase::TrialQuieting : Phase::Quieting;
    pendingHz_ = hz;
    pendingFromLevel_ = byLevel;
    howlAt_ = lastDrop_ = samples_;
    quietSince_ = 0;
    detector_.ForgetGrowth();
}

void RingOut::LowerAgain()
{
    lastDrop_ = samples_;
    detector_.ForgetGrowth();
    (void)SetVolume(std::max(0, volume_ - s_.DropSteps * s_.Step));
}

void RingOut::AfterQuiet()
{
    if (phase_ == Phase::TrialQuieting) {
        report_.Fbx.push_back({int(trial_), stable_, true});
        StartTrial(trial_ + 1);
        return;
    }
    if (!PlaceCut(pendingHz_)) {
        if (!Finished())
            Finish(RingOutEnd::BandsUsed);
        return;
    }
    phase_ = Phase::Raising;
    stepStart_ = samples_;
    detector_.ForgetGrowth();
}

bool RingOut::PlaceCut(double hz)
{
    for (PlacedCut& c : report_.Cuts) {
        const double off = Octaves(hz, c.Value.Fc);
        if (off > 1.0 / 12)
            continue;
        // The same place: deeper, and over the new howl as well when it
        // rang beside the centre (never wider than a sixth of an octave).
        const double depth = -double(c.Value.Gain) + s_.DeepenDb;
        if (depth > s_.MaxCutDb + 1e-9)
            return false;
        double fc = c.Value.Fc;
        float q = c.Value.Q;
        if (off > 1.0 / 48) {
            fc = std::sqrt(fc * hz);
            const double width = std::min(1.0 / 6, 1.44 / double(q) + off / 2);
            q = std::max(float(1.4427 / width), WidestCutQ());
        }
        const PeqBand deeper = CutFor(fc, depth, q);
        if (!SetBand(c.Band, deeper))
            return false;
        c.Value = deeper;
        ++c.Howls;
        return true;
    }
    if (report_.Cuts.size() >= bands_.size())
        return false;
    const int band = bands_[report_.Cuts.size()];
    const PeqBand cut = CutFor(hz, s_.FirstCutDb, s_.CutQ);
    if (!SetBand(band, cut))
        return false;
    report_.Cuts.push_back({band, hz, cut, 1});
    return true;
}

void RingOut::StartTrial(std::size_t index)
{
    trial_ = index;
    if (index > 3) {
        s_.TryFbx = false;
        if (SetFbx(originalFbx_))
            Finish(pendingEnd_);
        return;
    }
    if (!SetFbx(int(index)))
        return;
    // From well below where the cuts left it, so each level is measured
    // from a quiet start.
    stable_ = -1;
    if (!SetVolume(std::max(0, cutStable_ - 2 * s_.DropSteps * s_.Step)))
        return;
    phase_ = Phase::Trial;
    stepStart_ = samples_;
    detector_.ForgetGrowth();
}

void RingOut::Finish(RingOutEnd end)
{
    if (s_.TryFbx && phase_ != Phase::Trial && phase_ != Phase::TrialQuieting) {
        cutStable_ = stable_;
        pendingEnd_ = end;
        StartTrial(0);
        return;
    }
    const int stable = cutStable_ >= 0 ? cutStable_ : stable_;
    report_.FinalStable = stable;
    const int final = stable >= 0 ? std::max(0, stable - s_.MarginSteps * s_.Step) : std::min(volume_, report_.StartVolume);
    report_.Seconds = Seconds();
    if (!SetVolume(final))
        return;
    report_.FinalVolume = final;
    report_.End = end;
}

void RingOut::Stop()
{
    if (Finished())
        return;
    if (phase_ == Phase::Trial || phase_ == Phase::TrialQuieting) {
        if (!SetFbx(originalFbx_))
            return;
        stable_ = cutStable_;
    }
    report_.FinalStable = stable_;
    const int level = stable_ >= 0 ? stable_ : std::min(volume_, report_.StartVolume);
    report_.Seconds = Seconds();
    if (!SetVolume(level))
        return;
    report_.FinalVolume = level;
    report_.End = RingOutEnd::Stopped;
}

// ---- the simulated loop ----

namespace {

std::uint32_t Next(std::uint32_t& s)
{
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

double Uniform(std::uint32_t& s, double lo, double hi) { return lo + (hi - lo) * (Next(s) / 4294967296.0); }

// A peak of the room (the true 2 pi: the room is not the box's design).
void RoomPeak(double rate, double hz, double gainDb, double q, double& b0, double& b1, double& b2, double& a1,
              double& a2)
{
    const double a = std::pow(10.0, gainDb / 40), w = 2 * std::numbers::pi * hz / rate;
    const double alpha = std::sin(w) / (2 * q), c = std::cos(w);
    const double a0 = 1 + alpha / a;
    b0 = (1 + alpha * a) / a0;
    b1 = -2 * c / a0;
    b2 = (1 - alpha * a) / a0;
    a1 = -2 * c / a0;
    a2 = (1 - alpha / a) / a0;
}

std::complex<double> BiquadAt(double b0, double b1, double b2, double a1, double a2, double hz, double rate)
{
    const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * hz / rate), z2 = z1 * z1;
    return (b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2);
}

double BiquadDb(double b0, double b1, double b2, double a1, double a2, double hz, double rate)
{
    return 20 * std::log10(std::abs(BiquadAt(b0, b1, b2, a1, a2, hz, rate)));
}

} // namespace

FeedbackRoom RandomFeedbackRoom(std::uint32_t seed)
{
    std::uint32_t s = seed * 2654435761u + 12345u;
    for (int i = 0; i < 4; ++i)
        (void)Next(s);
    FeedbackRoom r;
    r.Seed = seed;
    const int count = 3 + int(Next(s) % 3);
    for (int i = 0; i < count; ++i) {
        FeedbackRoom::Peak p;
        // Resonances an octave band apart at least from one another would be
        // too kind; any place from 100 Hz to 6 kHz.
        p.Hz = std::exp(Uniform(s, std::log(100.0), std::log(6000.0)));
        p.GainDb = Uniform(s, 10, 18);
        p.Q = Uniform(s, 8, 30);
        r.Peaks.push_back(p);
    }
    r.DelayMs = Uniform(s, 3, 15);
    r.GainDb = Uniform(s, 14, 26);
    return r;
}

FeedbackLoop::FeedbackLoop(FeedbackRoom room, double rate)
    : room_(std::move(room)), rate_(rate), noise_(room_.Seed ? room_.Seed : 1)
{
    for (const FeedbackRoom::Peak& p : room_.Peaks) {
        Biquad b;
        RoomPeak(rate_, p.Hz, p.GainDb, p.Q, b.b0, b.b1, b.b2, b.a1, b.a2);
        roomFilters_.push_back(b);
    }
    roomGain_ = std::pow(10.0, room_.GainDb / 20);
    delay_.assign(std::max<std::size_t>(1, std::size_t(room_.DelayMs / 1000 * rate_)), 0.0);
    noiseGain_ = std::pow(10.0, room_.NoiseDbfs / 20) * std::sqrt(3.0);
}

FeedbackLoop::~FeedbackLoop() = default;

void FeedbackLoop::SetPath(const DspParamsImage& image)
{
    volumeGain_ = image.MicVol == 0 ? 0.0 : std::pow(10.0, VolumeDb(image.MicVol) / 20);
    std::vector<Biquad> eq;
    for (int i = 0; i < MicBandCount; ++i) {
        PeqBand b = image.Band[std::size_t(i)];
        if (!(b.Flags & FlagBandOn) || !(b.Flags & FlagChannelEqOn))
            continue;
        DesignBand(b);
        Biquad q;
        q.b0 = b.Coef[0];
        q.b1 = b.Coef[1];
        q.b2 = b.Coef[2];
        q.a1 = b.Coef[3];
        q.a2 = b.Coef[4];
        // A band that stays keeps its state, as the box's filters do.
        for (const Biquad& old : eq_)
            if (old.b0 == q.b0 && old.b1 == q.b1 && old.b2 == q.b2 && old.a1 == q.a1 && old.a2 == q.a2) {
                q.z1 = old.z1;
                q.z2 = old.z2;
                break;
            }
        eq.push_back(q);
    }
    eq_ = std::move(eq);
}

void FeedbackLoop::Run(float* mic, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        // What the speaker played DelayMs ago arrives through the room.
        double x = delay_[delayAt_];
        for (Biquad& f : roomFilters_)
            x = f.Tick(x);
        x = x * roomGain_ + (Next(noise_) / 4294967296.0 * 2 - 1) * noiseGain_;
        const double in = std::clamp(x, -1.0, 1.0); // the microphone input clips
        mic[i] = float(in);
        // The box: volume, the MIC bands; the amplifier limits softly.
        double y = in * volumeGain_;
        for (Biquad& f : eq_)
            y = f.Tick(y);
        delay_[delayAt_] = std::tanh(y);
        delayAt_ = (delayAt_ + 1) % delay_.size();
    }
}

double FeedbackLoop::LoopDb(double hz, const DspParamsImage& image) const
{
    double db = room_.GainDb + VolumeDb(image.MicVol);
    for (const FeedbackRoom::Peak& p : room_.Peaks) {
        double b0, b1, b2, a1, a2;
        RoomPeak(rate_, p.Hz, p.GainDb, p.Q, b0, b1, b2, a1, a2);
        db += BiquadDb(b0, b1, b2, a1, a2, hz, rate_);
    }
    for (int i = 0; i < MicBandCount; ++i) {
        PeqBand b = image.Band[std::size_t(i)];
        if (!(b.Flags & FlagBandOn) || !(b.Flags & FlagChannelEqOn))
            continue;
        DesignBand(b);
        db += MagnitudeDb(b.Coef, float(hz * 2 * std::numbers::pi / TwoPi));
    }
    return db;
}

int FeedbackLoop::StableLimit(const DspParamsImage& image) const
{
    // The loop at volume 100, as a complex response; it howls first where
    // its phase comes round to zero with the most gain.
    std::vector<std::array<double, 5>> filters;
    for (const FeedbackRoom::Peak& p : room_.Peaks) {
        std::array<double, 5> c{};
        RoomPeak(rate_, p.Hz, p.GainDb, p.Q, c[0], c[1], c[2], c[3], c[4]);
        filters.push_back(c);
    }
    for (int i = 0; i < MicBandCount; ++i) {
        PeqBand b = image.Band[std::size_t(i)];
        if (!(b.Flags & FlagBandOn) || !(b.Flags & FlagChannelEqOn))
            continue;
        DesignBand(b);
        filters.push_back({b.Coef[0], b.Coef[1], b.Coef[2], b.Coef[3], b.Coef[4]});
    }
    const double delay = double(delay_.size()) / rate_;
    const auto loop = [&](double hz) {
        std::complex<double> l = roomGain_ * std::polar(1.0, -2 * std::numbers::pi * hz * delay);
        for (const auto& c : filters)
            l *= BiquadAt(c[0], c[1], c[2], c[3], c[4], hz, rate_);
        return l;
    };
    double top = 0; // linear
    std::complex<double> last = loop(40);
    for (double hz = 40.25; hz < 20000; hz += 0.25) {
        const std::complex<double> l = loop(hz);
        if ((last.imag() < 0) != (l.imag() < 0) && l.real() > 0)
            top = std::max(top, std::abs(l));
        last = l;
    }
    const double topDb = 20 * std::log10(std::max(top, 1e-12));
    int level = 100;
    while (level > 0 && VolumeDb(level) + topDb >= 0)
        --level;
    return level;
}

} // namespace ktv::measure
