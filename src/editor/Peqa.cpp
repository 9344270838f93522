/*
 * The channel editor: a vertical splitter holds the response chart above and the band rows with
 * the settings pages below, and the constructor wires the rows' and chart's signals to the
 * reactions here. Each reaction changes a band in DspParams.Band at FirstBand + r - 1, calls
 * RefreshBands to redesign the shown bands and redraw chart and rows, then sends that band with
 * SendRow. A point drag only refreshes while it moves and sends once when it ends. FcStepPos and
 * QStepPos keep each row's place in the step tables, so arrows and drags move along the tables
 * rather than from the shown, rounded value.
 */
#include "editor/Peqa.h"

#include "base/UserInterface.h"
#include "dsp/Filter.h"
#include "editor/SettingsPages.h"
#include "params/BoxLink.h"
#include "params/Commands.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLocale>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace ktv {

namespace {

// Digits, the point, 13 (Enter) and 8 (Backspace) are the keys a value edit takes; FilterKey
// refuses every other key except the gain's minus.
bool IsNumberKey(char16_t key) { return (key >= u'0' && key <= u'9') || key == u'.' || key == 13 || key == 8; }

// Only LineUp steps up the table; any other action passed here steps down, so callers drop
// ArrowAction::Other first.
int Direction(ArrowAction action) { return action == ArrowAction::LineUp ? 1 : -1; }

} // namespace

TFormPEQA::TFormPEQA(QWidget* parent) : QWidget(parent)
{
    setObjectName("FormPEQA");

    // The chart gets stretch 1 and the lower pane 0, so resizing the window grows the chart and
    // leaves the rows at their size.
    splitter_ = new QSplitter(Qt::Vertical, this);
    splitter_->setObjectName("Splitter1");
    // Neither pane can be dragged shut, so the chart and the rows stay reachable.
    splitter_->setChildrenCollapsible(false);
    chart_ = new ResponseChart(this);
    // The editor watches the chart's paints, so eventFilter can act on the first one.
    chart_->installEventFilter(this);
    splitter_->addWidget(chart_);

    auto* lower = new QWidget(splitter_);
    auto* lowerLayout = new QHBoxLayout(lower);
    lowerLayout->setContentsMargins(0, 0, 0, 0);
    lowerLayout->setSpacing(6);
    rows_ = new BandRows(lower);
    lowerLayout->addWidget(rows_, 0);
    pages_ = new SettingsPages(lower);
    lowerLayout->addWidget(pages_, 1);
    splitter_->addWidget(lower);
    splitter_->setStretchFactor(0, 1);
    splitter_->setStretchFactor(1, 0);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(splitter_);

    // Runs before the connections below, so filling the rows reaches none of the reactions and
    // sends nothing.
    FillRowsAtCreation();
    // The rows ask the editor about each key typed into a value edit; false drops the key.
    rows_->KeyFilter = [this](int r, BandField field, char16_t key) { return FilterKey(r, field, key); };
    connect(rows_, &BandRows::typeChosen, this, &TFormPEQA::ApplyType);
    connect(rows_, &BandRows::bypassToggled, this, &TFormPEQA::ApplyBypass);
    // Fc and Gain arrows have their own steps; any other field steps Q.
    connect(rows_, &BandRows::arrowStepped, this, [this](int r, BandField field, ArrowAction action) {
        if (field == BandField::Fc)
            StepFc(r, action);
        else if (field == BandField::Gain)
            StepGain(r, action);
        else
            StepQ(r, action);
    });
    connect(rows_, &BandRows::valueEntered, this, &TFormPEQA::ApplyValue);
    connect(rows_, &BandRows::resetClicked, this, &TFormPEQA::BitBtnResetClick);
    connect(rows_, &BandRows::channelBypassToggled, this, &TFormPEQA::FEnALLClick);
    connect(chart_, &ResponseChart::pointDragged, this, &TFormPEQA::ApplyDrag);
    connect(chart_, &ResponseChart::dragFinished, this, &TFormPEQA::ApplyDragEnd);

    // FormCreate
    ConfigureBands(0, 7);
    // The page is chosen through SetChannel, never by the tabs, so the tab bar is hidden.
    pages_->tabBar()->hide();
    pages_->SetChannel(EqChannel::MIC);
}

TFormPEQA::~TFormPEQA() = default;

QCustomPlot* TFormPEQA::ChartFR() const { return chart_; }

