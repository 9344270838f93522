/*
 * Adapts a room's remote box to the HidPlatform interface: the room appears as one interface with
 * the path "venue:<room>", which opens as handle 1. Write checks the room's retained state and,
 * when a role is set, checks the request locally. It then sends one exchange request through
 * RoomClient and stores the input report from the answer. The next Read hands that report out
 * once. lastError_ and refused_ record why the last step failed.
 */
#include "venue/RemotePlatform.h"

#include "venue/Roles.h"

namespace ktv::venue {

RemoteHidPlatform::RemoteHidPlatform(RoomClient& client, std::string room, std::function<void(const std::string&)> say,
                                     int timeoutMs)
    : client_(client), room_(std::move(room)), say_(std::move(say)), timeoutMs_(timeoutMs)
{
}

namespace {

// The room's limits for staff, as its state carries them.
VolumeLimits LimitsOf(const Json& state)
{
    VolumeLimits limits;
    const Json l = state.value("limits", Json::object());
    if (l.is_object()) {
        // Any limit that the state lacks reads as 255.
        limits.Mic = std::uint8_t(l.value("mic", 255));
        limits.Music = std::uint8_t(l.value("music", 255));
        limits.Effect = std::uint8_t(l.value("effect", 255));
    }
    return limits;
}

} // namespace


std::vector<HidInterface> RemoteHidPlatform::ListInterfaces()
{
    // Each check reads the state last retained for the room, with no round trip to the broker.
    const auto state = client_.State(room_);
    if (!state) {
        say_("no room '" + room_ + "' is known to the broker (see 'venue list')");
        return {};
    }
    if (!state->value("online", false)) {
        say_("room " + room_ + " is offline");
        return {};
    }
    if (!state->value("boxPresent", false)) {
        say_("room " + room_ + ": box gone (its agent is online, the box is not)");
        return {};
    }
    return {{state->value("box", std::string()), "venue:" + room_}};
}

PlatformHandle RemoteHidPlatform::Open(const std::string& path)
{
    if (path != "venue:" + room_) {
        lastError_ = PlatformError::NotConnected;
        return InvalidHandle;
    }
    // Opening clears the previous error and refusal; the handle carries no state beyond its
    // number.
    lastError_ = 0;
    refused_ = false;
    return 1;
}

bool RemoteHidPlatform::Write(PlatformHandle handle, const Report& report)
{
    // Cleared first, so a failed Write never leaves an older reply for Read.
    hasReply_ = false;
    if (handle != 1) {
        lastError_ = PlatformError::InvalidHandle;
        return false;
    }
    const auto state = client_.State(room_);
    if (!state || !state->value("online", false) || !state->value("boxPresent", false)) {
        // Known gone: said at once, not after a wait for an answer that cannot come.
        lastError_ = PlatformError::NotConnected;
        return false;
    }
    if (!role_.empty())
        if (const auto why = Refusal(role_, report, LimitsOf(*state))) {
            refused_ = true;
            say_("not sent to room " + room_ + ": " + *why);
            lastError_ = PlatformError::AccessDenied;
            return false;
        }
    std::string why;
    // The report goes out as hex of ReportSize bytes under op exchange.
    const auto answer =
        client_.Call(room_, {{"op", "exchange"}, {"report", Hex(report, ReportSize)}}, why, timeoutMs_);
    if (!answer) {
        // Said once: the transport may try again, and each try waits its own time.
        if (!saidSilent_)
            say_(why);
        saidSilent_ = true;
        lastError_ = PlatformError::Timeout;
        return false;
    }
    if (answer->contains("refused")) {
        refused_ = true;
        say_("room " + room_ + " refused the request: " + answer->value("refused", std::string()) +
             " (nothing was sent to the box)");
        lastError_ = PlatformError::AccessDenied;
        return false;
    }
    // The agent's error code, 0 when it is absent, is kept even when written is true.
    lastError_ = answer->value("error", 0u);
    if (!answer->value("written", false))
        return false;
    // The box's answer travels with the request's; a read that failed there fails here.
    const std::string hex = answer->value("report", std::string());
    replyBytes_ = answer->value("read", std::size_t(0));
    // hasReply_ stays false when the answer carries no report, or when the report does not decode
    // to ReportSize bytes.
    hasReply_ = !hex.empty() && FromHex(hex, reply_, ReportSize);
    return true;
}

bool RemoteHidPlatform::Read(PlatformHandle handle, Report& report, std::size_t& bytesRead, int)
{
    if (handle != 1 || !hasReply_) {
        // Nothing waiting: the stale-input drain, or a read whose box was silent.
        lastError_ = handle != 1 ? PlatformError::InvalidHandle : lastError_ ? lastError_ : PlatformError::Timeout;
        return false;
    }
    // The timeout is unused, because the report already arrived with Write's answer; it is handed
    // out only once.
    std::copy(reply_, reply_ + ReportSize, report);
    bytesRead = replyBytes_;
    hasReply_ = false;
    lastError_ = 0;
    return true;
}

void RemoteHidPlatform::Close(PlatformHandle) { hasReply_ = false; }

} // namespace ktv::venue
