// The window under a Chinese locale: the built-in Simplified Chinese
// translation is found through the locale and replaces the source texts,
// in the window's own captions and in the texts the core hands it.

#include "support/GuiHarness.h"

#include "app/Help.h"
#include "app/Wording.h"
#include "editor/EditorControls.h"
#include "editor/FitPanel.h"
#include "editor/ReasonTexts.h"
#include "measure/Calibration.h"
#include "measure/Sweep.h"
#include "params/Gloable.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#include <cmath>

using namespace ktv;
using namespace ktv::test;

namespace {

// The Latin words of a text the user reads in Chinese that are not its own
// words: the quoted text of the file, file names and paths, and the tokens
// that stay as they are in both languages (units, filter fields, channels).
QStringList EnglishWords(QString text, const QStringList& own)
{
    // Each own text is cut out whole before anything else, so a file name such as "eq.txt" or a
    // path with Latin letters never counts as untranslated.
    for (const QString& o : own)
        text.remove(o);
    // Drops every quoted span on a single line, since the report quotes the file's lines as
    // written; an unmatched quote is left in place and its words still count.
    text.remove(QRegularExpression("\"[^\"\\n]*\""));
    // Matching against this list is exact and case-sensitive: "Hz" passes, but "hz" or "Gain" is
    // reported.
    static const QStringList kept = {"Hz", "kHz", "dB", "Q", "Fc", "S", "ms", "T60", "ON", "OFF", "RMS",
                                     "MIC", "MUSIC", "MAIN", "EQ", "PEQ"};
    QStringList found;
    // A word starts with a Latin letter and may go on with letters, digits and apostrophes, so
    // "T60" is one token, "12dB" yields only "dB" (kept) and a bare number like "465" yields
    // nothing.
    static const QRegularExpression word("[A-Za-z][A-Za-z0-9']*");
    for (auto it = word.globalMatch(text); it.hasNext();) {
        const QString w = it.next().captured();
        // Each occurrence is collected, repeats included; an empty list is what the callers treat
        // as a pass.
        if (!kept.contains(w))
            found << w;
    }
    return found;
}

// Every text a person sees in a window: captions, field texts with their
// units, list entries, table cells and headers.
QStringList VisibleTexts(QWidget* window)
{
    // The title is taken even when empty, so the list never starts empty.
    QStringList texts{window->windowTitle()};
    for (QWidget* w : window->findChildren<QWidget*>()) {
        // isVisibleTo also skips widgets under a hidden ancestor up to the window, such as those
        // on a tab page that is not current.
        if (!w->isVisibleTo(window))
            continue;
        // The casts are tried in order and a widget adds texts under its first match only; any
        // other kind, such as a slider or text browser, adds nothing. A combo adds all its items,
        // not only the current one, and a spin box's text includes its prefix and suffix, which is
        // how units are read.
        if (auto* l = qobject_cast<QLabel*>(w))
            texts << l->text();
        else if (auto* b = qobject_cast<QAbstractButton*>(w))
            texts << b->text();
        else if (auto* c = qobject_cast<QComboBox*>(w))
            for (int i = 0; i < c->count(); ++i)
                texts << c->itemText(i);
        else if (auto* spin = qobject_cast<QAbstractSpinBox*>(w))
            texts << spin->text();
        else if (auto* e = qobject_cast<QPlainTextEdit*>(w))
            texts << e->toPlainText();
        else if (auto* t = qobject_cast<QTableWidget*>(w))
            for (int r = 0; r < t->rowCount(); ++r)
                for (int c = 0; c < t->columnCount(); ++c) {
                    // Cells that were never given an item are skipped.
                    if (t->item(r, c))
                        texts << t->item(r, c)->text();
                    // Headers are read on the row-0 pass, so each is added once and a table with
                    // no rows adds none.
                    if (r == 0 && t->horizontalHeaderItem(c))
                        texts << t->horizontalHeaderItem(c)->text();
                }
    }
    return texts;
}

} // namespace

