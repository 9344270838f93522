/*
 * Draws an equaliser's frequency response on a QCustomPlot chart: one hidden curve per band and
 * their visible sum, sampled on a grid of pixel columns, with draggable band points and labels,
 * plus measured, predicted, analyser, verified and target curves resampled onto the same columns.
 * Both axes hold tenths: frequency in tenths of a hertz, gain in tenths of a decibel. The column
 * grid can only be built once the chart is visible and laid out, so AdjustFrequencyRange (after
 * each layout) and AfterDraw (after each replot) keep calling InitData until it succeeds; until
 * then the Show calls leave the curves empty. Mouse drags on a point never change the bands here;
 * they only emit pointDragged and dragFinished, and new values come back through SetBands and
 * ShowCurves. A second plot laid over the whole widget shows impulse, phase or group delay, chosen
 * with a combo box, and the chart can be saved as a PNG or PDF picture or as CSV text.
 */
#include "editor/ResponseChart.h"

#include "measure/Views.h"

#include <QComboBox>
#include <QLabel>
#include <QPageSize>

#include <algorithm>
#include <cmath>
#include <limits>

namespace ktv {

namespace {

// Marks a column with no value: At returns it outside the measured range, QCustomPlot leaves a gap
// at NaN, and Csv writes an empty field for it.
constexpr double NoData = std::numeric_limits<double>::quiet_NaN();

constexpr double FreqLow = 190.0;     // 19 Hz in tenths
constexpr double FreqHigh = 210000.0; // 21 kHz in tenths
// -400 and 200 tenths give a gain axis from -40 dB to +20 dB.
constexpr double GainLow = -400.0;
constexpr double GainHigh = 200.0;
constexpr int FreqInset = 10; // both ends of the frequency axis sit this far inside the plot
constexpr int HitRadius = 2;  // pixels around a band point that pick it up

// The chart's title. QCustomPlot asks a text element for its size at every
// layout pass, and each answer lays the text out anew (about 70 times before
// the window first appears); the size only changes with the text, font or
// margins.
class ChartTitle final : public QCPTextElement {
public:
    using QCPTextElement::QCPTextElement;

