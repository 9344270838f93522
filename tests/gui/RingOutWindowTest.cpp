// Measure › Ring out microphones… against a simulated feedback loop that
// hears what the in-process box holds: a whole run (the report, the bytes the
// box received, the chart's marks, one undo step that takes it all back, the
// box's state journaled first), Stop and Escape at once, and a box that dies
// in the middle.

#include "support/GuiHarness.h"

#include "app/HistoryControl.h"
#include "app/MeasureDialogs.h"
#include "app/RingOutDialog.h"
#include "measure/RingOut.h"
#include "measure/SimulatedRoom.h"
#include "params/Commands.h"
#include "presets/BoxJournal.h"

#include <QAction>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using namespace ktv;
using namespace ktv::test;

namespace {

// What the box holds, as its MIC path: copied on the window thread (where the
// box lives), read by the loop's thread.
struct BoxPath {
    std::mutex Lock;
    DspParamsImage Image{};
};

DspParamsImage ImageOf(const VirtualBox& box)
{
    DspParamsImage image = DspParams;
    DecodeSystemReply(box.Current.System.data(), image);
    for (int b = 0; b < BandTotal; ++b)
        DecodeBandRecord(box.Current.Bands.data() + std::size_t(b) * BandRecordSize, image.Band[std::size_t(b)]);
    return image;
}

// The microphone of a simulated room whose speakers play what the box makes
// of it, at twice real time.
class LoopDevice final : public measure::AudioDevice {
public:
    LoopDevice(measure::FeedbackRoom room, std::shared_ptr<BoxPath> path) : loop_(room), path_(std::move(path)) {}
    ~LoopDevice() override { StopStream(); }
    std::vector<measure::AudioEndpoint> Endpoints() override { return {{"Loop mic", true, false, true}, {"Loop out", false, true, true}}; }
    bool PlayRecord(const std::string&, const std::string&, double, const std::vector<float>&, std::size_t,
                    std::vector<float>&, std::optional<measure::Dropout>&, const measure::TakeProgress&,
                    std::string* why) override
    {
        *why = "not here";
        return false;
    }
    bool StartStream(const std::string&, const std::string&, double, Fill, Take take, std::string*) override
    {
        stop_ = false;
        thread_ = std::thread([this, take] {
            std::vector<float> mic(256);
            auto next = std::chrono::steady_clock::now();
            while (!stop_) {
                {
                    std::lock_guard<std::mutex> g(path_->Lock);
                    loop_.SetPath(path_->Image);
                }
                loop_.Run(mic.data(), mic.size());
                take(mic.data(), mic.size());
                next += std::chrono::microseconds(2667); // 256 samples at 48 kHz, twice as fast
                std::this_thread::sleep_until(next);
            }
        });
        return true;
    }
    void StopStream() override
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }

private:
    measure::FeedbackLoop loop_;
    std::shared_ptr<BoxPath> path_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

} // namespace

class RingOutWindowTest : public QObject {
    Q_OBJECT
    GuiHarness h;
    std::shared_ptr<BoxPath> path;
    QTimer* follow = nullptr;
    measure::FeedbackRoom room = measure::RandomFeedbackRoom(4);
    int roomLimit = 0;

    RingOutDialog* Open()
    {
        h.Find<QAction>("RingOut1")->trigger();
        auto* d = h.Form().findChild<RingOutDialog*>("RingOutDialog");
        d->findChild<QSpinBox*>("RingOutMargin")->setValue(4);
        return d;
    }

