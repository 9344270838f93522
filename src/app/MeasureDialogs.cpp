/*
 * Runs sweep measurements and a live analyser against an AudioDevice taken from one shared
 * factory. Each VerifyMeasurer and SweepDialog runs its blocking sweep on a std::thread and posts
 * the outcome back to its own thread with queued invokeMethod calls, so widgets and callbacks are
 * touched only there. SweepDialog keeps an input meter running whenever it is not measuring:
 * StartMeter opens a silent stream that folds the input's peak into an atomic, and a 100 ms timer
 * turns that peak into dBFS. StartMeasuring stops the meter before the sweep, and Finished
 * restarts it afterwards. AnalyserDialog streams pink noise or silence out and pushes the input
 * into an Analyser under a mutex, which a 50 ms timer reads for the chart.
 */
#include "app/MeasureDialogs.h"
#include "editor/FileDialogs.h"
#include "editor/ReasonTexts.h"

#include "interop/Measurement.h"
#include "measure/portaudio/PortAudioDevice.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace ktv {

// A function-local static, so every caller shares one factory; replacing it changes the device of
// each dialog or measurer built afterwards, not of those already built. By default it builds a
// PortAudioDevice.
AudioFactory& MeasureAudioFactory()
{
    static AudioFactory factory = [] { return std::make_unique<measure::PortAudioDevice>(); };
    return factory;
}

// Shared by every caller; only a successful SweepDialog sweep sets it, and it stays empty until
// then.
std::optional<measure::MeasureSettings>& LastSweepSettings()
{
    static std::optional<measure::MeasureSettings> last;
    return last;
}

Measurement ToChartMeasurement(const measure::Response& r, const std::vector<measure::Response>& positions)
{
    Measurement m;
    m.Hz = r.Hz;
    m.Db = r.Db;
    // Phase is copied only when there is one phase value per frequency; otherwise the chart gets
    // no phase at all.
    if (r.PhaseDeg.size() == r.Hz.size())
        m.Phase = r.PhaseDeg;
    m.Impulse = r.Impulse;
    m.ImpulseRate = r.ImpulseRate;
    // Positions are filled only when more than one was measured; with one position the main curve
    // already is that position.
    if (positions.size() > 1)
        for (const measure::Response& p : positions)
            m.Positions.push_back({p.Hz, p.Db});
    return m;
}

// Each measurer owns a device, built by whichever factory is installed at construction.
VerifyMeasurer::VerifyMeasurer(QObject* parent) : QObject(parent), audio_(MeasureAudioFactory()()) {}

VerifyMeasurer::~VerifyMeasurer()
{
    // Joins any thread left, since destroying a joinable std::thread calls std::terminate.
    if (worker_.joinable())
        worker_.join();
}

void VerifyMeasurer::Start(const measure::MeasureSettings& s, Done done)
{
    // A Start while a sweep is running is dropped, and its `done` is never called.
    if (busy_)
        return;
    // A thread that has finished but was never joined is joined before the new one is assigned;
    // assigning over a joinable std::thread would terminate.
    if (worker_.joinable())
        worker_.join();
    busy_ = true;
    // The sound card blocks for the sweep's length: not on the window thread.
    worker_ = std::thread([this, s, done = std::move(done)] {
        measure::Response r;
        std::string why;
        // Blocks for the whole sweep; on failure `why` holds the reason.
        const bool ok = measure::MeasureSweep(*audio_, s, r, &why);
        // Queued onto this object's thread, so busy_ clears and `done` runs on the window thread
        // only after the sweep has returned.
        QMetaObject::invokeMethod(
            this,
            [this, ok, r = std::move(r), why, done] {
                busy_ = false;
                done(ok, r, ReasonText(why));
            },
            Qt::QueuedConnection);
    });
}

namespace {

QDoubleSpinBox* Spin(QWidget* parent, const char* name, double lo, double hi, double value, int decimals,
                     const QString& suffix)
{
    // Range and decimals are set before the value, so the value is kept within them.
    auto* s = new QDoubleSpinBox(parent);
    s->setObjectName(name);
    s->setRange(lo, hi);
    s->setDecimals(decimals);
    s->setValue(value);
    s->setSuffix(suffix);
    return s;
}

// Magnitude only, with no phase or impulse; the analyser's refreshes use this.
Measurement ToMeasurement(const std::vector<double>& hz, const std::vector<double>& db)
{
    Measurement m;
    m.Hz = hz;
    m.Db = db;
    return m;
}
} // namespace

