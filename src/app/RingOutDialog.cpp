/*
 * Runs the ring-out assistant from a dialog. Start reads the controls into RingOutSettings,
 * journals the box and opens one undo step, then starts a sound-card stream. The stream's output
 * callback plays pink noise or silence, and its input callback appends samples to pending_ under
 * lock_. A 10 ms timer calls Tick on the window thread, which hands those samples to
 * measure::RingOut; the run changes the box only through Box, which writes DspParams and then
 * sends each change. Finish stops the timer and the stream, keeps the report, refreshes the
 * controls and closes the undo step. It is reached when the run ends or through Stop, which the
 * destructor, Escape and closing all call.
 */
#include "app/RingOutDialog.h"

#include "app/HistoryControl.h"
#include "app/MeasureDialogs.h"
#include "device/HidPro.h"
#include "dsp/Filter.h"
#include "editor/Peqa.h"
#include "measure/Analyser.h"
#include "params/Commands.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

namespace ktv {

// The assistant's requests as the window's own edits: into the image, then
// the box's command, the band shown on the chart at once.
class RingOutDialog::Box final : public measure::RingOutBox {
public:
    explicit Box(TFormPEQA* editor) : editor_(editor) {}
    // Each setter writes the value into DspParams first, so the image holds what was asked, and
    // returns what the send returned.
    bool SetMicVolume(int level) override
    {
        DspParams.MicVol = std::uint8_t(level);
        return SendMasterVolume();
    }
    bool SetBand(int band, const PeqBand& value) override
    {
        // DesignBand runs on the stored band, then only that band is sent (count 1). It is marked
        // as a feedback cut even if the send fails. The chart is redrawn only for a band in
        // [FirstBand, FirstBand + BandCount): with FirstBand 4 and BandCount 4, band 7 redraws and
        // band 8 does not.
        DspParams.Band[std::size_t(band)] = value;
        DesignBand(DspParams.Band[std::size_t(band)]);
        const bool ok = SendPeqBands(std::uint8_t(band), 1);
        editor_->MarkFeedbackCuts({band});
        if (editor_->FirstBand <= band && band < editor_->FirstBand + editor_->BandCount)
            editor_->RefreshBands();
        return ok;
    }
    bool SetFbx(int level) override
    {
        DspParams.Fbx = std::uint8_t(level);
        return SendFbx();
    }

private:
    TFormPEQA* editor_;
};

namespace {
// Sample rate of the stream and the run; it also sets the input cap, 10 * 48000 = 480000 samples
// waiting at most.
constexpr double Rate = 48000;

// A negative level reads "none"; any other shows the level and its dB from measure::VolumeDb, to
// one decimal.
QString LevelText(int level)
{
    if (level < 0)
        return RingOutDialog::tr("none");
    return RingOutDialog::tr("%1 (%2 dB)").arg(level).arg(measure::VolumeDb(level), 0, 'f', 1);
}

// A band counts as on only when both its band flag and its channel-EQ flag are set; otherwise
// "(off)" is added. Fc has no decimals, Q and gain one each: Fc 1000, Q 4, gain -6 gives "1000 Hz,
// Q 4.0, -6.0 dB".
QString BandText(const PeqBand& b)
{
    const bool on = (b.Flags & FlagBandOn) && (b.Flags & FlagChannelEqOn);
    QString text = RingOutDialog::tr("%1 Hz, Q %2, %3 dB")
                       .arg(double(b.Fc), 0, 'f', 0)
                       .arg(double(b.Q), 0, 'f', 1)
                       .arg(double(b.Gain), 0, 'f', 1);
    return on ? text : RingOutDialog::tr("%1 (off)").arg(text);
}
} // namespace

// MeasureAudioFactory() returns a maker whose call gives the device; FillDevices then lists that
// device's inputs and outputs in the two boxes.
RingOutDialog::RingOutDialog(QWidget* parent, HistoryControl& history, TFormPEQA* editor, std::function<void()> refresh)
    : QDialog(parent), history_(history), editor_(editor), refresh_(std::move(refresh)), box_(std::make_unique<Box>(editor)),
      audio_(MeasureAudioFactory()())
{
    setObjectName("RingOutDialog");
    setWindowTitle(tr("Ring out microphones"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);

    in_ = new QComboBox(this);
    in_->setObjectName("RingOutIn");
    out_ = new QComboBox(this);
    out_->setObjectName("RingOutOut");
    FillDevices(in_, *audio_, true);
    FillDevices(out_, *audio_, false);
    form->addRow(tr("Microphone input:"), in_);
    form->addRow(tr("Noise output:"), out_);

    noise_ = new QDoubleSpinBox(this);
    noise_->setObjectName("RingOutNoise");
    // The minimum, -91, is the "Off" special value shown at first; Start plays noise only above
    // it.
    noise_->setRange(-91, -10);
    noise_->setValue(-91);
    noise_->setSpecialValueText(tr("Off"));
    noise_->setSuffix(tr(" dBFS"));
    form->addRow(tr("Pink noise:"), noise_);

    limit_ = new QSpinBox(this);
    limit_->setObjectName("RingOutLimit");
    limit_->setRange(0, 100);
    // Starts from the first MaxVol entry, capped at 100 to fit the spin box's range.
    limit_->setValue(std::min<int>(100, DspParams.MaxVol[0]));
    form->addRow(tr("Mic volume limit:"), limit_);

    target_ = new QDoubleSpinBox(this);
    target_->setObjectName("RingOutTarget");
    target_->setRange(0.5, 40);
    target_->setDecimals(1);
    target_->setValue(9);
    target_->setSuffix(tr(" dB"));
    form->addRow(tr("Gain to reach:"), target_);

    margin_ = new QSpinBox(this);
    margin_->setObjectName("RingOutMargin");
    margin_->setRange(0, 40);
    margin_->setValue(6);
    form->addRow(tr("Margin (volume steps):"), margin_);

    auto* bandRow = new QHBoxLayout;
    // Bands that FreeBands returns start checked; the box labelled n stands for MIC band index n -
    // 1.
    const std::vector<int> free = measure::RingOut::FreeBands(DspParams, 4);
    for (int i = 0; i < 7; ++i) {
        auto* b = new QCheckBox(QString::number(i + 1), this);
        b->setObjectName(QString("RingOutBand%1").arg(i + 1));
        b->setChecked(std::find(free.begin(), free.end(), i) != free.end());
        bandRow->addWidget(b);
        bands_[std::size_t(i)] = b;
    }
    form->addRow(tr("MIC bands it may use:"), bandRow);

    fbx_ = new QCheckBox(tr("Also try each feedback-suppression level"), this);
    fbx_->setObjectName("RingOutTryFbx");
    form->addRow(QString(), fbx_);

    auto* buttons = new QHBoxLayout;
    start_ = new QPushButton(tr("Start"), this);
    start_->setObjectName("RingOutStart");
    stop_ = new QPushButton(tr("Stop"), this);
    stop_->setObjectName("RingOutStop");
    stop_->setEnabled(false);
    buttons->addWidget(start_);
    buttons->addWidget(stop_);
    buttons->addStretch();
    layout->addLayout(buttons);
    connect(start_, &QPushButton::clicked, this, &RingOutDialog::Start);
    connect(stop_, &QPushButton::clicked, this, &RingOutDialog::Stop);

    status_ = new QLabel(tr("Turn the microphone on and point it as a singer would, then Start."), this);
    status_->setObjectName("RingOutStatus");
    status_->setWordWrap(true);
    layout->addWidget(status_);
    report_text_ = new QPlainTextEdit(this);
    report_text_->setObjectName("RingOutReport");
    report_text_->setReadOnly(true);
    report_text_->setMinimumSize(520, 160);
    layout->addWidget(report_text_);

    timer_ = new QTimer(this);
    // Polls every 10 ms; each tick hands the run the samples gathered since the last one.
    timer_->setInterval(10);
    connect(timer_, &QTimer::timeout, this, &RingOutDialog::Tick);
}

RingOutDialog::~RingOutDialog()
{
    Stop();
}

void RingOutDialog::Start()
{
    // A second Start during a run does nothing.
    if (run_)
        return;
    if (!Hid().Linked) {
        status_->setText(tr("Connect to the box first: the ring-out changes its mic volume and MIC bands."));
        return;
    }
    measure::RingOutSettings s;
    s.VolumeLimit = limit_->value();
    s.TargetGainDb = target_->value();
    s.MarginSteps = margin_->value();
    s.TryFbx = fbx_->isChecked();
    for (int i = 0; i < 7; ++i)
        if (bands_[std::size_t(i)]->isChecked())
            s.Bands.push_back(i);
    // One cut per allowed band: with boxes 1, 3 and 5 checked, Bands is {0, 2, 4} and MaxCuts is
    // 3.
    s.MaxCuts = int(s.Bands.size());
    // Checked before the journal entry and the undo step, so an empty choice leaves neither
    // behind.
    if (s.Bands.empty()) {
        status_->setText(tr("Choose at least one MIC band it may use."));
        return;
    }
    // The box's state before the run, in its journal; then one undo step.
    history_.KeepBoxState(QStringLiteral("Ring out"));
    history_.BeginStep();
    {
        std::lock_guard<std::mutex> g(lock_);
        // Samples left in the buffer from an earlier run must not reach the new one.
        pending_.clear();
    }
    // With noise off, the output callback writes zeros, so the -90 given to PinkNoise is never
    // played.
    const bool play = noise_->value() > noise_->minimum();
    auto pink = std::make_shared<measure::PinkNoise>(play ? noise_->value() : -90);
    std::string why;
    const bool started = audio_->StartStream(
        out_->currentData().toString().toStdString(), in_->currentData().toString().toStdString(), Rate,
        [pink, play](float* out, std::size_t frames) {
            if (play)
                pink->Fill(out, frames);
            else
                std::fill(out, out + frames, 0.0f);
        },
        [this](const float* in, std::size_t frames) {
            // Runs on the audio thread, so pending_ is touched only under lock_; frames past the
            // cap are dropped.
            std::lock_guard<std::mutex> g(lock_);
            // At most ten seconds waiting: a stalled window thread never grows it without bound.
            if (pending_.size() < std::size_t(10 * Rate))
                pending_.insert(pending_.end(), in, in + frames);
        },
        &why);
    if (!started) {
        // Closes the undo step opened above, so a failed start leaves none open.
        history_.EndStep(tr("Ring out"));
        status_->setText(tr("The sound card could not be used: %1").arg(QString::fromStdString(why)));
        return;
    }
    // The run is made only once the stream is up; samples arriving before then wait in pending_
    // for the first Tick.
    run_ = std::make_unique<measure::RingOut>(s, DspParams, *box_, Rate);
    report_text_->clear();
    deaf_ = false;
    // Tick's two-second silence check counts from here.
    heard_.start();
    start_->setEnabled(false);
    stop_->setEnabled(true);
    status_->setText(tr("Ringing out: mic volume %1").arg(DspParams.MicVol));
    timer_->start();
    if (run_->Finished()) // the box did not take even the first request
        Finish();
}

void RingOutDialog::Tick()
{
    if (!run_)
        return;
    {
        std::lock_guard<std::mutex> g(lock_);
        // The swap hands the gathered samples to take_ and leaves the audio thread an empty
        // buffer, so Feed runs without holding the lock. Clearing take_ afterwards keeps its
        // capacity for the next swap.
        take_.swap(pending_);
    }
    if (!take_.empty()) {
        // Any sound resets the silence clock; more than 2000 ms with nothing delivered sets deaf_
        // and stops the run.
        heard_.start();
        (void)run_->Feed(take_.data(), take_.size());
    } else if (heard_.elapsed() > 2000) {
        // Nobody listening any more: stop as the user would.
        deaf_ = true;
        run_->Stop();
    }
    take_.clear();
    // A run that ended this tick, whether on its own, through the box or by the silence stop, is
    // finished here and shows no progress line.
    if (run_->Finished()) {
        Finish();
        return;
    }
    const measure::RingOutReport& r = run_->Report();
    status_->setText(tr("Ringing out: mic volume %1, %2 howls, %3 cuts")
                         .arg(run_->Volume())
                         .arg(r.Howls.size())
                         .arg(r.Cuts.size()));
}

void RingOutDialog::Stop()
{
    if (!run_)
        return;
    // Without a run this is a no-op, so the destructor, Escape and close can each call it;
    // otherwise Finish wraps the run up at once.
    run_->Stop();
    Finish();
}

void RingOutDialog::Finish()
{
    // The stream stops before the report is read, so no callback still feeds a run that is about
    // to be dropped.
    timer_->stop();
    audio_->StopStream();
    // Copied into report_ so LastReport outlives the run; ReportText still reads run_ for the held
    // state, so both come before the reset.
    report_ = run_->Report();
    report_text_->setPlainText(ReportText(*run_));
    // deaf_ is checked first, so a silence stop gets its own message whatever End the report
    // holds.
    if (deaf_)
        status_->setText(tr("The input gave no sound for 2 s, so the ring-out stopped: the mic volume is at the last stable level, %1.")
                             .arg(report_.FinalVolume));
    else if (report_.End == measure::RingOutEnd::BoxFailed)
        status_->setText(tr("The box stopped answering, so the ring-out stopped. What it last held is below."));
    else if (report_.End == measure::RingOutEnd::Stopped)
        status_->setText(tr("Stopped: the mic volume is at the last stable level, %1.").arg(report_.FinalVolume));
    else
        status_->setText(tr("Done: the mic volume is at %1.").arg(report_.FinalVolume));
    // From here Running() is false.
    run_.reset();
    {
        HoldSends hold; // the controls show what was sent; they send nothing again
        refresh_();
    }
    // Closes the undo step Start opened.
    history_.EndStep(tr("Ring out"));
    start_->setEnabled(true);
    stop_->setEnabled(false);
}

QString RingOutDialog::ReportText(const measure::RingOut& run) const
{
    const measure::RingOutReport& r = run.Report();
    QStringList lines;
    // A negative FirstStable means no howl came before the run ended, so only the final level is
    // given.
    if (r.FirstStable < 0)
        lines << tr("Gain before feedback: no feedback up to mic volume %1").arg(LevelText(r.FinalStable));
    else
        lines << tr("Gain before feedback: mic volume %1 before, %2 after: %3 dB gained")
                     .arg(LevelText(r.FirstStable), LevelText(r.FinalStable))
                     .arg(r.GainedDb(), 0, 'f', 1);
    for (const measure::PlacedCut& c : r.Cuts) {
        // The one-howl text has no %4, so only the plural text gets the count: band index 1, a
        // howl at 2500 Hz and 3 howls give "MIC band 2 for the howl at 2500 Hz: … (3 howls)".
        QString text = c.Howls == 1 ? tr("Feedback cut on MIC band %1 for the howl at %2 Hz: %3 (1 howl)")
                                    : tr("Feedback cut on MIC band %1 for the howl at %2 Hz: %3 (%4 howls)");
        text = text.arg(c.Band + 1).arg(c.HowlHz, 0, 'f', 0).arg(BandText(c.Value));
        lines << (c.Howls == 1 ? text : text.arg(c.Howls));
    }
    // Level 0 reads "off"; Howled picks between a stable limit and no feedback at all.
    for (const measure::FbxTrial& t : r.Fbx)
        lines << (t.Howled ? tr("Feedback suppression %1: stable up to mic volume %2")
                           : tr("Feedback suppression %1: no feedback up to mic volume %2"))
                     .arg(t.Level ? QString::number(t.Level) : tr("off"), LevelText(t.StableVolume));
    // When the box failed, the settings it last held are listed, all seven MIC bands included, in
    // place of the final volume.
    if (r.End == measure::RingOutEnd::BoxFailed) {
        const measure::HeldState& h = run.Held();
        lines << tr("The box did not take: %1").arg(QString::fromStdString(r.FailedAction));
        lines << tr("What the box last held: mic volume %1, feedback suppression %2").arg(h.MicVolume).arg(h.Fbx);
        for (int i = 0; i < 7; ++i)
            lines << tr("  MIC band %1: %2").arg(i + 1).arg(BandText(h.MicBands[std::size_t(i)]));
    } else {
        lines << tr("Mic volume left at %1").arg(r.FinalVolume);
    }
    return lines.join('\n');
}

void RingOutDialog::reject()
{
    // Stops the run, and so closes its undo step, before the dialog closes.
    Stop();
    QDialog::reject();
}

void RingOutDialog::closeEvent(QCloseEvent* event)
{
    // Same as Escape: the run ends before the window closes.
    Stop();
    QDialog::closeEvent(event);
}

} // namespace ktv