void TFormPEQA::FillRowsAtCreation()
{
    // Row r shows Band[r - 1], as FirstBand is still 0 here; each row's step positions start from
    // the band's own Fc and Q, so its first arrow step moves from there.
    for (int r = 1; r <= ShownRows; ++r) {
        PeqBand& band = DspParams.Band[std::size_t(r - 1)];
        FcStepPos[std::size_t(r)] = FcStepIndex(band.Fc);
        QStepPos[std::size_t(r)] = QStepIndex(band.Q);
        DesignBand(band);
        rows_->FillAtCreation(r, band);
    }
}

// ---- channel state ----

void TFormPEQA::ShowChannel(EqChannel channel)
{
    // The channel's group gives the first band in the image and how many bands it has.
    const BandGroup group = GroupOf(channel);
    ConfigureBands(std::uint8_t(group.FirstBand), std::uint8_t(group.BandCount));
    // From MAIN on, the pages show the right line only for MAIN and SRS; channels before MAIN
    // leave it as it was.
    if (channel >= EqChannel::MAIN)
        pages_->ShowRightLine(channel == EqChannel::MAIN || channel == EqChannel::SRS);
    pages_->SetChannel(channel);
    Channel = std::uint8_t(channel);
    // The modulo keeps the index inside the per-channel array; a channel with no verification
    // passes null and the chart shows none. The caller refreshes the bands.
    chart_->ShowVerified(verifications_[std::size_t(Channel % EqChannelCount)]);
}

void TFormPEQA::ConfigureBands(std::uint8_t first, std::uint8_t count)
{
    BandCount = count;
    FirstBand = first;
    // The span is capped at the bands left after `first`: with first = BandTotal - 3 and count 7
    // the chart gets three bands and reads nothing past the image.
    chart_->SetBands(std::span<const PeqBand>(&DspParams.Band[first], std::min<std::size_t>(count, BandTotal - first)));
    ShowFeedbackCuts();
    rows_->ShowCount(count);
}

void TFormPEQA::MarkFeedbackCuts(const std::vector<int>& bands)
{
    // Indices outside the image are skipped; this method only sets marks.
    for (int b : bands)
        if (b >= 0 && b < BandTotal)
            feedbackCuts_[std::size_t(b)] = true;
    ShowFeedbackCuts();
}

void TFormPEQA::ShowFeedbackCuts()
{
    // Rows past BandCount or past the image stay false; with FirstBand 5 and BandCount 3, rows
    // 0..2 read marks 5..7.
    std::array<bool, MaxShownBands> rows{};
    for (int r = 0; r < MaxShownBands && FirstBand + r < BandTotal; ++r)
        rows[std::size_t(r)] = r < BandCount && feedbackCuts_[std::size_t(FirstBand + r)];
    chart_->SetFeedbackCuts(rows);
}

void TFormPEQA::LoadSettings() { pages_->LoadSettings(); }

// ---- refresh ----

void TFormPEQA::RefreshBands()
{
    // A count more than the rows can hold is cut to no band at all, so the loops below do nothing
    // rather than run past the rows.
    if (BandCount > ShownRows)
        ConfigureBands(FirstBand, 0);

    const int count = BandCount;
    // All shown bands are designed before the chart draws, so its curves use the new values.
    for (int r = 1; r <= count; ++r)
        DesignBand(RowBand(r));
    chart_->ShowCurves(ShownResponse());

    for (int r = 1; r <= count; ++r) {
        const PeqBand& band = RowBand(r);
        rows_->ShowBand(r, band);
        // A box that changes state runs its own reaction, request included,
        // before this refresh goes on.
        rows_->ShowBypassed(r, (band.Flags & FlagBandOn) == 0);
    }

    // The channel's bypass is read from its first band; FEnALLClick sets the flag on every band of
    // the channel alike.
    rows_->ShowChannelBypassed((DspParams.Band[std::size_t(FirstBand)].Flags & FlagChannelEqOn) == 0);
    chart_->ShowBypass(rows_->ChannelBypassed());
    ShowUnsentBands();
}

void TFormPEQA::ShowUnsentBands()
{
    // Each row is marked from the link's record for its band's index in the image.
    for (int r = 1; r <= BandCount && r <= ShownRows; ++r)
        rows_->ShowUnsent(r, Link().BandUnsent(FirstBand + r - 1));
}

void TFormPEQA::SendRow(int r) { SendPeqBands(std::uint8_t(FirstBand + r - 1), 1); }

