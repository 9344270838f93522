/*
 * Lets the user fit the shown channel's parametric EQ bands so that a measured response meets a
 * flat, tilted or file-based target, and then write the fitted bands back. The measurement comes
 * either from a file or from the editor's chart, which ShowChannel picks up. FitClick reads the
 * spin boxes and band boxes into FitOptions and runs FitChannel, or FitHoldingOneOut when the
 * chart holds two or more measuring positions. It keeps the outcome in result_ and shows it in the
 * table and chart. Every input change goes through Invalidate, which drops result_ and disables
 * Apply, so ApplyClick only ever writes a fit made from the current settings and the band values
 * recorded in fittedFrom_.
 */
#include "editor/FitPanel.h"
#include "editor/ReasonTexts.h"

#include "base/UserInterface.h"

#include "dsp/Filter.h"
#include "editor/FileDialogs.h"
#include "editor/Peqa.h"
#include "interop/FilterDialects.h"
#include "interop/Measurement.h"
#include "params/Commands.h"

#include <qcustomplot.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace ktv {

namespace {

// Combo box indices; the order must match the items added to target_ in the constructor.
enum TargetChoice { TargetFlat = 0, TargetTilt = 1, TargetCurve = 2 };

QDoubleSpinBox* MakeSpin(const char* name, double lo, double hi, double value, int decimals, double step,
                         const QString& suffix)
{
    auto* spin = new QDoubleSpinBox;
    spin->setObjectName(name);
    // Range and decimals are set before the value; otherwise the spin box's default range would
    // clamp a value such as 16000 Hz.
    spin->setRange(lo, hi);
    spin->setDecimals(decimals);
    spin->setSingleStep(step);
    spin->setValue(value);
    spin->setSuffix(suffix);
    return spin;
}

// QCustomPlot takes QVector data, so each curve is copied element by element.
QVector<double> ToVector(const std::vector<double>& v) { return QVector<double>(v.begin(), v.end()); }

// Remembered in the window's settings file: a limit that suits a pair of
// headphones suits them the next time too.
constexpr const char* LevelDropKey = "fit/maxLevelDrop";

// A new settings object is made for each read or write, in INI format under the user's scope.
std::unique_ptr<QSettings> Settings()
{
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, "ktvtune", "ktvtune");
}

} // namespace

