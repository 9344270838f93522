/*
 * Sends the CLI's box commands to the rooms of a venue through a broker, in place of a local USB
 * box, whenever a venue file is given. RunVenueAware checks the options, reads the venue file and
 * connects a RoomClient, then takes one of two paths. Read, store, dump, import and volume run
 * unchanged against a RemoteHidPlatform that carries box traffic to one named room. Write, recall,
 * restore and history are built into one JSON request that the room's agent carries out, and only
 * write and recall accept a room pattern, which sends the same request to every matching room in
 * parallel. VenueList prints one tab-separated line per known room, and both listings order rooms
 * with NaturalLess.
 */
#include "VenueRooms.h"

#include "device/HidPro.h"
#include "venue/RemotePlatform.h"
#include "venue/RoomClient.h"
#include "venue/VenueFile.h"

#include "params/Commands.h"
#include "presets/DapFile.h"
#include "venue/Roles.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <future>
#include <optional>

namespace ktv::cli {

using venue::Json;

namespace {

// The commands that work on a remote room as on a USB box.
constexpr const char* RoomCommands[] = {"read",    "write", "store",  "recall", "history",
                                        "restore", "dump",  "import", "volume"};

// A linear strcmp over RoomCommands: any name not in the list, such as "align", gives false and is
// refused as a room command.
bool OnRooms(const Command& command)
{
    return std::any_of(std::begin(RoomCommands), std::end(RoomCommands),
                       [&](const char* name) { return std::strcmp(name, command.Name) == 0; });
}

// On failure the reason from the venue file is printed and the empty optional is returned, which
// every caller turns into ExitUsage.
std::optional<venue::VenueAccess> LoadAccess(Context& cx)
{
    std::string why;
    auto access = venue::ReadVenueFile(cx.VenueFile, &why);
    if (!access)
        cx.Say("ktvtune-cli: %s\n", why.c_str());
    return access;
}

// Declared ahead because the import hook in RunOnRoom calls it, and it is defined only after
// ShowAnswer.
int WholeOnRoom(Context& cx, const Command& c, const Arguments& a, venue::RoomClient& client, const std::string& room,
                const Json& body);

// The command on one room, through a remote platform in place of the local one.
int RunOnRoom(Context& cx, const Command& command, const Arguments& a, venue::RoomClient& client,
              const std::string& room)
{
    // The platform's own messages reach the user through the caller's Say, with the same prefix as
    // every other message.
    venue::RemoteHidPlatform platform(client, room, [&](const std::string& text) {
        cx.Say("ktvtune-cli: %s\n", text.c_str());
    });
    // The remote context copies the streams, terminal, venue file and quiet setting from cx, but
    // its box traffic goes through platform, which lives only in this frame.
    Context remote(cx.Out, cx.Err, platform);
    remote.In = cx.In;
    remote.Terminal = cx.Terminal;
    remote.VenueFile = cx.VenueFile;
    remote.Ui.Quiet = cx.Ui.Quiet;
    // An import is not done through the remote platform: the whole image is hex-encoded and sent
    // as one "import" request. The lambda captures locals by reference, so it is valid only while
    // RunOnRoom runs.
    remote.ImportOnRoom = [&](EqChannel channel, const DapBytes& image) {
        const Json body = {{"op", "import"}, {"channel", EqChannelName(channel)},
                           {"dap", venue::Hex(image.data(), image.size())}};
        return WholeOnRoom(remote, command, a, client, room, body);
    };
    // While the command runs, the remote context's interface is the current one; the previous
    // interface is put back afterwards.
    UserInterface* before = SetUserInterface(&remote.Ui);
    const int status = command.Run(remote, a);
    SetUserInterface(before);
    // Hid() is pointed back at the caller's platform before the remote platform in this frame goes
    // away.
    Hid().SetPlatform(&cx.Platform);
    return status;
}

// Room2 before Room10: digits compare as numbers.
bool NaturalLess(const std::string& a, const std::string& b)
{
    // Two cursors are kept because digit runs of different lengths advance i and j by different
    // amounts.
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
            std::size_t ei = i, ej = j;
            while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei])))
                ++ei;
            while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej])))
                ++ej;
            // A digit run is compared as a number without converting it: the shorter run is
            // smaller, and equal lengths compare as text. For example, "2" against "10" has sizes
            // 1 and 2, so Room2 sorts before Room10, and "2" also sorts before "02".
            const std::string na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
            if (na.size() != nb.size())
                return na.size() < nb.size();
            if (na != nb)
                return na < nb;
            i = ei;
            j = ej;
        } else {
            // Other characters compare by their char value, so case matters: 'R' sorts before 'r'.
            if (a[i] != b[j])
                return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    // When either name runs out, the one with fewer characters left is smaller. "Room" against
    // "Room1" leaves 0 and 1, giving true; equal names give false, as a strict ordering needs.
    return a.size() - i < b.size() - j;
}

