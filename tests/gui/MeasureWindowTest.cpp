// Measure › Sweep… and Measure › Live analyser against a simulated room: the
// result on the chart as the channel's measurement, refusals said in the
// dialog, the window thread free while the sound card works, and nothing sent
// to the box.

#include "support/GuiHarness.h"

#include "app/MeasureDialogs.h"
#include "interop/Measurement.h"
#include "measure/SimulatedRoom.h"

#include <QAction>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <cmath>

using namespace ktv;
using namespace ktv::test;

namespace {
measure::RoomModel Room(double gainDb)
{
    measure::RoomModel m;
    m.Resonances = {{60, 8, 4}, {1500, -6, 2}};
    m.DelayMs = 4;
    m.GainDb = gainDb;
    m.SnrDb = 40;
    return m;
}

// With KTV_SHOT_DIR set, the window as it stands is kept there for the user guide (docs/).
void Shot(QWidget& w, const char* name)
{
    const QByteArray dir = qgetenv("KTV_SHOT_DIR");
    if (!dir.isEmpty())
        w.grab().save(QString::fromLocal8Bit(dir) + "/" + name);
}

void UseRoom(double gainDb)
{
    MeasureAudioFactory() = [gainDb] { return std::make_unique<measure::SimulatedRoom>(Room(gainDb)); };
}

// A card that plays in real time and drops out in its first `dropped` takes.
void UseDroppingRoom(int dropped)
{
    MeasureAudioFactory() = [dropped] {
        measure::RoomModel m = Room(-10);
        m.DroppedTakes = dropped;
        m.DropAtSeconds = 0.5;
        m.RealTime = true;
        return std::make_unique<measure::SimulatedRoom>(m);
    };
}
} // namespace

class MeasureWindowTest : public QObject {
    Q_OBJECT
    GuiHarness h;

    SweepDialog* OpenSweep()
    {
        h.Find<QAction>("MeasureSweep1")->trigger();
        auto* d = h.Form().findChild<SweepDialog*>("SweepDialog");
        d->findChild<QDoubleSpinBox*>("SweepLength")->setValue(1);
        return d;
    }

private slots:
    void init() { h.Start(); }
    void cleanup()
    {
        h.Stop();
        MeasureAudioFactory() = [] { return std::make_unique<measure::SimulatedRoom>(Room(-10)); };
    }

