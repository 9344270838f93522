#include "app/Help.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace ktv {

QString GuideText()
{
    // Each translation names the guide written in its language; both are
    // docs/user-guide*.md, built into the program as they stand.
    QFile file(QStringLiteral(":/help/") + THelpBox::tr("user-guide.md", "file name of the user guide in this language"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(file.readAll());
    // The pictures stay in the documentation folder, not in the program.
    static const QRegularExpression picture(QStringLiteral("^!\\[[^\\]]*\\]\\([^)]*\\)\\n\\n?"),
                                            QRegularExpression::MultilineOption);
    text.remove(picture);
    return text;
}

THelpBox::THelpBox(QWidget* parent) : QDialog(parent)
{
    setObjectName("HelpBox");
    setWindowTitle(tr("KTV Tune user guide"));
    resize(560, 520);
    text_ = new QTextBrowser(this);
    text_->setObjectName("HelpText");
    // Its links lead to other documents of the source tree or to its own
    // headings; the guide is read by scrolling.
    text_->setOpenLinks(false);
    text_->setMarkdown(GuideText());
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text_);
    layout->addWidget(buttons);
}

} // namespace ktv