    // Caches the inherited answer and recomputes it only when the text, the font in use (the
    // selected font while selected) or the margins differ from the last computation; a default
    // QSize is invalid, so the first call always computes.
    QSize minimumOuterSizeHint() const override
    {
        const QFont& shown = mSelected ? mSelectedFont : mFont;
        if (!hint_.isValid() || text_ != mText || font_ != shown || margins_ != mMargins) {
            text_ = mText;
            font_ = shown;
            margins_ = mMargins;
            hint_ = QCPTextElement::minimumOuterSizeHint();
        }
        return hint_;
    }

private:
    // The inputs the cached hint was computed for; mutable because the const size query updates
    // them.
    mutable QString text_;
    mutable QFont font_;
    mutable QMargins margins_;
    mutable QSize hint_;
};

// Labelled lines at 2-5-10 per decade, unlabelled at the other whole
// multiples; values and labels in the chart's tenths.
class FrequencyTicker : public QCPAxisTicker {
protected:
    // The ticks are fixed and ignore the range: 200 to 200000 tenths is 20 Hz to 20 kHz.
    QVector<double> createTickVector(double, const QCPRange&) override
    {
        return {200, 500, 1000, 2000, 5000, 10000, 20000, 50000, 100000, 200000};
    }
    // No evenly spaced sub-ticks; the fixed list from createSubTickVector is used instead.
    int getSubTickCount(double) override { return 0; }
    QVector<double> createSubTickVector(int, const QVector<double>&) override
    {
        // 3, 4, 6, 7, 8 and 9 times 10, 100 and 1000 Hz (in tenths), so 5 is skipped where a
        // labelled tick already sits; nothing is added between 10 kHz and 20 kHz.
        QVector<double> sub;
        for (double decade : {100.0, 1000.0, 10000.0})
            for (int m : {3, 4, 6, 7, 8, 9})
                sub.push_back(m * decade);
        return sub;
    }
    QVector<QString> createLabelVector(const QVector<double>& ticks, const QLocale&, QChar, int) override
    {
        QVector<QString> labels;
        for (double t : ticks)
            labels.push_back(QString::number(qRound64(t / 10)));
        return labels;
    }
};

class GainTicker : public QCPAxisTicker {
protected:
    // A fixed step of 50 tenths puts a grid line every 5 dB.
    double getTickStep(const QCPRange&) override { return 50; }
    int getSubTickCount(double) override { return 0; }
    QVector<QString> createLabelVector(const QVector<double>& ticks, const QLocale&, QChar, int) override
    {
        QVector<QString> labels;
        for (double t : ticks)
            labels.push_back(QString::number(qRound(t / 10)));
        return labels;
    }
};

// White axes, labels and ticks for the black background; with no zero-line pen the 0 line is drawn
// with the ordinary grid pen.
void StyleAxis(QCPAxis* axis, const QString& label)
{
    const QColor white(Qt::white);
    axis->setLabel(label);
    axis->setLabelColor(white);
    axis->setTickLabelColor(white);
    axis->setBasePen(QPen(white));
    axis->setTickPen(QPen(white));
    axis->setSubTickPen(QPen(white));
    axis->grid()->setPen(QPen(QColor(110, 110, 110), 0, Qt::SolidLine));
    axis->grid()->setSubGridPen(QPen(QColor(70, 70, 70), 0, Qt::DotLine));
    axis->grid()->setZeroLinePen(Qt::NoPen);
}

} // namespace

// Linear interpolation of Db over LogHz, which holds natural logarithms of hertz in ascending
// order, as callers pass std::log(Hz); NaN outside the measured range or when empty. Example: keys
// ln 100 and ln 200 with 0 and 6 dB give 3 dB at ln 141.42, where t is 0.5.
double MeasuredResponse::At(double x) const
{
    if (LogHz.empty() || x < LogHz.front() || x > LogHz.back())
        return NoData;
    // lower_bound picks the first key not below x, so LogHz[i-1] < x <= LogHz[i] and the divisor
    // cannot be zero even with repeated keys.
    const auto it = std::lower_bound(LogHz.begin(), LogHz.end(), x);
    const std::size_t i = std::size_t(it - LogHz.begin());
    // Only reached when x equals the first key.
    if (i == 0)
        return Db.front();
    const double t = (x - LogHz[i - 1]) / (LogHz[i] - LogHz[i - 1]);
    return Db[i - 1] + t * (Db[i] - Db[i - 1]);
}

ResponseChart::ResponseChart(QWidget* parent) : ChartPlot(parent)
{
    setObjectName("ChartFR");
    setMinimumHeight(220);
    setBackground(QBrush(Qt::black));
    axisRect()->setBackground(QBrush(Qt::black));
    // QCustomPlot's own dragging and zooming are off; the mouse is handled by Press, Move and
    // Release.
    setInteractions(QCP::Interactions());
    // Move also fires with no button held, so the cursor can change over a band point.
    setMouseTracking(true);
    setNoAntialiasingOnDrag(true);
    // BuildSeries must run before BuildMeasurementSeries, which uses series_ and curveLayer_
    // created there.
    BuildAxes();
    BuildSeries();
    BuildMeasurementSeries();

    // Hidden until ShowBypass(true); AdjustFrequencyRange keeps it at the top left of the axis
    // rect.
    labelBypass_ = new QLabel(tr("EQ Bypass"), this);
    labelBypass_->setObjectName("LabelBypass");
    QFont bold = labelBypass_->font();
    bold.setBold(true);
    labelBypass_->setFont(bold);
    labelBypass_->setAutoFillBackground(true);
    labelBypass_->setStyleSheet("QLabel { background: #00c000; color: black; padding: 1px 4px; }");
    labelBypass_->hide();

    // The view switch: the magnitude with its bands, or what the sweep's
    // impulse response shows besides it, drawn over the chart.
    viewPlot_ = new QCustomPlot(this);
    viewPlot_->setObjectName("ChartViewPlot");
    viewPlot_->setBackground(QBrush(Qt::black));
    viewPlot_->axisRect()->setBackground(QBrush(Qt::black));
    for (QCPAxis* axis : {viewPlot_->xAxis, viewPlot_->yAxis}) {
        axis->setBasePen(QPen(Qt::white));
        axis->setTickPen(QPen(Qt::white));
        axis->setSubTickPen(QPen(Qt::white));
        axis->setTickLabelColor(Qt::white);
        axis->setLabelColor(Qt::white);
        axis->grid()->setPen(QPen(QColor(90, 90, 90), 1, Qt::DotLine));
    }
    viewPlot_->legend->setBrush(QBrush(QColor(30, 30, 30, 220)));
    viewPlot_->legend->setTextColor(Qt::white);
    // Stays hidden while the view is Response; RefreshView shows it for the other views.
    viewPlot_->hide();
    viewSwitch_ = new QComboBox(this);
    viewSwitch_->setObjectName("ChartView");
    // Each item's data holds its ChartView, so the lambda below maps a picked index back to the
    // view.
    viewSwitch_->addItem(tr("Response"), int(ChartView::Response));
    viewSwitch_->addItem(tr("Impulse response"), int(ChartView::Impulse));
    viewSwitch_->addItem(tr("Phase"), int(ChartView::Phase));
    viewSwitch_->addItem(tr("Group delay"), int(ChartView::GroupDelay));
    viewSwitch_->setToolTip(tr("What the chart shows of the measurement"));
    viewSwitch_->adjustSize();
    connect(viewSwitch_, &QComboBox::currentIndexChanged, this,
            [this](int i) { SetView(ChartView(viewSwitch_->itemData(i).toInt())); });

    // Runs at every layout pass, keeping the insets right for the current width and possibly
    // building the grid.
    connect(this, &QCustomPlot::afterLayout, this, &ResponseChart::AdjustFrequencyRange);
    // A second chance to initialise when the first layouts happened while the chart was hidden.
    connect(this, &QCustomPlot::afterReplot, this, &ResponseChart::AfterDraw);
    connect(this, &QCustomPlot::mousePress, this, &ResponseChart::Press);
    connect(this, &QCustomPlot::mouseMove, this, &ResponseChart::Move);
    connect(this, &QCustomPlot::mouseRelease, this, &ResponseChart::Release);
}

void ResponseChart::BuildAxes()
{
    // The title goes in a new top row above the axis rect; SavePicture finds it again as element
    // (0, 0).
    auto* title = new ChartTitle(this, tr("Frequency Response"), QFont(font().family(), 10, QFont::Bold));
    title->setTextColor(Qt::white);
    plotLayout()->insertRow(0);
    plotLayout()->addElement(0, 0, title);

    QCPAxis* x = xAxis;
    x->setScaleType(QCPAxis::stLogarithmic);
    x->setTicker(QSharedPointer<QCPAxisTicker>(new FrequencyTicker));
    x->setSubTicks(true);
    x->grid()->setSubGridVisible(true);
    // A starting range only; AdjustFrequencyRange widens it once the width is known.
    x->setRange(FreqLow, FreqHigh);
    StyleAxis(x, tr("Frequency/Hz"));

    QCPAxis* y = yAxis;
    y->setTicker(QSharedPointer<QCPAxisTicker>(new GainTicker));
    y->setSubTicks(false);
    y->setRange(GainLow, GainHigh);
    StyleAxis(y, tr("Gain/db"));
}

void ResponseChart::BuildSeries()
{
    // The curves live in their own buffered layer on top, so a drag redraws
    // only them, and only where they moved; everything below shares one
    // buffer (the overlay layer holds nothing here) that stays as it is.
    layer("overlay")->setMode(QCPLayer::lmLogical);
    curveLayer_ = AddTrackedLayer("curves", layer("overlay"));

    // Indices below SeriesSum hold the band curves; SeriesSum is a RibbonGraph; the remaining
    // indices are plain graphs styled below.
    for (int i = 0; i < ChartSeriesCount; ++i) {
        // The sum is the one curve drawn wide while a point is dragged.
        QCPGraph* g = i == SeriesSum ? new RibbonGraph(xAxis, yAxis) : addGraph(xAxis, yAxis);
        series_[std::size_t(i)] = g;
        // Band graphs get names PEQ1, PEQ2 and so on and stay hidden.
        if (i < SeriesSum) {
            g->setName(QStringLiteral("PEQ%1").arg(i + 1));
            g->setVisible(false);
        }
    }
    QCPGraph* sum = series_[SeriesSum];
    sum->setName("PEQAL");
    sum->setLayer(curveLayer_);
    sum->setPen(QPen(QColor(0, 190, 255), 2));
    sum->setBrush(QBrush(QColor(0, 150, 255, 110)));
    sum->setAdaptiveSampling(false);

    QCPGraph* points = series_[SeriesPoints];
    points->setName("PEQAP");
    points->setLayer(curveLayer_);
    points->setLineStyle(QCPGraph::lsNone);
    points->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, QColor(Qt::red), QColor(Qt::red), 9));

    // A label for every possible band is made up front; SetBandPoints shows, moves and hides them.
    for (int i = 0; i < MaxShownBands; ++i) {
        auto* label = new QCPItemText(this);
        label->setLayer(curveLayer_);
        label->position->setType(QCPItemPosition::ptPlotCoords);
        // Anchored at its bottom centre with 6 px bottom padding, so the text sits just above its
        // point.
        label->setPositionAlignment(Qt::AlignHCenter | Qt::AlignBottom);
        label->setPadding(QMargins(0, 0, 0, 6));
        label->setColor(Qt::white);
        label->setFont(QFont(font().family(), 9, QFont::Bold));
        label->setVisible(false);
        pointLabels_[std::size_t(i)] = label;
    }
}