// The system's default first, under an empty name.
void FillDevices(QComboBox* box, measure::AudioDevice& audio, bool input)
{
    // The default item carries an empty QString as its data, and that data is the name handed to
    // StartStream and to the sweep settings.
    box->addItem(QCoreApplication::translate("ktv::SweepDialog", "System default"), QString());
    // Endpoints are filtered by direction; one that is both input and output appears in both
    // boxes.
    for (const auto& e : audio.Endpoints())
        if (input ? e.Input : e.Output)
            box->addItem(QString::fromStdString(e.Name), QString::fromStdString(e.Name));
}

SweepDialog::SweepDialog(QWidget* parent, FileDialogs& files, std::function<void(const Measurement&)> show)
    : QDialog(parent), files_(files), show_(std::move(show)), audio_(MeasureAudioFactory()())
{
    setObjectName("SweepDialog");
    setWindowTitle(tr("Sweep measurement"));
    auto* form = new QFormLayout;
    out_ = new QComboBox(this);
    out_->setObjectName("SweepOutput");
    in_ = new QComboBox(this);
    in_->setObjectName("SweepInput");
    FillDevices(out_, *audio_, false);
    FillDevices(in_, *audio_, true);
    level_ = Spin(this, "SweepLevel", -60, 0, -20, 1, tr(" dBFS"));
    length_ = Spin(this, "SweepLength", 1, 10, 3, 1, tr(" s"));
    lo_ = Spin(this, "SweepLow", 10, 1000, 20, 0, tr(" Hz"));
    // The low range ends where the high range begins, at 1000 Hz, so the low edge can never exceed
    // the high edge.
    hi_ = Spin(this, "SweepHigh", 1000, 23000, 20000, 0, tr(" Hz"));
    gate_ = Spin(this, "SweepGate", 10, 5000, 500, 0, tr(" ms"));
    positions_ = new QSpinBox(this);
    positions_->setObjectName("SweepPositions");
    // The range's minimum clamps the box's initial 0, so averaging starts at one position.
    positions_->setRange(1, 64);
    calibration_ = new QLineEdit(this);
    calibration_->setObjectName("SweepCalibration");
    auto* browse = new QPushButton(tr("Browse…"), this);
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString path = files_.Open("Calibration", tr("Microphone calibration file"), QString(), nullptr, this);
        // An empty path means the dialog was cancelled, and the field keeps its text.
        if (!path.isEmpty())
            calibration_->setText(path);
    });
    auto* calRow = new QHBoxLayout;
    calRow->addWidget(calibration_);
    calRow->addWidget(browse);
    auto* range = new QHBoxLayout;
    range->addWidget(lo_);
    range->addWidget(hi_);
    meter_ = new QProgressBar(this);
    meter_->setObjectName("SweepMeter");
    // The same -60 floor is applied by the meter timer and by ShowProgress.
    meter_->setRange(-60, 0);
    meter_->setValue(-60); // nothing heard yet (a new bar would show -1)
    meter_->setFormat(tr("%v dBFS"));
    // The take under way: which, and the time it has left.
    progress_ = new QProgressBar(this);
    progress_->setObjectName("SweepProgress");
    // A 0–1000 range gives ShowProgress steps of a tenth of a percent.
    progress_->setRange(0, 1000);
    progress_->setValue(0);
    progress_->setFormat(QString());
    form->addRow(tr("Output"), out_);
    form->addRow(tr("Input"), in_);
    form->addRow(tr("Level"), level_);
    form->addRow(tr("Length"), length_);
    form->addRow(tr("Range"), range);
    form->addRow(tr("Gate"), gate_);
    form->addRow(tr("Positions to average"), positions_);
    form->addRow(tr("Calibration file"), calRow);
    form->addRow(tr("Input level"), meter_);
    form->addRow(tr("Progress"), progress_);
    status_ = new QLabel(this);
    status_->setObjectName("SweepStatus");
    status_->setWordWrap(true);
    measure_ = new QPushButton(tr("Measure"), this);
    measure_->setObjectName("SweepMeasure");
    save_ = new QPushButton(tr("Save…"), this);
    save_->setObjectName("SweepSave");
    // Save stays off until a measurement succeeds.
    save_->setEnabled(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(measure_);
    buttons->addWidget(save_);
    auto* close = new QPushButton(tr("Close"), this);
    close->setObjectName("SweepClose");
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(status_);
    layout->addLayout(buttons);
    connect(measure_, &QPushButton::clicked, this, &SweepDialog::StartMeasuring);
    connect(save_, &QPushButton::clicked, this, &SweepDialog::SaveResult);

    // Every 100 ms the peak gathered since the last tick is taken and reset in one exchange, so
    // each tick shows that interval's loudest sample. A peak of 0.1 gives 20·log10(0.1) = -20
    // dBFS; 0.0005 gives about -66 and is shown as -60; a zero peak shows -60 without taking a
    // logarithm.
    meterTimer_ = new QTimer(this);
    meterTimer_->setInterval(100);
    connect(meterTimer_, &QTimer::timeout, this, [this] {
        const float p = meterPeak_.exchange(0);
        meter_->setValue(p > 0 ? std::max(-60, int(std::lround(20 * std::log10(p)))) : -60);
    });
    // Only a change of input restarts the stream; a change of output waits for the next restart.
    connect(in_, &QComboBox::currentIndexChanged, this, [this] { StartMeter(); });
    StartMeter();
}