TFitPanel::TFitPanel(TFormPEQA* editor, FileDialogs& files, QWidget* parent)
    : QWidget(parent, Qt::Tool), editor_(editor), files_(files)
{
    setObjectName("FitPanel");

    measurementFile_ = new QPushButton(tr("Choose file…"));
    measurementFile_->setObjectName("FitMeasurementFile");
    measurementName_ = new QLabel;
    measurementName_->setObjectName("FitMeasurementName");
    auto* measurementRow = new QHBoxLayout;
    measurementRow->addWidget(measurementFile_);
    measurementRow->addWidget(measurementName_, 1);

    target_ = new QComboBox;
    target_->setObjectName("FitTarget");
    target_->addItems({tr("Flat"), tr("Tilt"), tr("Target curve")});
    // Tilt runs from -3 to 3 dB per octave in 0.1 steps and starts at -0.5.
    tilt_ = MakeSpin("FitTilt", -3.0, 3.0, -0.5, 1, 0.1, tr(" dB/octave"));
    // The unit is longer in some languages; the row must not squeeze it.
    tilt_->setMinimumWidth(tilt_->sizeHint().width());
    targetFile_ = new QPushButton(tr("Choose file…"));
    targetFile_->setObjectName("FitTargetFile");
    targetName_ = new QLabel;
    targetName_->setObjectName("FitTargetName");
    auto* targetRow = new QHBoxLayout;
    targetRow->addWidget(target_);
    targetRow->addWidget(tilt_);
    targetRow->addWidget(targetFile_);
    targetRow->addWidget(targetName_, 1);

    // These defaults of 40 Hz to 16000 Hz last only until ShowChannel swaps in the channel's own
    // default range.
    low_ = MakeSpin("FitLow", 20.0, 20000.0, 40.0, 0, 10.0, tr(" Hz"));
    high_ = MakeSpin("FitHigh", 20.0, 20000.0, 16000.0, 0, 100.0, tr(" Hz"));
    auto* rangeRow = new QHBoxLayout;
    rangeRow->addWidget(low_);
    rangeRow->addWidget(new QLabel(tr("to")));
    rangeRow->addWidget(high_);
    rangeRow->addStretch(1);

    boost_ = MakeSpin("FitMaxBoost", 0.0, 12.0, 0.0, 1, 0.5, tr(" dB"));
    // Cuts are entered as negative numbers, down to -24 dB.
    cut_ = MakeSpin("FitMaxCut", -24.0, 0.0, -12.0, 1, 0.5, tr(" dB"));
    // How much the fit may lower the channel's level; the lowest value means
    // no limit.
    levelDrop_ = MakeSpin("FitMaxLevelDrop", 0.0, 24.0, 0.0, 1, 0.5, tr(" dB"));
    // The special text shows whenever the value sits at the minimum of 0, which FitClick treats as
    // no limit.
    levelDrop_->setSpecialValueText(tr("Unlimited"));
    // Read after the range is set, so a stored value outside 0 to 24 is clamped; it runs before
    // the connections below, so loading neither writes the setting back nor invalidates.
    levelDrop_->setValue(Settings()->value(LevelDropKey, 0.0).toDouble());

    auto* bandRow = new QHBoxLayout;
    // Checkbox r is labelled r + 1 and becomes bit r of the UseBands mask in FitClick.
    for (std::size_t r = 0; r < use_.size(); ++r) {
        use_[r] = new QCheckBox(QString::number(r + 1));
        use_[r]->setObjectName(QString("FitBand%1").arg(r + 1));
        use_[r]->setChecked(true);
        bandRow->addWidget(use_[r]);
    }
    bandRow->addStretch(1);

    auto* form = new QFormLayout;
    form->addRow(tr("Measurement:"), measurementRow);
    form->addRow(tr("Target:"), targetRow);
    form->addRow(tr("Range:"), rangeRow);
    form->addRow(tr("Largest boost:"), boost_);
    form->addRow(tr("Largest cut:"), cut_);
    form->addRow(tr("Largest level drop:"), levelDrop_);
    form->addRow(tr("Bands to use:"), bandRow);

    fit_ = new QPushButton(tr("Fit"));
    fit_->setObjectName("FitButton");
    apply_ = new QPushButton(tr("Apply"));
    apply_->setObjectName("ApplyButton");
    auto* close = new QPushButton(tr("Close"));
    close->setObjectName("FitClose");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(fit_);
    buttons->addWidget(apply_);
    buttons->addWidget(close);

    // Read-only; ShowResult sets the row count and fills the cells.
    bands_ = new QTableWidget(0, 4);
    bands_->setObjectName("FitBands");
    bands_->setHorizontalHeaderLabels({tr("Type"), tr("Fc (Hz)"), tr("Q"), tr("Gain (dB)")});
    bands_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    bands_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    bands_->setMinimumHeight(220);

    errors_ = new QLabel;
    errors_->setObjectName("FitErrors");
    errors_->setWordWrap(true);
    note_ = new QLabel;
    note_->setObjectName("FitNote");
    note_->setWordWrap(true);

    chart_ = new QCustomPlot;
    chart_->setObjectName("FitChart");
    chart_->setMinimumSize(420, 240);
    chart_->xAxis->setScaleType(QCPAxis::stLogarithmic);
    chart_->xAxis->setTicker(QSharedPointer<QCPAxisTickerLog>(new QCPAxisTickerLog));
    chart_->xAxis->setLabel(tr("Hz"));
    chart_->yAxis->setLabel(tr("dB"));
    // The order fixes graph indices: 0 is measured, 1 predicted, 2 target, and ShowResult writes
    // to them by those indices.
    const struct {
        QColor color;
        Qt::PenStyle style;
        QString name;
    } graphs[] = {{QColor(150, 150, 150), Qt::SolidLine, tr("Measured")},
                  {QColor(0, 90, 200), Qt::SolidLine, tr("Predicted")},
                  {QColor(220, 120, 0), Qt::DashLine, tr("Target")}};
    for (const auto& g : graphs) {
        QCPGraph* graph = chart_->addGraph();
        graph->setPen(QPen(g.color, 1.5, g.style));
        graph->setName(g.name);
    }
    chart_->legend->setVisible(true);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    layout->addWidget(errors_);
    layout->addWidget(note_);
    layout->addWidget(chart_, 1);
    layout->addWidget(bands_);

    // The tilt box is live only for Tilt and the file button only for Target curve; any change of
    // target drops the old fit.
    auto choiceChanged = [this] {
        tilt_->setEnabled(target_->currentIndex() == TargetTilt);
        targetFile_->setEnabled(target_->currentIndex() == TargetCurve);
        Invalidate();
    };
    connect(target_, &QComboBox::currentIndexChanged, this, choiceChanged);
    for (QDoubleSpinBox* spin : {tilt_, low_, high_, boost_, cut_, levelDrop_})
        connect(spin, &QDoubleSpinBox::valueChanged, this, [this] { Invalidate(); });
    // Every change of the level-drop limit is stored at once, so the next session starts with it.
    connect(levelDrop_, &QDoubleSpinBox::valueChanged, this,
            [](double value) { Settings()->setValue(LevelDropKey, value); });
    for (QCheckBox* box : use_)
        connect(box, &QCheckBox::toggled, this, [this] { Invalidate(); });
    connect(measurementFile_, &QPushButton::clicked, this, &TFitPanel::MeasurementFileClick);
    connect(targetFile_, &QPushButton::clicked, this, &TFitPanel::TargetFileClick);
    connect(fit_, &QPushButton::clicked, this, &TFitPanel::FitClick);
    connect(apply_, &QPushButton::clicked, this, &TFitPanel::ApplyClick);
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    // Called once by hand because currentIndexChanged does not fire for the initial index.
    choiceChanged();
    // Starts with no measurement: Fit is disabled and the prompt shown until ShowChannel or a file
    // supplies one.
    SetMeasurement({}, {});
    ShowChannel();
}

