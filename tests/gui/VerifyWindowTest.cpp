// Measure, fit, apply and verify in the window, through the in-process box
// made audible: the sweep passes through the box's own signal path as the
// box holds it (so the applied bands are in what is measured again) and
// then through a simulated room. Apply's exact bytes reach the box and
// Verify sends nothing; the chart shows the measurement before, the
// prediction, the verified measurement and the target with their figures;
// the view switch shows the impulse, phase and group delay; several
// positions make the fit leave one out and ask about a band that makes it
// worse.

#include "support/GuiHarness.h"

#include "app/InteropControl.h"
#include "app/MeasureDialogs.h"
#include "editor/FitPanel.h"
#include "measure/SimulatedRoom.h"
#include "sim/AudibleBox.h"

#include <QAction>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <cmath>

using namespace ktv;
using namespace ktv::test;

namespace {

// The box's music input through its path (music at full volume into MAIN),
// MAIN L into a room; the room may differ from one take to the next (the
// microphone moved).
class BoxInRoom final : public measure::AudioDevice {
public:
    BoxInRoom(InProcessBox& box, std::function<measure::RoomModel(int take)> room) : box_(box), room_(std::move(room)) {}

    std::vector<measure::AudioEndpoint> Endpoints() override { return {{"box in a room", true, true, true}}; }
    bool PlayRecord(const std::string&, const std::string&, double rate, const std::vector<float>& out,
                    std::size_t frames, std::vector<float>& in, std::optional<measure::Dropout>& dropout,
                    const measure::TakeProgress&, std::string*) override
    {
        DspParamsImage image = AudibleBox::ImageOf(box_.Box.Current);
        image.MicVol = 0;
        image.MusicVol = 100;
        image.MaxVol.fill(100);
        image.OutMix.fill({});
        image.OutMix[0].MusicVol = 100;
        AudibleBox audible;
        audible.Follow(image);
        std::vector<float> music(frames, 0.0f);
        std::copy(out.begin(), out.begin() + std::ptrdiff_t(std::min(frames, out.size())), music.begin());
        std::vector<std::vector<float>> lines(AudibleBox::Lines, std::vector<float>(frames));
        float* into[AudibleBox::Lines];
        for (int l = 0; l < AudibleBox::Lines; ++l)
            into[l] = lines[std::size_t(l)].data();
        audible.Process(nullptr, music.data(), into, frames);
        measure::SimulatedRoom room(room_(takes_++));
        in = room.Pass(lines[0], frames, rate);
        dropout.reset();
        return true;
    }
    bool StartStream(const std::string&, const std::string&, double, Fill, Take, std::string*) override { return true; }
    void StopStream() override {}

private:
    InProcessBox& box_;
    std::function<measure::RoomModel(int)> room_;
    int takes_ = 0;
};

measure::RoomModel Room(bool peakAt2500 = false)
{
    measure::RoomModel m;
    m.Resonances = {{100, 8, 2}, {1200, -6, 1.5}, {4000, 5, 2}};
    if (peakAt2500)
        m.Resonances.push_back({2500, 7, 3});
    m.DelayMs = 3;
    m.GainDb = -6;
    m.SnrDb = 70;
    return m;
}

// The RMS of a - b around its mean, in dB, over the chart's columns within lo..hi.
double Apart(const TFormPEQA& editor, const std::vector<double>& a, const std::vector<double>& b, double lo, double hi)
{
    double sum = 0, squares = 0;
    int n = 0;
    for (int i = 0; i < editor.GridCount(); ++i) {
        const double hz = editor.Grid().Freq10()[std::size_t(i)] / 10.0;
        if (hz < lo || hz > hi || std::isnan(a[std::size_t(i)]) || std::isnan(b[std::size_t(i)]))
            continue;
        const double d = (a[std::size_t(i)] - b[std::size_t(i)]) / 10.0;
        sum += d;
        squares += d * d;
        ++n;
    }
    const double mean = sum / n;
    return std::sqrt(squares / n - mean * mean);
}

// With KTV_SHOT_DIR set, the window as it stands is kept there for docs/verify.md.
void Shot(QWidget& w, const char* name)
{
    const QByteArray dir = qgetenv("KTV_SHOT_DIR");
    if (!dir.isEmpty())
        w.grab().save(QString::fromLocal8Bit(dir) + "/" + name);
}

std::vector<Bytes> MainRun()
{
    Bytes p{0x20, 14, 5};
    for (int k = 14; k < 19; ++k) {
        std::uint8_t record[BandRecordSize];
        EncodeBandRecord(DspParams.Band[std::size_t(k)], record);
        p.insert(p.end(), record, record + BandRecordSize);
    }
    return {p};
}

} // namespace