void ResponseChart::BuildMeasurementSeries()
{
    // Unlike the prediction, this graph stays on the default layer, so a change to it needs a full
    // replot.
    QCPGraph* measured = series_[SeriesMeasurement];
    measured->setName(tr("Measurement"));
    measured->setPen(QPen(QColor(255, 170, 0), 1.5));
    measured->setVisible(false);
    measured->setAdaptiveSampling(false);
    // The prediction moves with every drag step, so it is drawn with the sum.
    QCPGraph* predicted = series_[SeriesPrediction];
    predicted->setName(tr("Prediction"));
    predicted->setLayer(curveLayer_);
    predicted->setPen(QPen(QColor(90, 230, 90), 2));
    predicted->setVisible(false);
    predicted->setAdaptiveSampling(false);

    // The analyser's trace is drawn apart from the measurement, in its own colour.
    QCPGraph* analyser = series_[SeriesAnalyser];
    analyser->setName(tr("Live analyser"));
    analyser->setPen(QPen(QColor(255, 90, 200), 1.5));
    analyser->setVisible(false);
    analyser->setAdaptiveSampling(false);

    // A verification: the room measured again, and the fit's target.
    QCPGraph* verified = series_[SeriesVerified];
    verified->setName(tr("Verified"));
    verified->setPen(QPen(QColor(255, 255, 255), 1.5));
    verified->setVisible(false);
    verified->setAdaptiveSampling(false);
    QCPGraph* target = series_[SeriesTarget];
    target->setName(tr("Target"));
    target->setPen(QPen(QColor(200, 120, 255), 1.5, Qt::DashLine));
    target->setVisible(false);
    target->setAdaptiveSampling(false);

    // UpdateLegend adds back only the curves that are shown.
    legend->clearItems();
    legend->setBrush(QBrush(QColor(30, 30, 30, 220)));
    legend->setBorderPen(QPen(QColor(110, 110, 110)));
    legend->setTextColor(Qt::white);
    legend->setVisible(false);
    // Inset 0 is the legend; it sits in the bottom right corner of the axis rect.
    axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignBottom | Qt::AlignRight);
}

void ResponseChart::AdjustFrequencyRange()
{
    // Widen the range so that 19 Hz and 21 kHz sit FreqInset pixels inside.
    const QRect rect = axisRect()->rect();
    const int width = rect.width();
    // A rect of 40 px or less keeps the previous range; the guard also keeps width - 2 * FreqInset
    // positive. Example at 500 px: span is the log span of 19 Hz to 21 kHz times 500 / 480, and
    // lower lies span * 10 / 500 below ln 190, so 19 Hz maps to pixel 10 and 21 kHz to pixel 490.
    if (width > 4 * FreqInset) {
        const double lo = std::log(FreqLow);
        const double hi = std::log(FreqHigh);
        const double span = (hi - lo) * width / (width - 2 * FreqInset);
        const double lower = lo - span * FreqInset / width;
        xAxis->setRange(std::exp(lower), std::exp(lower + span));
        // The first layout of a shown chart has what the grid needs: the
        // curves are then drawn by the replot under way, not one more.
        if (!initialised_ && isVisible())
            InitData();
    }
    // Redone at every layout because the axis rect moves when the widget is resized.
    labelBypass_->move(rect.left() + 6, rect.top() + 6);
    viewSwitch_->move(QWidget::width() - viewSwitch_->width() - 6, 4);
}

