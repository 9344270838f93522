// Measure › Align outputs… against the in-process box made audible in a
// simulated room: the exact requests the box receives, the delays set as one
// undo step, the box's state journaled first, and a cancel that gives the
// box back what it held.

#include "support/GuiHarness.h"

#include "app/AlignDialog.h"
#include "app/MeasureDialogs.h"
#include "core/AudibleRoom.h"
#include "measure/SimulatedRoom.h"
#include "presets/BoxJournal.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <cmath>

using namespace ktv;
using namespace ktv::test;

namespace {
// The writes among the requests: the mutes and delays; the reads of the
// journal's look at the box are left out.
std::vector<Bytes> Writes(std::vector<Bytes> requests)
{
    std::erase_if(requests, [](const Bytes& p) { return p.empty() || (p[0] != 0x1E && p[0] != 0x26); });
    return requests;
}

Bytes DelayPayload(std::array<int, 6> d)
{
    Bytes p{0x26};
    for (int v : d) {
        p.push_back(std::uint8_t(v));
        p.push_back(std::uint8_t(v >> 8));
    }
    return p;
}
} // namespace

class AlignWindowTest : public QObject {
    Q_OBJECT
    GuiHarness h;
    const std::array<Speaker, 6> speakers_{{{0}, {100}, {300}, {50}, {0}, {0}}};

    AlignDialog* Open()
    {
        h.Find<QAction>("AlignOutputs1")->trigger();
        auto* d = h.Form().findChild<AlignDialog*>("AlignDialog");
        // MAIN L, MAIN R, CENTER and SUB, through the loopback.
        d->findChild<QCheckBox*>("AlignLine4")->setChecked(false);
        d->findChild<QCheckBox*>("AlignLine5")->setChecked(false);
        d->findChild<QComboBox*>("AlignLoopback")->setCurrentIndex(1);
        return d;
    }

private slots:
    void init()
    {
        h.Start();
        // The box plays the music into every output group, SRS R muted.
        auto& system = h.box->Box.Current.System;
        system[SystemBlock::MusicVol] = 100;
        system[SystemBlock::Mute] = 0x20;
        for (int g = 0; g < 4; ++g)
            system[SystemBlock::OutMix + 4 * std::size_t(g) + 1] = 100;
        h.Form().ConnectBitBtnClick();
        h.Find<QPushButton>("UpdateDsp2Pc")->click();
        h.ClearTraffic();
        MeasureAudioFactory() = [this] { return std::make_unique<AudibleRoom>(*h.box, speakers_); };
    }
    void cleanup()
    {
        h.Stop();
        MeasureAudioFactory() = [] { return std::make_unique<measure::SimulatedRoom>(measure::RoomModel{}); };
    }

    void theDelaysAreSetAsOneUndoStepAfterTheJournal()
    {
        AlignDialog* d = Open();
        QTest::mouseClick(d->findChild<QPushButton*>("AlignStart"), Qt::LeftButton);
        QVERIFY(d->Busy());
        QTRY_VERIFY_WITH_TIMEOUT(!d->Busy(), 120000);
        QTRY_VERIFY2(d->findChild<QLabel*>("AlignStatus")->text().startsWith("Aligned"), qPrintable(d->findChild<QLabel*>("AlignStatus")->text()));
        // 300 samples at 48 kHz is 275.6 at 44.1 kHz: CENTER is the farthest.
        const auto due = [](int frames) { return int(std::lround((300 - frames) * 44100.0 / 48000.0)); };
        const Bytes delays = DelayPayload({due(0), due(100), 0, due(50), 0, 0});
        const std::vector<Bytes> solo{{0x1E, 0x3E}, {0x1E, 0x3D}, {0x1E, 0x3B}, {0x1E, 0x37}};
        std::vector<Bytes> expected = solo;
        expected.push_back(delays);
        expected.insert(expected.end(), solo.begin(), solo.end()); // measured again
        expected.push_back({0x1E, 0x20});                          // the box's own mutes
        QCOMPARE(Writes(h.TakeRequests()), expected);
        QVERIFY(d->findChild<QLabel*>("AlignReport")->text().contains("CENTER"));

        const std::vector<JournalEntry> kept = BoxJournal(Hid().OpenedId).List();
        QCOMPARE(kept.size(), std::size_t(1));
        QCOMPARE(kept[0].After, std::string("Align outputs"));

        // One undo gives back the delays, in one request.
        QAction* undo = h.Find<QAction>("Undo1");
        QVERIFY2(undo->text().contains("Align outputs"), qPrintable(undo->text()));
        undo->trigger();
        QCOMPARE(Writes(h.TakeRequests()), std::vector<Bytes>{DelayPayload({0, 0, 0, 0, 0, 0})});
        QCOMPARE(DspParams.Mute, std::uint8_t(0x20));
        QVERIFY(!undo->text().contains("Align outputs"));
    }

    void aCancelGivesTheBoxBackItsMutesAndDelays()
    {
        AlignDialog* d = Open();
        QTest::mouseClick(d->findChild<QPushButton*>("AlignStart"), Qt::LeftButton);
        QTest::mouseClick(d->findChild<QPushButton*>("AlignCancel"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!d->Busy(), 60000);
        QTRY_VERIFY(d->findChild<QLabel*>("AlignStatus")->text().startsWith("Cancelled"));
        const std::vector<Bytes> writes = Writes(h.TakeRequests());
        QVERIFY(!writes.empty());
        QCOMPARE(writes.back(), DelayPayload({0, 0, 0, 0, 0, 0}));
        QCOMPARE(writes[writes.size() - 2], (Bytes{0x1E, 0x20}));
        QCOMPARE(h.box->Box.Current.System[SystemBlock::Mute], std::uint8_t(0x20));
        QVERIFY(!h.Find<QAction>("Undo1")->text().contains("Align outputs"));
    }
};

QTEST_MAIN(AlignWindowTest)
#include "AlignWindowTest.moc"
