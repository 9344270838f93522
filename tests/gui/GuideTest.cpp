// The user guide that Help › Help shows is docs/user-guide.md: it names every
// entry of the window's menus and every command of ktvtune-cli, and drops
// the pictures, which stay in the documentation.

#include "app/Help.h"
#include "support/GuiHarness.h"
#include "Command.h"

#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QTest>
#include <QTextBrowser>

using namespace ktv;
using namespace ktv::test;

class GuideTest : public QObject {
    Q_OBJECT
    GuiHarness h;

    QString ShownGuide()
    {
        h.Find<QAction>("Help2")->trigger();
        THelpBox* help = h.Form().HelpBox();
        return help->isVisible() ? help->Text()->toPlainText() : QString();
    }

private slots:
    void init() { h.Start(); }
    void cleanup() { h.Stop(); }

    void namesEveryMenuEntry()
    {
        const QString guide = ShownGuide();
        QVERIFY2(guide.contains("KTV Tune user guide"), qPrintable(guide.left(200)));
        const QStringList missing = MenuEntriesMissingFromGuide(h.Form(), guide);
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(", ")));
        // The walk sees the menus as they are, submenus included.
        const QStringList none = MenuEntriesMissingFromGuide(h.Form(), "");
        for (const char* entry : {"File › Open", "Edit › Copy EQ to", "MUSIC", "View › Compare", "Help › About"})
            QVERIFY2(none.contains(QString::fromUtf8(entry)), entry);
    }

    void namesEveryCommandOfTheCommandLine()
    {
        const QString guide = ShownGuide();
        QStringList missing;
        for (const cli::Command* command : cli::Commands()) {
            const QString name = QString::fromUtf8("ktvtune-cli ") + QString::fromUtf8(command->Name);
            if (!guide.contains(name))
                missing << name;
        }
        QVERIFY(cli::Commands().size() >= 15);
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(", ")));
    }

    void isTheDocumentWithoutItsPictures()
    {
        const QString markdown = GuideText();
        QVERIFY(markdown.startsWith("# KTV Tune user guide"));
        QVERIFY(!markdown.contains("!["));
        // A link to a picture in the running text stays a link.
        QVERIFY(markdown.contains("[MUSIC](shot-music.png)"));
        QVERIFY(ShownGuide().contains("ktvtune.ini"));
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    GuideTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "GuideTest.moc"