void ResponseChart::resizeEvent(QResizeEvent* event)
{
    ChartPlot::resizeEvent(event);
    // The overlay plot always covers the whole widget; raising the combo box keeps it above the
    // overlay.
    viewPlot_->setGeometry(rect());
    viewSwitch_->move(width() - viewSwitch_->width() - 6, 4);
    viewSwitch_->raise();
}

void ResponseChart::AfterDraw()
{
    // Nothing left to do once the grid exists, and nothing can be done while hidden.
    if (initialised_ || !isVisible())
        return;
    InitData();
    // Queued, so the curves just filled in are drawn by the next replot rather than a nested one.
    if (initialised_)
        replot(QCustomPlot::rpQueuedReplot);
}

void ResponseChart::BuildGrid()
{
    // One column per pixel from 19 Hz to 21 kHz. A plot wider than the
    // column store spreads its columns evenly over the same span instead of
    // leaving the top of the range without a curve.
    QCPAxis* x = xAxis;
    // After AdjustFrequencyRange these are FreqInset pixels inside each end of the axis rect.
    const int x0 = qRound(x->coordToPixel(FreqLow));
    const int x1 = qRound(x->coordToPixel(FreqHigh));
    const int distance = std::max(x1 - x0, 0);
    // Example: 480 px between the ends gives 480 one-pixel columns when MaxGridColumns is at least
    // 480; a wider plot gets MaxGridColumns columns spread over the same 480 px.
    const int count = std::min(distance, MaxGridColumns);
    std::vector<std::int32_t> freq10(std::size_t(count), 0);
    for (int i = 0; i < count; ++i) {
        // Columns start at x0 and stop one step short of x1.
        const double pixel = x0 + double(i) * distance / count;
        // The tiny lift keeps a column that maps exactly onto a whole value
        // from being truncated to the one below.
        freq10[std::size_t(i)] = std::int32_t(x->pixelToCoord(pixel) * (1.0 + 1e-9));
    }
    // These are what ColumnAt uses to turn a mouse position back into a column; with no columns
    // the old log values stay.
    gridX0_ = x0;
    if (count > 0) {
        gridLog0_ = std::log(x->pixelToCoord(x0));
        gridLogStep_ = (std::log(x->pixelToCoord(x1)) - gridLog0_) / count;
    }
    grid_.Build(freq10);
}

int ResponseChart::ColumnAt(int pixelX) const
{
    // The columns step geometrically, so the column under the mouse is plain
    // arithmetic on the axis value; it stays right after the chart is resized.
    const int n = grid_.Count();
    // With no grid every position is column 0; Move only asks once the grid has columns.
    if (n == 0)
        return 0;
    const double value = xAxis->pixelToCoord(pixelX);
    // Also catches NaN, since every comparison with NaN is false.
    if (!(value > 0))
        return 0;
    // The small lift keeps a position that falls exactly on a column's start from landing in the
    // column below; the clamp sends positions left of the grid to column 0 and right of it to the
    // last. Example: a value half a step into column 2 floors 2.5 to 2.
    const double c = std::floor((std::log(value) - gridLog0_) / gridLogStep_ + 1e-6);
    return int(std::clamp(c, 0.0, double(n - 1)));
}

void ResponseChart::InitData()
{
    // The grid needs a laid-out chart; until the chart is on screen the
    // curves wait.
    if (grid_.Count() == 0) {
        if (!isVisible())
            return;
        // An axis rect this narrow has not been laid out yet: an immediate replot lays it out.
        // initialised_ is set for the duration so that AdjustFrequencyRange and AfterDraw, both
        // triggered by that replot, don't call back into InitData.
        if (axisRect()->width() <= 4 * FreqInset) {
            initialised_ = true; // keeps AfterDraw from recursing
            replot(QCustomPlot::rpImmediateRefresh);
            initialised_ = false;
        }
        BuildGrid();
        // With fewer than two columns the chart stays uninitialised, so later layouts and replots
        // try again.
        if (grid_.Count() < 2)
            return;
    }
    const int n = grid_.Count();
    // The curves get n + 1 entries while the graphs get n keys; only the first n reach the graphs
    // and the CSV.
    for (auto& curve : bandCurves_)
        curve.assign(std::size_t(n + 1), 0.0);
    sumCurve_.assign(std::size_t(n + 1), 0.0);

    QVector<double> keys(n), zeros(n, 0.0);
    for (int i = 0; i < n; ++i)
        keys[i] = grid_.Freq10()[std::size_t(i)];
    // The band and sum graphs get the grid's keys with zero values; ShowCurves and ShowMeasurement
    // later overwrite these values in place, relying on the same count and order.
    for (QCPGraph* g : series_)
        g->data()->clear();
    for (int r = 0; r < MaxShownBands; ++r)
        series_[std::size_t(r)]->setData(keys, zeros, true);
    series_[SeriesSum]->setData(keys, zeros, true);
    initialised_ = true;
    SetBandPoints(true);
    ReplotLayer(curveLayer_);
}

void ResponseChart::SetBands(std::span<const PeqBand> bands)
{
    // Only the span is kept, not a copy of the bands, so the caller's storage must stay alive
    // until the next SetBands.
    bands_ = bands;
    SetBandPoints(true);
    if (graphCount() > 0)
        ReplotLayer(curveLayer_);
}