void SweepDialog::ShowChannel(const QString& name) { setWindowTitle(tr("Sweep measurement: %1").arg(name)); }

SweepDialog::~SweepDialog()
{
    // The meter's stream, whose input callback writes meterPeak_, is stopped before the worker is
    // joined and the members go.
    StopMeter();
    if (worker_.joinable())
        worker_.join();
}

void SweepDialog::StartMeter()
{
    // Any stream already open on the device is stopped before another one starts.
    StopMeter();
    std::string why;
    // Silence out, the microphone's peak in, until the measurement starts.
    const bool ok = audio_->StartStream(
        out_->currentData().toString().toStdString(), in_->currentData().toString().toStdString(), 48000,
        [](float* o, std::size_t n) { std::fill(o, o + n, 0.0f); },
        [this](const float* x, std::size_t n) {
            // Starts from the stored peak, so the maximum runs across buffers until the timer's
            // exchange resets it.
            float p = meterPeak_.load();
            for (std::size_t i = 0; i < n; ++i)
                p = std::max(p, std::abs(x[i]));
            meterPeak_.store(p);
        },
        &why);
    // On failure the timer stays stopped, the meter keeps its last value, and the status shows the
    // reason.
    if (ok)
        meterTimer_->start();
    else
        status_->setText(ReasonText(why));
}

void SweepDialog::StopMeter()
{
    meterTimer_->stop();
    audio_->StopStream();
}

void SweepDialog::StartMeasuring()
{
    // Busy is true from the thread's start until the queued completion sets done_, so a click
    // during a take does nothing.
    if (Busy())
        return;
    // The previous worker has finished by now; it is joined so the std::thread can be reassigned.
    if (worker_.joinable())
        worker_.join();
    measure::MeasureSettings s;
    s.OutName = out_->currentData().toString().toStdString();
    s.InName = in_->currentData().toString().toStdString();
    s.Sweep.LevelDbfs = level_->value();
    s.Sweep.Seconds = length_->value();
    s.Sweep.LoHz = lo_->value();
    s.Sweep.HiHz = hi_->value();
    s.GateMs = gate_->value();
    s.Positions = positions_->value();
    std::string why;
    // An empty field means no calibration; an unreadable file stops before the meter or device is
    // touched, and Finished shows why and restarts the meter.
    if (!calibration_->text().isEmpty()) {
        measure::Calibration cal;
        if (!measure::ReadCalibrationFile(calibration_->text().toStdString(), cal, &why)) {
            Finished(false, ReasonText(why));
            return;
        }
        s.Cal = cal;
    }
    // The plan is checked before the meter stream is stopped, so a rejected plan leaves the meter
    // running.
    if (!measure::CheckSweepPlan(s.Sweep, &why)) {
        Finished(false, ReasonText(why));
        return;
    }
    // The sweep needs the device the meter holds, so the meter's stream is stopped first.
    StopMeter();
    measure_->setEnabled(false);
    status_->setText(tr("Measuring…"));
    progressSeen_.clear();
    // Makes Busy true until the completion below runs.
    done_ = false;
    QPointer<SweepDialog> self(this);
    // The sound card blocks for the sweep's length: not on the window thread.
    worker_ = std::thread([this, self, s] {
        measure::Response r;
        std::string why;
        measure::MeasureEvents events;
        // Progress and Retake are called on the worker; each posts a queued call so widgets are
        // changed only on the window thread.
        events.Progress = [this](const measure::MeasureProgress& p) {
            QMetaObject::invokeMethod(this, [this, p] { ShowProgress(p); }, Qt::QueuedConnection);
        };
        // A spoilt take is measured again; the dialog says why.
        events.Retake = [this](const std::string& reason) {
            QMetaObject::invokeMethod(
                this,
                [this, text = ReasonText(reason)] {
                    // Kept in message_ so LastMessage reports the retake until Finished replaces
                    // it.
                    message_ = text;
                    status_->setText(text);
                },
                Qt::QueuedConnection);
        };
        std::vector<measure::Response> positions;
        const bool ok = measure::MeasureSweep(*audio_, s, r, &why, events, &positions);
        QMetaObject::invokeMethod(
            this,
            [this, ok, r = std::move(r), positions = std::move(positions), why, s] {
                // The result is stored before Finished reads it, even for a failed sweep.
                result_ = r;
                eachPosition_ = positions;
                // Only a successful sweep's settings are remembered, so Verify repeats the last
                // sweep that measured.
                if (ok)
                    LastSweepSettings() = s;
                // Set before Finished, so Busy is already false when the chart is updated and the
                // meter restarts.
                done_ = true;
                Finished(ok, ReasonText(why));
            },
            Qt::QueuedConnection);
    });
}

