/*
 * Turns the program's outcome codes and file error codes into translated text for the user. Three
 * fixed tables hold the source texts, each indexed by the numeric value of an enum.
 * QT_TRANSLATE_NOOP marks each text for the translation tools under one context without
 * translating it, so translation happens only when Worded runs. Each Worded overload looks up its
 * table through Translated, and the Outcome overload adds a number when it carries one. Each table
 * must stay in the same order as its enum.
 */
#include "app/Wording.h"

#include <QCoreApplication>

#include <array>

namespace ktv {

namespace {

// Run-time lookup uses this name, while the tools collected the texts under the literal context in
// each QT_TRANSLATE_NOOP, so the two must stay identical.
constexpr const char* Context = "ktv::Wording";

// In the order of Notice.
constexpr std::array<const char*, NoticeCount> NoticeWords = {
    QT_TRANSLATE_NOOP("ktv::Wording", "no usb device 2"),
    QT_TRANSLATE_NOOP("ktv::Wording", "The DSP box was found but cannot be opened: permission denied.\n"
                                      "Install the udev rule 70-ktvtune.rules (see README), then plug the box in again."),
    QT_TRANSLATE_NOOP("ktv::Wording", "The DSP box was found but cannot be opened: access denied.\n"
                                      "Close any other program that uses the box, then plug the box in again."),
    QT_TRANSLATE_NOOP("ktv::Wording", "Write:ok!"),
    QT_TRANSLATE_NOOP("ktv::Wording", "Write:error!"),
    QT_TRANSLATE_NOOP("ktv::Wording", "ReadFile:error!"),
    QT_TRANSLATE_NOOP("ktv::Wording", "CheckSum:error!"),
    QT_TRANSLATE_NOOP("ktv::Wording", "Write:fault!"),
    QT_TRANSLATE_NOOP("ktv::Wording", "Read:fault!"),
    QT_TRANSLATE_NOOP("ktv::Wording", "Read:Ok!"),
    QT_TRANSLATE_NOOP("ktv::Wording", "Connect:ok!"),
    QT_TRANSLATE_NOOP("ktv::Wording", "Connect:no!"),
    QT_TRANSLATE_NOOP("ktv::Wording", "DSP USB Plugin!"),
    QT_TRANSLATE_NOOP("ktv::Wording", "DSP USB Plugout!"),
    QT_TRANSLATE_NOOP("ktv::Wording", "Write dsp ok!"),
    QT_TRANSLATE_NOOP("ktv::Wording", "Write dsp fault!"),
    QT_TRANSLATE_NOOP("ktv::Wording", "Read dsp ok!"),
    QT_TRANSLATE_NOOP("ktv::Wording", "Read dsp fault!"),
    QT_TRANSLATE_NOOP("ktv::Wording", "Set factory mode ok!"),
    QT_TRANSLATE_NOOP("ktv::Wording", "Set factory mode fault!"),
    QT_TRANSLATE_NOOP("ktv::Wording", "Set factory mode error!"),
    QT_TRANSLATE_NOOP("ktv::Wording", "Reset factory mode Ok!"),
    QT_TRANSLATE_NOOP("ktv::Wording", "Reset factory mode fault!"),
    QT_TRANSLATE_NOOP("ktv::Wording", "Reset factory mode error!"),
    QT_TRANSLATE_NOOP("ktv::Wording", "File name error!"),
    QT_TRANSLATE_NOOP("ktv::Wording", "Error!"),
};

// In the order of DapReadError.
constexpr std::array<const char*, 9> DapReadWords = {
    "",
    QT_TRANSLATE_NOOP("ktv::Wording", "the file cannot be opened"),
    QT_TRANSLATE_NOOP("ktv::Wording", "the file is shorter than 465 bytes"),
    QT_TRANSLATE_NOOP("ktv::Wording", "the file does not start with the preset marker"),
    QT_TRANSLATE_NOOP("ktv::Wording", "the file does not end with the preset marker"),
    QT_TRANSLATE_NOOP("ktv::Wording", "the checksum does not match (the file is damaged)"),
    QT_TRANSLATE_NOOP("ktv::Wording", "it is a directory"),
    QT_TRANSLATE_NOOP("ktv::Wording", "it is not a regular file"),
    QT_TRANSLATE_NOOP("ktv::Wording", "the file cannot be read"),
};
// Ties the table's length to CannotRead's value, so an enumerator inserted before CannotRead
// without a matching text here stops the build.
static_assert(std::size_t(DapReadError::CannotRead) + 1 == DapReadWords.size());

// In the order of FileWriteError.
constexpr std::array<const char*, 6> FileWriteWords = {
    "",
    QT_TRANSLATE_NOOP("ktv::Wording", "it is a directory"),
    QT_TRANSLATE_NOOP("ktv::Wording", "it is not a regular file"),
    QT_TRANSLATE_NOOP("ktv::Wording", "the file is read-only"),
    QT_TRANSLATE_NOOP("ktv::Wording", "no file can be created in its folder"),
    QT_TRANSLATE_NOOP("ktv::Wording", "the file cannot be written"),
};
// The same length check for FileWriteError, keyed on CannotWrite.
static_assert(std::size_t(FileWriteError::CannotWrite) + 1 == FileWriteWords.size());

template <std::size_t N>
QString Translated(const std::array<const char*, N>& words, std::size_t at)
{
    // An index past the table gives an empty QString instead of reading out of bounds; with the 9
    // DapReadWords, an index of 9 or more lands here.
    return at < N ? QCoreApplication::translate(Context, words[at]) : QString();
}

} // namespace

QString Worded(const Outcome& outcome)
{
    // Outcome.What picks its text by numeric value, so a What of 3 takes the fourth entry of
    // NoticeWords.
    QString text = Translated(NoticeWords, std::size_t(outcome.What));
    // The number's decimal digits follow the words directly, with no separator: a Number of 7
    // appends "7".
    if (outcome.Number)
        text += QString::number(*outcome.Number);
    return text;
}

QString Worded(DapReadError error) { return Translated(DapReadWords, std::size_t(error)); }

QString Worded(FileWriteError error) { return Translated(FileWriteWords, std::size_t(error)); }

} // namespace ktv
