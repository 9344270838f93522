/*
 * Starts the audible virtual box. The box first takes the given settings, then a stream opens at
 * the box's rate with its inputs. It has the box's lines as outputs, or two channels when stereo
 * is chosen, and the box processes each block of frames from input to output.
 */
#include "box/BoxAudio.h"

namespace ktv::tools {

bool BoxAudio::Start(const BoxAudioOptions& options, const VirtualBox::Settings& settings, std::string& error)
{
    box_.Follow(settings);
    stereo_ = options.Stereo;
    measure::BlockStream::Setup setup;
    setup.InName = options.In;
    setup.OutName = options.Out;
    setup.Rate = AudibleBox::Rate;
    setup.InChannels = AudibleBox::Inputs;
    setup.OutChannels = options.Stereo ? 2 : AudibleBox::Lines;
    return stream_.Start(
        setup,
        [this](const float* in, int inChannels, float* out, int outChannels, std::size_t frames) {
            box_.ProcessInterleaved(in, inChannels, out, outChannels, frames);
        },
        &error);
}

std::string BoxAudio::Describe() const
{
    // Goes by the channel count the stream actually opened: a single channel carries microphone
    // and music together.
    const int in = stream_.InChannels();
    return "sound from '" + stream_.InDevice() + "' (" +
           (in == 1 ? std::string("1 channel: microphone and music") : std::string("microphone, music")) + ") to '" +
           stream_.OutDevice() + "' (" + (stereo_ ? "6 lines folded to stereo" : "6 lines") + ")";
}

} // namespace ktv::tools