// The temporary directory lives as long as the test object, so files written by one test stay for
// later ones and a name used again is overwritten.
class TranslationTest : public QObject {
    Q_OBJECT
    GuiHarness h;
    QTemporaryDir dir;

    QString Write(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        // A short write counts as failure too; qFatal stops the whole run rather than one test.
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }
    // A room with a few peaks and dips, as a measurement tool exports it.
    QString WriteRoom()
    {
        QByteArray text = "* Freq(Hz) SPL(dB)\n";
        for (int i = 0; i <= 300; ++i) {
            // Log-spaced from 20 Hz to 20 kHz: i = 0 gives 20 × 1 = 20 Hz, i = 150 gives 20 ×
            // √1000 ≈ 632 Hz, i = 300 gives 20 000 Hz.
            const double hz = 20.0 * std::pow(1000.0, i / 300.0);
            // A 75 dB floor with a 6 dB bump centred on 80 Hz and a 4 dB dip on 2500 Hz, both
            // Gaussian in octaves. At 80 Hz the bump term is 6 and the dip term is nearly 0
            // (log2(80/2500) ≈ −4.97, squared ×4 ≈ 99), so the level is ≈ 81.00 dB.
            const double db = 75 + 6 * std::exp(-std::pow(std::log2(hz / 80), 2) * 8) -
                              4 * std::exp(-std::pow(std::log2(hz / 2500), 2) * 4);
            text += QByteArray::number(hz, 'f', 2) + " " + QByteArray::number(db, 'f', 2) + "\n";
        }
        return Write("room.txt", text);
    }

private slots:
    // QtTest calls init before and cleanup after each test function, so each runs inside its own
    // Start/Stop of the harness.
    void init() { h.Start(); }
    void cleanup() { h.Stop(); }

    void captionsAreChinese()
    {
        TFormMain& f = h.Form();
        QCOMPARE(h.Find<QPushButton>("ConnectBitBtn")->text(), QString::fromUtf8("连接"));
        QCOMPARE(h.Find<QCheckBox>("CheckBoxAuto")->text(), QString::fromUtf8("自动读取"));
        QCOMPARE(h.Find<QPushButton>("BitBtnReset")->text(), QString::fromUtf8("复位"));
        QCOMPARE(f.menuBar()->actions()[0]->text(), QString::fromUtf8("文件"));
        // Tab 7 is the system page; tab 0, checked below, keeps its channel name.
        QCOMPARE(f.PageControl1()->tabText(7), QString::fromUtf8("系统"));
        QCOMPARE(f.StatusText(0), QString::fromUtf8("未连接!"));
        // The box's channel names are what is printed on it: they stay.
        QCOMPARE(f.PageControl1()->tabText(0), QString("MIC"));

        // A caption built with a number, and a core text through the seam.
        h.Find<QSlider>("TrackBarMicVol")->setValue(12);
        // With the slider at 12, the caption is the translated label followed directly by the
        // number, with no space.
        QCOMPARE(h.Find<CaptionPanel>("PanelMicVol")->Caption(), QString::fromUtf8("话筒:12"));
        // Closing the device and marking the box absent makes the next connect attempt fail, so
        // the status shows the translated failure text.
        Hid().CloseDevice();
        h.box->Present = false;
        f.ConnectBitBtnClick();
        QCOMPARE(f.StatusText(0), QString::fromUtf8("连接:失败!"));
    }

    void typeListSpeaksChineseAndStillSetsTheType()
    {
        TypeSelector* type = h.Find<TypeSelector>("FTypeSel1");
        // The first band starts as the peaking type.
        QCOMPARE(type->currentText(), QString::fromUtf8("峰值"));
        // The Chinese text is set, then the popup is opened and closed and events are processed;
        // after that the band's type bits must hold the shelf type, which shows the translated
        // entry still maps back to the right type.
        type->setEditText(QString::fromUtf8("低架"));
        type->showPopup();
        type->hidePopup();
        QCoreApplication::processEvents();
        QCOMPARE(DspParams.Band[0].Flags & FlagTypeMask, 3); // Low Shelf
        // Exactly one request must have gone out: the bands payload for band 0.
        QCOMPARE(h.TakeRequests(), std::vector<Bytes>{PeqBandsPayload(0)});
    }

