#pragma once
// The virtual box made audible: its signal path (AudibleBox) played from a
// sound card's input to its output (BlockStream), following the box's
// settings after each request. Follow() only designs the new coefficients
// and hands them over, so the box's replies never wait for the sound.

#include "measure/portaudio/BlockStream.h"
#include "sim/AudibleBox.h"
#include "sim/VirtualBox.h"

#include <string>

namespace ktv::tools {

struct BoxAudioOptions {
    std::string In, Out; // PortAudio's names; empty: the system's defaults
    bool Stereo = false; // the six lines folded to two channels
};

class BoxAudio {
public:
    // Starts the sound from `settings`; false with the reason.
    [[nodiscard]] bool Start(const BoxAudioOptions& options, const VirtualBox::Settings& settings, std::string& error);
    void Follow(const VirtualBox::Settings& settings) { box_.Follow(settings); }
    void Stop() { stream_.Stop(); }
    // "sound from 'pulse' (2 channels) to 'pulse' (6 lines)"
    [[nodiscard]] std::string Describe() const;
    AudibleBox& Box() { return box_; }
    const measure::BlockStream& Stream() const { return stream_; }

private:
    AudibleBox box_;
    measure::BlockStream stream_;
    bool stereo_ = false;
};

} // namespace ktv::tools