// The C locale makes the point the decimal separator whatever the user's locale, and a group
// separator fails the read, so "1,000" is refused.
bool TFormPEQA::ReadNumber(BandField field, int r, float& value)
{
    const QString text = rows_->Edit(r, field)->text();
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    const double x = c.toDouble(text.trimmed(), &ok);
    // A value that is not finite or beyond the largest float is refused: "1e39" parses but would
    // become infinity as a float.
    if (!ok || !std::isfinite(x) || std::fabs(x) > double(std::numeric_limits<float>::max())) {
        Ui().ShowMessage(tr("'%1' is not a valid number.").arg(text).toStdString());
        return false;
    }
    value = float(x);
    return true;
}

// ---- row reactions ----

void TFormPEQA::ApplyType(int r)
{
    const int code = rows_->TypeCode(r);
    // A negative code means the typed name matches no type.
    if (code < 0) {
        // A name left half typed is no type: the row shows the band's again.
        rows_->ShowBand(r, RowBand(r));
        return;
    }
    PeqBand& band = RowBand(r);
    // Only the type bits change; the band's on and channel flags keep their state.
    band.Flags = std::uint8_t((band.Flags & ~FlagTypeMask) | code);
    RefreshBands();
    SendRow(r);
}

void TFormPEQA::ApplyBypass(int r)
{
    PeqBand& band = RowBand(r);
    // A ticked bypass box clears FlagBandOn; unticked sets it.
    if (rows_->Bypassed(r))
        band.Flags &= std::uint8_t(~FlagBandOn);
    else
        band.Flags |= FlagBandOn;
    RefreshBands();
    SendRow(r);
}

void TFormPEQA::ApplyStep(StepTable table, int r, int position)
{
    // The position is stored first, so the next arrow step or drag continues from it and not from
    // the rounded value in the box.
    StepPos(table, r) = position;
    PeqBand& band = RowBand(r);
    (table == StepTable::Fc ? band.Fc : band.Q) = StepValue(table, position);
    RefreshBands();
    SendRow(r);
}

void TFormPEQA::StepFc(int r, ArrowAction action)
{
    // Other is not a step and changes nothing.
    if (action != ArrowAction::Other)
        ApplyStep(StepTable::Fc, r,
                  StepAlong(StepTable::Fc, StepPos(StepTable::Fc, r), RowBand(r).Fc, Direction(action)));
}

void TFormPEQA::StepQ(int r, ArrowAction action)
{
    if (action != ArrowAction::Other)
        ApplyStep(StepTable::Q, r, StepAlong(StepTable::Q, StepPos(StepTable::Q, r), RowBand(r).Q, Direction(action)));
}

void TFormPEQA::StepGain(int r, ArrowAction action)
{
    if (action == ArrowAction::Other)
        return;
    // Gain steps by 0.1 dB, worked in double: 11.95 up with a 12 dB top gives min(12.05, 12) = 12.
    PeqBand& band = RowBand(r);
    // Each end holds only the way it limits: a gain beyond the other end
    // (read from a box) steps back into range one tenth at a time.
    if (action == ArrowAction::LineUp)
        band.Gain = std::min(float(double(band.Gain) + 0.1), BandGainMax);
    else
        band.Gain = std::max(float(double(band.Gain) - 0.1), BandGainMin);
    RefreshBands();
    SendRow(r);
}

void TFormPEQA::ApplyFc(int r)
{
    float x = 0;
    // A typed Fc moves to the nearest table step, so the band takes the table's value, not the
    // typed number.
    if (ReadNumber(BandField::Fc, r, x))
        ApplyStep(StepTable::Fc, r, StepNearest(StepTable::Fc, x));
}

void TFormPEQA::ApplyQ(int r)
{
    float x = 0;
    if (ReadNumber(BandField::Q, r, x))
        ApplyStep(StepTable::Q, r, StepNearest(StepTable::Q, x));
}

void TFormPEQA::ApplyGain(int r)
{
    float x = 0;
    if (!ReadNumber(BandField::Gain, r, x))
        return;
    // A typed gain is clamped to the band's range but not rounded to a step.
    RowBand(r).Gain = std::clamp(x, BandGainMin, BandGainMax);
    RefreshBands();
    SendRow(r);
}

