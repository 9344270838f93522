// The main window: start-up state, master and maximum volumes, the channel
// tabs with the editor moving between them, and the SYSTEM tab.

#include "support/GuiHarness.h"

#include "app/About.h"
#include "app/Help.h"
#include "editor/SettingsPages.h"
#include "params/Commands.h"

#include <qcustomplot.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QTextBrowser>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

using namespace ktv;
using namespace ktv::test;

// Each private slot is one test. QtTest calls init before it and cleanup after it, so every test
// starts from a freshly started harness with its own form, editor, in-process box and request log.
class MainWindowTest : public QObject {
    Q_OBJECT
    GuiHarness h;

    // Widgets are looked up by object name through the harness, so a renamed widget makes Find
    // come back empty and the test fail.
    QSlider* Bar(const char* name) { return h.Find<QSlider>(name); }
    QString Caption(const char* panel) { return h.Find<CaptionPanel>(panel)->Caption(); }

private slots:
    void init() { h.Start(); }
    void cleanup() { h.Stop(); }

    // The window as built, before any user action. The last check proves that building it sends
    // nothing to the box.
    void startUpShowsTheDesignedState()
    {
        TFormMain& f = h.Form();
        QCOMPARE(f.windowTitle(), QString("KTV Tune"));
        QCOMPARE(f.size(), QSize(1120, 650));

        QTabWidget* tabs = f.PageControl1();
        // The captions are compared exactly as the window spells them, "EFECT" included. Their
        // count must also match the tab count.
        const QStringList captions{"MIC", "MUSIC", "EFECT", "MAIN", "CENTER", "SUB", "SRS", "SYSTEM"};
        QCOMPARE(tabs->count(), captions.size());
        for (int i = 0; i < captions.size(); ++i)
            QCOMPARE(tabs->tabText(i), captions[i]);
        QCOMPARE(tabs->currentIndex(), 0);
        for (const char* panel : {"PanelPeqMic", "PanelPeqMusic", "PanelRev", "PanelPeqMain", "PanelPeqCenter",
                                  "PanelPeqSub", "PanelPeqSrs"})
            QVERIFY2(h.Find<QWidget>(panel), panel);

        // Each volume panel caption is its name, a colon and the value. All three volumes start at
        // 0 on a 0..100 bar, while both maximums start at 100.
        QCOMPARE(Caption("PanelMicVol"), QString("Mic:0"));
        QCOMPARE(Caption("PanelMusicVol"), QString("Music:0"));
        QCOMPARE(Caption("PanelEffectVol"), QString("Effect:0"));
        for (const char* bar : {"TrackBarMicVol", "TrackBarMusicVol", "TrackBarEffectVol"}) {
            QCOMPARE(Bar(bar)->value(), 0);
            QCOMPARE(Bar(bar)->maximum(), 100);
        }
        for (const char* bar : {"TrackBarMicMaxVol", "TrackBarMusicMaxVol"})
            QCOMPARE(Bar(bar)->value(), 100);
        QCOMPARE(h.Find<QLabel>("LabelMicMaxVol")->text(), QString("100"));
        QCOMPARE(h.Find<QLabel>("LabelMusicMaxVol")->text(), QString("100"));

        auto* autoBox = h.Find<QCheckBox>("CheckBoxAuto");
        QCOMPARE(autoBox->text(), QString("AUTO"));
        QVERIFY(!autoBox->isChecked());
        QCOMPARE(h.Find<QPushButton>("ConnectBitBtn")->text(), QString("Connect"));
        QVERIFY(!h.Find<QPushButton>("ConnectBitBtn")->icon().isNull());

        // The three status panels, by index: 0 the link state, 1 the last request's result, 2 the
        // device number.
        QCOMPARE(f.StatusText(0), QString("No Connect!"));
        QCOMPARE(f.StatusText(1), QString("Commution State:"));
        QCOMPARE(f.StatusText(2), QString("Device ID:1"));

        // SYSTEM page.
        QCOMPARE(h.Find<QGroupBox>("GroupBoxSystem")->title(), QString("System"));
        QCOMPARE(h.Find<QGroupBox>("GroupBoxMode")->title(), QString("Mode"));
        // Button texts are compared character for character, including the runs of spaces in the
        // two factory-mode captions.
        const std::pair<const char*, const char*> buttons[] = {
            {"ButtonResh", "Refresh"},         {"Button1", "Save to file"},
            {"Button2", "Recall from file"},   {"UpdatePc2Dsp", "Write to dsp"},
            {"UpdateDsp2Pc", "Read from dsp"}, {"BitBtnSave", "Set   factory   mode:"},
            {"BitBtnRecall", "Reset factory mode:"}};
        // Each name must exist as a push button. A missing one makes Find return null, and the
        // text call then fails on it.
        for (auto [name, text] : buttons)
            QCOMPARE(h.Find<QPushButton>(name)->text(), QString(text));
        // Both factory-mode combos hold the choices "1" to "8", with "1" selected at start.
        for (const char* name : {"ComboBoxSave", "ComboBoxRecall"}) {
            auto* combo = h.Find<QComboBox>(name);
            QCOMPARE(combo->count(), 8);
            QCOMPARE(combo->currentText(), QString("1"));
            QCOMPARE(combo->itemText(7), QString("8"));
        }
        QVERIFY(h.Find<QListWidget>("FileListBox1"));

        // Menu.
        QStringList menus;
        for (QAction* a : f.menuBar()->actions())
            menus << a->text();
        QCOMPARE(menus, QStringList({"File", "Edit", "View", "EQ", "Measure", "Help"}));
        QStringList items;
        // The File menu is read with separators skipped. Builds with KTV_VENUE also expect the two
        // venue entries before Exit.
        for (QAction* a : f.menuBar()->actions()[0]->menu()->actions())
            if (!a->isSeparator())
                items << a->text();
        QCOMPARE(items, QStringList({"Open", "Save", "Import filters…", "Export filters…", "Load measurement…",
                                     "Export chart…", "Compare with preset...", "Compare with box", "Restore box state…",
#ifdef KTV_VENUE
                                     "Open venue…", "Close venue",
#endif
                                     "Exit"}));
        const std::pair<const char*, QKeySequence> shortcuts[] = {{"Open1", QKeySequence("Ctrl+O")},
                                                                  {"Save1", QKeySequence("Ctrl+S")},
                                                                  {"ImportFilters1", QKeySequence("Ctrl+I")},
                                                                  {"Exit1", QKeySequence("Ctrl+Q")}};
        for (auto [name, keys] : shortcuts)
            QCOMPARE(f.findChild<QAction*>(name)->shortcut(), keys);
        items.clear();
        for (QAction* a : f.menuBar()->actions()[2]->menu()->actions())
            if (!a->isSeparator())
                items << a->text();
        QCOMPARE(items, QStringList({"Compare", "Clear measurement"}));
        items.clear();
        // Unlike File and View, the EQ and Help menus are listed without skipping separators, so a
        // separator added there would show up as an extra empty entry and fail the comparison.
        for (QAction* a : f.menuBar()->actions()[3]->menu()->actions())
            items << a->text();
        QCOMPARE(items, QStringList({"Fit to measurement…", "Verify"}));
        items.clear();
        for (QAction* a : f.menuBar()->actions().back()->menu()->actions())
            items << a->text();
        QCOMPARE(items, QStringList({"Help", "About"}));

        // The editor sits in the MIC tab, showing bands 0..6 with their
        // creation values; nothing was sent.
        TFormPEQA& e = h.Editor();
        // One editor serves all channels. At start it sits in the MIC panel on channel 0, with
        // bands 0..6 and settings page 0, and the page tab bar is hidden.
        QCOMPARE(e.parentWidget(), h.Find<QWidget>("PanelPeqMic"));
        QVERIFY(e.isVisible());
        QCOMPARE(int(e.Channel), 0);
        QCOMPARE(int(e.FirstBand), 0);
        QCOMPARE(int(e.BandCount), 7);
        QCOMPARE(e.PageControlSet()->currentIndex(), 0);
        QVERIFY(!e.PageControlSet()->tabBar()->isVisible());
        QCOMPARE(h.box->Box.ReceivedPayloads().size(), std::size_t(0));
    }