void ResponseChart::SetBandPoints(bool relabel)
{
    QVector<QCPGraphData> points;
    points.reserve(int(bands_.size()));
    for (int i = 0; i < MaxShownBands; ++i) {
        QCPItemText* label = pointLabels_[std::size_t(i)];
        if (i < int(bands_.size())) {
            const PeqBand& band = bands_[std::size_t(i)];
            // Fc and Gain are turned into the chart's tenths: a band at 1000 Hz and -3 dB sits at
            // (10000, -30).
            const double x = double(band.Fc) * 10.0;
            const double y = double(band.Gain) * 10.0;
            points.push_back(QCPGraphData(x, y));
            label->position->setCoords(x, y);
            // A row flagged by SetFeedbackCuts whose gain is negative is labelled, for row 3, "3
            // feedback cut" in amber.
            const bool cut = feedback_[std::size_t(i)] && band.Gain < 0;
            const QString text = cut ? tr("%1 feedback cut").arg(i + 1) : QString::number(i + 1);
            // relabel forces text and colour to be set again; otherwise they are set only when the
            // text changes.
            if (relabel || label->text() != text) {
                label->setText(text);
                label->setColor(cut ? QColor(255, 190, 0) : QColor(Qt::white));
            }
            label->setVisible(true);
        } else {
            label->setVisible(false);
        }
    }
    // Passed as unsorted, so QCustomPlot orders the points by frequency itself.
    series_[SeriesPoints]->data()->set(points, false);
}

void ResponseChart::SetFeedbackCuts(const std::array<bool, MaxShownBands>& rows)
{
    // One flag per shown band, indexed from 0.
    feedback_ = rows;
    SetBandPoints(true);
    replot(QCustomPlot::rpQueuedReplot);
}

// r counts from 0, unlike the drag rows, which count from 1.
QString ResponseChart::PointLabel(int r) const { return pointLabels_[std::size_t(r)]->text(); }

void ResponseChart::ShowCurves(const std::shared_ptr<const MeasuredResponse>& measurement)
{
    // The bands are recomputed only when a grid exists; the measurement is still handled either
    // way.
    if (!initialised_)
        InitData();
    const int count = int(bands_.size());
    if (initialised_) {
        // ComputeCurves fills one curve per band and the sum, column by column, in the same order
        // as the graphs' keys.
        ComputeCurves(grid_, bands_, std::span<std::vector<double>>(bandCurves_.data(), std::size_t(count)),
                      sumCurve_);
        // PEQ1..PEQ7 are never drawn; they only carry the band curves.
        for (int r = 0; r < count; ++r) {
            auto data = series_[std::size_t(r)]->data();
            const auto& curve = bandCurves_[std::size_t(r)];
            std::size_t i = 0;
            for (auto it = data->begin(); it != data->end(); ++it)
                it->value = curve[i++];
        }
    }
    ShowMeasurement(measurement);
}

void ResponseChart::ShowMeasurement(const std::shared_ptr<const MeasuredResponse>& measurement)
{
    // Runs first because the prediction it writes is built from sumCurve_.
    UpdateMeasurementSeries(measurement);
    if (initialised_) {
        auto data = series_[SeriesSum]->data();
        std::size_t i = 0;
        for (auto it = data->begin(); it != data->end(); ++it)
            it->value = sumCurve_[i++];
    }
    // Labels refresh only where their text changed; then only the curve layer, holding the sum,
    // the prediction and the points, is redrawn.
    SetBandPoints(false);
    ReplotLayer(curveLayer_);
}

void ResponseChart::ShowBypass(bool bypassed) { labelBypass_->setVisible(bypassed); }

void ResponseChart::UpdateMeasurementSeries(const std::shared_ptr<const MeasuredResponse>& shown)
{
    QCPGraph* measured = series_[SeriesMeasurement];
    QCPGraph* predicted = series_[SeriesPrediction];
    const int n = initialised_ ? grid_.Count() : 0;
    // No measurement or no grid: the cached sample is dropped, the overlay is refreshed if it was
    // showing one, and both graphs are hidden.
    if (!shown || n == 0) {
        const bool had = sampled_ != nullptr;
        sampled_.reset();
        if (had)
            RefreshView();
        if (measured->visible()) {
            measured->setVisible(false);
            predicted->setVisible(false);
            UpdateLegend();
            measurementCurve_.clear();
            predictionCurve_.clear();
            replot(QCustomPlot::rpQueuedReplot);
        }
        return;
    }
    if (shown != sampled_ || n != sampledColumns_) {
        // Only a new measurement, channel or grid gets here, never a drag step.
        measurementCurve_.assign(std::size_t(n), NoData);
        QVector<double> keys(n), values(n);
        for (int i = 0; i < n; ++i) {
            const double f10 = grid_.Freq10()[std::size_t(i)];
            // At expects natural-log hertz; the result is scaled to tenths. Example: column 10000
            // (1 kHz) measured at -2.35 dB stores -23.5.
            measurementCurve_[std::size_t(i)] = shown->At(std::log(f10 / 10.0)) * 10.0;
            keys[i] = f10;
            values[i] = measurementCurve_[std::size_t(i)];
        }
        measured->setData(keys, values, true);
        // The prediction gets the same keys; its values are replaced in the loop below.
        predicted->setData(keys, values, true);
        predictionCurve_.assign(std::size_t(n), NoData);
        measured->setVisible(true);
        predicted->setVisible(true);
        UpdateLegend();
        sampled_ = shown;
        sampledColumns_ = n;
        // The verified and target curves are resampled onto the new grid as well.
        UpdateVerifiedSeries();
        RefreshView();
        replot(QCustomPlot::rpQueuedReplot);
    }
    auto data = predicted->data();
    std::size_t i = 0;
    for (auto it = data->begin(); it != data->end(); ++it, ++i) {
        // Prediction is measurement plus EQ sum, both in tenths; a NaN measurement column stays
        // NaN, so gaps line up. sumCurve_ has n + 1 entries after InitData, enough for the n
        // columns.
        predictionCurve_[i] = measurementCurve_[i] + sumCurve_[i];
        it->value = predictionCurve_[i];
    }
}