    // The box as the window starts: its mic volume a few steps below where
    // the room starts to howl.
    void StartBoxAt(int micVol)
    {
        DspParams.MicVol = std::uint8_t(micVol);
        SendMasterVolume();
        QApplication::processEvents();
        h.ClearTraffic();
    }

private slots:
    void init()
    {
        h.Start();
        Hid().Linked = true;
        path = std::make_shared<BoxPath>();
        follow = new QTimer(&h.Form());
        connect(follow, &QTimer::timeout, [this] {
            const DspParamsImage image = ImageOf(h.box->Box);
            std::lock_guard<std::mutex> g(path->Lock);
            path->Image = image;
        });
        follow->start(5);
        MeasureAudioFactory() = [this] { return std::make_unique<LoopDevice>(room, path); };
        roomLimit = measure::FeedbackLoop(room).StableLimit(DspParams);
    }
    void cleanup()
    {
        if (auto* d = h.Form().findChild<RingOutDialog*>("RingOutDialog"))
            d->Stop();
        delete follow;
        h.Stop();
        MeasureAudioFactory() = [] { return std::make_unique<measure::SimulatedRoom>(measure::RoomModel{}); };
    }

    // A whole run: each cut reaches the box as one PeqBands request with the
    // band's record, the volume as MasterVolume requests, nothing else after
    // the journal's read; the report and the chart say what was done; one
    // undo takes the box back to where it was.
    void aRunIsOneJournaledUndoStepWithExactBytes()
    {
        StartBoxAt(roomLimit - 6);
        const DspParamsImage before = DspParams;
        RingOutDialog* d = Open();
        d->findChild<QDoubleSpinBox*>("RingOutTarget")->setValue(3);
        const std::size_t journalBefore = BoxJournal(Hid().OpenedId).List().size();
        QTest::mouseClick(d->findChild<QPushButton*>("RingOutStart"), Qt::LeftButton);
        QVERIFY(d->Running());
        QTRY_VERIFY_WITH_TIMEOUT(!d->Running(), 120000);
        const measure::RingOutReport& r = d->LastReport();
        QCOMPARE(int(r.End), int(measure::RingOutEnd::TargetReached));
        QVERIFY(!r.Cuts.empty());
        QVERIFY(r.GainedDb() >= 3);
        QCOMPARE(BoxJournal(Hid().OpenedId).List().size(), journalBefore + 1);

        // The box holds what the report says and the image shows.
        const DspParamsImage held = ImageOf(h.box->Box);
        QCOMPARE(int(held.MicVol), r.FinalVolume);
        QCOMPARE(int(DspParams.MicVol), r.FinalVolume);
        const std::vector<Bytes> requests = h.TakeRequests();
        QVERIFY(!requests.empty());
        QCOMPARE(requests.back(), MasterVolumePayload());
        for (const measure::PlacedCut& c : r.Cuts) {
            QCOMPARE(DspParams.Band[std::size_t(c.Band)].Fc, c.Value.Fc);
            QCOMPARE(DspParams.Band[std::size_t(c.Band)].Gain, c.Value.Gain);
            QVERIFY(std::count(requests.begin(), requests.end(), PeqBandsPayload(c.Band)) == 1);
            QCOMPARE(held.Band[std::size_t(c.Band)].Gain, c.Value.Gain);
        }
        int reads = 0;
        for (const Bytes& p : requests) {
            const auto code = DspCommand(p[0]);
            if (code == DspCommand::MasterVolume) {
                QCOMPARE(p.size(), std::size_t(4));
                QCOMPARE(p[2], before.MusicVol);
                QCOMPARE(p[3], before.EffectVol);
                QVERIFY(int(p[1]) <= d->findChild<QSpinBox*>("RingOutLimit")->value());
            } else if (code != DspCommand::PeqBands) {
                ++reads; // the journal's look at the box, before anything was sent
                QVERIFY(reads <= 9);
            }
        }
        // With KTV_SHOT_DIR set, the dialog as it stands is kept there for the docs.
        if (const QByteArray dir = qgetenv("KTV_SHOT_DIR"); !dir.isEmpty())
            d->grab().save(QString::fromLocal8Bit(dir) + "/shot-ringout.png");
        QVERIFY(d->findChild<QPlainTextEdit*>("RingOutReport")->toPlainText().contains("dB gained"));
        QVERIFY(d->findChild<QPlainTextEdit*>("RingOutReport")->toPlainText().contains("Feedback cut on MIC band"));

        // The chart marks the cuts on the MIC channel.
        h.SelectTab(0);
        auto* chart = h.Editor().findChild<ResponseChart*>();
        QVERIFY(chart);
        QCOMPARE(chart->PointLabel(r.Cuts[0].Band), QString("%1 feedback cut").arg(r.Cuts[0].Band + 1));

        // One undo: the volume and the bands as they were, at the box too.
        h.Find<QAction>("Undo1")->trigger();
        QApplication::processEvents();
        const DspParamsImage undone = ImageOf(h.box->Box);
        QCOMPARE(int(undone.MicVol), int(before.MicVol));
        for (int b = 0; b < 7; ++b) {
            QCOMPARE(undone.Band[std::size_t(b)].Gain, before.Band[std::size_t(b)].Gain);
            QCOMPARE(undone.Band[std::size_t(b)].Fc, before.Band[std::size_t(b)].Fc);
        }
        QCOMPARE(chart->PointLabel(r.Cuts[0].Band), QString::number(r.Cuts[0].Band + 1));
    }