    void coreOutcomesAreTranslatedKeepingTheirNumbers_data()
    {
        QTest::addColumn<int>("notice");
        // A number of −1 means the outcome carries no number; the rows show a number is appended
        // right after the translated text, e.g. 64 after the checksum wording.
        QTest::addColumn<int>("number"); // -1: none
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << int(Notice::ReadFault) << -1 << QString::fromUtf8("读:失败!");
        QTest::newRow("checksum") << int(Notice::ChecksumError) << 64 << QString::fromUtf8("校验和:错误!64");
        QTest::newRow("error code") << int(Notice::ReadFileError) << 1460 << QString::fromUtf8("读取:错误!1460");
    }
    void coreOutcomesAreTranslatedKeepingTheirNumbers()
    {
        QFETCH(int, notice);
        QFETCH(int, number);
        QFETCH(QString, shown);
        // The negative number picks the one-argument Outcome; other numbers are passed as a
        // uint32.
        const Outcome outcome = number < 0 ? Outcome(Notice(notice)) : Outcome(Notice(notice), std::uint32_t(number));
        // The Exchange panel is the one read back as status text 1.
        h.Form().SetStatus(StatusPanel::Exchange, outcome);
        QCOMPARE(h.Form().StatusText(1), shown);
    }

    // What the window words itself is shown as it is.
    void windowTextsAreShownAsTheyAre_data()
    {
        QTest::addColumn<QString>("text");
        // Texts the window builds itself are not translated, even one with English words.
        QTest::newRow("number only") << "1";
        QTest::newRow("unknown") << "Something else 5";
    }
    void windowTextsAreShownAsTheyAre()
    {
        QFETCH(QString, text);
        h.Form().SetStatusText(StatusPanel::Exchange, text);
        QCOMPARE(h.Form().StatusText(1), text);
    }

    // Every outcome of the core has its Chinese words: none falls back to
    // the English source text.
    void everyOutcomeHasChineseWords()
    {
        // Every notice from 0 to NoticeCount − 1 must have non-empty wording that differs from its
        // console English text.
        for (int n = 0; n < NoticeCount; ++n) {
            const QString shown = Worded(Notice(n));
            QVERIFY2(!shown.isEmpty() && shown != QString::fromStdString(ConsoleText(Notice(n))), qPrintable(shown));
        }
        // The loops rely on each error enum's values being contiguous from the first named value
        // to the last.
        for (int e = int(DapReadError::CannotOpen); e <= int(DapReadError::CannotRead); ++e)
            QVERIFY2(EnglishWords(Worded(DapReadError(e)), {"465"}).isEmpty(), qPrintable(Worded(DapReadError(e))));
        for (int e = int(FileWriteError::IsDirectory); e <= int(FileWriteError::CannotWrite); ++e)
            QVERIFY2(EnglishWords(Worded(FileWriteError(e)), {}).isEmpty(), qPrintable(Worded(FileWriteError(e))));
    }