// A whole change waits longer: the agent reads and writes the box in between.
constexpr int WholeTimeoutMs = 3 * venue::RemoteTimeoutMs;

// These commands go to the room's agent as one request instead of through the remote platform.
// History, though it changes nothing, is among them.
bool IsWhole(const Command& c)
{
    for (const char* name : {"write", "recall", "restore", "history"})
        if (std::strcmp(c.Name, name) == 0)
            return true;
    return false;
}

// Why a room cannot be used now; empty when its agent and box are there.
std::string Unavailable(venue::RoomClient& client, const std::string& room)
{
    // The checks run in this order: room unknown to the broker, agent offline, then box missing. A
    // missing "online" or "boxPresent" key counts as false.
    const auto state = client.State(room);
    if (!state)
        return "no room '" + room + "' is known to the broker (see 'venue list')";
    if (!state->value("online", false))
        return "room " + room + " is offline";
    if (!state->value("boxPresent", false))
        return "room " + room + ": box gone (its agent is online, the box is not)";
    return {};
}

// The request a whole command makes, or the exit status of its refusal.
struct WholeRequest {
    // The JSON request for the agent; it is only meaningful when Refused is below zero.
    Json Body;
    // -1 means the request was built; any other value is the exit status to return at once.
    int Refused = -1;
};

// Reached only for the four IsWhole commands, so the final else is history.
WholeRequest BuildWhole(Context& cx, const Command& c, const Arguments& a)
{
    WholeRequest w;
    const std::string name = c.Name;
    if (name == "write") {
        if (a.Free.size() != 1)
            return {{}, Refuse(cx, a, "write needs exactly one FILE.dap")};
        // Writing to several rooms is done with a --room pattern, not --all.
        if (a.Flag("--all"))
            return {{}, Refuse(cx, a, "--all and --venue exclude each other: name the rooms with --room")};
        DapBytes preset{};
        if (const DapReadError error = LoadDapFile(a.Free[0], preset); error != DapReadError::None) {
            cx.Say("ktvtune-cli: %s: %s\n", a.Free[0].c_str(), DapReadErrorText(error));
            return {{}, ExitUsage};
        }
        // This keeps only the part after the last '/'. With no slash, find_last_of gives npos, and
        // npos + 1 wraps to 0, so the whole name is kept.
        const std::string file = a.Free[0].substr(a.Free[0].find_last_of('/') + 1);
        w.Body = {{"op", "write"}, {"dap", venue::Hex(preset.data(), preset.size())}, {"name", file}};
    } else if (name == "recall") {
        // A missing slot reaches ParseSlot as empty text; the refusal message is then chosen by
        // whether any text was given.
        const std::string slotText = a.Free.empty() ? "" : a.Free[0];
        const auto slot = ParseSlot(slotText);
        if (!slot)
            return {{}, Refuse(cx, a, slotText.empty() ? "recall needs one slot number"
                                                         : "the slot must be 1..8, not '" + slotText + "'")};
        w.Body = {{"op", "recall"}, {"slot", *slot}};
    } else if (name == "restore") {
        if (a.Free.size() != 1)
            return {{}, Refuse(cx, a, "restore needs one number from 'history'")};
        std::size_t n = 0;
        const std::string& text = a.Free[0];
        // from_chars into size_t rejects a sign, an empty string and trailing text ("3x" stops
        // before the end). The n < 1 test rejects "0".
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        if (ec != std::errc() || end != text.data() + text.size() || n < 1)
            return {{}, Refuse(cx, a, "the number must be 1 or more, not '" + text + "'")};
        w.Body = {{"op", "restore"}, {"n", n}};
    } else {
        if (!a.Free.empty())
            return {{}, Refuse(cx, a, "history takes no arguments")};
        w.Body = {{"op", "history"}};
    }
    return w;
}