// Closes like a dialog: the panel is a tool window, not one.
void TFitPanel::keyPressEvent(QKeyEvent* event)
{
    // Only a bare Escape closes; every other key goes to the base class.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Replacing the measurement always drops the old fit. This method sets an error text only when the
// data is empty; callers with data clear the text themselves.
void TFitPanel::SetMeasurement(std::vector<double> hz, std::vector<double> db)
{
    hz_ = std::move(hz);
    db_ = std::move(db);
    Invalidate();
    fit_->setEnabled(!hz_.empty());
    if (hz_.empty())
        errors_->setText(tr("Load a measurement of the channel first."));
}

void TFitPanel::ShowChannel()
{
    // The panel works on the shown channel: its title says which.
    setWindowTitle(tr("Fit to measurement: %1").arg(EqChannelName(EqChannel(editor_->Channel % EqChannelCount))));
    for (int r = 0; r < int(use_.size()); ++r) {
        // Boxes past the channel's band count are hidden, and bypassed bands (FlagBandOn clear)
        // are disabled; FitClick uses only boxes that are enabled, so neither kind is ever fitted.
        const bool shown = r < editor_->BandCount;
        use_[std::size_t(r)]->setVisible(shown);
        const bool bypassed = shown && !(DspParams.Band[std::size_t(editor_->FirstBand + r)].Flags & FlagBandOn);
        use_[std::size_t(r)]->setEnabled(shown && !bypassed);
        use_[std::size_t(r)]->setToolTip(bypassed ? tr("Bypassed: left alone") : QString());
    }
    // A fit made for another block of bands cannot be applied here.
    if (result_ && fittedFirst_ != editor_->FirstBand)
        Invalidate();
    // Another channel takes its own default range, unless the user set one.
    const FitRange was = FitRangeOf(EqChannel(rangeChannel_)), now = FitRangeOf(EqChannel(editor_->Channel));
    // Example: the user leaves the range at the old channel's default and switches channel, so
    // both boxes take the new channel's default; if either box was edited, both are kept. setValue
    // also invalidates through the spin-box connections.
    if (editor_->Channel != rangeChannel_ && low_->value() == was.LowHz && high_->value() == was.HighHz) {
        low_->setValue(now.LowHz);
        high_->setValue(now.HighHz);
    }
    rangeChannel_ = editor_->Channel;
    // The measurement on the chart for this channel, when there is one.
    std::vector<double> hz, db;
    // The chart's measurement replaces the current one only when the frequency counts or levels
    // differ, so an unchanged chart leaves the fit alone; fromChart_ then lets FitClick use the
    // chart's positions.
    if (editor_->ShownMeasurement(hz, db) && (hz.size() != hz_.size() || db != db_)) {
        SetMeasurement(std::move(hz), std::move(db));
        measurementName_->setText(tr("the chart's measurement"));
        fromChart_ = true;
        errors_->clear();
    }
}

void TFitPanel::ShowNote(const QString& note) { note_->setText(note); }

// Flat leaves the target default-constructed. Target curve fails with a reason, written only when
// why is given, until a curve file has been loaded.
bool TFitPanel::ChosenTarget(FitTarget& target, QString* why) const
{
    target = {};
    if (target_->currentIndex() == TargetTilt) {
        target.Kind = FitTargetKind::Tilt;
        target.TiltDbPerOctave = tilt_->value();
    } else if (target_->currentIndex() == TargetCurve) {
        if (curve_.Hz.empty()) {
            if (why)
                *why = tr("Choose a target curve file first.");
            return false;
        }
        target = curve_;
    }
    return true;
}

FitRange TFitPanel::ChosenRange() const { return {low_->value(), high_->value()}; }

// An empty path from the dialog means the user cancelled, so it returns nothing without any
// message. A file that cannot be read puts the reason in errors_. Only on success is the label
// given the file name.
std::optional<Measurement> TFitPanel::ReadFile(const QString& purpose, const QString& caption, QLabel* name)
{
    const QString path = files_.Open(purpose, caption,
                                     tr("Measurements (%1);;All files (*)").arg(QString::fromStdString(MeasurementPatterns())),
                                     nullptr, this);
    if (path.isEmpty())
        return std::nullopt;
    Measurement m;
    std::string why;
    if (!ReadMeasurementFile(path.toStdString(), m, &why)) {
        errors_->setText(tr("%1 cannot be used: %2").arg(QFileInfo(path).fileName(), ReasonText(why)));
        return std::nullopt;
    }
    name->setText(QFileInfo(path).fileName());
    return m;
}

void TFitPanel::MeasurementFileClick()
{
    if (auto m = ReadFile("FitMeasurement", tr("Measurement"), measurementName_)) {
        SetMeasurement(std::move(m->Hz), std::move(m->Db));
        // A file measurement has no measuring positions, so FitClick takes the single-curve path.
        fromChart_ = false;
        errors_->clear();
    }
}

void TFitPanel::TargetFileClick()
{
    if (auto m = ReadFile("FitTarget", tr("Target curve"), targetName_)) {
        // A loaded curve becomes a Curve target with zero tilt, holding the file's frequencies and
        // levels.
        curve_ = {FitTargetKind::Curve, 0.0, std::move(m->Hz), std::move(m->Db)};
        errors_->clear();
        Invalidate();
    }
}

void TFitPanel::Invalidate()
{
    result_.reset();
    apply_->setEnabled(false);
}

void TFitPanel::FitClick()
{
    // Refreshes the band boxes, range and measurement for the current channel before any of them
    // are read.
    ShowChannel();
    FitTarget target;
    QString refused;
    if (!ChosenTarget(target, &refused)) {
        errors_->setText(refused);
        return;
    }
    FitOptions options;
    options.LowHz = low_->value();
    options.HighHz = high_->value();
    options.MaxBoostDb = boost_->value();
    options.MaxCutDb = cut_->value();
    // At the minimum ("Unlimited") MaxLevelDropDb keeps its default from FitOptions.
    if (levelDrop_->value() > levelDrop_->minimum())
        options.MaxLevelDropDb = levelDrop_->value();
    // Example: boxes 1 and 3 checked and enabled give bits 0 and 2, so UseBands is 5.
    options.UseBands = 0;
    for (std::size_t r = 0; r < use_.size(); ++r)
        if (use_[r]->isChecked() && use_[r]->isEnabled())
            options.UseBands |= 1u << r;

    // A view of the channel's current bands in DspParams, which is also copied into fittedFrom_
    // after a successful fit.
    const std::span<const PeqBand> bands(DspParams.Band.data() + editor_->FirstBand, editor_->BandCount);
    FitResult result;
    std::string why;
    // Drops the old result before fitting, so a failed fit leaves nothing to apply.
    Invalidate();
    // Several measuring positions: the fit is made on all but the last and
    // checked on that one.
    const std::vector<MeasuredCurve> positions = fromChart_ ? editor_->ShownPositions() : std::vector<MeasuredCurve>{};
    heldOut_.reset();
    heldOutText_.clear();
    // The last position, index size - 1, is the one held out; with a single position the plain fit
    // is used.
    if (positions.size() >= 2) {
        HoldOutFigures h;
        if (!FitHoldingOneOut(positions, positions.size() - 1, target, options, bands, h, &why)) {
            errors_->setText(tr("Cannot fit: %1").arg(ReasonText(why)));
            return;
        }
        result = h.Fit;
        // One-based for display. Example: with three positions, HeldOut is 2, so out is 3 and the
        // text reads positions 1 to 2, checked on 3.
        const int out = int(h.HeldOut) + 1;
        heldOutText_ = tr("Fitted on positions 1 to %1, checked on position %2 (left out): before RMS %3 dB, after RMS %4 dB.")
                           .arg(out - 1)
                           .arg(out)
                           .arg(h.HeldOutBefore.RmsDb, 0, 'f', 2)
                           .arg(h.HeldOutAfter.RmsDb, 0, 'f', 2);
        if (!h.Worse.empty()) {
            QStringList named;
            for (const BandOnHeldOut& b : h.Worse) {
                const PeqBand& band = h.Fit.Bands[std::size_t(b.Band)];
                named << tr("band %1 (%2 Hz, %3 dB): RMS %4 dB with it, %5 dB without")
                             .arg(b.Band + 1)
                             .arg(FormatBandValue(band.Fc, 6))
                             .arg(FormatBandValue(band.Gain, 3))
                             .arg(b.WithDb, 0, 'f', 2)
                             .arg(b.WithoutDb, 0, 'f', 2);
            }
            const QString question =
                tr("These bands make position %1, which the fit left out, worse:\n%2\n\nKeep them, or put them back as they were?")
                    .arg(out)
                    .arg(named.join('\n'));
            // The answer is the index of the chosen option, so 1 means "Put them back".
            const int answer = Ui().Ask(question.toStdString(), {tr("Keep them").toStdString(),
                                                                 tr("Put them back").toStdString()});
            if (answer == 1) {
                // Restored bands are marked as not fitted, so the table shows them as left alone.
                result.Bands = PutBack(result.Bands, bands, h.Worse);
                for (const BandOnHeldOut& b : h.Worse)
                    result.Fitted[std::size_t(b.Band)] = false;
                // The prediction and the error after, with those bands as they were.
                MeasuredCurve average;
                VerifyFigures v;
                // Recomputes the prediction over the power average of the fitted positions,
                // leaving out the last, now with the restored bands.
                std::vector<MeasuredCurve> others(positions.begin(), positions.end() - 1);
                if (PowerAverageCurves(others, average) &&
                    VerifyFit(average, result.Bands, average, target, result.LowHz, result.HighHz, v)) {
                    double moved = 0;
                    // moved is the mean shift of the new prediction against the old. Example: if
                    // every point drops 0.4 dB, moved is -0.4 and is added to the level change. If
                    // the verification fails, the full fit's prediction and figures are kept.
                    for (std::size_t i = 0; i < v.PredictedDb.size() && i < result.PredictedDb.size(); ++i)
                        moved += (v.PredictedDb[i] - result.PredictedDb[i]) / double(v.PredictedDb.size());
                    result.LevelChangeDb += moved;
                    result.After = v.Predicted;
                    result.PredictedDb = v.PredictedDb;
                    result.TargetDb = v.TargetDb;
                }
                heldOutText_ += ' ' + tr("Put back as they were: %1.").arg(named.join("; "));
            } else {
                heldOutText_ += ' ' + tr("Kept, though they make it worse: %1.").arg(named.join("; "));
            }
        }
        heldOut_ = std::move(h);
    } else if (!FitChannel(hz_, db_, target, options, bands, result, &why)) {
        errors_->setText(tr("Cannot fit: %1").arg(ReasonText(why)));
        return;
    }
    // fittedFirst_ and fittedFrom_ record which bands the fit started from, so ApplyClick can
    // refuse if they have changed since.
    result_ = std::move(result);
    fittedFirst_ = editor_->FirstBand;
    fittedFrom_.assign(bands.begin(), bands.end());
    apply_->setEnabled(true);
    ShowResult();
}

void TFitPanel::ShowResult()
{
    // Called only after result_ has been set by FitClick.
    const FitResult& r = *result_;
    errors_->setText(tr("Error over %1 to %2 Hz: before RMS %3 dB, largest %4 dB; after RMS %5 dB, largest %6 dB")
                         .arg(r.LowHz, 0, 'f', 0)
                         .arg(r.HighHz, 0, 'f', 0)
                         .arg(r.Before.RmsDb, 0, 'f', 2)
                         .arg(r.Before.LargestDb, 0, 'f', 2)
                         .arg(r.After.RmsDb, 0, 'f', 2)
                         .arg(r.After.LargestDb, 0, 'f', 2));
    // Changes under 0.05 dB would print as 0.0 at one decimal, so they are not reported.
    if (r.LevelChangeDb <= -0.05)
        errors_->setText(errors_->text() + "\n" + tr("The fit lowers the level by %1 dB.").arg(-r.LevelChangeDb, 0, 'f', 1));
    else if (r.LevelChangeDb >= 0.05)
        errors_->setText(errors_->text() + "\n" + tr("The fit raises the level by %1 dB.").arg(r.LevelChangeDb, 0, 'f', 1));
    if (!heldOutText_.isEmpty())
        errors_->setText(errors_->text() + "\n" + heldOutText_);

    bands_->setRowCount(int(r.Bands.size()));
    QStringList rows;
    for (std::size_t k = 0; k < r.Bands.size(); ++k) {
        const PeqBand& b = r.Bands[k];
        // A type index outside the known names is shown as a plain number.
        const std::size_t type = b.Flags & FlagTypeMask;
        // The type as the band rows name it, in the window's language.
        const QString name = type < FilterTypeNames.size()
                                 ? QCoreApplication::translate("ktv::FilterType", std::string(FilterTypeNames[type]).c_str())
                                 : QString::number(type);
        // One decimal, as the box holds Q and gain.
        const QString cells[4] = {r.Fitted[k] ? name : tr("%1 (left alone)").arg(name), FormatBandValue(b.Fc, 6),
                                  QString::number(double(b.Q), 'f', 1), FormatBandValue(b.Gain, 3)};
        for (int c = 0; c < 4; ++c)
            bands_->setItem(int(k), c, new QTableWidgetItem(cells[c]));
        rows << QString::number(k + 1);
    }
    bands_->setVerticalHeaderLabels(rows);

    const QVector<double> hz = ToVector(r.Hz);
    // The last argument marks the frequencies as already sorted, so QCustomPlot takes them in the
    // order given.
    chart_->graph(0)->setData(hz, ToVector(r.MeasuredDb), true);
    chart_->graph(1)->setData(hz, ToVector(r.PredictedDb), true);
    chart_->graph(2)->setData(hz, ToVector(r.TargetDb), true);
    chart_->rescaleAxes();
    chart_->replot();
}

void TFitPanel::ApplyClick()
{
    // Nothing to do without a fit, or when the editor now shows a different block of bands.
    if (!result_ || fittedFirst_ != editor_->FirstBand)
        return;
    // A band edited or bypassed since the fit would be overwritten by a fit
    // that did not know of it.
    for (std::size_t k = 0; k < fittedFrom_.size(); ++k) {
        const PeqBand& now = DspParams.Band[std::size_t(fittedFirst_) + k];
        const PeqBand& then = fittedFrom_[k];
        // Any difference in flags, frequency, Q or gain against the fit's starting point drops the
        // fit and asks for a new one.
        if (now.Flags != then.Flags || now.Fc != then.Fc || now.Q != then.Q || now.Gain != then.Gain) {
            Invalidate();
            errors_->setText(tr("The channel's bands changed since the fit: fit again."));
            return;
        }
    }
    const std::vector<PeqBand> fitted = result_->Bands;
    const int first = editor_->FirstBand;
    const int count = editor_->BandCount;
    // Copies only the four band fields and leaves any other members of each band untouched, then
    // redraws the editor's rows before sending.
    const auto change = [this, &fitted, first, count] {
        for (int k = 0; k < count; ++k) {
            const PeqBand& from = fitted[std::size_t(k)];
            PeqBand& band = DspParams.Band[std::size_t(first + k)];
            band.Flags = from.Flags;
            band.Fc = from.Fc;
            band.Q = from.Q;
            band.Gain = from.Gain;
        }
        editor_->RefreshBands();
        // One run over the channel's bands, as few requests as the box takes.
        for (int done = 0; done < count; done += MaxBandsPerRequest)
            if (!SendPeqBands(std::uint8_t(first + done), std::uint8_t(std::min(MaxBandsPerRequest, count - done))))
                break;
    };
    // When RunStep is set it runs the change as a named step; otherwise the change runs directly.
    if (RunStep)
        RunStep(tr("Fit to measurement"), change);
    else
        change();
    // Apply stays off after writing, so the same fit cannot be applied twice, although result_ is
    // kept for display.
    apply_->setEnabled(false);
    emit applied();
}

} // namespace ktv