    // A preset the core refuses: the core hands the window the reason as a
    // value, and the window words it in Chinese, path kept.
    void presetRefusalsAreChinese()
    {
        // A folder with a preset's extension, refused on open and on save.
        QVERIFY(QDir(dir.path()).mkdir("folder.dap"));
        // 465 zero bytes: long enough to pass the size check whose wording the second case shows,
        // so the refusal falls to the missing marker.
        QByteArray unmarked(465, '\0');
        const struct {
            QString path;
            const char* says;
        } cases[] = {
            {dir.filePath("folder.dap"), "预设未载入：%1：这是一个文件夹。"},
            {Write("short.dap", "S"), "预设未载入：%1：文件不足 465 字节。"},
            {Write("unmarked.dap", unmarked), "预设未载入：%1：文件开头不是预设标记。"},
        };
        // Snapshot to prove the refusals leave the parameters alone and send nothing.
        const DspParamsImage before = DspParams;
        for (const auto& c : cases) {
            h.ui.rec.messages.clear();
            // The file question is answered with the case's path; c is captured by reference,
            // which holds during the call.
            h.Form().Files().Choose = [&](const FileQuestion&) { return c.path; };
            h.Form().Open1Click();
            QCOMPARE(h.ui.rec.messages.size(), std::size_t(1));
            QCOMPARE(QString::fromStdString(h.ui.rec.messages[0]),
                     QString::fromUtf8(c.says).arg(QDir::toNativeSeparators(c.path)));
        }
        // Only MaxVol is compared from the snapshot.
        QVERIFY(DspParams.MaxVol == before.MaxVol);
        QVERIFY(h.TakeRequests().empty());

        // Saving onto a folder: the write's reason, in Chinese.
        h.ui.rec.messages.clear();
        h.Form().Files().Choose = [&](const FileQuestion&) { return dir.filePath("folder.dap"); };
        h.Form().Save1Click();
        QCOMPARE(h.ui.rec.messages.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(h.ui.rec.messages[0]),
                 QString::fromUtf8("预设未保存：%1：这是一个文件夹。").arg(QDir::toNativeSeparators(dir.filePath("folder.dap"))));
    }