// The agent's answer as the command's own output; the exit status.
int ShowAnswer(Context& cx, const Command& c, const Arguments& a, const std::string& room, const Json& answer)
{
    // The answer is checked in this order: a refusal, a gone box, then messages and events, then
    // the status.
    if (answer.contains("refused")) {
        cx.Say("ktvtune-cli: room %s refused the request: %s (nothing was sent to the box)\n", room.c_str(),
               answer.value("refused", std::string()).c_str());
        return ExitFailed;
    }
    if (answer.value("gone", false)) {
        cx.Say("ktvtune-cli: room %s: box gone (its agent is online, the box is not)\n", room.c_str());
        cx.Ui.SetStatus(StatusPanel::Connection, Notice::ConnectNo);
        return ExitFailed;
    }
    if (answer.contains("say"))
        cx.Say("ktvtune-cli: %s\n", answer.value("say", std::string()).c_str());
    if (answer.contains("events"))
        for (const Json& e : answer["events"]) {
            const std::optional<Outcome> outcome = venue::RelayedOutcome(e);
            if (e.contains("status") && outcome)
                cx.Ui.SetStatus(StatusPanel(e.value("panel", 0)), *outcome);
            else if (e.contains("status"))
                cx.Ui.SetStatusText(StatusPanel(e.value("panel", 0)), e.value("status", std::string()));
            else if (e.contains("message") && outcome)
                cx.Ui.Show(*outcome);
            else if (e.contains("message"))
                cx.Ui.ShowMessage(e.value("message", std::string()));
            else if (e.contains("say"))
                cx.Say("ktvtune-cli: %s\n", e.value("say", std::string()).c_str());
        }
    // An answer with no "status" counts as a failure.
    int status = answer.value("status", int(ExitFailed));
    // History entries are numbered from 1, which is the number restore takes.
    if (std::strcmp(c.Name, "history") == 0 && answer.contains("entries")) {
        const Json& entries = answer["entries"];
        if (entries.empty())
            cx.Say("no saved states of %s\n", answer.value("box", std::string()).c_str());
        if (answer.contains("interrupted"))
            cx.Say("ktvtune-cli: room %s: %s\n", room.c_str(), answer.value("interrupted", std::string()).c_str());
        std::size_t n = 0;
        for (const Json& e : entries)
            cx.Print("%zu\t%s\t%s\t%s\n", ++n, e.value("time", std::string()).c_str(),
                     e.value("after", std::string()).c_str(), e.value("user", std::string()).c_str());
    }
    const std::string& out = a.Value("--output");
    // For recall with --output, the image the agent returns is decoded over freshly loaded
    // defaults and saved locally. Bad hex or an image that will not apply gives ExitFailed; a
    // failed save gives ExitUsage.
    if (status == ExitOk && std::strcmp(c.Name, "recall") == 0 && !out.empty()) {
        DapBytes image{};
        const std::string hex = answer.value("dap", std::string());
        LoadDefaults();
        if (!venue::FromHex(hex, image.data(), image.size()) || !ApplyDapWhole(image.data(), image.size()))
            status = ExitFailed;
        else if (!SaveImage(cx, out))
            status = ExitUsage;
    }
    return status;
}

