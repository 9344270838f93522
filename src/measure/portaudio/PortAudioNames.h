#pragma once
// How the sound tools name PortAudio's devices, shared by the measurement and
// the audible box's streams.

#include <string>

namespace ktv::measure {

// The device a name means: the system's default when empty, else the one of
// that exact name, else the only one whose name contains it. PortAudio's
// index, or paNoDevice (-1) with the reason. PortAudio must be running.
[[nodiscard]] int FindDevice(const std::string& name, bool input, std::string* why);

} // namespace ktv::measure
