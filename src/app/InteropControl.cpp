/*
 * Wires this part's items in the File, View, EQ and Measure menus to handlers, which pick a file
 * through FileDialogs and then call a public worker that reports any failure through
 * Ui().ShowMessage and returns false. Changes to the image go through HistoryControl, so an
 * import, a fit panel step or an Align outputs run each become one undo step. Dialogs are made on
 * first use and found again by object name; the sweep, analyser, align and ring-out dialogs delete
 * themselves when closed. The shown channel is taken each time as editor_->Channel modulo
 * EqChannelCount. Verify measures asynchronously through VerifyMeasurer, whose callback checks
 * again that the same channel is still shown.
 */
#include "app/InteropControl.h"

#include "app/AlignDialog.h"
#include "app/HistoryControl.h"
#include "app/Form.h"
#include "app/MeasureDialogs.h"
#include "app/RingOutDialog.h"
#include "base/UserInterface.h"
#include "editor/FileDialogs.h"
#include "editor/FitPanel.h"
#include "editor/Peqa.h"
#include "editor/ReasonTexts.h"
#include "fit/Verify.h"
#include "interop/FilterDialects.h"
#include "interop/FilterImport.h"
#include "interop/FilterText.h"
#include "interop/Measurement.h"
#include "params/Gloable.h"
#include "presets/PresetIo.h"

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QVBoxLayout>

#include <fstream>
#include <string>