// One whole change on one room: carried out by its agent as one request.
int WholeOnRoom(Context& cx, const Command& c, const Arguments& a, venue::RoomClient& client, const std::string& room,
                const Json& body)
{
    // When history finds the room unavailable, it leaves the connection panel as it was.
    if (const std::string why = Unavailable(client, room); !why.empty()) {
        cx.Say("ktvtune-cli: %s\n", why.c_str());
        if (std::strcmp(c.Name, "history") != 0)
            cx.Ui.SetStatus(StatusPanel::Connection, Notice::ConnectNo);
        return ExitFailed;
    }
    std::string why;
    const auto answer = client.Call(room, body, why, WholeTimeoutMs);
    if (!answer) {
        cx.Say("ktvtune-cli: %s; the journal of the room keeps the state from before any change\n", why.c_str());
        return ExitFailed;
    }
    return ShowAnswer(cx, c, a, room, *answer);
}

// The same change on every room a pattern names, all at once; one line per room.
int WholeOnRooms(Context& cx, venue::RoomClient& client, const std::string& pattern,
                 const Json& body)
{
    // The pattern is matched against every room the broker reports, and the matches are sorted
    // naturally so the output order is fixed.
    std::vector<std::string> rooms;
    for (const auto& [room, state] : client.States())
        if (venue::MatchesPattern(pattern, room))
            rooms.push_back(room);
    std::sort(rooms.begin(), rooms.end(), NaturalLess);
    if (rooms.empty()) {
        cx.Say("ktvtune-cli: no room matches '%s' (see 'venue list')\n", pattern.c_str());
        return ExitFailed;
    }
    using Outcome = std::pair<bool, std::string>; // ok, and what to print
    std::vector<std::future<Outcome>> outcomes;
    // Each room gets its own thread. The lambda copies room and body, while the shared client is
    // captured by reference; every future is collected before this function returns.
    for (const std::string& room : rooms)
        outcomes.push_back(std::async(std::launch::async, [&client, room, body]() -> Outcome {
            if (std::string why = Unavailable(client, room); !why.empty())
                return {false, why};
            std::string why;
            const auto answer = client.Call(room, body, why, WholeTimeoutMs);
            if (!answer)
                return {false, why};
            if (answer->contains("refused"))
                return {false, "refused: " + answer->value("refused", std::string())};
            if (answer->value("gone", false))
                return {false, "box gone"};
            // The text printed for a room is its last "message" event, or this default when there
            // is none.
            std::string last = "no answer from the box";
            if (answer->contains("events"))
                for (const Json& e : (*answer)["events"])
                    if (e.contains("message"))
                        last = e.value("message", std::string());
            // A missing "status" defaults to 1, which is not 0, so it counts as a failure.
            return {answer->value("status", 1) == 0, last};
        }));
    int status = ExitOk;
    // Results are printed in sorted order and flushed line by line. A slow room delays only the
    // lines after it, and any failure makes the overall exit ExitFailed.
    for (std::size_t i = 0; i < rooms.size(); ++i) {
        const auto [ok, outcome] = outcomes[i].get();
        if (!ok)
            status = ExitFailed;
        cx.Print("%s\t%s\n", rooms[i].c_str(), outcome.c_str());
        std::fflush(cx.Out);
    }
    return status;
}

} // namespace

// Without a venue file, or for the venue command itself, the command runs locally. Otherwise the
// options are checked in order before anything connects.
int RunVenueAware(Context& cx, const Command& command, const Arguments& a)
{
    if (cx.VenueFile.empty() || std::strcmp(command.Name, "venue") == 0)
        return command.Run(cx, a);
    const std::string& room = a.Value("--room");
    if (!OnRooms(command))
        return UsageError(cx, MainUsage(), std::string(command.Name) + " does not work on a venue's room");
    if (room.empty())
        return UsageError(cx, MainUsage(), "--venue needs --room ROOM");
    if (!cx.WantedBox.empty())
        return UsageError(cx, MainUsage(), "--device and --venue exclude each other");
    if (!venue::IsRoomPattern(room))
        return UsageError(cx, MainUsage(), "a room name takes letters, digits, '-', '_' and '.' (and * ? in a pattern)");
    const auto access = LoadAccess(cx);
    if (!access)
        return ExitUsage;
    venue::RoomClient client(*access);
    std::string why;
    if (!client.Connect(why)) {
        cx.Say("ktvtune-cli: %s\n", why.c_str());
        return ExitFailed;
    }
    // A room name containing * or ? is treated as a pattern.
    const bool pattern = room.find_first_of("*?") != std::string::npos;
    if (pattern && std::strcmp(command.Name, "write") != 0 && std::strcmp(command.Name, "recall") != 0)
        return UsageError(cx, MainUsage(), "a room pattern takes write or recall; name one room for " +
                                               std::string(command.Name));
    // Commands that are not whole go through the remote platform, to one room only.
    if (!IsWhole(command))
        return RunOnRoom(cx, command, a, client, room);
    const WholeRequest w = BuildWhole(cx, command, a);
    if (w.Refused >= 0)
        return w.Refused;
    // The caller's interface is made current while the requests run, then restored.
    UserInterface* before = SetUserInterface(&cx.Ui);
    const int status = pattern ? WholeOnRooms(cx, client, room, w.Body)
                               : WholeOnRoom(cx, command, a, client, room, w.Body);
    SetUserInterface(before);
    return status;
}

