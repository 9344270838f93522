#pragma once
// THelpBox: the user guide built into the program, in the window's language;
// it needs no network and no browser. The guide is docs/user-guide.md (and
// its translations beside it), the same text the documentation holds.

#include <QDialog>

class QTextBrowser;

namespace ktv {

// The guide in the window's language, as Markdown, without its pictures.
QString GuideText();

class THelpBox : public QDialog {
    Q_OBJECT
public:
    explicit THelpBox(QWidget* parent = nullptr);
    QTextBrowser* Text() const { return text_; }

private:
    QTextBrowser* text_;
};

} // namespace ktv
