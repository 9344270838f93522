/*
 * Measures and aligns the output lines of the box from a dialog, with the measuring done on a
 * worker thread. Start gathers the picked lines and devices, calls started_, and runs
 * measure::AlignOutputs on worker_. The worker posts its progress text to the GUI thread, and it
 * runs every exchange with the box there through a blocking queued call. It hands the result back
 * to Finished, which fills the report, status and AlignPlot and then calls finished_. cancelled_
 * is checked before each line, and done_ tells the destructor the worker has finished. Cancelling,
 * Escape and closing the window all cancel while a run is busy instead of ending it.
 */
#include "app/AlignDialog.h"

#include "app/MeasureDialogs.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace ktv {

namespace {
// Indexed by output line number, so every Trace.Line must lie in 0..5, which holds for lines
// picked from the six check boxes.
const std::array<QColor, 6> LineColours{QColor(31, 119, 180), QColor(255, 127, 14), QColor(44, 160, 44),
                                        QColor(214, 39, 40),  QColor(148, 103, 189), QColor(140, 86, 75)};
} // namespace

AlignPlot::AlignPlot(QWidget* parent) : QWidget(parent)
{
    setObjectName("AlignPlot");
    setMinimumSize(480, 220);
}

// Rebuilds every trace from both sets of takes and sets the visible time span, then asks for a
// repaint.
void AlignPlot::Show(const measure::AlignResult& r)
{
    traces_.clear();
    // Each take on the reference's time: the loopback's arrival, or the
    // first line's as measured before.
    std::vector<double> arrivals;
    // before is false for r.Before and true for r.After, and it sets whether the trace is drawn
    // dashed or solid. A take whose arrival is not found adds neither a trace nor an arrival.
    const auto add = [&](const std::vector<measure::LineTake>& takes, bool after) {
        std::optional<double> first;
        for (const measure::LineTake& t : takes) {
            const measure::Arrival a = measure::FindArrival(t.Ir);
            if (!a.Found)
                continue;
            // Time zero is the loopback's own arrival when the take has one. Otherwise it is the
            // first Before take's arrival when a reference line is planned, and otherwise sample
            // 0.
            double zero = 0;
            if (!t.Loopback.empty())
                zero = measure::FindArrival(t.Loopback).At;
            else if (r.Plan.ReferenceLine >= 0 && !r.Before.empty())
                zero = measure::FindArrival(r.Before.front().Ir).At;
            if (!first)
                first = zero;
            // The sample at the arrival scales the trace, so the arrival itself plots at ±1.
            const double peak = std::abs(t.Ir[std::size_t(std::lround(a.At))]);
            Trace trace{t.Line, after, {}};
            // 3 ms before the arrival to 12 ms after it.
            const long lo = std::max(0L, std::lround(a.At - 0.003 * r.Rate));
            const long hi = std::min(long(t.Ir.size() / 2), std::lround(a.At + 0.012 * r.Rate));
            for (long i = lo; i < hi; ++i)
                trace.Points.emplace_back(1000.0 * (double(i) - zero) / r.Rate, t.Ir[std::size_t(i)] / peak);
            // Arrivals in milliseconds after zero, kept only to size the view.
            arrivals.push_back(1000.0 * (a.At - zero) / r.Rate);
            traces_.push_back(std::move(trace));
        }
    };
    add(r.Before, false);
    add(r.After, true);
    if (!arrivals.empty()) {
        // Shows from 2 ms before the earliest arrival to 6 ms after the latest; arrivals at 1.0
        // and 3.5 ms give a span of -1.0 to 9.5 ms. With no arrivals found, the previous span
        // stays.
        fromMs_ = *std::min_element(arrivals.begin(), arrivals.end()) - 2;
        toMs_ = *std::max_element(arrivals.begin(), arrivals.end()) + 6;
    }
    update();
}