void ResponseChart::ShowAnalyser(const std::shared_ptr<const MeasuredResponse>& trace)
{
    QCPGraph* analyser = series_[SeriesAnalyser];
    const int n = initialised_ ? grid_.Count() : 0;
    if (!trace || n == 0) {
        if (analyser->visible()) {
            analyser->setVisible(false);
            analyser->data()->clear();
            analyserCurve_.clear();
            UpdateLegend();
            replot(QCustomPlot::rpQueuedReplot);
        }
        return;
    }
    // Unlike the measurement, the analyser trace is resampled and fully replotted on every call.
    analyserCurve_.assign(std::size_t(n), NoData);
    QVector<double> keys(n), values(n);
    for (int i = 0; i < n; ++i) {
        const double f10 = grid_.Freq10()[std::size_t(i)];
        analyserCurve_[std::size_t(i)] = trace->At(std::log(f10 / 10.0)) * 10.0;
        keys[i] = f10;
        values[i] = analyserCurve_[std::size_t(i)];
    }
    analyser->setData(keys, values, true);
    if (!analyser->visible()) {
        analyser->setVisible(true);
        UpdateLegend();
    }
    replot(QCustomPlot::rpQueuedReplot);
}

void ResponseChart::ShowVerified(const std::shared_ptr<const VerifiedOverlay>& overlay)
{
    verified_ = overlay;
    UpdateVerifiedSeries();
    RefreshView();
}

void ResponseChart::UpdateVerifiedSeries()
{
    QCPGraph* verified = series_[SeriesVerified];
    QCPGraph* target = series_[SeriesTarget];
    const int n = initialised_ ? grid_.Count() : 0;
    // A verification supplies its own names for the measurement and prediction; without one the
    // usual names return.
    series_[SeriesMeasurement]->setName(verified_ ? verified_->MeasurementName : tr("Measurement"));
    series_[SeriesPrediction]->setName(verified_ ? verified_->PredictionName : tr("Prediction"));
    // Cleared on every call, so Csv includes the verified columns only while they are shown.
    verifiedCurve_.clear();
    targetCurve_.clear();
    if (!verified_ || n == 0) {
        verified->setVisible(false);
        target->setVisible(false);
        UpdateLegend();
        replot(QCustomPlot::rpQueuedReplot);
        return;
    }
    verified->setName(verified_->VerifiedName);
    target->setName(verified_->TargetName);
    const struct {
        QCPGraph* graph;
        const MeasuredResponse* curve;
        std::vector<double>* into;
    } both[] = {{verified, verified_->Verified.get(), &verifiedCurve_}, {target, verified_->Target.get(), &targetCurve_}};
    for (const auto& b : both) {
        b.into->assign(std::size_t(n), NoData);
        QVector<double> keys(n), values(n);
        for (int i = 0; i < n; ++i) {
            const double f10 = grid_.Freq10()[std::size_t(i)];
            (*b.into)[std::size_t(i)] = b.curve ? b.curve->At(std::log(f10 / 10.0)) * 10.0 : NoData;
            keys[i] = f10;
            values[i] = (*b.into)[std::size_t(i)];
        }
        b.graph->setData(keys, values, true);
        b.graph->setVisible(true);
    }
    UpdateLegend();
    replot(QCustomPlot::rpQueuedReplot);
}

void ResponseChart::SetView(ChartView view)
{
    view_ = view;
    const int index = viewSwitch_->findData(int(view));
    if (viewSwitch_->currentIndex() != index) {
        // Setting the index emits currentIndexChanged, whose lambda calls SetView again; the
        // indices then match and RefreshView runs once.
        viewSwitch_->setCurrentIndex(index); // comes back here
        return;
    }
    RefreshView();
}