    // Stop, and Escape, end the run at once: the volume at the last stable
    // level, nothing sent after it.
    void stopAndEscapeLeaveTheLastStableLevel()
    {
        for (const bool escape : {false, true}) {
            StartBoxAt(std::max(0, roomLimit - 12));
            // Escape closes the dialog, which goes away once closed.
            const QPointer<RingOutDialog> d = Open();
            d->show();
            QTest::mouseClick(d->findChild<QPushButton*>("RingOutStart"), Qt::LeftButton);
            const int start = DspParams.MicVol;
            QTRY_VERIFY_WITH_TIMEOUT(DspParams.MicVol >= start + 3, 20000);
            if (escape)
                QTest::keyClick(d, Qt::Key_Escape);
            else
                QTest::mouseClick(d->findChild<QPushButton*>("RingOutStop"), Qt::LeftButton);
            QVERIFY(!d->Running());
            const measure::RingOutReport& r = d->LastReport();
            QCOMPARE(int(r.End), int(measure::RingOutEnd::Stopped));
            QVERIFY(r.FinalStable >= start);
            QCOMPARE(r.FinalVolume, r.FinalStable);
            QCOMPARE(int(ImageOf(h.box->Box).MicVol), r.FinalStable);
            h.ClearTraffic();
            QTest::qWait(100);
            QVERIFY(h.TakeRequests().empty());
            if (escape)
                QVERIFY(d.isNull() || !d->isVisible());
        }
    }

    // A box that dies during the run stops it; the window says what the box
    // last held.
    void aBoxThatStopsAnsweringStopsTheRun()
    {
        StartBoxAt(std::max(0, roomLimit - 12));
        RingOutDialog* d = Open();
        QTest::mouseClick(d->findChild<QPushButton*>("RingOutStart"), Qt::LeftButton);
        const int start = DspParams.MicVol;
        QTRY_VERIFY_WITH_TIMEOUT(DspParams.MicVol >= start + 2, 20000);
        const int held = int(ImageOf(h.box->Box).MicVol);
        h.box->Die();
        QTRY_VERIFY_WITH_TIMEOUT(!d->Running(), 10000);
        QCOMPARE(int(d->LastReport().End), int(measure::RingOutEnd::BoxFailed));
        const QString text = d->findChild<QPlainTextEdit*>("RingOutReport")->toPlainText();
        QVERIFY2(text.contains(QString("What the box last held: mic volume %1,").arg(held)), qPrintable(text));
        QVERIFY(d->findChild<QLabel*>("RingOutStatus")->text().contains("stopped answering"));
    }
};

QTEST_MAIN(RingOutWindowTest)
#include "RingOutWindowTest.moc"