    // The master-volume request is 0x1F followed by the mic, music and effect values. With the mic
    // maximum at 60, asking for 80 leaves the bar, the stored value and the caption at 60, and the
    // request {0x1F, 60, 0, 0} is sent twice.
    void micVolumeAboveItsMaximumIsClampedAndSentTwice()
    {
        Bar("TrackBarMicMaxVol")->setValue(60);
        QCOMPARE(h.TakeRequests(), std::vector<Bytes>{MaxVolumePayload()});

        Bar("TrackBarMicVol")->setValue(80);
        QCOMPARE(Bar("TrackBarMicVol")->value(), 60);
        QCOMPARE(int(DspParams.MicVol), 60);
        QCOMPARE(Caption("PanelMicVol"), QString("Mic:60"));
        const Bytes master{0x1F, 60, 0, 0};
        QCOMPARE(h.TakeRequests(), (std::vector<Bytes>{master, master}));
        QCOMPARE(h.Form().StatusText(1), QString("Read:Ok!"));
    }

    // The max-volume request is 0x2D followed by the whole MaxVol array. Byte 2 is MaxVol[1], the
    // music maximum. Lowering it to 30 pulls the music volume from 50 to 30, and the maximum goes
    // out before the master volume.
    void loweringAMaximumBelowTheVolumeSendsMaxThenMaster()
    {
        Bar("TrackBarMusicVol")->setValue(50);
        QCOMPARE(h.TakeRequests(), (std::vector<Bytes>{{0x1F, 0, 50, 0}}));

        Bar("TrackBarMusicMaxVol")->setValue(30);
        QCOMPARE(h.Find<QLabel>("LabelMusicMaxVol")->text(), QString("30"));
        QCOMPARE(Bar("TrackBarMusicVol")->value(), 30);
        QCOMPARE(Caption("PanelMusicVol"), QString("Music:30"));
        QCOMPARE(int(DspParams.MusicVol), 30);
        Bytes max{0x2D};
        max.insert(max.end(), DspParams.MaxVol.begin(), DspParams.MaxVol.end());
        QCOMPARE(int(max[2]), 30);
        QCOMPARE(h.TakeRequests(), (std::vector<Bytes>{max, {0x1F, 0, 30, 0}}));
    }