void TFormPEQA::ApplyValue(int r, BandField field)
{
    // A field the user did not type into holds the band's value as shown
    // (rounded to a tenth, and not always a step): taking it back would
    // move the band and send it without any change by the user.
    if (!rows_->Edit(r, field)->isModified())
        return;
    // Fields other than Fc and Gain are Q.
    if (field == BandField::Fc)
        ApplyFc(r);
    else if (field == BandField::Gain)
        ApplyGain(r);
    else
        ApplyQ(r);
}

bool TFormPEQA::FilterKey(int r, BandField field, char16_t key)
{
    NumberEdit* edit = rows_->Edit(r, field);
    // Returning true lets the minus into the emptied edit, so "-3" is typed fresh even over a
    // positive gain.
    if (field == BandField::Gain && key == u'-') {
        // A minus starts a new negative gain.
        edit->clear();
        return true;
    }
    // The refresh after applying shows the band's value unmodified, so
    // leaving the edit afterwards applies nothing more.
    if (key == 13 && !edit->text().isEmpty())
        ApplyValue(r, field);
    // A second point is refused, so the text holds at most one.
    if (key == u'.' && edit->text().contains(u'.'))
        return false;
    return IsNumberKey(key);
}

void TFormPEQA::BitBtnResetClick()
{
    // Each band takes the default for its place in the channel; all are refreshed once, then sent
    // one request per band.
    const auto reset = [this] {
        const int count = BandCount;
        for (int i = 0; i < count; ++i)
            SetDefaultBand(DspParams.Band[std::size_t(FirstBand + i)], i);
        RefreshBands();
        for (int i = 0; i < count; ++i)
            SendPeqBands(std::uint8_t(FirstBand + i), 1);
    };
    // With a recorder set and a valid channel the reset becomes one named undo step; otherwise it
    // runs directly.
    if (StepRecorder && Channel < EqChannelCount)
        StepRecorder(tr("Reset %1 EQ").arg(QLatin1String(EqChannelName(EqChannel(Channel)))), reset);
    else
        reset();
}

void TFormPEQA::FEnALLClick()
{
    const bool ticked = rows_->ChannelBypassed();
    // The channel bypass box sets or clears FlagChannelEqOn on every band of the channel, then one
    // SendEqBypass covers them all.
    for (int i = 0; i < BandCount; ++i) {
        PeqBand& band = DspParams.Band[std::size_t(FirstBand + i)];
        if (ticked)
            band.Flags &= std::uint8_t(~FlagChannelEqOn);
        else
            band.Flags |= FlagChannelEqOn;
    }
    chart_->ShowBypass(ticked);
    RefreshBands();
    SendEqBypass(FirstBand, BandCount);
}

// ---- the point drag ----

void TFormPEQA::ApplyDrag(const PointDrag& drag)
{
    PeqBand& band = RowBand(drag.Row);
    // A moving drag sets Fc from the step it reached (a negative step keeps Fc) and gain from
    // tenths: GainTenths -35 gives -3.5 dB, clamped to the gain range.
    if (drag.Moves) {
        if (drag.FcStep >= 0) {
            FcStepPos[std::size_t(drag.Row)] = drag.FcStep;
            band.Fc = StepValue(StepTable::Fc, drag.FcStep);
        }
        band.Gain = std::clamp(float(drag.GainTenths / 10.0), BandGainMin, BandGainMax);
    } else if (drag.QSteps != 0) {
        int& p = QStepPos[std::size_t(drag.Row)];
        p = StepAlong(StepTable::Q, p, band.Q, drag.QSteps);
        band.Q = StepValue(StepTable::Q, p);
    }
    // Nothing is sent while dragging; ApplyDragEnd sends the row once when the drag finishes.
    RefreshBands();
}

void TFormPEQA::ApplyDragEnd(int row) { SendRow(row); }

bool TFormPEQA::eventFilter(QObject* watched, QEvent* event)
{
    // Acts on the chart's first paint only; firstPaintSeen_ stops every later paint from doing
    // this again.
    if (watched == chart_ && event->type() == QEvent::Paint && !firstPaintSeen_) {
        // Splitter1Paint: the first paint of the laid-out chart gets one more
        // replot, so the data added after the first drawing are shown.
        firstPaintSeen_ = true;
        // Queued, so the hidden rows are built after this paint has finished.
        QMetaObject::invokeMethod(rows_, &BandRows::BuildHiddenRows, Qt::QueuedConnection);
        chart_->replot(QCustomPlot::rpQueuedReplot);
    }
    // The event always goes on, so the chart still paints.
    return QWidget::eventFilter(watched, event);
}

} // namespace ktv