void AlignPlot::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().base());
    p.setPen(palette().mid().color());
    const double w = width(), h = height();
    p.drawLine(QPointF(0, h / 2), QPointF(w, h / 2));
    p.setPen(palette().text().color());
    p.drawText(QRectF(4, 4, w - 8, 16), Qt::AlignLeft,
               tr("%1 ms").arg(fromMs_, 0, 'f', 1));
    p.drawText(QRectF(4, 4, w - 8, 16), Qt::AlignRight, tr("%1 ms").arg(toMs_, 0, 'f', 1));
    // Until a span has been set, only the zero line and the two labels are drawn.
    if (toMs_ <= fromMs_)
        return;
    p.setRenderHint(QPainter::Antialiasing);
    for (const Trace& t : traces_) {
        QPainterPath path;
        bool started = false;
        for (const QPointF& pt : t.Points) {
            if (pt.x() < fromMs_ || pt.x() > toMs_)
                continue;
            // Time maps linearly across the width. An amplitude of ±1 reaches 20 px from the top
            // or bottom edge.
            const QPointF at((pt.x() - fromMs_) / (toMs_ - fromMs_) * w, h / 2 - pt.y() * (h / 2 - 20));
            if (started)
                path.lineTo(at);
            else
                path.moveTo(at);
            started = true;
        }
        // After traces are solid and 2 px wide; before traces are dashed and 1 px wide, in the
        // same colour per line.
        QPen pen(LineColours[std::size_t(t.Line)], t.After ? 2.0 : 1.0);
        if (!t.After)
            pen.setStyle(Qt::DashLine);
        p.setPen(pen);
        p.drawPath(path);
    }
}

// started_ and finished_ let the owner know when a run begins and ends. audio_ comes from the
// measuring audio factory and is used by both the device lists and the worker.
AlignDialog::AlignDialog(QWidget* parent, std::function<void()> started, std::function<void(bool)> finished)
    : QDialog(parent), started_(std::move(started)), finished_(std::move(finished)), audio_(MeasureAudioFactory()())
{
    setObjectName("AlignDialog");
    setWindowTitle(tr("Align outputs"));
    auto* layout = new QVBoxLayout(this);
    auto* pick = new QGridLayout;
    // Six check boxes in two rows of three, all picked at first, indexed by line number in lines_.
    for (int l = 0; l < 6; ++l) {
        auto* box = new QCheckBox(measure::OutputLineName(l), this);
        box->setObjectName(QStringLiteral("AlignLine%1").arg(l));
        box->setChecked(true);
        pick->addWidget(box, l / 3, l % 3);
        lines_[std::size_t(l)] = box;
    }
    layout->addLayout(pick);
    auto* form = new QFormLayout;
    out_ = new QComboBox(this);
    out_->setObjectName("AlignOutput");
    in_ = new QComboBox(this);
    in_->setObjectName("AlignInput");
    FillDevices(out_, *audio_, false);
    FillDevices(in_, *audio_, true);
    loopback_ = new QComboBox(this);
    loopback_->setObjectName("AlignLoopback");
    // The item data is the input channel number, with 0 meaning no loopback. It becomes
    // AlignSettings::LoopbackChannel.
    loopback_->addItem(tr("None: time against the first line"), 0);
    for (int c = 2; c <= 8; ++c)
        loopback_->addItem(tr("Input channel %1").arg(c), c);
    form->addRow(tr("Output:"), out_);
    form->addRow(tr("Input:"), in_);
    form->addRow(tr("Loopback:"), loopback_);
    layout->addLayout(form);
    status_ = new QLabel(this);
    status_->setObjectName("AlignStatus");
    layout->addWidget(status_);
    plot_ = new AlignPlot(this);
    layout->addWidget(plot_);
    report_ = new QLabel(this);
    report_->setObjectName("AlignReport");
    report_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont mono("monospace");
    mono.setStyleHint(QFont::Monospace);
    report_->setFont(mono);
    layout->addWidget(report_);
    auto* buttons = new QHBoxLayout;
    start_ = new QPushButton(tr("Start"), this);
    start_->setObjectName("AlignStart");
    cancel_ = new QPushButton(tr("Cancel"), this);
    cancel_->setObjectName("AlignCancel");
    buttons->addStretch();
    buttons->addWidget(start_);
    buttons->addWidget(cancel_);
    layout->addLayout(buttons);
    connect(start_, &QPushButton::clicked, this, &AlignDialog::Start);
    connect(cancel_, &QPushButton::clicked, this, &AlignDialog::Cancel);
}

AlignDialog::~AlignDialog()
{
    // Stops the worker at its next line.
    cancelled_ = true;
    // The worker's exchanges with the box come to this thread: let them in
    // while it ends.
    while (worker_.joinable() && !done_)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (worker_.joinable())
        worker_.join();
    // Only the window's end takes the dialog while it measures (closing the
    // dialog cancels instead): the change it started ends with the window.
}