void ResponseChart::RefreshView()
{
    // viewX_ and viewY_ hold exactly the curves drawn in the overlay, and are rebuilt on every
    // call.
    viewX_.clear();
    viewY_.clear();
    if (view_ == ChartView::Response) {
        viewPlot_->hide();
        return;
    }
    // The overlay is rebuilt from scratch on every call.
    viewPlot_->clearGraphs();
    viewPlot_->clearItems();
    const bool impulse = view_ == ChartView::Impulse;
    viewPlot_->xAxis->setScaleType(impulse ? QCPAxis::stLinear : QCPAxis::stLogarithmic);
    if (impulse)
        viewPlot_->xAxis->setTicker(QSharedPointer<QCPAxisTicker>(new QCPAxisTicker));
    else
        viewPlot_->xAxis->setTicker(QSharedPointer<QCPAxisTickerLog>(new QCPAxisTickerLog));
    viewPlot_->xAxis->setLabel(impulse ? tr("Time from the peak/ms") : tr("Frequency/Hz"));
    viewPlot_->yAxis->setLabel(impulse                       ? tr("Level (peak = 1)")
                               : view_ == ChartView::Phase ? tr("Phase/degrees")
                                                           : tr("Group delay/ms"));
    // The measurement before, and the verified one when there is one.
    const struct {
        const MeasuredResponse* curve;
        QString name;
        QColor color;
    } curves[] = {{sampled_.get(), tr("Measurement"), QColor(255, 170, 0)},
                  {verified_ ? verified_->Verified.get() : nullptr, tr("Verified"), QColor(255, 255, 255)}};
    // 48 points per octave from 20 Hz up to about 20 kHz, used when phase is worked out from an
    // impulse response.
    std::vector<double> grid;
    for (double hz = 20; hz <= 20000 * 1.0001; hz *= std::exp2(1.0 / 48))
        grid.push_back(hz);
    for (const auto& c : curves) {
        if (!c.curve)
            continue;
        QVector<double> x, y;
        if (impulse) {
            const measure::ImpulseView v = measure::ViewImpulse(c.curve->Impulse, c.curve->ImpulseRate);
            x = QVector<double>(v.Ms.begin(), v.Ms.end());
            y = QVector<double>(v.Level.begin(), v.Level.end());
        } else {
            measure::PhaseView v;
            // An impulse response is preferred; a loaded phase column is the fallback; with
            // neither the view stays empty and the curve is skipped.
            if (!c.curve->Impulse.empty())
                v = measure::ViewPhase(c.curve->Impulse, c.curve->ImpulseRate, grid);
            else if (!c.curve->LoadedPhase.empty())
                v = measure::ViewPhaseFromDegrees(c.curve->LoadedHz, c.curve->LoadedPhase);
            const std::vector<double>& values = view_ == ChartView::Phase ? v.PhaseDeg : v.GroupDelayMs;
            // x takes only as many frequencies as there are values.
            x = QVector<double>(v.Hz.begin(), v.Hz.begin() + qsizetype(values.size()));
            y = QVector<double>(values.begin(), values.end());
        }
        if (x.isEmpty())
            continue;
        QCPGraph* g = viewPlot_->addGraph();
        g->setName(c.name);
        g->setPen(QPen(c.color, 1.5));
        g->setData(x, y, true);
        viewX_.push_back(x);
        viewY_.push_back(y);
    }
    // With no curve to draw, a message is centred in the axis rect (ratio 0.5, 0.5).
    if (viewX_.empty()) {
        auto* text = new QCPItemText(viewPlot_);
        text->position->setType(QCPItemPosition::ptAxisRectRatio);
        text->position->setCoords(0.5, 0.5);
        text->setColor(Qt::white);
        text->setText(impulse ? tr("No impulse response: measure with Measure › Sweep…")
                              : tr("No phase: measure with Measure › Sweep… or load a file with a phase column"));
    } else {
        viewPlot_->rescaleAxes();
        // The level is normalised to a peak of 1, so ±1.1 shows all of it.
        if (impulse)
            viewPlot_->yAxis->setRange(-1.1, 1.1);
        else
            viewPlot_->xAxis->setRange(20, 20000);
        if (view_ == ChartView::GroupDelay) {
            // A group delay runs off to the ends where the level falls away:
            // the range of the middle of the band.
            double lo = 0, hi = 0;
            // Only the middle three quarters of each curve set the range; with 400 points, indices
            // 50 to 349. lo and hi start at 0, so 0 ms is always in range, with 1 ms spare at each
            // end.
            for (const auto& ys : viewY_)
                for (qsizetype i = ys.size() / 8; i < ys.size() * 7 / 8; ++i) {
                    lo = std::min(lo, ys[i]);
                    hi = std::max(hi, ys[i]);
                }
            viewPlot_->yAxis->setRange(lo - 1, hi + 1);
        }
    }
    // The legend appears only when both the measurement and the verified curve are drawn.
    viewPlot_->legend->setVisible(viewX_.size() > 1);
    viewPlot_->setGeometry(rect());
    viewPlot_->show();
    viewSwitch_->raise();
    viewPlot_->replot();
}

void ResponseChart::UpdateLegend()
{
    // Only the curves shown are named.
    legend->clearItems();
    // Legend order is fixed: measurement, prediction, verified, target, analyser.
    for (int s : {SeriesMeasurement, SeriesPrediction, SeriesVerified, SeriesTarget, SeriesAnalyser})
        if (series_[std::size_t(s)]->visible())
            series_[std::size_t(s)]->addToLegend(legend);
    legend->setVisible(legend->itemCount() > 0);
}

// ---- the point drag ----

QPoint ResponseChart::PointPixel(int r) const
{
    // Rows past the shown bands still name a band of the image.
    const PeqBand& band = bands_.data()[r - 1];
    // Rows count from 1, so r - 1 picks the band.
    return {qRound(xAxis->coordToPixel(double(band.Fc) * 10.0)), qRound(yAxis->coordToPixel(double(band.Gain) * 10.0))};
}

int ResponseChart::HitRow(const QPoint& pos) const
{
    // Returns the first row, counting from 1, whose point lies within HitRadius of the mouse on
    // both axes (a 5 × 5 pixel square), or 0 for none; where points overlap the lower row wins.
    for (int r = 1; r <= int(bands_.size()); ++r) {
        const QPoint p = PointPixel(r);
        if (std::abs(pos.x() - p.x()) <= HitRadius && std::abs(pos.y() - p.y()) <= HitRadius)
            return r;
    }
    return 0;
}

void ResponseChart::Press(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    const int row = HitRow(pos);
    // A press away from every point starts no drag.
    if (row == 0)
        return;
    dragging_ = true;
    dragRow_ = row;
    // A smooth 2-pixel curve costs more than a mouse move may take; it is
    // drawn smooth again when the point is let go.
    SetSmoothCurve(false);
    lastX_ = pos.x();
    // Left button moves the point in frequency and gain; right button changes Q, shown by the
    // horizontal cursor.
    if (event->button() == Qt::LeftButton)
        setCursor(Qt::SizeAllCursor);
    else if (event->button() == Qt::RightButton)
        setCursor(Qt::SizeHorCursor);
}

