/*
 * Shows the main window over an in-process box session for GUI tests, and builds the values those
 * tests compare against. Start must run before Stop. Start can move into a temporary working
 * folder, points settings and the data-home variable at a temporary folder unless the kept one is
 * reused, opens the session, then shows the form and waits for the chart grid. Stop closes the
 * form before dropping the session, then goes back to the start folder. The payload builders read
 * the current DspParams image, and the guide checks walk the live menu bar.
 */
#include "support/GuiHarness.h"

#include "app/Theme.h"
#include "app/Translations.h"
#include "params/Commands.h"
#include "params/Gloable.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFocusEvent>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QTabWidget>
#include <QTest>

namespace ktv::test {

void GuiHarness::Start()
{
    // As the program does: the language of the locale the tests run under
    // (C for every test but the one that checks the translation).
    static const bool translated = InstallTranslations(*QCoreApplication::instance());
    (void)translated;
    if (inTempFolder) {
        workDir = std::make_unique<QTemporaryDir>();
        // Saved so that Stop can go back here before the temporary folder is deleted.
        startDir_ = QDir::currentPath();
        QDir::setCurrent(workDir->path());
    }
    // A fresh folder is made unless keepSettings is set and a folder from an earlier Start still
    // exists.
    if (!keepSettings || !settingsDir) {
        settingsDir = std::make_unique<QTemporaryDir>();
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir->path());
        // The boxes' saved states too stay in the test's folder.
        qputenv(DataHomeVariable, QDir::toNativeSeparators(settingsDir->path() + "/data").toLocal8Bit());
    }
    session.emplace(ui);
    // box points into the session, so Stop clears it when the session is reset.
    box = &session->box;
    QVERIFY(Hid().Opened);
    form = std::make_unique<TFormMain>();
    ui.form = form.get();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // Polls until the editor has drawn at least one grid, since the window finishes its layout
    // after being exposed.
    QTRY_VERIFY(Editor().GridCount() > 0);
    QApplication::processEvents();
    // Drops the requests and messages from startup, so a test's TakeRequests sees only what the
    // test itself caused.
    ClearTraffic();
    ui.rec.Clear();
}

void GuiHarness::Stop()
{
    if (form) {
        form->close();
        form.reset();
    }
    session.reset();
    box = nullptr;
    if (workDir) {
        // Leaves the temporary folder before it is removed, so the removal does not delete the
        // current folder.
        QDir::setCurrent(startDir_);
        workDir.reset();
    }
}

void GuiHarness::SelectTab(int tab) { form->PageControl1()->setCurrentIndex(tab); }

Bytes PeqBandsPayload(int band)
{
    // Layout is command, band, the constant 1, then the encoded record; band 3 gives {PeqBands, 3,
    // 1, …} with 3 + BandRecordSize bytes.
    Bytes p{std::uint8_t(DspCommand::PeqBands), std::uint8_t(band), 1};
    std::uint8_t record[BandRecordSize];
    EncodeBandRecord(DspParams.Band[std::size_t(band)], record);
    p.insert(p.end(), record, record + BandRecordSize);
    return p;
}

Bytes EqBypassPayload(int first, int count)
{
    // For first=2 and count=3 this gives {EqBypass, 2, 3, Flags of bands 2, 3, 4}.
    Bytes p{std::uint8_t(DspCommand::EqBypass), std::uint8_t(first), std::uint8_t(count)};
    for (int i = 0; i < count; ++i)
        p.push_back(DspParams.Band[std::size_t(first + i)].Flags);
    return p;
}

Bytes MasterVolumePayload()
{
    return {std::uint8_t(DspCommand::MasterVolume), DspParams.MicVol, DspParams.MusicVol, DspParams.EffectVol};
}

Bytes MaxVolumePayload()
{
    Bytes p{std::uint8_t(DspCommand::MaxVolume)};
    p.insert(p.end(), DspParams.MaxVol.begin(), DspParams.MaxVol.end());
    return p;
}

void SendMouse(QWidget* widget, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    // The global position is mapped from pos, so pos need not lie inside the widget.
    QMouseEvent event(type, QPointF(pos), QPointF(widget->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

bool ShowsConnectGlyph(const QPushButton* button, int index)
{
    const QPixmap glyph = ConnectGlyph(index);
    const QImage want = glyph.toImage().convertToFormat(QImage::Format_ARGB32);
    // Both images are converted to ARGB32 so that a difference in pixel format alone does not make
    // them unequal.
    return button->icon().pixmap(glyph.size()).toImage().convertToFormat(QImage::Format_ARGB32) == want;
}

void LeaveFocus(QWidget* widget)
{
    QFocusEvent event(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(widget, &event);
}

QStringList MissingFromGuide(TFormMain& form, const QString& guide)
{
    QStringList wanted;
    for (QAction* top : form.menuBar()->actions())
        if (QMenu* menu = top->menu())
            for (QAction* item : menu->actions())
                if (QStringList{"MeasureSweep1", "LiveAnalyser1", "RingOut1", "FitToMeasurement1", "RestoreBoxState1"}.contains(
                        item->objectName()))
                    wanted << menu->title() + QString::fromUtf8(" › ") + item->text();
    // Any count other than the five named items returns one entry that reports the menus
    // themselves.
    if (wanted.size() != 5)
        return {"the menu items themselves"};
    for (const char* field : {"Calibration file", "Positions to average"})
        wanted << QCoreApplication::translate("ktv::SweepDialog", field);
    QStringList missing;
    for (const QString& w : wanted)
        if (!guide.contains(w))
            missing << w;
    return missing;
}

QStringList MenuEntriesMissingFromGuide(TFormMain& form, const QString& guide)
{
    // As the menu shows it: no mnemonic marks, no shortcut after a tab.
    const auto shown = [](QString text) { return text.remove(QLatin1Char('&')).section(QLatin1Char('\t'), 0, 0); };
    const QString arrow = QString::fromUtf8(" › ");
    QStringList wanted;
    for (QAction* top : form.menuBar()->actions()) {
        QMenu* menu = top->menu();
        if (!menu)
            continue;
        const QString title = shown(menu->title());
        for (QAction* item : menu->actions()) {
            if (item->isSeparator())
                continue;
            wanted << title + arrow + shown(item->text());
            if (QMenu* sub = item->menu())
                for (QAction* entry : sub->actions())
                    if (!entry->isSeparator())
                        wanted << shown(entry->text());
        }
    }
    // An empty menu bar gives one marker entry, never an empty list that would pass.
    if (wanted.isEmpty())
        return {"the menu bar itself"};
    QStringList missing;
    for (const QString& w : wanted)
        if (!guide.contains(w))
            missing << w;
    return missing;
}

} // namespace ktv::test