void SweepDialog::ShowProgress(const measure::MeasureProgress& p)
{
    // The take's length is the lead, the sweep length as the spin box reads now, and the tail. If
    // that comes to 5 s and 2 s are left, 1 − 2/5 = 0.6 and the bar shows 600.
    const double take = measure::kLeadSeconds + length_->value() + measure::kTailSeconds;
    // The clamp keeps the bar within 0–1000 when SecondsLeft exceeds the take or drops below zero.
    progress_->setValue(int(std::lround(1000 * std::clamp(1 - p.SecondsLeft / take, 0.0, 1.0))));
    const QString left = QString::number(p.SecondsLeft, 'f', 1);
    // Position is shown one-based (Position + 1), while Take is shown as reported.
    const QString text = p.Positions > 1 ? tr("Position %1 of %2, take %3 of %4: %5 s left")
                                               .arg(p.Position + 1)
                                               .arg(p.Positions)
                                               .arg(p.Take)
                                               .arg(p.Takes)
                                               .arg(left)
                                         : tr("Take %1 of %2: %3 s left").arg(p.Take).arg(p.Takes).arg(left);
    progress_->setFormat(text);
    progressSeen_ << text;
    // A level at or below -200 dBFS is taken as no reading and leaves the meter alone; any other
    // level is floored at -60.
    if (p.LevelDbfs > -200)
        meter_->setValue(std::max(-60, int(std::lround(p.LevelDbfs))));
}

void SweepDialog::Finished(bool ok, const QString& why)
{
    measure_->setEnabled(true);
    // Full on success, empty on failure.
    progress_->setValue(ok ? 1000 : 0);
    progress_->setFormat(QString());
    // A success enables Save, and a failure does not turn it off.
    save_->setEnabled(ok || save_->isEnabled());
    if (!ok) {
        message_ = why;
        status_->setText(why);
    } else {
        // For example, 1000 points from 20 Hz to 20000 Hz read "Measured: 1000 points from 20 to
        // 20000 Hz."
        message_ = tr("Measured: %1 points from %2 to %3 Hz.")
                       .arg(result_.Hz.size())
                       .arg(std::lround(result_.Hz.front()))
                       .arg(std::lround(result_.Hz.back()));
        status_->setText(message_);
        show_(ToChartMeasurement(result_, eachPosition_));
    }
    // The meter restarts after every outcome, failed or not.
    StartMeter();
}

void SweepDialog::SaveResult()
{
    const QString path = files_.Save("Sweep", tr("Save measurement"), tr("REW text (*.txt)"), nullptr, this);
    // An empty path means the save dialog was cancelled.
    if (path.isEmpty())
        return;
    QFile f(path);
    const std::string text = measure::RewText(result_, "Sweep measurement");
    // Fails when the file cannot be opened or fewer bytes are written than the text holds; a
    // successful save shows no message.
    if (!f.open(QIODevice::WriteOnly) || f.write(text.data(), qint64(text.size())) != qint64(text.size()))
        status_->setText(tr("Cannot write %1.").arg(path));
}