    // Raising the maximum from 50 to 90 leaves the volume at 40, so only the maximum is sent.
    void raisingAMaximumLeavesTheVolume()
    {
        Bar("TrackBarMicVol")->setValue(40);
        Bar("TrackBarMicMaxVol")->setValue(50);
        h.ClearTraffic();
        Bar("TrackBarMicMaxVol")->setValue(90);
        QCOMPARE(int(DspParams.MicVol), 40);
        QCOMPARE(Bar("TrackBarMicVol")->value(), 40);
        QCOMPARE(h.TakeRequests(), std::vector<Bytes>{MaxVolumePayload()});
    }

    // Both maximums are set to 0 to show they do not limit the effect volume: it still reaches
    // 100, sent as {0x1F, 0, 0, 100}.
    void effectVolumeHasNoMaximum()
    {
        Bar("TrackBarMicMaxVol")->setValue(0);
        Bar("TrackBarMusicMaxVol")->setValue(0);
        h.ClearTraffic();
        Bar("TrackBarEffectVol")->setValue(100);
        QCOMPARE(int(DspParams.EffectVol), 100);
        QCOMPARE(Caption("PanelEffectVol"), QString("Effect:100"));
        QCOMPARE(h.TakeRequests(), (std::vector<Bytes>{{0x1F, 0, 0, 100}}));
    }

