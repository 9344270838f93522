#pragma once
// The window's words for the core's outcomes, in the user's language: each
// outcome is worded here once, through Qt's translation, by its value.

#include "base/Outcome.h"
#include "presets/DapFile.h"
#include "presets/PresetIo.h"

#include <QString>

namespace ktv {

// The box's own status texts and messages; a number follows the words.
QString Worded(const Outcome& outcome);
// Why a preset could not be read, or a file not written.
QString Worded(DapReadError error);
QString Worded(FileWriteError error);

} // namespace ktv