AnalyserDialog::AnalyserDialog(QWidget* parent, std::function<void(const Measurement&)> show)
    : QDialog(parent), show_(std::move(show)), audio_(MeasureAudioFactory()())
{
    setObjectName("AnalyserDialog");
    setWindowTitle(tr("Live analyser"));
    auto* form = new QFormLayout;
    out_ = new QComboBox(this);
    out_->setObjectName("AnalyserOutput");
    in_ = new QComboBox(this);
    in_->setObjectName("AnalyserInput");
    FillDevices(out_, *audio_, false);
    FillDevices(in_, *audio_, true);
    bands_ = new QComboBox(this);
    bands_->setObjectName("AnalyserBands");
    // Each item's data is the number of bands per octave that Start passes to the Analyser.
    bands_->addItem(tr("1/3 octave"), 3);
    bands_->addItem(tr("1/6 octave"), 6);
    bands_->addItem(tr("1/24 octave"), 24);
    level_ = Spin(this, "AnalyserLevel", -60, 0, -20, 1, tr(" dBFS"));
    averages_ = new QSpinBox(this);
    averages_->setObjectName("AnalyserAverages");
    averages_->setRange(1, 100);
    averages_->setValue(4);
    peak_ = new QCheckBox(tr("Peak hold"), this);
    peak_->setObjectName("AnalyserPeak");
    noise_ = new QCheckBox(tr("Play pink noise"), this);
    noise_->setObjectName("AnalyserNoise");
    noise_->setChecked(true);
    form->addRow(tr("Output"), out_);
    form->addRow(tr("Input"), in_);
    form->addRow(tr("Bands"), bands_);
    form->addRow(tr("Noise level"), level_);
    form->addRow(tr("Frames averaged"), averages_);
    form->addRow(QString(), noise_);
    form->addRow(QString(), peak_);
    status_ = new QLabel(this);
    status_->setObjectName("AnalyserStatus");
    start_ = new QPushButton(tr("Start"), this);
    start_->setObjectName("AnalyserStart");
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(status_);
    layout->addWidget(start_);
    // One button both starts and stops, by running_.
    connect(start_, &QPushButton::clicked, this, [this] { running_ ? Stop() : Start(); });
    connect(peak_, &QCheckBox::toggled, this, [this] {
        // Peaks are reset under the lock in either direction of the toggle, so a new peak hold
        // starts from the current frames.
        std::lock_guard l(lock_);
        if (analyser_)
            analyser_->ResetPeaks();
    });
    timer_ = new QTimer(this);
    timer_->setInterval(50); // 20 refreshes a second
    connect(timer_, &QTimer::timeout, this, &AnalyserDialog::Refresh);
}

// Stopping first ends the stream before the analyser and the noise it calls into are destroyed.
AnalyserDialog::~AnalyserDialog() { Stop(); }

void AnalyserDialog::Start()
{
    // The old stream ends before analyser_ and pink_ are replaced.
    Stop();
    {
        std::lock_guard l(lock_);
        // Rebuilt at each Start from the bands and averages set now; changing them while running
        // takes effect at the next Start.
        analyser_ = std::make_unique<measure::Analyser>(48000, bands_->currentData().toInt(), averages_->value());
        // Null when noise is off, which the output callback reads as silence.
        pink_ = noise_->isChecked() ? std::make_unique<measure::PinkNoise>(level_->value()) : nullptr;
    }
    std::string why;
    const bool ok = audio_->StartStream(
        out_->currentData().toString().toStdString(), in_->currentData().toString().toStdString(), 48000,
        [this](float* o, std::size_t n) {
            // Read without the lock; pink_ is replaced only in Start, after Stop has ended the
            // stream.
            if (pink_)
                pink_->Fill(o, n);
            else
                std::fill(o, o + n, 0.0f);
        },
        [this](const float* x, std::size_t n) {
            // The lock is shared with Refresh and the peak toggle, which read or reset the same
            // analyser.
            std::lock_guard l(lock_);
            analyser_->Push(x, n);
        },
        &why);
    // On failure running_ stays false, the button still says Start, and the timer never starts.
    if (!ok) {
        status_->setText(ReasonText(why));
        return;
    }
    running_ = true;
    start_->setText(tr("Stop"));
    status_->clear();
    timer_->start();
}

void AnalyserDialog::Stop()
{
    // When not running, this only stops the timer and the stream again and leaves the button's
    // text alone.
    timer_->stop();
    audio_->StopStream();
    if (running_)
        start_->setText(tr("Start"));
    running_ = false;
}

void AnalyserDialog::Refresh()
{
    Measurement m;
    {
        // The band levels are copied under the lock, and show_ runs outside it, so drawing never
        // holds up the input callback.
        std::lock_guard l(lock_);
        if (!analyser_)
            return;
        m = ToMeasurement(analyser_->BandHz(), peak_->isChecked() ? analyser_->PeakDb() : analyser_->LevelDb());
    }
    // Counts only refreshes that reached show_.
    ++refreshes_;
    show_(m);
}

} // namespace ktv