void AlignDialog::Start()
{
    if (Busy())
        return;
    // A worker that finished a previous run is still joinable. It must be joined before worker_ is
    // assigned, because assigning over a joinable std::thread terminates the program.
    if (worker_.joinable())
        worker_.join();
    measure::AlignSettings s;
    for (int l = 0; l < 6; ++l)
        if (lines_[std::size_t(l)]->isChecked())
            s.Lines.push_back(l);
    if (s.Lines.empty()) {
        status_->setText(tr("Pick at least one output line."));
        return;
    }
    s.OutName = out_->currentData().toString().toStdString();
    s.InName = in_->currentData().toString().toStdString();
    s.LoopbackChannel = loopback_->currentData().toInt();
    // A two-second sweep per line.
    s.Sweep.Seconds = 2;
    started_();
    cancelled_ = false;
    done_ = false;
    start_->setEnabled(false);
    status_->setText(tr("Measuring…"));
    report_->clear();
    // self turns null if the dialog is destroyed, so posted callbacks that find it null touch no
    // widget.
    QPointer<AlignDialog> self(this);
    worker_ = std::thread([this, self, s] {
        measure::AlignEvents events;
        // Called before each line k, an index into s.Lines. Returning false ends the run as
        // cancelled.
        events.BeforeLine = [this, self, s](int k) {
            if (cancelled_)
                return false;
            const QString name = QString::fromLatin1(measure::OutputLineName(s.Lines[std::size_t(k)]));
            QMetaObject::invokeMethod(this, [this, self, name] {
                if (self)
                    status_->setText(tr("Measuring %1…").arg(name));
            });
            return true;
        };
        // Runs exchange on the GUI thread and waits for it there, so ok can be captured by
        // reference.
        events.OnBox = [this](const std::function<bool()>& exchange) {
            bool ok = false;
            QMetaObject::invokeMethod(this, [&] { ok = exchange(); }, Qt::BlockingQueuedConnection);
            return ok;
        };
        measure::AlignResult r = measure::AlignOutputs(*audio_, s, events);
        QMetaObject::invokeMethod(this, [this, self, r = std::move(r)] {
            if (self)
                Finished(r);
        });
        // Set after the result is posted, which ends the destructor's wait.
        done_ = true;
    });
}

void AlignDialog::Cancel()
{
    // A busy run is not interrupted mid-line. The flag stops it before the next one, and the
    // dialog stays open to show the outcome.
    if (Busy()) {
        cancelled_ = true;
        status_->setText(tr("Cancelling after this line…"));
        return;
    }
    hide();
}

// Escape calls reject, so while busy it cancels rather than closing.
void AlignDialog::reject()
{
    if (Busy())
        Cancel();
    else
        QDialog::reject();
}

void AlignDialog::closeEvent(QCloseEvent* event)
{
    // Closed while it measures: it cancels, and closes once the box has its
    // own mutes and delays back.
    if (Busy()) {
        Cancel();
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void AlignDialog::Finished(const measure::AlignResult& r)
{
    // Start is enabled again for every outcome. Only Done replaces the plot, and only Done passes
    // true to finished_.
    start_->setEnabled(true);
    switch (r.Outcome) {
    case measure::AlignOutcome::Done: {
        QStringList lines;
        for (const std::string& line : measure::DescribePlan(r.Plan))
            lines << QString::fromStdString(line);
        report_->setText(lines.join('\n'));
        status_->setText(r.Plan.Loopback ? tr("Aligned, timed against the loopback channel.")
                                         : tr("Aligned, timed against %1.")
                                               .arg(QString::fromLatin1(measure::OutputLineName(r.Plan.ReferenceLine))));
        plot_->Show(r);
        break;
    }
    case measure::AlignOutcome::Cancelled:
        status_->setText(tr("Cancelled: the box holds its own mutes and delays again."));
        break;
    case measure::AlignOutcome::Failed:
        status_->setText(tr("Not aligned: %1 The box holds its own mutes and delays again.")
                             .arg(QString::fromStdString(r.Why)));
        break;
    }
    finished_(r.Outcome == measure::AlignOutcome::Done);
}

} // namespace ktv
