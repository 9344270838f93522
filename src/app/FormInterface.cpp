/*
 * Carries the core's UserInterface onto the main window. Messages, outcomes and questions become
 * modal message boxes parented to the form. Status and exchange-warning calls are forwarded to the
 * form's own panels. The busy cursor is counted, so nested requests set and restore the
 * application's override cursor only once.
 */
#include "app/FormInterface.h"

#include "app/Form.h"
#include "app/Theme.h"
#include "app/Wording.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>

#include <algorithm>

namespace ktv {

namespace {

// Copies exactly size() bytes, so the view needs no terminating null.
QString FromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

} // namespace

void FormInterface::ShowMessage(std::string_view text)
{
    QMessageBox box(QMessageBox::Information, ProductName, FromUtf8(text), QMessageBox::Ok, &form_);
    box.exec();
}

void FormInterface::Show(const Outcome& outcome)
{
    QMessageBox box(QMessageBox::Information, ProductName, Worded(outcome), QMessageBox::Ok, &form_);
    box.exec();
}

int FormInterface::Ask(std::string_view question, const std::vector<std::string>& answers)
{
    QMessageBox box(QMessageBox::Question, ProductName, FromUtf8(question),
                    QMessageBox::NoButton, &form_);
    std::vector<QPushButton*> buttons;
    for (const std::string& answer : answers)
        buttons.push_back(box.addButton(QString::fromStdString(answer), QMessageBox::AcceptRole));
    if (!buttons.empty())
        box.setDefaultButton(buttons.front());
    box.exec();
    // Returns the pressed answer's index in the given order, e.g. 1 for the second; it returns -1
    // when clickedButton() matches none of them.
    const auto chosen = std::find(buttons.begin(), buttons.end(), box.clickedButton());
    return chosen == buttons.end() ? -1 : int(chosen - buttons.begin());
}

void FormInterface::SetStatusText(StatusPanel panel, std::string_view text) { form_.SetStatusText(panel, FromUtf8(text)); }

void FormInterface::SetStatus(StatusPanel panel, const Outcome& outcome) { form_.SetStatus(panel, outcome); }

void FormInterface::SetExchangeWarning(bool on) { form_.SetExchangeWarning(on); }

void FormInterface::SetBusyCursor(bool busy)
{
    if (busy) {
        // The counter nests: true, true, false keeps the wait cursor until the second false. A
        // false at depth 0 is ignored, so it never pops an override it did not push.
        if (busyDepth_++ == 0)
            QApplication::setOverrideCursor(Qt::WaitCursor);
    } else if (busyDepth_ > 0 && --busyDepth_ == 0) {
        QApplication::restoreOverrideCursor();
    }
}

// Blocks the calling thread for the whole time.
void FormInterface::Sleep(int milliseconds) { QThread::msleep(static_cast<unsigned long>(milliseconds)); }

} // namespace ktv