class VerifyWindowTest : public QObject {
    Q_OBJECT
    GuiHarness h;

    void Sweep(int positions)
    {
        h.Find<QAction>("MeasureSweep1")->trigger();
        auto* d = h.Form().findChild<SweepDialog*>("SweepDialog");
        d->findChild<QDoubleSpinBox*>("SweepLength")->setValue(1);
        d->findChild<QSpinBox*>("SweepPositions")->setValue(positions);
        h.Editor().ClearMeasurement();
        QTest::mouseClick(d->findChild<QPushButton*>("SweepMeasure"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(h.Editor().HasMeasurement(), 30000);
    }

    TFitPanel* Fit()
    {
        h.Find<QAction>("FitToMeasurement1")->trigger();
        TFitPanel* panel = h.Form().FitPanel();
        panel->findChild<QDoubleSpinBox*>("FitMaxBoost")->setValue(6);
        QTest::mouseClick(panel->findChild<QPushButton*>("FitButton"), Qt::LeftButton);
        return panel;
    }

private slots:
    void init()
    {
        h.Start();
        h.SelectTab(3); // MAIN
    }
    void cleanup()
    {
        h.Stop();
        MeasureAudioFactory() = [] { return std::make_unique<measure::SimulatedRoom>(Room()); };
        LastSweepSettings().reset();
    }

    void verifyShowsTheRoomMeasuredAgainBesideThePrediction()
    {
        MeasureAudioFactory() = [this] { return std::make_unique<BoxInRoom>(*h.box, [](int) { return Room(); }); };
        Sweep(1);
        TFitPanel* panel = Fit();
        QVERIFY(panel->Result());
        QVERIFY(!panel->HeldOut());
        h.ClearTraffic();
        QTest::mouseClick(panel->findChild<QPushButton*>("ApplyButton"), Qt::LeftButton);
        QCOMPARE(h.TakeRequests(), MainRun());

        h.Form().Interop().VerifyClick();
        QVERIFY(h.Form().Interop().VerifyBusy());
        QTRY_VERIFY_WITH_TIMEOUT(!h.Form().Interop().VerifyBusy(), 30000);
        // Verify measures; it sends nothing.
        QVERIFY(h.TakeRequests().empty());
        const QString message = h.Form().Interop().VerifyMessage();
        qInfo("%s", qPrintable(message)); // the figures docs/verify.md gives
        QVERIFY2(message.startsWith("Verified MAIN over 40 to 16000 Hz: before RMS "), qPrintable(message));
        QVERIFY(h.Editor().HasVerification());
        QCOMPARE(panel->findChild<QLabel*>("FitNote")->text(), message);

        ResponseChart* chart = h.Editor().Chart();
        for (int s : {SeriesMeasurement, SeriesPrediction, SeriesVerified, SeriesTarget})
            QVERIFY(h.Editor().Series(s)->visible());
        QVERIFY(h.Editor().Series(SeriesMeasurement)->name().startsWith("Before: RMS "));
        QVERIFY(h.Editor().Series(SeriesPrediction)->name().startsWith("Prediction: RMS "));
        QVERIFY(h.Editor().Series(SeriesVerified)->name().startsWith("Verified: RMS "));
        QCOMPARE(h.Editor().Series(SeriesTarget)->name(), QString("Target, 40 to 16000 Hz"));
        // The room measured again lies on the prediction, and far from the
        // measurement before.
        const double fromPrediction = Apart(h.Editor(), chart->VerifiedCurve(), chart->PredictionCurve(), 40, 16000);
        const double fromTarget = Apart(h.Editor(), chart->VerifiedCurve(), chart->TargetCurve(), 40, 16000);
        const double before = Apart(h.Editor(), chart->MeasurementCurve(), chart->TargetCurve(), 40, 16000);
        QVERIFY2(fromPrediction < 0.3, qPrintable(QString::number(fromPrediction)));
        QVERIFY2(fromTarget < before / 3, qPrintable(QString::number(fromTarget) + " " + QString::number(before)));
        QVERIFY(chart->Csv().section('\n', 0, 0).endsWith(",Verified (dB),Target (dB)"));
        Shot(h.Form(), "shot-verify.png");

        // The views: the impulse around its peak, the phase and the group
        // delay of the measurement before and of the verified one.
        auto* view = h.Editor().findChild<QComboBox*>("ChartView");
        QVERIFY(view && view->isVisible());
        QCOMPARE(view->count(), 4);
        view->setCurrentIndex(1);
        QVERIFY(chart->ViewPlot()->isVisible());
        QCOMPARE(int(chart->ViewX().size()), 2);
        Shot(h.Form(), "shot-impulse.png");
        for (std::size_t c = 0; c < 2; ++c) {
            double peak = 0, at = 1e9;
            for (qsizetype i = 0; i < chart->ViewY()[c].size(); ++i)
                if (std::abs(chart->ViewY()[c][i]) > std::abs(peak)) {
                    peak = chart->ViewY()[c][i];
                    at = chart->ViewX()[c][i];
                }
            QVERIFY(std::abs(std::abs(peak) - 1) < 1e-9);
            QVERIFY2(std::abs(at) < 1000.0 / 48000, qPrintable(QString::number(at)));
        }
        for (int v : {2, 3}) {
            view->setCurrentIndex(v);
            QCOMPARE(int(chart->ViewX().size()), 2);
            for (const auto& ys : chart->ViewY())
                for (double y : ys)
                    QVERIFY(std::isfinite(y));
        }
        view->setCurrentIndex(0);
        QVERIFY(!chart->ViewPlot()->isVisible());

        // A new measurement ends the verification.
        Sweep(1);
        QVERIFY(!h.Editor().HasVerification());
        QVERIFY(!h.Editor().Series(SeriesVerified)->visible());
        QCOMPARE(h.Editor().Series(SeriesMeasurement)->name(), QString("Measurement"));
        QVERIFY(h.TakeRequests().empty());
    }

    void verifyWithoutAMeasurementSaysWhatToDoFirst()
    {
        h.ClearTraffic();
        h.Find<QAction>("Verify1")->trigger();
        QVERIFY(!h.Form().Interop().VerifyBusy());
        QCOMPARE(h.ui.rec.messages.size(), std::size_t(1));
        QVERIFY(QString::fromStdString(h.ui.rec.messages[0]).contains("Measure › Sweep…"));
        QVERIFY(h.TakeRequests().empty());
    }

    // Three positions, the first two with a peak at 2.5 kHz that the third
    // has not: the fit on the first two is checked on the third, and the
    // band that cuts the peak is named in a question.
    void aBandThatMakesThePositionLeftOutWorseIsAskedAbout()
    {
        MeasureAudioFactory() = [this] {
            return std::make_unique<BoxInRoom>(*h.box, [](int take) { return Room(take % 3 != 2); });
        };
        for (int answer : {1, 0}) {
            Sweep(3);
            QCOMPARE(int(h.Editor().ShownPositions().size()), 3);
            h.ui.rec.questions.clear();
            h.ui.rec.answers = {answer};
            h.ClearTraffic();
            TFitPanel* panel = Fit();
            QVERIFY(panel->Result() && panel->HeldOut());
            const HoldOutFigures& held = *panel->HeldOut();
            QCOMPARE(held.HeldOut, std::size_t(2));
            QVERIFY(!held.Worse.empty());
            QCOMPARE(h.ui.rec.questions.size(), std::size_t(1));
            const std::vector<std::string>& q = h.ui.rec.questions[0];
            QVERIFY2(QString::fromStdString(q[0]).startsWith("These bands make position 3, which the fit left out, worse:\nband "),
                     q[0].c_str());
            QCOMPARE(q.size(), std::size_t(3));
            QCOMPARE(q[1], std::string("Keep them"));
            QCOMPARE(q[2], std::string("Put them back"));
            const PeqBand& named = panel->Result()->Bands[std::size_t(held.Worse[0].Band)];
            const PeqBand& was = DspParams.Band[std::size_t(14 + held.Worse[0].Band)];
            const QString errors = panel->findChild<QLabel*>("FitErrors")->text();
            QVERIFY2(errors.contains("checked on position 3 (left out)"), qPrintable(errors));
            if (answer == 1) {
                QCOMPARE(named.Gain, was.Gain);
                QCOMPARE(named.Fc, was.Fc);
                QVERIFY2(errors.contains("Put back as they were: band"), qPrintable(errors));
            } else {
                QVERIFY(named.Gain < -3);
                QVERIFY2(errors.contains("Kept, though they make it worse: band"), qPrintable(errors));
            }
            // Fitting sends nothing.
            QVERIFY(h.TakeRequests().empty());
        }
    }
};

QTEST_MAIN(VerifyWindowTest)
#include "VerifyWindowTest.moc"