void ResponseChart::Move(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (!dragging_) {
        // Hover feedback only: the cursor shows whether a press here would pick up a point.
        setCursor(HitRow(pos) != 0 ? Qt::SizeAllCursor : Qt::ArrowCursor);
        lastX_ = pos.x();
        return;
    }
    PointDrag drag;
    drag.Row = dragRow_;
    const Qt::MouseButtons buttons = event->buttons();
    if (buttons & Qt::LeftButton) {
        setCursor(Qt::SizeAllCursor);
        drag.Moves = true;
        if (grid_.Count() > 0)
            drag.FcStep = grid_.FcPos()[std::size_t(ColumnAt(pos.x()))];
        // The gain goes out in whole tenths of a decibel: a mouse at -23.6 tenths sends -24.
        drag.GainTenths = std::round(yAxis->pixelToCoord(pos.y()));
    } else if (buttons & Qt::RightButton) {
        setCursor(Qt::SizeHorCursor);
        // One Q step per move event by direction only: 30 px right in one event is still +1.
        if (pos.x() != lastX_)
            drag.QSteps = pos.x() > lastX_ ? 1 : -1;
    }
    // Sent for every move while dragging, even when the pointer has not moved sideways.
    emit pointDragged(drag);
    lastX_ = pos.x();
}

void ResponseChart::Release(QMouseEvent*)
{
    setCursor(Qt::ArrowCursor);
    if (dragging_) {
        // The smooth sum is restored and redrawn only after listeners have handled the end of the
        // drag.
        emit dragFinished(dragRow_);
        SetSmoothCurve(true);
        ReplotLayer(curveLayer_);
    }
    dragging_ = false;
}

void ResponseChart::SetSmoothCurve(bool smooth)
{
    series_[SeriesSum]->setAntialiased(smooth);
    series_[SeriesSum]->setAntialiasedFill(smooth);
    // Separate segments instead of one joined polyline: about half the
    // stroking time for the 2-pixel line, at the cost of rougher joins.
    setPlottingHint(QCP::phFastPolylines, !smooth);
    // A thin line draws in a fraction of the time of a wide one.
    QPen prediction = series_[SeriesPrediction]->pen();
    prediction.setWidth(smooth ? 2 : 1);
    series_[SeriesPrediction]->setPen(prediction);
    series_[SeriesPrediction]->setAntialiased(smooth);
}

// ---- the chart as a picture and as numbers ----

bool ResponseChart::SavePicture(const QString& path, bool pdf, double scale, const QString& channel)
{
    // A picture is seen away from the window: its title names the channel.
    auto* title = qobject_cast<QCPTextElement*>(plotLayout()->element(0, 0));
    // The current title is kept so it can be restored after saving, whether or not saving
    // succeeded.
    const QString shown = title ? title->text() : QString();
    if (title && !channel.isEmpty())
        title->setText(tr("Frequency Response: %1").arg(channel));
    bool ok;
    if (pdf) {
        // An A4 page across, as it prints; the chart is laid out anew for it
        // (QCustomPlot takes the size in points for a PDF).
        const QSizeF a4 = QPageSize(QPageSize::A4).size(QPageSize::Point).transposed();
        // A4 in points across the page, about 842 by 595; the title also becomes the PDF's title.
        ok = savePdf(path, qRound(a4.width()), qRound(a4.height()), QCP::epAllowCosmetic, QStringLiteral("KTV Tune"),
                     title ? title->text() : QString());
    } else {
        // Zero width and height keep the chart's current size; scale multiplies its resolution.
        ok = savePng(path, 0, 0, scale);
    }
    if (title)
        title->setText(shown);
    return ok;
}

QString ResponseChart::Csv() const
{
    const int bands = int(bands_.size());
    // Measurement columns appear only while a measurement is sampled, and the verified columns
    // only with one.
    const bool measured = !measurementCurve_.empty();
    QString csv = QStringLiteral("Frequency (Hz)");
    for (int r = 1; r <= bands; ++r)
        csv += QStringLiteral(",Band %1 (dB)").arg(r);
    csv += QStringLiteral(",Sum (dB)");
    if (measured)
        csv += QStringLiteral(",Measurement (dB),Prediction (dB)");
    const bool verified = measured && !verifiedCurve_.empty();
    if (verified)
        csv += QStringLiteral(",Verified (dB),Target (dB)");
    csv += '\n';
    auto number = [](double tenths) {
        if (std::isnan(tenths))
            return QString();
        // Rounded first, so a value just below zero prints 0.00, not -0.00.
        const double db = std::round(tenths * 10.0) / 100.0;
        return QString::number(db == 0.0 ? 0.0 : db, 'f', 2);
    };
    // Before the grid exists only the header line is returned.
    const int n = initialised_ ? grid_.Count() : 0;
    for (int i = 0; i < n; ++i) {
        const auto c = std::size_t(i);
        // Column frequencies are whole tenths, printed in hertz with one decimal: 10005 gives
        // 1000.5.
        csv += QString::number(grid_.Freq10()[c] / 10.0, 'f', 1);
        for (int r = 0; r < bands; ++r)
            csv += ',' + number(bandCurves_[std::size_t(r)][c]);
        csv += ',' + number(sumCurve_[c]);
        if (measured)
            csv += ',' + number(measurementCurve_[c]) + ',' + number(predictionCurve_[c]);
        if (verified)
            csv += ',' + number(verifiedCurve_[c]) + ',' + number(targetCurve_[c]);
        csv += '\n';
    }
    return csv;
}

} // namespace ktv
