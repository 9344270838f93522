/*
 * Turns a core outcome into English console text. Each Notice value indexes a fixed table of
 * texts. Any number the outcome carries is appended directly after the words.
 */
#include "base/Outcome.h"

#include <array>

namespace ktv {

namespace {

// The box's own texts, as the window shows them in English.
constexpr std::array<const char*, NoticeCount> Words = {
    "no usb device 2",
    "The DSP box was found but cannot be opened: permission denied.\n"
    "Install the udev rule 70-ktvtune.rules (see README), then plug the box in again.",
    "The DSP box was found but cannot be opened: access denied.\n"
    "Close any other program that uses the box, then plug the box in again.",
    "Write:ok!",
    "Write:error!",
    "ReadFile:error!",
    "CheckSum:error!",
    "Write:fault!",
    "Read:fault!",
    "Read:Ok!",
    "Connect:ok!",
    "Connect:no!",
    "DSP USB Plugin!",
    "DSP USB Plugout!",
    "Write dsp ok!",
    "Write dsp fault!",
    "Read dsp ok!",
    "Read dsp fault!",
    "Set factory mode ok!",
    "Set factory mode fault!",
    "Set factory mode error!",
    "Reset factory mode Ok!",
    "Reset factory mode fault!",
    "Reset factory mode error!",
    "File name error!",
    "Error!",
};

} // namespace

std::string ConsoleText(const Outcome& outcome)
{
    // A value at or beyond the table's size yields "?" rather than reading past the array.
    const auto at = std::size_t(outcome.What);
    std::string text = at < Words.size() ? Words[at] : "?";
    // The number is added with no separator, so ReadFileError carrying 1460 becomes
    // "ReadFile:error!1460".
    if (outcome.Number)
        text += std::to_string(*outcome.Number);
    return text;
}

} // namespace ktv
