/*
 * Turns the parameters held in DspParams into request payloads and sends each as one
 * write-then-read exchange over the HID link. Whole-block requests are built field by field from
 * the ImageFields table, a single command's request is cut out of the bytes its block would carry,
 * and the reply decoders walk the same table the other way. Every send goes through Exchange,
 * which does nothing while a HoldSends object lives and otherwise calls the send listener after
 * each attempt.
 */
#include "params/Commands.h"

#include "base/UserInterface.h"
#include "device/HidPro.h"
#include "params/BoxLink.h"
#include "params/Gloable.h"
#include "params/ImageFields.h"

#include <algorithm>
#include <array>
#include <utility>

namespace ktv {
namespace {

// A fixed-length request of command C.
template <DspCommand C>
using Request = std::array<std::uint8_t, RequestLength(C)>;

// The number of live HoldSends objects; each adds one and takes it back, so holds can nest.
int heldSends = 0;
std::function<void()>& SendListener()
{
    static std::function<void()> listener;
    return listener;
}

// One exchange: write the request, read a reply as long as the request
// payload, and leave the outcome in panel 1. Outside a whole-image transfer
// it is an edit, and the link decides first whether it may go out.
bool ExchangeOnce(const std::uint8_t* payload, std::size_t length)
{
    BoxLink& link = Link();
    const bool edit = !link.InWhole();
    // An edit the link refuses is reported as a failure without touching the device or the status
    // panel.
    if (edit && !link.EditMayGo(payload, length))
        return false;
    auto failed = [&](Notice notice) {
        Ui().SetStatus(StatusPanel::Exchange, notice);
        if (edit)
            link.EditFailed(payload, length);
        link.ExchangeFailed();
        return false;
    };
    HidPro& hid = Hid();
    if (!hid.WriteReport(payload, length))
        return failed(Notice::WriteFault);
    // The reply's expected length is derived from the request's length by ReplyBytes.
    if (hid.ReadReport(ReplyBytes(length)) != ReadResult::Ok)
        return failed(Notice::ReadFault);
    Ui().SetStatus(StatusPanel::Exchange, Notice::ReadOk);
    if (edit)
        link.EditWent(payload, length);
    return true;
}

bool Exchange(const std::uint8_t* payload, std::size_t length)
{
    // While held, every send reports success without going out, and the listener is not called.
    if (heldSends > 0)
        return true;
    const bool ok = ExchangeOnce(payload, length);
    // The listener runs after every attempt, whether it succeeded or not.
    if (SendListener())
        SendListener()();
    return ok;
}

template <std::size_t N>
bool Exchange(const std::array<std::uint8_t, N>& payload)
{
    return Exchange(payload.data(), N);
}

} // namespace

void SetSendListener(std::function<void()> listener) { SendListener() = std::move(listener); }

HoldSends::HoldSends() { ++heldSends; }
HoldSends::~HoldSends() { --heldSends; }

void BuildSystemPayload(std::uint8_t* p)
{
    std::fill_n(p, SystemPayloadSize, std::uint8_t(0)); // the unused bytes carry nothing
    p[0] = Code(DspCommand::System);
    for (const ImageField& f : ImageFields())
        if (f.Block == ImageBlock::System)
            PutField(f, DspParams, p + f.At);
}

void BuildEffectsPayload(std::uint8_t* p)
{
    // Only the code and the fields are written here, unlike the system builder; both callers in
    // this code pass zero-initialised arrays.
    p[0] = Code(DspCommand::Effects);
    for (const ImageField& f : ImageFields())
        if (f.Block == ImageBlock::Effects)
            PutField(f, DspParams, p + f.At);
}

void DecodeSystemReply(const std::uint8_t* p, DspParamsImage& d)
{
    for (const ImageField& f : ImageFields())
        if (f.Block == ImageBlock::System && f.Replied)
            TakeField(f, p + f.At, d);
}

void DecodeEffectsReply(const std::uint8_t* p, DspParamsImage& d)
{
    for (const ImageField& f : ImageFields())
        if (f.Block == ImageBlock::Effects && f.Replied)
            TakeField(f, p + f.At, d);
}

bool SendFieldCommand(DspCommand command, std::uint8_t index)
{
    if (command == DspCommand::System)
        return SendSystem();
    if (command == DspCommand::Effects)
        return SendEffects();
    const CommandSpan* span = SpanOf(command);
    // A command without a span, or an index past the span's count, returns false without sending.
    if (!span || (span->Indexed && index >= span->Count))
        return false;
    // The request is the block's bytes of the command's fields, after the
    // code (and the index), as the block would carry them.
    std::array<std::uint8_t, std::max(SystemPayloadSize, EffectsPayloadSize)> block{};
    if (span->Block == ImageBlock::System)
        BuildSystemPayload(block.data());
    else
        BuildEffectsPayload(block.data());
    // The code goes first; the rest of the array starts at zero.
    std::array<std::uint8_t, MaxPayloadLength> p{Code(command)};
    std::size_t from = span->At, at = 1;
    // For an indexed command the data comes from span->At + span->Length * index: with At 40,
    // Length 6 and index 2, bytes 52 to 57 are copied to IndexedDataAt.
    if (span->Indexed) {
        p[IndexAt] = index;
        from += span->Length * index;
        at = IndexedDataAt;
    }
    std::copy_n(block.begin() + std::ptrdiff_t(from), span->Length, p.begin() + std::ptrdiff_t(at));
    // Only the header and the span's bytes are sent, not the whole array.
    return Exchange(p.data(), at + span->Length);
}

bool SendSystem()
{
    Request<DspCommand::System> p{};
    BuildSystemPayload(p.data());
    return Exchange(p);
}

bool SendEffects()
{
    Request<DspCommand::Effects> p{};
    BuildEffectsPayload(p.data());
    return Exchange(p);
}

bool SendMute() { return SendFieldCommand(DspCommand::Mute); }

bool SendMasterVolume() { return SendFieldCommand(DspCommand::MasterVolume); }

bool SendPeqBands(std::uint8_t first, std::uint8_t count)
{
    // The sum is taken in int, so a run past BandTotal is refused rather than wrapping.
    if (first + count > BandTotal || count > MaxBandsPerRequest)
        return false;
    std::array<std::uint8_t, RequestLength(DspCommand::PeqBands, MaxBandsPerRequest)> p{};
    p[0] = Code(DspCommand::PeqBands);
    p[RunFirstAt] = first;
    p[RunCountAt] = count;
    for (int j = 0; j < count; ++j)
        EncodeBandRecord(DspParams.Band[std::size_t(first + j)], p.data() + RunDataAt + BandRecordSize * std::size_t(j));
    return Exchange(p.data(), RequestLength(DspCommand::PeqBands, count));
}

bool SendBandRun(std::uint8_t first, std::uint8_t count)
{
    // Runs of at most MaxBandsPerRequest bands: with count 20 and a limit of 8, sends of 8, 8 and
    // 4. The first failure stops it, and runs already sent stay sent.
    for (std::uint8_t done = 0; done < count; done = std::uint8_t(done + MaxBandsPerRequest)) {
        const auto n = std::uint8_t(std::min<int>(MaxBandsPerRequest, count - done));
        if (!SendPeqBands(std::uint8_t(first + done), n))
            return false;
    }
    return true;
}

bool SendFbx() { return SendFieldCommand(DspCommand::Fbx); }

bool SendPitch() { return SendFieldCommand(DspCommand::Pitch); }

bool SendInput() { return SendFieldCommand(DspCommand::Input); }

bool SendNoiseGate(std::uint8_t i) { return SendFieldCommand(DspCommand::NoiseGate, i); }

bool SendEqBypass(std::uint8_t first, std::uint8_t count)
{
    // There is no per-request limit here: the array holds one flags byte for each of BandTotal
    // bands.
    if (first + count > BandTotal)
        return false;
    std::array<std::uint8_t, RequestLength(DspCommand::EqBypass, BandTotal)> p{};
    p[0] = Code(DspCommand::EqBypass);
    p[RunFirstAt] = first;
    p[RunCountAt] = count;
    for (int j = 0; j < count; ++j)
        p[RunDataAt + std::size_t(j)] = DspParams.Band[std::size_t(first + j)].Flags;
    return Exchange(p.data(), RequestLength(DspCommand::EqBypass, count));
}

bool SendDelay() { return SendFieldCommand(DspCommand::Delay); }

bool SendDynamics(std::uint8_t i) { return SendFieldCommand(DspCommand::Dynamics, i); }

bool SendFactoryMode(std::uint8_t mode, std::uint8_t slot)
{
    // A BoxLink::Whole is held for the length of this exchange.
    const BoxLink::Whole command;
    return Exchange(Request<DspCommand::FactoryMode>{Code(DspCommand::FactoryMode), mode, slot});
}

bool SendLink(std::uint8_t on)
{
    // A BoxLink::Whole is held for the length of this exchange.
    const BoxLink::Whole command;
    return Exchange(Request<DspCommand::Link>{Code(DspCommand::Link), on});
}

bool SendOutputMix(std::uint8_t group) { return SendFieldCommand(DspCommand::OutputMix, group); }

bool SendMaxVolume() { return SendFieldCommand(DspCommand::MaxVolume); }

bool SendEcho() { return SendFieldCommand(DspCommand::Echo); }

bool SendReverb() { return SendFieldCommand(DspCommand::Reverb); }

} // namespace ktv
