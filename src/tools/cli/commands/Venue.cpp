// venue: set up a venue (its broker, its users) and look at its rooms.

#include "../Command.h"
#include "../VenueRooms.h"

#include "venue/Process.h"
#include "venue/RoomClient.h"
#include "venue/Schedule.h"
#include "venue/VenueFile.h"
#include "venue/Setup.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <unistd.h>

namespace ktv::cli {
namespace {

// Reports a failure from the venue library or the broker with the tool's prefix on the error
// stream and gives ExitFailed; a bad command line goes through Refuse instead.
int Failed(Context& cx, const std::string& why)
{
    cx.Say("ktvtune-cli: %s\n", why.c_str());
    return ExitFailed;
}

// Takes the whole text as one decimal number from 1 to 65535: "8883" gives 8883, "80x" fails
// because from_chars stops before the 'x', "0" and "70000" fail the range, and empty text fails in
// from_chars.
std::optional<int> ParsePort(const std::string& text)
{
    int port = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (ec != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

// Free holds the action and then the folder, so exactly two words are needed. Options left empty
// keep InitOptions' own values, except --bind, which is copied even when empty.
int Init(Context& cx, const Arguments& a)
{
    if (a.Free.size() != 2)
        return Refuse(cx, a, "venue init needs one folder");
    venue::InitOptions o;
    // get_option_no_throw gives null when no --host option is registered, and results() gives
    // every --host in the order given, so the option can be repeated.
    if (const CLI::Option* hosts = a.Parsed->get_option_no_throw("--host"))
        for (const std::string& h : hosts->results())
            o.Hosts.push_back(h);
    // The port is checked only when it is given, so an absent --port leaves o.Port as InitOptions
    // set it.
    if (!a.Value("--port").empty()) {
        const auto port = ParsePort(a.Value("--port"));
        if (!port)
            return Refuse(cx, a, "the port must be 1..65535, not '" + a.Value("--port") + "'");
        o.Port = *port;
    }
    o.Bind = a.Value("--bind");
    if (!a.Value("--site").empty())
        o.Site = a.Value("--site");
    if (!a.Value("--user").empty())
        o.FirstUser = a.Value("--user");
    std::string next, why;
    // InitVenue fills `next` with the text printed on success, or `why` with the reason it failed.
    if (!venue::InitVenue(a.Free[1], o, next, why))
        return Failed(cx, why);
    cx.Print("%s", next.c_str());
    return ExitOk;
}

int AddUser(Context& cx, const Arguments& a)
{
    // Free holds "add-user", the folder and the user name. The role must be present, but its value
    // is judged by venue::AddUser rather than here, and --room is passed even when empty.
    if (a.Free.size() != 3)
        return Refuse(cx, a, "venue add-user needs a folder and a user name");
    if (a.Value("--role").empty())
        return Refuse(cx, a, "venue add-user needs --role technician|staff|agent");
    std::string file, why;
    if (!venue::AddUser(a.Free[1], {a.Free[2], a.Value("--role"), a.Value("--room")}, file, why))
        return Failed(cx, why);
    // On success this prints the path of the user's file that venue::AddUser returned.
    cx.Print("%s\n", file.c_str());
    return ExitOk;
}

int RemoveUser(Context& cx, const Arguments& a)
{
    // Free holds "remove-user", the folder and the name. A removal prints nothing on success.
    if (a.Free.size() != 3)
        return Refuse(cx, a, "venue remove-user needs a folder and a user name");
    std::string why;
    if (!venue::RemoveUser(a.Free[1], a.Free[2], why))
        return Failed(cx, why);
    return ExitOk;
}

int Limits(Context& cx, const Arguments& a)
{
    // Only the action word may be free. The room must pass IsPlainName, so a pattern such as the
    // schedule accepts is refused here.
    if (a.Free.size() != 1)
        return Refuse(cx, a, "venue limits takes no arguments");
    const std::string& room = a.Value("--room");
    if (cx.VenueFile.empty() || room.empty() || !venue::IsPlainName(room))
        return Refuse(cx, a, "venue limits needs --venue FILE and --room ROOM (one room)");
    // The request carries only the limits given: --mic 200 alone gives {"op":"limits","mic":200}.
    // With none given it still goes out, and the limits in the answer are printed.
    venue::Json request = {{"op", "limits"}};
    for (const char* which : {"mic", "music", "effect"}) {
        const std::string& text = a.Value(std::string("--") + which);
        if (text.empty())
            continue;
        int v = -1;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        // v is an int, so "-1" parses and then fails v < 0, while "300" fails the upper bound. The
        // first bad limit refuses the whole request before anything is sent.
        if (ec != std::errc() || end != text.data() + text.size() || v < 0 || v > 255)
            return Refuse(cx, a, std::string("the ") + which + " limit must be 0..255, not '" + text + "'");
        request[which] = v;
    }
    std::string why;
    // The venue file is read and the broker reached only after every argument has passed, so a bad
    // option never opens a connection.
    const auto access = venue::ReadVenueFile(cx.VenueFile, &why);
    if (!access)
        return Failed(cx, why);
    venue::RoomClient client(*access);
    if (!client.Connect(why))
        return Failed(cx, why);
    const auto answer = client.Call(room, request, why);
    if (!answer)
        return Failed(cx, why);
    // A refusal arrives as an answer carrying a "refused" field with the reason, not as a failed
    // call.
    if (answer->contains("refused"))
        return Failed(cx, "room " + room + " refused the request: " + answer->value("refused", std::string()));
    const venue::Json& l = (*answer)["limits"];
    // A limit the answer does not carry is printed as 255.
    cx.Print("mic\t%d\nmusic\t%d\neffect\t%d\n", l.value("mic", 255), l.value("music", 255), l.value("effect", 255));
    return ExitOk;
}

// take-over and release: the one-tuner hold on a room.
int Hold(Context& cx, const Arguments& a, const std::string& op)
{
    // This is the same check as in Limits, plus no free words after the action.
    const std::string& room = a.Value("--room");
    if (a.Free.size() != 1 || cx.VenueFile.empty() || room.empty() || !venue::IsPlainName(room))
        return Refuse(cx, a, "venue " + op + " needs --venue FILE and --room ROOM (one room)");
    std::string why;
    const auto access = venue::ReadVenueFile(cx.VenueFile, &why);
    if (!access)
        return Failed(cx, why);
    venue::RoomClient client(*access);
    if (!client.Connect(why))
        return Failed(cx, why);
    // No state means the broker does not know the room, while a state with "online" false or
    // missing means the room is offline; either way nothing is sent.
    const auto state = client.State(room);
    if (!state || !state->value("online", false))
        return Failed(cx, "room " + room + " is " + (state ? "offline" : "not known to the broker"));
    // The question is asked only on a terminal. Without one, such as in a script, the take-over
    // goes ahead without asking.
    if (op == "take-over" && state->contains("tuner") && cx.Terminal) {
        // Taking a room from someone tuning it is asked, and the agent records it.
        const venue::Json& t = (*state)["tuner"];
        cx.Say("Room %s is being tuned by %s since %s. Take it over? [y/N] ", room.c_str(),
               t.value("user", std::string()).c_str(), t.value("since", std::string()).c_str());
        char answer[16] = {};
        // End of input or any answer not starting with y or Y ends with ExitFailed and no message,
        // and no request is sent.
        if (!std::fgets(answer, sizeof answer, cx.In) || (answer[0] != 'y' && answer[0] != 'Y'))
            return ExitFailed;
    }
    // The op sent is the action word itself, "take-over" or "release".
    const auto answer = client.Call(room, {{"op", op}}, why);
    if (!answer)
        return Failed(cx, why);
    if (answer->contains("refused"))
        return Failed(cx, "room " + room + " refused the request: " + answer->value("refused", std::string()));
    // "from" names the previous holder. Release prints nothing, and a take-over prints the plain
    // message when the room was free or was already held by this same user.
    const std::string from = answer->value("from", std::string());
    if (op == "take-over")
        cx.Print("%s\n", from.empty() || from == access->User ? ("you hold room " + room).c_str()
                                                               : ("you hold room " + room + ", taken over from " + from).c_str());
    return ExitOk;
}

// schedule set|list|remove: the time-of-day tunings the agents carry out.
int Schedule(Context& cx, const Arguments& a)
{
    // Free[0] is "schedule", so the sub-action is the second word. With no second word it is empty
    // and gets refused.
    const std::string what = a.Free.size() > 1 ? a.Free[1] : "";
    if (what != "set" && what != "list" && what != "remove")
        return Refuse(cx, a, "venue schedule needs set, list or remove");
    if (cx.VenueFile.empty())
        return Refuse(cx, a, "venue schedule needs --venue FILE.venue");
    // The entry is filled only for set; remove and list never read it.
    venue::ScheduleEntry entry;
    if (what == "set") {
        if (a.Free.size() != 3)
            return Refuse(cx, a, "venue schedule set needs one entry name");
        // ParseTimeOfDay gives the minute of the day, and no value for text outside 00:00 to
        // 23:59.
        const auto minute = venue::ParseTimeOfDay(a.Value("--at"));
        if (!minute)
            return Refuse(cx, a, "venue schedule set needs --at HH:MM (00:00 to 23:59)");
        int slot = 0;
        const std::string& text = a.Value("--slot");
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), slot);
        // Empty --slot is refused here just as the text "0" or "9" is; only 1 to 8 passes.
        if (text.empty() || ec != std::errc() || end != text.data() + text.size() || slot < 1 || slot > 8)
            return Refuse(cx, a, "venue schedule set needs --slot 1..8");
        if (a.Value("--room").empty())
            return Refuse(cx, a, "venue schedule set needs --room ROOM or a pattern ('VIP*')");
        std::string why;
        // The entry is built and checked from the same JSON shape the schedule uses elsewhere, and
        // its reason becomes the refusal; the time goes in again as its text.
        const auto parsed = venue::ScheduleFromJson(
            {{"name", a.Free[2]}, {"rooms", a.Value("--room")}, {"time", a.Value("--at")}, {"slot", slot}}, &why);
        if (!parsed)
            return Refuse(cx, a, why);
        entry = *parsed;
    } else if (what == "remove" && a.Free.size() != 3) {
        return Refuse(cx, a, "venue schedule remove needs one entry name");
    } else if (what == "list" && a.Free.size() != 2) {
        return Refuse(cx, a, "venue schedule list takes no arguments");
    }
    std::string why;
    const auto access = venue::ReadVenueFile(cx.VenueFile, &why);
    if (!access)
        return Failed(cx, why);
    venue::RoomClient client(*access);
    if (!client.Connect(why))
        return Failed(cx, why);
    // Set and remove return here, so the code below runs only for list.
    if (what == "set")
        return client.SetSchedule(entry, why) ? ExitOk : Failed(cx, why);
    if (what == "remove")
        return client.RemoveSchedule(a.Free[2], why) ? ExitOk : Failed(cx, why);
    // By time of day; with --room, the entries that apply to that room.
    std::vector<venue::ScheduleEntry> entries;
    const std::string& room = a.Value("--room");
    // With --room, an entry is kept when its Rooms pattern matches the room or equals it
    // literally; without --room every entry is kept.
    for (const auto& [name, e] : client.Schedule())
        if (room.empty() || venue::MatchesPattern(e.Rooms, room) || e.Rooms == room)
            entries.push_back(e);
    // stable_sort keeps entries with the same time in the order Schedule() gave them.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) { return x.Minute < y.Minute; });
    if (entries.empty())
        cx.Say("the schedule is empty%s\n", room.empty() ? "" : (" for room " + room).c_str());
    for (const venue::ScheduleEntry& e : entries)
        cx.Print("%s\t%s\t%s\tslot %d\n", venue::TimeOfDayText(e.Minute).c_str(), e.Name.c_str(), e.Rooms.c_str(), e.Slot);
    return ExitOk;
}

int Broker(Context& cx, const Arguments& a)
{
    if (a.Free.size() != 2)
        return Refuse(cx, a, "venue broker needs one folder");
    // A folder whose VenueSite is empty is taken as holding no venue.
    if (venue::VenueSite(a.Free[1]).empty())
        return Failed(cx, a.Free[1] + " holds no venue (see 'ktvtune-cli venue init')");
    const std::string conf = venue::BrokerConfig(a.Free[1]);
    // Both streams are flushed because exec replaces the process image, and any text still
    // buffered would be lost.
    std::fflush(cx.Out);
    std::fflush(cx.Err);
    // The broker in this process's place: Ctrl+C and signals reach it directly.
    execlp("mosquitto", "mosquitto", "-c", conf.c_str(), static_cast<char*>(nullptr));
    return Failed(cx, "mosquitto is not installed (scripts/deps.sh installs it)");
}

} // namespace

// The command's table entry. Run picks the action from the first free word; list and demo are
// handled by VenueList and VenueDemo from VenueRooms.h.
extern const Command VenueCommand{
    .Name = "venue",
    .Summaries = {"set up a venue (init, add-user, remove-user, broker, schedule, demo) or list its rooms"},
    .MoreOptions = true,
    .Options = {Free("ACTION"), Free("ARGS", Synopsis | Optional),
                {nullptr, "--host", "NAME", Table, "init: a name or address of the broker (repeatable)"},
                {nullptr, "--port", "N", Table, "init: the broker's TLS port (default 8883)"},
                {nullptr, "--bind", "ADDRESS", Table, "init: listen on this address only"},
                {nullptr, "--site", "NAME", Table, "init: the venue's site name (default main)"},
                {nullptr, "--user", "NAME", Table, "init: the first technician (default technician)"},
                {nullptr, "--role", "ROLE", Table, "add-user: technician, staff or agent"},
                {nullptr, "--room", "ROOM", Table, "add-user: an agent's room, or the one room of a staff user"},
                {nullptr, "--mic", "N", Table, "limits: the highest mic volume staff may set"},
                {nullptr, "--music", "N", Table, "limits: the highest music volume staff may set"},
                {nullptr, "--effect", "N", Table, "limits: the highest effect volume staff may set"},
                {nullptr, "--rooms", "N", Table, "demo: how many rooms (default 3)"},
                {nullptr, "--at", "HH:MM", Table, "schedule set: the time of day (the room PC's clock)"},
                {nullptr, "--slot", "N", Table, "schedule set: the slot recalled, 1..8"}},
    .Description = R"(Sets up a venue, where every room's box is reached through one broker.
ACTION is one of:
  venue init DIR [--host NAME]... [--port N]
                          a venue folder: its certificate authority, the
                          broker's certificate and configuration (TLS only,
                          passwords, ACL) and a first technician
  venue add-user DIR NAME --role technician|staff|agent [--room ROOM]
                          a user, and DIR/users/NAME.venue, the one file
                          that person or agent needs
  venue remove-user DIR NAME
  venue broker DIR        runs the venue's broker (mosquitto) in the foreground
  venue list              with --venue FILE: every room, online or not, its
                          box, its tuner, its last change, its preset and,
                          if any, a whole change its agent did not finish
  venue limits [--mic N] [--music N] [--effect N]
                          with --venue FILE --room ROOM: the highest master
                          volumes staff may set in that room (a technician)
  venue take-over, venue release
                          with --venue FILE --room ROOM: take the room from the
                          technician tuning it (asked, and recorded), or let
                          it go; a hold also lapses after a set idle time
  venue schedule set NAME --room ROOM|PATTERN --at HH:MM --slot N
  venue schedule list [--room ROOM]
  venue schedule remove NAME
                          with --venue FILE: time-of-day tunings, slot
                          recalls the rooms' agents carry out themselves
                          (a technician sets them); a recall missed while
                          an agent or its box was off is carried out when
                          they return, until the room's next entry is due
  venue demo [--rooms N]  a private venue with a broker and N agents on
                          virtual boxes, until Ctrl+C
)",
    .Run = [](Context& cx, const Arguments& a) {
        // With no free words, `what` is empty and falls through every check to the "venue needs
        // what to do" refusal.
        const std::string what = a.Free.empty() ? "" : a.Free[0];
        if (what == "init")
            return Init(cx, a);
        if (what == "add-user")
            return AddUser(cx, a);
        if (what == "remove-user")
            return RemoveUser(cx, a);
        if (what == "broker")
            return Broker(cx, a);
        if (what == "list")
            return VenueList(cx, a);
        if (what == "limits")
            return Limits(cx, a);
        if (what == "take-over" || what == "release")
            return Hold(cx, a, what);
        if (what == "schedule")
            return Schedule(cx, a);
        if (what == "demo")
            return VenueDemo(cx, a);
        return Refuse(cx, a, what.empty() ? "venue needs what to do" : "no venue command '" + what + "'");
    },
};

} // namespace ktv::cli