    // RefreshVolumeControls brings the controls in line with DspParams. With nothing changed it
    // sends nothing. After MusicVol and MaxVol[0] (the mic maximum) change, it sends master then
    // max.
    void refreshVolumeControlsSendsOnlyWhatChanged()
    {
        h.Form().RefreshVolumeControls();
        QVERIFY(h.TakeRequests().empty());

        DspParams.MusicVol = 20;
        DspParams.MaxVol[0] = 70;
        h.Form().RefreshVolumeControls();
        QCOMPARE(Caption("PanelMusicVol"), QString("Music:20"));
        QCOMPARE(h.Find<QLabel>("LabelMicMaxVol")->text(), QString("70"));
        QCOMPARE(h.TakeRequests(), (std::vector<Bytes>{MasterVolumePayload(), MaxVolumePayload()}));
    }

    // With the box gone and the device closed, the request fails. The new value is still kept in
    // DspParams and the caption, and status panel 1 reports the fault.
    void failedVolumeRequestKeepsTheValue()
    {
        h.box->Present = false;
        Hid().CloseDevice();
        Bar("TrackBarEffectVol")->setValue(33);
        QCOMPARE(int(DspParams.EffectVol), 33);
        QCOMPARE(Caption("PanelEffectVol"), QString("Effect:33"));
        QCOMPARE(h.Form().StatusText(1), QString("Write:fault!"));
    }