namespace ktv {

namespace {

// A name typed without an extension gets the chosen format's, as Save adds
// .dap; a name with one is taken as it is.
QString WithSuffix(const QString& path, const char* suffix)
{
    // QFileInfo takes the text after the last dot as the suffix: "room" becomes "room.txt", while
    // "room.frd" and "room.v2" are kept as typed.
    return QFileInfo(path).suffix().isEmpty() ? path + '.' + QLatin1String(suffix) : path;
}

// A dialog's filter with the file patterns of the registered kinds in place of %1.
QString KindsFilter(const QString& filter, const std::string& patterns)
{
    // For example "Filter files (%1);;All files (*)" gets the registry's pattern string in place
    // of %1, and the whole string becomes the dialog's filter list.
    return filter.arg(QString::fromStdString(patterns));
}

// Through the presets' safe replace: a failed export never damages the old file.
bool WriteText(const QString& path, const QByteArray& text)
{
    // The path is converted with the platform's file name encoding, and the bytes are passed as
    // they are; any result other than FileWriteError::None counts as a failure.
    return ReplaceFile(QFile::encodeName(path).toStdString(), std::string_view(text.constData(), std::size_t(text.size()))) ==
           FileWriteError::None;
}

} // namespace

// Parented to the window, so Qt deletes it with the window; history and files are held by
// reference and must outlive it.
InteropControl::InteropControl(QMainWindow* window, QTabWidget* pages, TFormPEQA* editor, HistoryControl& history,
                               FileDialogs& files)
    : QObject(window), window_(window), pages_(pages), editor_(editor), history_(history), files_(files)
{
}

void InteropControl::BuildFileItems(QMenu* file)
{
    file->addSeparator();
    // Makes a named action, connects it to a member handler and returns it, so the caller can add
    // more to it, such as the shortcut below.
    auto add = [&](QMenu* menu, const QString& text, const char* name, void (InteropControl::*slot)()) {
        QAction* a = menu->addAction(text);
        a->setObjectName(name);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    add(file, tr("Import filters…"), "ImportFilters1", &InteropControl::ImportFiltersClick)
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
    add(file, tr("Export filters…"), "ExportFilters1", &InteropControl::ExportFiltersClick);
    add(file, tr("Load measurement…"), "LoadMeasurement1", &InteropControl::LoadMeasurementClick);
    add(file, tr("Export chart…"), "ExportChart1", &InteropControl::ExportChartClick);

    // The import report stays open beside the window; each import replaces its text.
    auto* dialog = new QDialog(window_);
    dialog->setObjectName("ImportReportDialog");
    dialog->setWindowTitle(tr("Import report"));
    dialog->resize(820, 320);
    auto* layout = new QVBoxLayout(dialog);
    importReport_ = new QPlainTextEdit(dialog);
    importReport_->setObjectName("ImportReport");
    importReport_->setReadOnly(true);
    // No wrapping, so each report line stays on one row however long it is.
    importReport_->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(importReport_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    // Close hides the dialog rather than deleting it, so the same dialog and text widget serve
    // every later import.
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::hide);
    layout->addWidget(buttons);
    // ImportFilters writes to importReport_ and shows importDialog_ without checking them, so
    // BuildFileItems must run before any import.
    importDialog_ = dialog;
}

void InteropControl::BuildMenus(QMenuBar* bar)
{
    QMenu* eq = bar->addMenu(tr("EQ"));
    eq->setObjectName("Eq1");
    QAction* fit = eq->addAction(tr("Fit to measurement…"));
    fit->setObjectName("FitToMeasurement1");
    connect(fit, &QAction::triggered, this, &InteropControl::FitToMeasurementClick);
    QAction* verify = eq->addAction(tr("Verify"));
    verify->setObjectName("Verify1");
    verify->setToolTip(tr("Measure the room again and compare it with the fit's prediction"));
    connect(verify, &QAction::triggered, this, &InteropControl::VerifyClick);

    QMenu* measure = bar->addMenu(tr("Measure"));
    measure->setObjectName("Measure1");
    QAction* sweep = measure->addAction(tr("Sweep…"));
    sweep->setObjectName("MeasureSweep1");
    connect(sweep, &QAction::triggered, this, &InteropControl::MeasureSweepClick);
    QAction* analyser = measure->addAction(tr("Live analyser"));
    analyser->setObjectName("LiveAnalyser1");
    connect(analyser, &QAction::triggered, this, &InteropControl::LiveAnalyserClick);
    QAction* align = measure->addAction(tr("Align outputs…"));
    align->setObjectName("AlignOutputs1");
    connect(align, &QAction::triggered, this, &InteropControl::AlignOutputsClick);
    QAction* ringOut = measure->addAction(tr("Ring out microphones…"));
    ringOut->setObjectName("RingOut1");
    connect(ringOut, &QAction::triggered, this, &InteropControl::RingOutClick);
}

void InteropControl::BuildViewItems(QMenu* view)
{
    view->addSeparator();
    QAction* clear = view->addAction(tr("Clear measurement"));
    clear->setObjectName("ClearMeasurement1");
    connect(clear, &QAction::triggered, this, &InteropControl::ClearMeasurementClick);
}

void InteropControl::ImportFiltersClick()
{
    QString selected;
    const QString path =
        files_.Open("Import", tr("Import filters"), KindsFilter(tr("Filter files (%1);;All files (*)"), FilterReadPatterns()),
                    &selected);
    // An empty path means the dialog was cancelled; the result of the import is ignored because it
    // has already told the user.
    if (!path.isEmpty())
        (void)ImportFilters(path);
}

bool InteropControl::ImportFilters(const QString& path)
{
    FilterFile file;
    ImportPlan plan;
    std::string why;
    // Because of short-circuiting, no plan is made when the read fails; `why` holds the reason
    // from whichever step failed.
    if (!ReadFilterFile(path.toStdString(), file, &why) ||
        !PlanFilterImport(file, EqChannel(editor_->Channel % EqChannelCount), plan, &why)) {
        Ui().ShowMessage(tr("Import refused: %1").arg(ReasonText(why)).toStdString());
        return false;
    }
    // One step for undo, whatever the number of requests.
    history_.RecordStep(tr("Import %1").arg(QFileInfo(path).fileName()), false, [&] { editor_->ApplyImport(plan); });
    // The report is built after the step has been applied: a heading with the file and the plan's
    // channel, then one line per report entry, each turned into text by ReasonText.
    QString report = tr("%1 into %2:").arg(QFileInfo(path).fileName(), EqChannelName(plan.Channel)) + '\n';
    for (const std::string& line : plan.Report)
        report += ReasonText(line) + '\n';
    importReport_->setPlainText(report);
    importDialog_->show();
    return true;
}

// One entry of the dialog per dialect the registry can write; the entry
// chosen is the dialect written.
void InteropControl::ExportFiltersClick()
{
    QStringList entries;
    std::vector<const FilterDialect*> dialects;
    // Dialects that cannot export are skipped, and entries and dialects are filled in step, so an
    // entry's index is also its dialect's index.
    for (const FilterDialect& d : FilterDialects()) {
        if (!d.Export)
            continue;
        entries << tr("%1 filters (%2)").arg(QString::fromUtf8(d.Name), QString::fromUtf8(d.Patterns));
        dialects.push_back(&d);
    }
    // Preselects the default dialect's entry: if it is the second exporting dialect, find gives
    // index 1. If the default cannot export, the index equals the size, and value() returns an
    // empty string, so nothing is preselected.
    QString selected = entries.value(int(std::find(dialects.begin(), dialects.end(), &DefaultExportDialect()) -
                                         dialects.begin()));
    const QString path = files_.Save("Export", tr("Export filters"), entries.join(";;"), &selected);
    if (path.isEmpty())
        return;
    // indexOf gives -1 when the returned filter matches no entry, and then nullptr asks
    // ExportFilters for the registry's default.
    const qsizetype chosen = entries.indexOf(selected);
    (void)ExportFilters(path, chosen < 0 ? nullptr : dialects[std::size_t(chosen)]);
}

bool InteropControl::ExportFilters(const QString& chosen, const FilterDialect* dialect)
{
    // Whatever the dialect's own patterns are, a name typed without an extension gets .txt.
    const QString path = WithSuffix(chosen, "txt");
    // The text comes from the shown channel of the global DspParams image, not from the editor's
    // controls.
    const std::string text = ExportFilterText(EqChannel(editor_->Channel % EqChannelCount), DspParams, dialect);
    if (!WriteText(path, QByteArray::fromStdString(text))) {
        Ui().ShowMessage(tr("Cannot write %1.").arg(path).toStdString());
        return false;
    }
    return true;
}

void InteropControl::LoadMeasurementClick()
{
    QString selected;
    const QString path = files_.Open("Measurement", tr("Load measurement"),
                                     KindsFilter(tr("Measurements (%1);;All files (*)"), MeasurementPatterns()), &selected);
    if (!path.isEmpty())
        (void)LoadMeasurement(path);
}

bool InteropControl::LoadMeasurement(const QString& path)
{
    Measurement m;
    std::string why;
    // On a failed read the chart's current measurement is left as it is.
    if (!ReadMeasurementFile(path.toStdString(), m, &why)) {
        Ui().ShowMessage(tr("Cannot load the measurement: %1").arg(ReasonText(why)).toStdString());
        return false;
    }
    editor_->SetMeasurement(m);
    return true;
}

void InteropControl::ClearMeasurementClick() { editor_->ClearMeasurement(); }

void InteropControl::FitToMeasurementClick()
{
    // The panel is made once and kept, so its target and range choices survive being hidden and
    // shown again.
    if (!fitPanel_) {
        fitPanel_ = new TFitPanel(editor_, files_, window_);
        // Each change the panel makes is routed through the history as one step that is not a
        // whole-image step.
        fitPanel_->RunStep = [this](const QString& name, const std::function<void()>& change) {
            history_.RecordStep(name, false, change);
        };
        // After PageControl1Change (connected first) has moved the editor.
        connect(pages_, &QTabWidget::currentChanged, fitPanel_, &TFitPanel::ShowChannel);
    }
    fitPanel_->ShowChannel();
    fitPanel_->show();
    fitPanel_->raise();
}

// The dialogs stay open beside the window; what they measure is the shown
// channel's measurement, as a loaded one is.
void InteropControl::MeasureSweepClick()
{
    auto* d = window_->findChild<SweepDialog*>("SweepDialog");
    if (!d) {
        d = new SweepDialog(window_, files_, [this](const Measurement& m) { editor_->SetMeasurement(m); });
        // Once closed, the dialog is deleted, so findChild returns null and the next click makes a
        // fresh one; its connection to the tab widget goes with it.
        d->setAttribute(Qt::WA_DeleteOnClose);
        // After PageControl1Change (connected first) has moved the editor.
        const auto name = [this, d] { d->ShowChannel(EqChannelName(EqChannel(editor_->Channel % EqChannelCount))); };
        connect(pages_, &QTabWidget::currentChanged, d, name);
        // Called once now so the new dialog names the shown channel before any tab change.
        name();
    }
    d->show();
    d->raise();
}

// False before the first Verify, while verifier_ is still null.
bool InteropControl::VerifyBusy() const { return verifier_ && verifier_->Busy(); }

void InteropControl::VerifyClick()
{
    // A second click while a measurement runs is ignored.
    if (VerifyBusy())
        return;
    std::vector<double> hz, db;
    // Without a shown measurement there is no "before" curve to compare with, so Verify stops
    // here.
    if (!editor_->ShownMeasurement(hz, db)) {
        verifyMessage_ = tr("Verify measures the room again and compares it with the measurement before the fit: "
                            "measure the channel with Measure › Sweep… first.");
        Ui().ShowMessage(verifyMessage_.toStdString());
        return;
    }
    const EqChannel channel = EqChannel(editor_->Channel % EqChannelCount);
    FitTarget target;
    FitRange range = FitRangeOf(channel);
    // With no fit panel open, target stays default-constructed and the range is the channel's own
    // FitRangeOf.
    if (fitPanel_) {
        QString why;
        if (!fitPanel_->ChosenTarget(target, &why)) {
            verifyMessage_ = why;
            Ui().ShowMessage(why.toStdString());
            return;
        }
        range = fitPanel_->ChosenRange();
    }
    // The bands the sweep passes through: those the channel holds now.
    const std::vector<PeqBand> bands(DspParams.Band.begin() + editor_->FirstBand,
                                     DspParams.Band.begin() + editor_->FirstBand + editor_->BandCount);
    // The last sweep's settings, or the defaults when there was none, with one measuring position.
    measure::MeasureSettings settings = LastSweepSettings().value_or(measure::MeasureSettings{});
    settings.Positions = 1;
    // Made once and parented to this object, so it lives until the control is destroyed.
    if (!verifier_)
        verifier_ = new VerifyMeasurer(this);
    verifyMessage_ = tr("Verifying %1: measuring the room again…").arg(EqChannelName(channel));
    if (fitPanel_)
        fitPanel_->ShowNote(verifyMessage_);
    // Captures copies of the channel, target, range, bands and before curve, so the result is
    // compared with the state at the moment Verify was clicked.
    verifier_->Start(settings, [this, channel, target, range, bands, hz, db](bool ok, const measure::Response& r,
                                                                              const QString& why) {
        if (!ok) {
            verifyMessage_ = tr("Verify failed: %1").arg(why);
            Ui().ShowMessage(verifyMessage_.toStdString());
            return;
        }
        // If the user switched to another channel's tab while measuring, the result is discarded
        // rather than drawn on the wrong channel.
        if (EqChannel(editor_->Channel % EqChannelCount) != channel) {
            verifyMessage_ = tr("Verify measured %1, which is no longer shown: verify again.").arg(EqChannelName(channel));
            Ui().ShowMessage(verifyMessage_.toStdString());
            return;
        }
        VerifyFigures v;
        std::string reason;
        if (!VerifyFit({hz, db}, bands, {r.Hz, r.Db}, target, range.LowHz, range.HighHz, v, &reason)) {
            verifyMessage_ = tr("Verify failed: %1").arg(ReasonText(reason));
            Ui().ShowMessage(verifyMessage_.toStdString());
            return;
        }
        editor_->ShowVerification(v, ToChartMeasurement(r));
        // Figures are formatted with fixed decimals: a LowHz of 20.0 shows as "20", and an RMS of
        // 1.234 shows as "1.23".
        verifyMessage_ =
            tr("Verified %1 over %2 to %3 Hz: before RMS %4 dB, predicted %5 dB, verified %6 dB; the verified "
               "measurement lies %7 dB RMS from the prediction.")
                .arg(EqChannelName(channel))
                .arg(v.LowHz, 0, 'f', 0)
                .arg(v.HighHz, 0, 'f', 0)
                .arg(v.Before.RmsDb, 0, 'f', 2)
                .arg(v.Predicted.RmsDb, 0, 'f', 2)
                .arg(v.Verified.RmsDb, 0, 'f', 2)
                .arg(v.FromPrediction.RmsDb, 0, 'f', 2);
        if (fitPanel_)
            fitPanel_->ShowNote(verifyMessage_);
    });
}

// The box's state is journaled before the first mute; the delays set are one
// undo step.
void InteropControl::AlignOutputsClick()
{
    auto* d = window_->findChild<AlignDialog*>("AlignDialog");
    if (!d) {
        d = new AlignDialog(
            window_,
            [this] {
                // The state is journaled before BeginStep opens the step; this name is left
                // untranslated, unlike the step name given to EndStep.
                history_.KeepBoxState(QStringLiteral("Align outputs"));
                history_.BeginStep();
            },
            [this](bool) { history_.EndStep(tr("Align outputs")); });
        d->setAttribute(Qt::WA_DeleteOnClose);
    }
    d->show();
    d->raise();
}

void InteropControl::LiveAnalyserClick()
{
    auto* d = window_->findChild<AnalyserDialog*>("AnalyserDialog");
    if (!d) {
        // Its frames are a trace of their own: the channel's measurement (a
        // sweep, a loaded file), which Fit works on, stays as it is.
        d = new AnalyserDialog(window_, [this](const Measurement& m) { editor_->ShowAnalyserTrace(m); });
        d->setAttribute(Qt::WA_DeleteOnClose);
        // When the dialog is destroyed by closing, the editor drops the analyser trace. Using the
        // editor as the context ends the connection if the editor goes first.
        connect(d, &QObject::destroyed, editor_, [editor = editor_] { editor->ClearAnalyserTrace(); });
    }
    d->show();
    d->raise();
}

void InteropControl::RingOutClick()
{
    auto* d = window_->findChild<RingOutDialog*>("RingOutDialog");
    if (!d) {
        // The refresh callback updates the main form's volume controls when the window is a
        // TFormMain (qobject_cast otherwise gives null and this is skipped), and always reloads
        // the editor's bands.
        d = new RingOutDialog(window_, history_, editor_, [this] {
            if (auto* form = qobject_cast<TFormMain*>(window_))
                form->RefreshVolumeControls();
            editor_->RefreshBands();
        });
        d->setAttribute(Qt::WA_DeleteOnClose);
    }
    d->show();
    d->raise();
}

void InteropControl::ExportChartClick()
{
    const QString png = tr("PNG image (*.png)");
    const QString png2x = tr("PNG image, double size (*.png)");
    const QString pdf = tr("PDF document (*.pdf)");
    const QString csv = tr("CSV table (*.csv)");
    QString selected = png;
    const QString path =
        files_.Save("Chart", tr("Export chart"), QStringList{png, png2x, pdf, csv}.join(";;"), &selected);
    if (path.isEmpty())
        return;
    ChartFormat format = ChartFormat::Png;
    const QString suffix = QFileInfo(path).suffix().toLower();
    // The chosen filter decides first and the typed suffix second: with the PNG filter and the
    // name "chart.pdf", the format becomes Pdf. Double size is reached only through its filter.
    if (selected == png2x)
        format = ChartFormat::Png2x;
    else if (selected == pdf || suffix == "pdf")
        format = ChartFormat::Pdf;
    else if (selected == csv || suffix == "csv")
        format = ChartFormat::Csv;
    (void)ExportChart(path, format);
}

bool InteropControl::ExportChart(const QString& chosen, ChartFormat format)
{
    // A name without an extension gets the one that matches the format, so "chart" exported as CSV
    // becomes "chart.csv".
    const QString path = WithSuffix(chosen, format == ChartFormat::Pdf ? "pdf" : format == ChartFormat::Csv ? "csv" : "png");
    bool ok = false;
    switch (format) {
    case ChartFormat::Png:
    case ChartFormat::Png2x:
        // false asks for a raster picture rather than a PDF, and the scale 2.0 doubles its size
        // for Png2x.
        ok = editor_->SaveChartPicture(path, false, format == ChartFormat::Png2x ? 2.0 : 1.0);
        break;
    case ChartFormat::Pdf:
        ok = editor_->SaveChartPicture(path, true, 1.0);
        break;
    case ChartFormat::Csv:
        // The CSV text is written as UTF-8 through the same file replace as the filter export.
        ok = WriteText(path, editor_->ChartCsv().toUtf8());
        break;
    }
    // One message covers every format's failure; the caller gets the same result.
    if (!ok)
        Ui().ShowMessage(tr("Cannot write %1.").arg(path).toStdString());
    return ok;
}

} // namespace ktv
