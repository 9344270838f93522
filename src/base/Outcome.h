#pragma once
// What the core has to tell a person, as a value: the core never words it.
// Each front end words an outcome once: the window through Qt's translation
// (app/Wording.cpp), console programs through ConsoleText below. A text is
// never read back to find out what happened.

#include <cstdint>
#include <optional>
#include <string>

namespace ktv {

enum class Notice : std::uint8_t {
    // Opening a box.
    NoBox,                // no box is present, or none by the chosen path
    BoxPermissionDenied,  // found, but this user may not open it (Linux: no udev rule)
    BoxAccessDenied,      // found, but held by another program (Windows)
    // One exchange, in the exchange panel.
    WriteOk,
    WriteError,
    ReadFileError,  // Number: the platform's error code
    ChecksumError,  // Number: the reply length that was checked
    WriteFault,
    ReadFault,
    ReadOk,
    // The connection panel, and the box coming and going.
    ConnectOk,
    ConnectNo,
    BoxPluggedIn,
    BoxPluggedOut,
    // Whole transfers and the box's slots.
    WriteDspOk,
    WriteDspFault,
    ReadDspOk,
    ReadDspFault,
    StoreSlotOk,
    StoreSlotFault,
    StoreSlotError,  // no valid slot number
    RecallSlotOk,
    RecallSlotFault,
    RecallSlotError, // no valid slot number
    FileNameError,
    // The step tables could not be built as the box counts them.
    StepTableError,
};

inline constexpr int NoticeCount = int(Notice::StepTableError) + 1;

// A notice with the number its words carry, if any.
struct Outcome {
    Notice What;
    std::optional<std::uint32_t> Number;

    constexpr Outcome(Notice what) : What(what) {} // NOLINT(google-explicit-constructor): a notice is an outcome
    constexpr Outcome(Notice what, std::uint32_t number) : What(what), Number(number) {}
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

// The console's words for an outcome: the number, if any, follows the words.
std::string ConsoleText(const Outcome& outcome);

} // namespace ktv
