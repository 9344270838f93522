#pragma once
// What measure and verify share: the sweep's settings from the command line
// and a measurement with its progress on the error stream.

#include "../Command.h"

#ifndef KTV_CLI_NO_SOUND
#include "measure/Measure.h"

#include <vector>

namespace ktv::cli {

// The options of a sweep (--out, --in, --level, --length, --gate,
// --calibration, --takes, --average and, with `rangeOption`, the sweep's
// range) into `s`, over what `s` holds already; ExitOk or the exit status
// of the refusal it reported.
int SweepSettings(Context& cx, const Arguments& a, const char* rangeOption, measure::MeasureSettings& s);

// Measures with `s` through the sound card, showing the take, the time left
// and the input level on a terminal; false after saying why.
bool RunSweep(Context& cx, const measure::MeasureSettings& s, measure::Response& r,
              std::vector<measure::Response>* positions = nullptr);

// The note a measurement's file carries, which verify reads back to
// measure again the same way: "Sweep 20-20000 Hz, 3.0 s, -20.0 dBFS, gate 500 ms".
std::string SweepNote(const measure::MeasureSettings& s);
// The sweep's settings from a file's comment lines, where such a note is.
void ReadSweepNote(const std::string& file, measure::MeasureSettings& s);

} // namespace ktv::cli
#endif
