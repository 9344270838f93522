/*
 * Implements the console side of a command's Context and the helpers commands share around a box
 * and its files. ConsoleUi puts the window's messages and status texts on the error stream. It
 * drops texts of exchanges that went well unless Verbose is set, and drops every status text when
 * Quiet is set, but always keeps the last exchange text so a quiet failure can still quote it.
 * WithBox wraps a command's work between linking to the chosen box and closing the link. The
 * remaining helpers turn file and journal failures into one "ktvtune-cli:" line on Err through
 * Say, and parse slot and number arguments.
 */
#include "Context.h"

#include "device/HidPro.h"
#include "params/BoxLink.h"
#include "params/Commands.h"
#include "presets/BoxJournal.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <thread>

namespace ktv::cli {

void ConsoleUi::ShowMessage(std::string_view text)
{
    // Set before printing, so WithBox can tell that a quiet failure has already been explained and
    // adds no second line.
    ShownMessage = true;
    std::fprintf(err_, "%.*s\n", int(text.size()), text.data());
}

void ConsoleUi::SetStatus(StatusPanel panel, const Outcome& outcome)
{
    // Only WriteOk and ReadOk on the Exchange panel count as going well; every Connection notice,
    // ConnectOk included, is printed unless Quiet is set.
    const bool wentWell =
        panel == StatusPanel::Exchange && (outcome.What == Notice::WriteOk || outcome.What == Notice::ReadOk);
    Status(panel, ConsoleText(outcome), wentWell);
}

void ConsoleUi::SetStatusText(StatusPanel panel, std::string_view text) { Status(panel, text, false); }

void ConsoleUi::Status(StatusPanel panel, std::string_view text, bool wentWell)
{
    // Kept even when nothing is printed, so a quiet run can still name the last exchange in its
    // failure message.
    if (panel == StatusPanel::Exchange)
        LastExchangeStatus = text;
    // Quiet silences every status text; otherwise a success is shown only with Verbose, and
    // anything else is always shown.
    if (!Quiet && (Verbose || !wentWell))
        std::fprintf(err_, "%.*s\n", int(text.size()), text.data());
}

void ConsoleUi::Sleep(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

void Context::Print(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(Out, format, args);
    va_end(args);
}

void Context::Say(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(Err, format, args);
    va_end(args);
}

int UsageError(Context& cx, const std::string& usage, const std::string& what)
{
    cx.Say("ktvtune-cli: %s\n\n%s", what.c_str(), usage.c_str());
    return ExitUsage;
}

int WithBox(Context& cx, const std::function<int()>& work)
{
    HidPro& hid = Hid();
    hid.SetPlatform(&cx.Platform);
    std::string path;
    // Without --device the path stays empty and goes to OpenBoxLink as it is.
    if (!cx.WantedBox.empty()) {
        const std::vector<HidInterface> boxes = hid.ListBoxes();
        const HidInterface* box = SelectBox(boxes, cx.WantedBox);
        if (!box) {
            cx.Say("ktvtune-cli: no box '%s' (see 'ktvtune-cli list')\n", cx.WantedBox.c_str());
            return ExitFailed;
        }
        path = box->Path;
    }
    if (!OpenBoxLink(path)) {
        Ui().SetStatus(StatusPanel::Connection, Notice::ConnectNo);
        // Quiet hides the status texts, but a failure still says what failed.
        if (cx.Ui.Quiet && !cx.Ui.ShownMessage)
            cx.Say("ktvtune-cli: the box did not answer the link request (%s)\n", cx.Ui.LastExchangeStatus.c_str());
        return ExitFailed;
    }
    Ui().SetStatus(StatusPanel::Connection, Notice::ConnectOk);
    // The link is closed after work returns, whatever status it gives, and that status becomes the
    // command's exit status.
    const int status = work();
    CloseBoxLink();
    return status;
}

std::optional<std::string> ChosenIdentifier(Context& cx)
{
    Hid().SetPlatform(&cx.Platform);
    const std::vector<HidInterface> boxes = Hid().ListBoxes();
    if (cx.WantedBox.empty()) {
        if (boxes.empty())
            return std::nullopt;
        return boxes.front().InstanceId;
    }
    const HidInterface* box = SelectBox(boxes, cx.WantedBox);
    // A --device that matches no listed box is handed back unchanged, so a box that is not present
    // can still be named by its identifier.
    return box ? box->InstanceId : cx.WantedBox;
}

bool OutputWritable(Context& cx, const std::string& path) { return Saved(cx, path, CheckWritable(path)); }

bool Saved(Context& cx, const std::string& path, FileWriteError error)
{
    if (error == FileWriteError::None)
        return true;
    cx.Say("ktvtune-cli: cannot write %s: %s\n", path.c_str(), FileWriteErrorText(error));
    return false;
}

bool SaveImage(Context& cx, const std::string& path)
{
    FileWriteError error = FileWriteError::None;
    // Saved is reached only when WriteDapFile fails, and then reports the error it filled in.
    return WriteDapFile(path, &error) || Saved(cx, path, error);
}

// A journal that cannot be written is said but never stops the command.
void Journal(Context& cx, const std::string& after)
{
    std::string why;
    // The journal is the one kept under the identifier of the box that is open now.
    if (!BoxJournal(Hid().OpenedId).Save(after, &why))
        cx.Say("ktvtune-cli: the box's state was not saved: %s\n", why.c_str());
}

void ReadAndJournal(Context& cx, const std::string& after)
{
    // The image is reset before the read; only a read that succeeds is journalled, and a failed
    // one is reported instead.
    LoadDefaults();
    if (ReadAllFromDevice())
        Journal(cx, after);
    else
        cx.Say("ktvtune-cli: the box's state was not saved: it could not be read\n");
}

// A load leaves the volumes, Mute, Pitch, Input and the reserved fields
// alone; here they are taken as stored, so a dump or a diff shows what the
// file holds.
bool LoadFileAsStored(Context& cx, const std::string& path, DspParamsImage& image)
{
    LoadDefaults();
    DapBytes bytes{};
    const DapReadError error = LoadDapFile(path, bytes);
    if (error != DapReadError::None || !ApplyDapWhole(bytes.data(), bytes.size())) {
        cx.Say("ktvtune-cli: %s: %s\n", path.c_str(), DapReadErrorText(error));
        return false;
    }
    // The result is the global DspParams as left by ApplyDapWhole, copied out for the caller.
    image = DspParams;
    return true;
}

bool LoadPresetOrSay(Context& cx, const std::string& path)
{
    DapReadError error = DapReadError::None;
    if (ReadDapFile(path, &error))
        return true;
    cx.Say("ktvtune-cli: %s: %s\n", path.c_str(), DapReadErrorText(error));
    return false;
}

bool LoadPresetOrSay(Context& cx, const std::string& path, DapBytes& bytes)
{
    const DapReadError error = LoadDapFile(path, bytes);
    // Unlike LoadFileAsStored, this goes through ApplyDap and keeps the file's raw bytes in
    // `bytes` for a later SaveChannel.
    if (error == DapReadError::None && ApplyDap(bytes.data(), bytes.size()))
        return true;
    cx.Say("ktvtune-cli: %s: %s\n", path.c_str(), DapReadErrorText(error));
    return false;
}

bool SaveChannel(Context& cx, const std::string& out, const DapBytes* preset, const BandGroup& group)
{
    if (!preset)
        return SaveImage(cx, out);
    // Only the group's bands, FirstBand for BandCount, are written over the preset's bytes;
    // everything else in the file stays as it was read.
    const DapBytes bytes = WithBandsOf(*preset, group.FirstBand, group.BandCount);
    return Saved(cx, out, ReplaceFile(out, bytes.data(), bytes.size()));
}

std::optional<std::uint8_t> ParseSlot(const std::string& text)
{
    // Exactly one digit from 1 to SlotCount is accepted: with SlotCount 8, "8" gives 8, while "0",
    // "9" and "10" are refused. Because it is one character, this test holds only while SlotCount
    // is at most 9.
    if (text.size() != 1 || text[0] < '1' || text[0] > '0' + SlotCount)
        return std::nullopt;
    return std::uint8_t(text[0] - '0');
}

std::optional<double> ParseNumber(std::string_view text)
{
    double v = 0;
    // The whole text must be a number: "1.5" gives 1.5, while "1.5x" is refused because end stops
    // at the x. "inf" and "nan" parse but are refused as not finite.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

std::string Decimal(double v, int places)
{
    char text[32];
    // Fixed-point with `places` decimals; for example, Decimal(3.14159, 2) gives "3.14".
    std::snprintf(text, sizeof text, "%.*f", places, v);
    return text;
}

} // namespace ktv::cli