    // The box's own messages through the window's interface: the core hands
    // over the value, the message box shows the Chinese words.
    void boxMessagesAreChinese()
    {
        QString seen;
        QTimer closer;
        // Polls every 10 ms for a modal message box, records its text and accepts it, which lets
        // Show return; seen holds the text of the last box.
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                seen = box->text();
                box->accept();
            }
        });
        closer.start(10);
        // The comparison right after relies on Show returning only once the box has been closed.
        h.Form().Interface().Show(Notice::BoxPluggedOut);
        QCOMPARE(seen, QString::fromUtf8("DSP USB 已拔出!"));
        // The number 31 is appended to the translated wording.
        h.Form().Interface().Show({Notice::ReadFileError, 31});
        QCOMPARE(seen, QString::fromUtf8("读取:错误!31"));
    }

    // Every kind of line the import report has, in Chinese; the file's own
    // text stays quoted as it was.
    void importReportIsChinese()
    {
        // One file of each: every note a kept band can have, lines not
        // applied; a few filters and flat bands; more filters than bands.
        const QByteArray files[] = {
            "Filter Settings file\n"
            "Preamp: -4.5 dB\n"
            "Filter  1: ON  PK       Fc   63.2 Hz  Gain  -6.0 dB  Q  4.10\n"
            "Filter  2: OFF PK       Fc   1000 Hz  Gain   3.0 dB  Q  1.00\n"
            "Filter  3: ON  HSC      Fc   8000 Hz  Gain  -2.5 dB  Q  0.70\n"
            "Filter  4: ON  LS 12dB  Fc   120 Hz  Gain  3.04 dB\n"
            "Filter  5: ON  PK       Fc   300 Hz  Gain  -30 dB  BW Oct 0.5\n"
            "Filter  6: ON  PK       Fc   500 Hz  Gain  -2 dB  T60 target 300 ms\n"
            "Filter  7: ON  LP1      Fc   15000 Hz\n"
            "Filter  8: ON  None\n"
            "Filter  9: ON  AP       Fc   1000 Hz  Q 0.7\n"
            "Filter 10: ON  XYZ      Fc   2000 Hz\n"
            "Filter 11: ON  PK       Fc   2000 Hz  Gain\n",
            "Filter  1: ON  HP       Fc   10 Hz\n"
            "Filter  2: ON  PK       Fc   2000 Hz  Gain  1 dB  Q  40\n"
            "Filter  3: ON  LSC 6 dB Fc   200 Hz  Gain  2 dB\n"
            "Filter  4: ON  LPQ      Fc   12000 Hz\n",
            "Filter  1: ON  PK  Fc 100 Hz Gain 6 dB Q 1\nFilter  2: ON  PK  Fc 200 Hz Gain 6 dB Q 1\n"
            "Filter  3: ON  PK  Fc 400 Hz Gain 6 dB Q 1\nFilter  4: ON  PK  Fc 800 Hz Gain 6 dB Q 1\n"
            "Filter  5: ON  PK  Fc 1600 Hz Gain 6 dB Q 1\nFilter  6: ON  PK  Fc 3200 Hz Gain 6 dB Q 1\n"
            "Filter  7: ON  PK  Fc 6400 Hz Gain 6 dB Q 1\nFilter  8: ON  PK  Fc 12800 Hz Gain 0.5 dB Q 1\n"};
        // The three reports are concatenated so the note check below covers notes from any of
        // them.
        QString all;
        // Looked up once; each import shows the same dialog again.
        QWidget* dialog = h.Form().findChild<QWidget*>("ImportReportDialog");
        for (const QByteArray& text : files) {
            // Every file is written to the same name, overwriting the last, which is why only
            // "eq.txt" is removed as own text.
            QVERIFY(h.Form().ImportFilters(Write("eq.txt", text)));
            QVERIFY(dialog->isVisible());
            // Each visible text of the dialog is checked; on failure both the text and its
            // offending words are printed.
            for (const QString& shown : VisibleTexts(dialog))
                QVERIFY2(EnglishWords(shown, {"eq.txt"}).isEmpty(),
                         qPrintable(shown + " | " + EnglishWords(shown, {"eq.txt"}).join(' ')));
            all += h.Form().ImportReport()->toPlainText();
        }
        const QString& report = all;
        // Each kind of note was made (so the check below covers them all).
        for (const char* note : {"已旁通", "取整", "限定到范围内", "换算为 Q", "倍频程", "T60", "一阶按二阶", "限定为",
                                 "对齐到档位", "类型为无", "全通", "略去", "前级增益", "平直", "最多相差", "未知的滤波器类型",
                                 "后缺少数值", "最大差值"})
            QVERIFY2(report.contains(QString::fromUtf8(note)), qPrintable(QString::fromUtf8(note) + "\n" + report));
        QVERIFY2(report.contains(QString::fromUtf8("第 3 行 \"Filter  1: ON  PK       Fc   63.2 Hz  Gain  -6.0 dB  Q  "
                                                   "4.10\"：第 1 段 峰值 63.2 Hz Q 4.1 -6.0 dB")),
                 qPrintable(report));
    }

    void refusedFilesSayWhyInChinese()
    {
        // Each line lacks one thing (a gain value, a valid state, a gain, a centre frequency, a Q
        // or bandwidth, a Q above 0, a type), so none can be used and the file is refused.
        const QString lines = Write("bad.txt", "Filter  1: ON  PK       Fc   100 Hz  Gain\n"
                                               "Filter  2: MAYBE PK Fc 100 Hz\n"
                                               "Filter  3: ON  PK       Fc   100 Hz  Q 1\n"
                                               "Filter  4: ON  PK       Gain 1 dB Q 1\n"
                                               "Filter  5: ON  PK       Fc 100 Hz Gain 1 dB\n"
                                               "Filter  6: ON  PK       Fc 100 Hz Gain 1 dB Q 0\n"
                                               "Filter  7: ON\n");
        const QString missing = dir.filePath("missing.txt");
        const QString room = Write("room.frd", "100 70\n50 71\n");
        const QString tooShort = Write("one.frd", "100 70\n");
        // A frequency of 0 on the first line.
        const QString zero = Write("zero.frd", "0 70\n100 71\n");
        // A line with only one number.
        const QString words = Write("words.frd", "100\n200 70\n");
        struct Case {
            QString path;
            bool filters;
            const char* says;
        } cases[] = {{lines, true, "没有可用的滤波器行"},  {missing, true, "无法打开"},
                     {missing, false, "无法打开"},        {room, false, "没有高于"},
                     {tooShort, false, "没有频率响应"},    {zero, false, "不大于 0"},
                     {words, false, "需要频率和电平"}};
        for (const Case& c : cases) {
            h.ui.rec.messages.clear();
            // The flag picks filter import or measurement loading; either must fail and leave
            // exactly one message.
            QVERIFY(!(c.filters ? h.Form().ImportFilters(c.path) : h.Form().LoadMeasurement(c.path)));
            QCOMPARE(h.ui.rec.messages.size(), std::size_t(1));
            const QString shown = QString::fromStdString(h.ui.rec.messages[0]);
            QVERIFY2(shown.contains(QString::fromUtf8(c.says)), qPrintable(shown));
            // The case's path is cut out first, as it is Latin.
            QVERIFY2(EnglishWords(shown, {c.path}).isEmpty(), qPrintable(shown));
        }
        // The lines of the first file, each with its reason.
        h.ui.rec.messages.clear();
        // Imported again to read the per-line reasons from the message.
        h.Form().ImportFilters(lines);
        const QString shown = QString::fromStdString(h.ui.rec.messages.at(0));
        for (const char* reason : {"后缺少数值", "既不是 ON 也不是 OFF", "没有增益", "没有中心频率", "没有 Q 或带宽",
                                   "不大于 0", "没有滤波器类型"})
            QVERIFY2(shown.contains(QString::fromUtf8(reason)), qPrintable(shown));
    }

    // What the room measurement refuses, as the core words it, shown in
    // Chinese with its numbers and names kept.
    void measurementReasonsAreChinese()
    {
        // Six slots, each filled by one failing check below, in the order of the expected
        // fragments.
        std::vector<std::string> reasons(6);
        // Full-scale samples of 1.0 are refused as clipping; 0.001 is 20·log10(0.001) = −60 dBFS,
        // matching the second fragment; all zeros is silence.
        QVERIFY(!measure::CheckRecording(std::vector<float>(4800, 1.0f), &reasons[0]));
        QVERIFY(!measure::CheckRecording(std::vector<float>(4800, 0.001f), &reasons[1]));
        QVERIFY(!measure::CheckRecording(std::vector<float>(4800, 0.0f), &reasons[2]));
        measure::SweepPlan tooLong;
        tooLong.Seconds = 11;
        QVERIFY(!measure::CheckSweepPlan(tooLong, &reasons[3]));
        measure::Calibration cal;
        // mic.cal was never written, so opening it fails.
        QVERIFY(!measure::ReadCalibrationFile(dir.filePath("mic.cal").toStdString(), cal, &reasons[4]));
        QVERIFY(!measure::ParseCalibration("20 -1.5\n100\n", cal, &reasons[5]));
        const char* says[] = {"削波", "-60 dBFS", "没有声音", "扫频长度", "无法打开校准文件", "第 2 行"};
        for (std::size_t i = 0; i < reasons.size(); ++i) {
            const QString shown = ReasonText(reasons[i]);
            QVERIFY2(shown.contains(QString::fromUtf8(says[i])), qPrintable(shown));
            // "dBFS" is not in the kept list, so it is passed as own text.
            QVERIFY2(EnglishWords(shown, {dir.filePath("mic.cal"), "dBFS"}).isEmpty(), qPrintable(shown));
        }
    }

    void guideIsChineseAndNamesWhatTheWindowShows()
    {
        // The Help2 action opens the help box.
        h.Form().findChild<QAction*>("Help2")->trigger();
        THelpBox* help = h.Form().HelpBox();
        QVERIFY(help->isVisible());
        const QString text = help->Text()->toPlainText();
        QVERIFY2(text.contains(QString::fromUtf8("KTV Tune 使用指南")), qPrintable(text.left(200)));
        // An empty list means the guide names everything MissingFromGuide looks for in the window.
        const QStringList missing = MissingFromGuide(h.Form(), text);
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(", ")));
        help->close();
    }

    void chineseGuideNamesEveryChineseMenuEntry()
    {
        h.Form().findChild<QAction*>("Help2")->trigger();
        const QString guide = h.Form().HelpBox()->Text()->toPlainText();
        QVERIFY2(guide.contains(QString::fromUtf8("KTV Tune 使用指南")), qPrintable(guide.left(200)));
        const QStringList missing = MenuEntriesMissingFromGuide(h.Form(), guide);
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(", ")));
        // The menus it walked are the Chinese ones.
        QVERIFY(MenuEntriesMissingFromGuide(h.Form(), "").contains(QString::fromUtf8("文件 › 打开")));
        h.Form().HelpBox()->close();
    }

    void fitPanelIsChinese()
    {
        const QString room = WriteRoom();
        QVERIFY(h.Form().LoadMeasurement(room));
        h.Form().findChild<QAction*>("FitToMeasurement1")->trigger();
        TFitPanel* panel = h.Form().FitPanel();
        QVERIFY(panel && panel->isVisible());
        // The panel's file button asks the same question, answered with the room file already
        // loaded.
        h.Form().Files().Choose = [&](const FileQuestion&) { return room; };
        panel->findChild<QPushButton*>("FitMeasurementFile")->click();
        auto* target = panel->findChild<QComboBox*>("FitTarget");
        target->setCurrentIndex(1); // a tilt, so its field is in use
        panel->findChild<QPushButton*>("FitButton")->click();
        // The fit must have produced a result before the texts are read.
        QVERIFY(panel->Result());
        // Lets pending updates reach the panel's widgets before their texts are collected.
        QCoreApplication::processEvents();
        for (const QString& text : VisibleTexts(panel))
            QVERIFY2(EnglishWords(text, {"room.txt"}).isEmpty(), qPrintable(text));

        // The tilt's unit is shown whole, not clipped by the row.
        auto* tilt = panel->findChild<QDoubleSpinBox*>("FitTilt");
        QVERIFY(tilt->suffix().contains(QString::fromUtf8("倍频程")));
        // A width below the size hint would clip the suffix.
        QVERIFY2(tilt->width() >= tilt->sizeHint().width(),
                 qPrintable(QString("%1 < %2").arg(tilt->width()).arg(tilt->sizeHint().width())));

        // A fit refused for its options says why in Chinese.
        panel->findChild<QDoubleSpinBox*>("FitMaxBoost")->setValue(0);
        panel->findChild<QDoubleSpinBox*>("FitMaxCut")->setValue(0);
        panel->findChild<QPushButton*>("FitButton")->click();
        const QString errors = panel->findChild<QLabel*>("FitErrors")->text();
        QVERIFY2(errors.contains(QString::fromUtf8("没有留下可拟合的增益")), qPrintable(errors));
        QVERIFY2(EnglishWords(errors, {}).isEmpty(), qPrintable(errors));
    }
};

int main(int argc, char** argv)
{
    // A desktop in China, whatever locale the tests were started under.
    qputenv("LANG", "zh_CN.UTF-8");
    // LC_ALL and LC_MESSAGES take precedence over LANG, so they are cleared to let LANG decide.
    qunsetenv("LC_ALL");
    qunsetenv("LC_MESSAGES");
    QApplication app(argc, argv);
    TranslationTest test;
    // Runs the private slots in declaration order, each data function feeding the test of the same
    // name.
    return QTest::qExec(&test, argc, argv);
}

#include "TranslationTest.moc"