    // The columns are tab index, panel name, first band, band count and settings page. For
    // example, MUSIC covers bands 7..13 and uses page 1; the four output tabs use five bands each
    // and page 3.
    void channelTabsRetargetTheOneEditor_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("panel");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("page");
        QTest::newRow("MUSIC") << 1 << "PanelPeqMusic" << 7 << 7 << 1;
        QTest::newRow("EFECT") << 2 << "PanelRev" << 34 << 5 << 2;
        QTest::newRow("MAIN") << 3 << "PanelPeqMain" << 14 << 5 << 3;
        QTest::newRow("CENTER") << 4 << "PanelPeqCenter" << 29 << 5 << 3;
        QTest::newRow("SUB") << 5 << "PanelPeqSub" << 24 << 5 << 3;
        QTest::newRow("SRS") << 6 << "PanelPeqSrs" << 19 << 5 << 3;
    }

    // The target group's first band is changed before the switch. The first row then showing
    // "1234.0" proves the rows are reloaded from DspParams. The editor pointer must stay the same,
    // and only group boxes 1..count may be visible.
    void channelTabsRetargetTheOneEditor()
    {
        QFETCH(int, tab);
        QFETCH(QString, panel);
        QFETCH(int, first);
        QFETCH(int, count);
        QFETCH(int, page);
        TFormPEQA* editor = &h.Editor();
        DspParams.Band[std::size_t(first)].Fc = 1234.0f;
        h.SelectTab(tab);
        QCOMPARE(&h.Editor(), editor);
        QCOMPARE(editor->parentWidget()->objectName(), panel);
        QVERIFY(editor->isVisible());
        QCOMPARE(int(editor->Channel), tab);
        QCOMPARE(int(editor->FirstBand), first);
        QCOMPARE(int(editor->BandCount), count);
        QCOMPARE(editor->PageControlSet()->currentIndex(), page);
        for (int r = 1; r <= 7; ++r)
            QCOMPARE(h.Find<QGroupBox>(qPrintable(QString("GroupBox%1").arg(r)))->isVisible(), r <= count);
        // The rows and the points show the new group.
        QCOMPARE(h.Find<QLineEdit>("FcEdit1")->text(), QString("1234.0"));
        QCOMPARE(editor->Series(SeriesPoints)->dataCount(), count);
    }

    // The right-hand delay bar is visible for MAIN (3) and SRS (6) and hidden for CENTER (4). Tabs
    // 0..2 do not touch it, so it keeps whatever the last output tab set.
    void rightHandDelayFollowsTheOutputChannel()
    {
        auto* delayR = h.Find<QWidget>("TrackBarDelayR");
        QVERIFY(delayR);
        h.SelectTab(3);
        QVERIFY(!delayR->isHidden());
        h.SelectTab(4);
        QVERIFY(delayR->isHidden());
        // MIC, MUSIC and EFFECT leave it as the last output channel left it.
        h.SelectTab(0);
        h.SelectTab(1);
        QVERIFY(delayR->isHidden());
        h.SelectTab(6);
        QVERIFY(!delayR->isHidden());
        h.SelectTab(2);
        QVERIFY(!delayR->isHidden());
    }

    // Band 8 is MUSIC's second band (8 - 7 + 1 = 2), so its row check box is FEn2. The first
    // request after the switch must be that band's PEQ payload.
    void channelIsSetBeforeTheRefresh()
    {
        // A MUSIC band whose bypass box must change is resent during the
        // refresh of the switch, addressed as a MUSIC band.
        DspParams.Band[8].Flags &= std::uint8_t(~FlagBandOn);
        h.SelectTab(1);
        auto requests = h.TakeRequests();
        QVERIFY(!requests.empty());
        QCOMPARE(requests.front(), PeqBandsPayload(8));
        QVERIFY(h.Find<QCheckBox>("FEn2")->isChecked());
    }

    // Band 15 is MAIN's second band (14 + 1). The first request must be its band payload. The
    // Delay request comes later (index > 0), and its 16-bit value at bytes 1..2 must be 100.
    void bandsAreRefreshedBeforeTheSettingsLoad()
    {
        // On MAIN a band to resend (refresh) and a delay that moves its
        // track bar (settings load): the band request goes first, and the
        // delay request addresses MAIN's line.
        DspParams.Band[15].Flags &= std::uint8_t(~FlagBandOn);
        DspParams.Delay[0] = 100;
        h.SelectTab(3);
        const auto requests = h.TakeRequests();
        QVERIFY(requests.size() >= 2);
        QCOMPARE(requests[0], PeqBandsPayload(15));
        std::size_t delay = 0;
        while (delay < requests.size() && requests[delay][0] != std::uint8_t(DspCommand::Delay))
            ++delay;
        QVERIFY2(delay < requests.size(), "no Delay request");
        QVERIFY(delay > 0);
        QCOMPARE(int(GetU16(&requests[delay][1])), 100);
    }

    // Selecting SYSTEM (tab 7) hides the editor but leaves its channel, bands and parent panel as
    // they were, and sends nothing.
    void systemTabLeavesTheEditorAlone()
    {
        h.SelectTab(3);
        h.ClearTraffic();
        QWidget* panel = h.Editor().parentWidget();
        h.SelectTab(7);
        QCOMPARE(int(h.Editor().Channel), 3);
        QCOMPARE(int(h.Editor().FirstBand), 14);
        QCOMPARE(h.Editor().parentWidget(), panel);
        QVERIFY(!h.Editor().isVisible());
        QVERIFY(h.TakeRequests().empty());

        // Back to the channel: the whole sequence runs again.
        DspParams.Band[15].Gain = 4.5f;
        // Returning to MAIN reloads the rows, so the gain set on band 15 while the editor was
        // hidden shows in the second row.
        h.SelectTab(3);
        QVERIFY(h.Editor().isVisible());
        QCOMPARE(h.Find<QLineEdit>("FGainEdit2")->text(), QString("4.5"));
    }

    // The About box must be exactly 200x185, and a left click inside it at (100, 60) hides it.
    void aboutBoxClosesOnAClick()
    {
        TAboutBox* about = h.Form().AboutBox();
        QCOMPARE(about->windowTitle(), QString("About"));
        QCOMPARE(about->size(), QSize(200, 185));
        QCOMPARE(h.Find<QLabel>("Version")->text(), QString("Version " KTV_VERSION));
        QCOMPARE(h.Find<QLabel>("Licence")->text(), QString("Licence: GPL-3.0-or-later"));
        about->show();
        QVERIFY(about->isVisible());
        QTest::mouseClick(about, Qt::LeftButton, {}, QPoint(100, 60));
        QVERIFY(!about->isVisible());
    }

    // MissingFromGuide lists the window's names for measuring, the fit and the kept states that
    // the guide text does not contain; the list must be empty.
    void helpOpensTheGuideBuiltIntoTheProgram()
    {
        h.Find<QAction>("Help2")->trigger();
        THelpBox* help = h.Form().HelpBox();
        QVERIFY(help->isVisible());
        const QString text = help->Text()->toPlainText();
        QVERIFY2(text.contains("KTV Tune user guide") && text.contains("ktvtune.ini"), qPrintable(text.left(200)));
        // It explains measuring, the fit and the box's kept states under the
        // names the window gives them.
        const QStringList missing = MissingFromGuide(h.Form(), text);
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(", ")));
        help->close();
    }

    // At 480x320 each tested page must scroll vertically. After scrolling to the far end both
    // ways, every top-strip widget must be visible, drawn uncut (visible region equal to its own
    // rect) and inside the window, and the tab bar must still show.
    void theTopStripStaysInViewInASmallWindow()
    {
        TFormMain& f = h.Form();
        f.resize(480, 320); // no smaller than the window allows
        QApplication::processEvents();
        QVERIFY(f.width() < 1000 && f.height() < 400);
        for (int tab : {0, 5, 7}) {
            h.SelectTab(tab);
            QApplication::processEvents();
            // The page scrolls: to its far end each way.
            QScrollArea* page = f.PageScroller(tab);
            QVERIFY(page->isVisible());
            QVERIFY2(page->verticalScrollBar()->maximum() > 0, qPrintable(QString::number(tab)));
            page->verticalScrollBar()->setValue(page->verticalScrollBar()->maximum());
            page->horizontalScrollBar()->setValue(page->horizontalScrollBar()->maximum());
            QApplication::processEvents();
            for (const char* name : {"ConnectBitBtn", "CheckBoxAuto", "ButtonCompareA", "ButtonCompareB", "PanelMicVol",
                                     "PanelMusicVol", "PanelEffectVol"}) {
                auto* w = h.Find<QWidget>(name);
                const QRect inWindow(w->mapTo(&f, QPoint(0, 0)), w->size());
                QVERIFY2(w->isVisible() && w->visibleRegion().boundingRect() == w->rect() && f.rect().contains(inWindow),
                         qPrintable(QString("tab %1: %2 at %3,%4 %5x%6 in %7x%8, shown %9x%10")
                                        .arg(tab).arg(name).arg(inWindow.x()).arg(inWindow.y()).arg(inWindow.width())
                                        .arg(inWindow.height()).arg(f.width()).arg(f.height())
                                        .arg(w->visibleRegion().boundingRect().width())
                                        .arg(w->visibleRegion().boundingRect().height())));
            }
            QVERIFY(!f.PageControl1()->tabBar()->visibleRegion().isEmpty());
        }
        // And it works from there: Connect links the box.
        h.Find<QPushButton>("ConnectBitBtn")->click();
        QVERIFY(Hid().Linked);
        QCOMPARE(h.TakeRequests(), (std::vector<Bytes>{{0x2A, 1}}));
    }

        // Closing while linked sends Link with 0 and then leaves the device both unlinked and
        // closed.
        void closingAfterALinkSendsLinkOff()
    {
        Hid().Linked = true;
        h.Form().close();
        QCOMPARE(h.TakeRequests(), (std::vector<Bytes>{{std::uint8_t(DspCommand::Link), 0}}));
        QVERIFY(!Hid().Linked);
        QVERIFY(!Hid().Opened);
    }

    // The device is open from the harness start. Exit hides the window and closes the device
    // without sending anything, since no link was set.
    void closingWithoutALinkSendsNothing()
    {
        QVERIFY(Hid().Opened);
        h.Find<QAction>("Exit1")->trigger();
        QVERIFY(!h.Form().isVisible());
        QVERIFY(h.TakeRequests().empty());
        QVERIFY(!Hid().Opened);
    }
};

// Because the test class is declared in this .cpp with Q_OBJECT, the generated .moc file must be
// included after it.
QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