    void aSweepLandsOnTheChartAsTheChannelsMeasurement()
    {
        UseRoom(-10);
        h.ClearTraffic();
        SweepDialog* d = OpenSweep();
        QTest::mouseClick(d->findChild<QPushButton*>("SweepMeasure"), Qt::LeftButton);
        // The window thread goes on while the sweep plays.
        QVERIFY(d->Busy());
        QVERIFY(!d->findChild<QPushButton*>("SweepMeasure")->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(h.Editor().HasMeasurement(), 20000);
        QVERIFY(d->LastMessage().startsWith("Measured"));

        // The shape of the room, as measured for the channel.
        std::vector<double> hz, db;
        QVERIFY(h.Editor().ShownMeasurement(hz, db));
        measure::SimulatedRoom room(Room(-10));
        auto at = [&](double f) {
            std::size_t i = 0;
            while (hz[i] < f)
                ++i;
            return db[i] - room.TrueDb(hz[i], 48000);
        };
        const double offset = at(1000);
        for (double f : {40.0, 60.0, 200.0, 1500.0, 5000.0, 15000.0})
            QVERIFY2(std::abs(at(f) - offset) < 0.3, qPrintable(QString::number(f)));
        QVERIFY(h.TakeRequests().empty());
        Shot(h.Form(), "shot-sweep.png");
    }

    void clippedAndSilentRecordingsAreRefusedInTheDialog()
    {
        for (const auto& [gain, word] : {std::pair{40.0, "clipped"}, std::pair{-80.0, "too quiet"}}) {
            UseRoom(gain);
            SweepDialog* d = OpenSweep();
            QTest::mouseClick(d->findChild<QPushButton*>("SweepMeasure"), Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(!d->Busy(), 20000);
            QVERIFY2(d->LastMessage().contains(word), qPrintable(d->LastMessage()));
            QVERIFY(d->findChild<QLabel*>("SweepStatus")->text().contains(word));
            QVERIFY(!h.Editor().HasMeasurement());
            d->close();
            QTRY_VERIFY(!h.Form().findChild<SweepDialog*>("SweepDialog"));
        }
    }

    // A take that drops out is measured again and the dialog says why; the
    // progress bar names the take and counts its time down, the meter shows
    // the level heard; with no clean take nothing reaches the chart.
    void aTakeThatDropsOutIsMeasuredAgainWithProgressShown()
    {
        UseDroppingRoom(1);
        SweepDialog* d = OpenSweep();
        auto* meter = d->findChild<QProgressBar*>("SweepMeter");
        auto* progress = d->findChild<QProgressBar*>("SweepProgress");
        QTest::mouseClick(d->findChild<QPushButton*>("SweepMeasure"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(progress->text().startsWith("Take 1 of 3: "), 5000);
        // The level of the sweep as the room returns it (-20 dBFS, -10 dB).
        QTRY_VERIFY_WITH_TIMEOUT(meter->value() > -40, 5000);
        QVERIFY2(meter->value() < -20, qPrintable(QString::number(meter->value()) + " " + progress->text()));
        QTRY_COMPARE_WITH_TIMEOUT(d->findChild<QLabel*>("SweepStatus")->text(),
                                  QString("Dropout at 0.5 s (the output ran dry), measuring again (take 2 of 3)."),
                                  10000);
        QVERIFY(!h.Editor().HasMeasurement());
        QTRY_VERIFY_WITH_TIMEOUT(progress->text().startsWith("Take 2 of 3: "), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(h.Editor().HasMeasurement(), 20000);
        QVERIFY(d->LastMessage().startsWith("Measured"));
        // The time left ran down in each take, from the whole take (the
        // lead-in, 1 s of sweep and the tail) to nothing.
        const QStringList seen = d->ProgressSeen();
        const QString whole =
            QString::number(measure::kLeadSeconds + 1 + measure::kTailSeconds, 'f', 1) + " s left";
        QCOMPARE(seen.front(), "Take 1 of 3: " + whole);
        QVERIFY(seen.contains("Take 1 of 3: 0.0 s left"));
        QVERIFY(seen.contains("Take 2 of 3: " + whole));
        QVERIFY(seen.contains("Take 2 of 3: 0.0 s left"));
        QStringList distinct = seen; // both takes counted down in tenths of a second
        distinct.removeDuplicates();
        QVERIFY2(distinct.size() > 40, qPrintable(distinct.join(", ")));
        QVERIFY(!seen.join(" ").contains("Take 3"));
        QVERIFY(h.TakeRequests().empty());
        d->close();
        QTRY_VERIFY(!h.Form().findChild<SweepDialog*>("SweepDialog"));

        h.Editor().ClearMeasurement();
        UseDroppingRoom(3);
        d = OpenSweep();
        QTest::mouseClick(d->findChild<QPushButton*>("SweepMeasure"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!d->Busy(), 30000);
        QCOMPARE(d->LastMessage(), QString("No clean take in 3 tries: Dropout at 0.5 s (the output ran dry). The sound "
                                           "card dropped sound: close programs that keep the computer busy and "
                                           "measure again."));
        QVERIFY(d->ProgressSeen().join(" ").contains("Take 3 of 3"));
        QVERIFY(!h.Editor().HasMeasurement());
        QVERIFY(!d->findChild<QPushButton*>("SweepSave")->isEnabled());
    }

    void theSweepDialogNamesItsChannelAndCloses()
    {
        UseRoom(-10);
        h.SelectTab(1);
        SweepDialog* d = OpenSweep();
        QCOMPARE(d->windowTitle(), QString("Sweep measurement: MUSIC"));
        h.SelectTab(3);
        QCOMPARE(d->windowTitle(), QString("Sweep measurement: MAIN"));
        h.SelectTab(7); // SYSTEM: the editor, and so the measurement, stay on MAIN
        QCOMPARE(d->windowTitle(), QString("Sweep measurement: MAIN"));

        // Escape from one of its fields closes it, and so does Close.
        QPointer<SweepDialog> shown(d);
        QTest::keyClick(d->findChild<QDoubleSpinBox*>("SweepLevel"), Qt::Key_Escape);
        QTRY_VERIFY(!shown || !shown->isVisible());
        shown = OpenSweep();
        QVERIFY(shown->isVisible());
        QCOMPARE(shown->windowTitle(), QString("Sweep measurement: MAIN"));
        auto* close = shown->findChild<QPushButton*>("SweepClose");
        QVERIFY(close && close->text() == "Close");
        QTest::mouseClick(close, Qt::LeftButton);
        QTRY_VERIFY(!shown || !shown->isVisible());
        QVERIFY(h.TakeRequests().empty());
    }

    // The analyser's frames are a trace of their own: a loaded or measured
    // response stays the channel's measurement (what Fit works on), and a
    // channel without one still has none when the analyser stops.
    void theLiveAnalyserRefreshesItsOwnTraceTenTimesASecond()
    {
        Measurement loaded;
        loaded.Hz = {20, 200, 2000, 20000};
        loaded.Db = {3, 0, 0, -6};
        h.Editor().SetMeasurement(loaded);
        std::vector<double> hz, db;
        QVERIFY(h.Editor().ShownMeasurement(hz, db));
        h.SelectTab(1); // MUSIC: no measurement

        UseRoom(-6);
        h.Find<QAction>("LiveAnalyser1")->trigger();
        auto* d = h.Form().findChild<AnalyserDialog*>("AnalyserDialog");
        QTest::mouseClick(d->findChild<QPushButton*>("AnalyserStart"), Qt::LeftButton);
        QVERIFY(d->Running());
        QTest::qWait(1000);
        QVERIFY2(d->Refreshes() >= 10, qPrintable(QString::number(d->Refreshes())));
        QVERIFY(h.Editor().HasAnalyserTrace());
        QVERIFY(h.Editor().Series(SeriesAnalyser)->visible());
        QVERIFY(!h.Editor().HasMeasurement());
        Shot(h.Form(), "shot-analyser.png");
        QTest::mouseClick(d->findChild<QPushButton*>("AnalyserStart"), Qt::LeftButton);
        QVERIFY(!d->Running());
        QVERIFY(!h.Editor().HasMeasurement());
        h.SelectTab(0);
        std::vector<double> hzAfter, dbAfter;
        QVERIFY(h.Editor().ShownMeasurement(hzAfter, dbAfter));
        QCOMPARE(hzAfter, hz);
        QCOMPARE(dbAfter, db);
        // Closed, the dialog takes its trace along.
        d->close();
        QTRY_VERIFY(!h.Form().findChild<AnalyserDialog*>("AnalyserDialog"));
        QVERIFY(!h.Editor().HasAnalyserTrace());
        QVERIFY(!h.Editor().Series(SeriesAnalyser)->visible());
        QVERIFY(h.TakeRequests().empty());
    }
};

QTEST_MAIN(MeasureWindowTest)
#include "MeasureWindowTest.moc"