namespace {

// Empty fields print as "-" so the tab-separated columns never collapse.
std::string Or(const std::string& text) { return text.empty() ? "-" : text; }

} // namespace

// Free holds the subcommand word itself, so exactly one entry means no further arguments were
// given.
int VenueList(Context& cx, const Arguments& a)
{
    if (a.Free.size() != 1)
        return Refuse(cx, a, "venue list takes no arguments");
    if (cx.VenueFile.empty())
        return Refuse(cx, a, "venue list needs --venue FILE.venue");
    const auto access = LoadAccess(cx);
    if (!access)
        return ExitUsage;
    venue::RoomClient client(*access);
    std::string why;
    if (!client.Connect(why)) {
        cx.Say("ktvtune-cli: %s\n", why.c_str());
        return ExitFailed;
    }
    const std::string& pattern = a.Value("--room");
    std::vector<std::pair<std::string, Json>> rooms;
    for (auto& [room, state] : client.States())
        if (pattern.empty() || venue::MatchesPattern(pattern, room))
            rooms.emplace_back(room, state);
    std::sort(rooms.begin(), rooms.end(), [](const auto& x, const auto& y) { return NaturalLess(x.first, y.first); });
    // When nothing is listed, the message names the pattern if one was given, and the exit status
    // is ExitFailed.
    if (rooms.empty())
        cx.Say("no room is known to the broker%s\n", pattern.empty() ? "" : (" matching '" + pattern + "'").c_str());
    for (const auto& [room, s] : rooms) {
        const bool online = s.value("online", false);
        // The state is "offline" when the agent is down, "online" when its box is present, and
        // "box gone" otherwise.
        const std::string state = !online ? "offline" : s.value("boxPresent", false) ? "online" : "box gone";
        // For an online room this is since when it has been online; for an offline room, when it
        // was last seen.
        const std::string since = online ? s.value("since", std::string()) : s.value("seen", std::string());
        std::string tuner = "-";
        if (s.contains("tuner") && s["tuner"].is_object())
            tuner = s["tuner"].value("user", std::string()) + " since " + s["tuner"].value("since", std::string());
        std::string change = "-";
        if (s.contains("lastChange") && s["lastChange"].is_object()) {
            const Json& c = s["lastChange"];
            change = c.value("user", std::string()) + " " + c.value("when", std::string()) + " " +
                     c.value("what", std::string());
        }
        // A whole change its agent did not finish follows, until a later one clears it.
        const std::string interrupted = s.value("interrupted", std::string());
        // The columns are room, state, since, box, tuner, last change and preset. The interrupted
        // note is added as an eighth column only when present.
        cx.Print("%s\t%s\t%s\t%s\t%s\t%s\t%s%s\n", room.c_str(), state.c_str(), Or(since).c_str(),
                 Or(s.value("box", std::string())).c_str(), tuner.c_str(), change.c_str(),
                 Or(s.value("preset", std::string())).c_str(), interrupted.empty() ? "" : ("\t" + interrupted).c_str());
    }
    return rooms.empty() ? ExitFailed : ExitOk;
}

} // namespace ktv::cli
