// volume: the box's master volumes (mic, music, effect).

#include "../Command.h"

#include "params/Commands.h"

#include <charconv>

namespace ktv::cli {
namespace {

std::optional<std::uint8_t> ParseVolume(const std::string& text)
{
    // v is unsigned, so "-1" fails in from_chars. "255" gives 255, while "256" and "12a" are
    // refused.
    unsigned v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v > 255)
        return std::nullopt;
    return std::uint8_t(v);
}

} // namespace

extern const Command VolumeCommand{
    .Name = "volume",
    .Summaries = {"set the box's master volumes (mic, music, effect)"},
    .Options = {{nullptr, "--mic", "N", Synopsis | Optional}, {nullptr, "--music", "N", Synopsis | Optional},
                {nullptr, "--effect", "N", Synopsis | Optional}},
    .MostWords = 0,
    .Description = R"(Reads the box and sets the master volumes given (0..255); the others keep
the box's values. Without any, prints the box's three volumes.
)",
    .Run = [](Context& cx, const Arguments& a) {
        // Each option is paired with a pointer to its field in DspParamsImage, and the value
        // parsed from it stays empty when the option is absent.
        struct Wanted {
            const char* option;
            std::uint8_t DspParamsImage::*field;
            std::optional<std::uint8_t> value;
        } wanted[] = {{"--mic", &DspParamsImage::MicVol, {}},
                      {"--music", &DspParamsImage::MusicVol, {}},
                      {"--effect", &DspParamsImage::EffectVol, {}}};
        // With no volume given, the command only prints the box's three volumes.
        bool any = false;
        for (Wanted& w : wanted) {
            const std::string& text = a.Value(w.option);
            if (text.empty())
                continue;
            w.value = ParseVolume(text);
            if (!w.value)
                return Refuse(cx, a, std::string("the volume for ") + w.option + " must be 0..255, not '" + text + "'");
            any = true;
        }
        // Defaults are loaded first and then replaced by what the box holds, so volumes not given
        // keep the box's values.
        LoadDefaults();
        return WithBox(cx, [&] {
            if (!ReadAllFromDevice()) {
                Ui().Show(Notice::ReadDspFault);
                return ExitFailed;
            }
            if (!any) {
                cx.Print("mic\t%d\nmusic\t%d\neffect\t%d\n", DspParams.MicVol, DspParams.MusicVol, DspParams.EffectVol);
                return ExitOk;
            }
            // Only the volumes given are written over what was read; SendMasterVolume then sends
            // them.
            for (const Wanted& w : wanted)
                if (w.value)
                    DspParams.*w.field = *w.value;
            if (!SendMasterVolume()) {
                cx.Say("ktvtune-cli: the volumes were not set\n");
                return ExitFailed;
            }
            return ExitOk;
        });
    },
};

} // namespace ktv::cli
