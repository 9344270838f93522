/*
 * Serves one room's box to remote clients over MQTT. Requests arrive on the room's request topics,
 * are queued per user and taken in turn by Run's loop, and each answer goes to the asker's reply
 * topic; answers are remembered by user and id, so a repeated request is answered again without
 * acting twice. Single reports pass straight to the box, while a whole change (write, recall,
 * restore, import) links the box, reads it, journals its state, writes and records who changed
 * what, keeping an on-disk mark so that a change cut short by the agent's death is reported after
 * the next start. A technician's requests put a hold on the room that turns others away until it
 * is released, taken over or left idle. The room's state is published retained, with an offline
 * last will, and a schedule of slot recalls is kept on disk and carried out from the same loop.
 */
#include "Agent.h"

#include "base/TimeAndPaths.h"
#include "device/HidPro.h"
#include "params/BoxLink.h"
#include "params/Commands.h"
#include "params/Gloable.h"
#include "params/ImageDiff.h"
#include "base/UserInterface.h"
#include "presets/BoxJournal.h"
#include "presets/DapFile.h"
#include "protocol/CommandTable.h"
#include "venue/Clock.h"
#include "venue/Topics.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace ktv::agent {

namespace fs = std::filesystem;
using namespace venue;

namespace {

// Cap on the answers kept in answered_. Once it is passed, the oldest key in answeredOrder_ is
// dropped, so the 4097th answer evicts the first, and a repeat of that first request is handled
// afresh.
constexpr std::size_t RememberedAnswers = 4096;
// Cap on one user's waiting requests. With 256 already queued, a 257th from the same user is
// dropped without an answer, while other users' queues are unaffected.
constexpr std::size_t MostQueuedPerUser = 256;

// The box's platform, telling the agent of each report before it is written.
class SendingWatch final : public HidPlatform {
public:
    // Holds inner by reference, so the wrapped platform must outlive this object; the agent keeps
    // both for its own lifetime.
    SendingWatch(HidPlatform& inner, std::function<void(const Report&)> sending)
        : inner_(inner), sending_(std::move(sending))
    {
    }
    std::vector<HidInterface> ListInterfaces() override { return inner_.ListInterfaces(); }
    PlatformHandle Open(const std::string& path) override { return inner_.Open(path); }
    // The callback runs before the report is handed on. During a whole change, the underway mark
    // therefore lists a report even when the write fails or the agent dies while writing it.
    bool Write(PlatformHandle handle, const Report& report) override
    {
        sending_(report);
        return inner_.Write(handle, report);
    }
    bool Read(PlatformHandle handle, Report& report, std::size_t& bytesRead, int timeoutMs) override
    {
        return inner_.Read(handle, report, bytesRead, timeoutMs);
    }
    void Close(PlatformHandle handle) override { inner_.Close(handle); }
    std::uint32_t LastError() override { return inner_.LastError(); }
    LinkWatch WatchLink(PlatformHandle handle) override { return inner_.WatchLink(handle); }
    bool HungUp(PlatformHandle handle) override { return inner_.HungUp(handle); }

private:
    HidPlatform& inner_;
    std::function<void(const Report&)> sending_;
};

} // namespace

// Local wall-clock stamp used for every since, seen, when and time field the agent publishes or
// writes.
std::string Now() { return LocalStampText(LocalNow()); }

// Limits, an interrupted mark and the schedule are loaded from DataDir before any connection, so
// the first published state already carries them. The will is the offline state, retained, so
// subscribers see the room go offline if the agent dies without Run's clean stop.
Agent::Agent(AgentOptions options, HidPlatform& platform)
    : options_(std::move(options)), platform_(platform), mqtt_(options_.Access, "agent-" + options_.Room)
{
    watched_ = std::make_unique<SendingWatch>(platform_, [this](const Report& report) { Sending(report); });
    since_ = Now();
    LoadLimits();
    LoadInterrupted();
    LoadSchedule();
    mqtt_.SetWill(StateTopic(options_.Access.Site, options_.Room), StateJson(false).dump(), true);
    // Subscribes and publishes on connection. AnnounceInterrupted sends its audit message at most
    // once per run, because announced_ guards it.
    mqtt_.OnConnected = [this] {
        mqtt_.Subscribe(RequestFilter(options_.Access.Site, options_.Room));
        mqtt_.Subscribe(ScheduleFilter(options_.Access.Site));
        PublishState();
        AnnounceInterrupted();
    };
    mqtt_.OnMessage = [this](const std::string& topic, const std::string& payload, bool) { Receive(topic, payload); };
}

// Builds the retained state under stateMutex_. boxPresent and tuner appear only when online is
// true, so the will and the clean-stop message never claim a box or a holder. Optional keys are
// left out while their values are null or empty.
Json Agent::StateJson(bool online) const
{
    std::lock_guard lock(stateMutex_);
    Json j = {{"room", options_.Room}, {"online", online}, {"since", since_}, {"box", boxId_},
              {"boxPresent", online && boxPresent_}, {"agent", options_.Access.User}, {"limits", LimitsJson()},
              {"seen", Now()}};
    if (!lastChange_.is_null())
        j["lastChange"] = lastChange_;
    if (online && !holder_.empty())
        j["tuner"] = {{"user", holder_}, {"since", holdSince_}};
    if (!preset_.empty())
        j["preset"] = preset_;
    if (!interrupted_.is_null())
        j["interrupted"] = InterruptedText();
    if (!nextSchedule_.is_null())
        j["nextSchedule"] = nextSchedule_;
    if (!pendingSchedule_.is_null())
        j["pendingSchedule"] = pendingSchedule_;
    return j;
}

void Agent::PublishState()
{
    mqtt_.Publish(StateTopic(options_.Access.Site, options_.Room), StateJson(true).dump(), true);
}

// Schedule topics are matched on the schedule filter with its last character dropped, and whatever
// follows is taken as the entry's name. Request topics are split the same way: a rest of
// "staff/ann" gives role "staff" and user "ann".
void Agent::Receive(const std::string& topic, const std::string& payload)
{
    const std::string filter = ScheduleFilter(options_.Access.Site);
    if (topic.starts_with(filter.substr(0, filter.size() - 1))) {
        ReceiveSchedule(topic.substr(filter.size() - 1), payload);
        return;
    }
    // ktv/<site>/<room>/req/<role>/<user>
    const std::string head = RequestFilter(options_.Access.Site, options_.Room);
    const std::string prefix = head.substr(0, head.size() - 1);
    if (!topic.starts_with(prefix))
        return;
    const std::string rest = topic.substr(prefix.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string::npos)
        return;
    // Parsing with exceptions off turns bad JSON into a discarded value, which fails the is_object
    // test below and drops the message.
    Request r{rest.substr(0, slash), rest.substr(slash + 1), Json::parse(payload, nullptr, false)};
    // A request needs a string id for the answer cache and a plain client name to build the reply
    // topic; without them there is nowhere to answer, so it is dropped silently.
    if (!IsPlainName(r.Role) || !IsPlainName(r.User) || !r.Body.is_object() || !r.Body.contains("id") ||
        !r.Body["id"].is_string() || !IsPlainName(r.Body.value("client", std::string())))
        return; // no one to answer
    std::lock_guard lock(queueMutex_);
    // turn_ lists each user with waiting requests exactly once, because a user is pushed only when
    // their queue goes from empty to non-empty.
    std::deque<Request>& mine = queues_[r.User];
    if (mine.size() >= MostQueuedPerUser)
        return; // a flood: the sender times out, the others are served
    if (mine.empty())
        turn_.push_back(r.User);
    mine.push_back(std::move(r));
    queued_.notify_one();
}

// Round robin, one request per turn. With turn_ = [a, b] and a holding three requests, a's first
// is returned and turn_ becomes [b, a], so a busy user cannot starve the others. Returns false
// when nothing arrives within waitMs; the predicate covers spurious wakes.
bool Agent::Next(Request& request, int waitMs)
{
    std::unique_lock lock(queueMutex_);
    if (!queued_.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return !turn_.empty(); }))
        return false;
    const std::string user = turn_.front();
    turn_.pop_front();
    std::deque<Request>& mine = queues_[user];
    request = std::move(mine.front());
    mine.pop_front();
    if (!mine.empty())
        turn_.push_back(user);
    else
        queues_.erase(user);
    return true;
}

// A repeated id from the same user, such as a client resending after a lost reply, gets the stored
// text back without Handle running again, so a write is not applied twice.
void Agent::Serve(const Request& r)
{
    const std::string id = r.Body["id"];
    const std::string reply = ReplyTopic(options_.Access.Site, options_.Room, r.User, r.Body["client"]);
    // The id is the sender's: the same id from another user is another request.
    const std::string key = r.User + "/" + id;
    if (const auto it = answered_.find(key); it != answered_.end()) {
        mqtt_.Publish(reply, it->second);
        return;
    }
    // The answer is stored before it is published, so a resend that arrives while this one is
    // still in flight finds it.
    Json answer = Handle(r);
    answer["id"] = id;
    const std::string text = answer.dump();
    answered_[key] = text;
    answeredOrder_.push_back(key);
    if (answeredOrder_.size() > RememberedAnswers) {
        answered_.erase(answeredOrder_.front());
        answeredOrder_.pop_front();
    }
    mqtt_.Publish(reply, text);
}

// Dispatches on op. Reads of the journal and the box (history, entry, image) all need the history
// permission. Exchange makes its own checks, limits needs only the technician role, and take-over
// and release deal with the hold itself.
Json Agent::Handle(const Request& r)
{
    const std::string op = r.Body.value("op", std::string());
    if (op == "exchange")
        return Exchange(r);
    if (op == "history") {
        if (auto why = WholeRefusal(r.Role, op))
            return {{"refused", *why}};
        return History();
    }
    if (op == "entry" || op == "image") {
        // A look, for a diff or a comparison: the box and its journal stay as they are.
        if (auto why = WholeRefusal(r.Role, "history"))
            return {{"refused", *why}};
        return op == "entry" ? Entry(r) : Image();
    }
    if (op == "limits") // not the box's settings: no hold needed
        return SetLimits(r);
    if (op == "take-over")
        return TakeOver(r);
    if (op == "release")
        return Release(r);
    // Only these four ops reach Whole, and Carry checks op again; an unknown op falls to the last
    // line here.
    if (op == "write" || op == "recall" || op == "restore" || op == "import")
        return Whole(r);
    return {{"refused", "the agent does not know '" + op + "'"}};
}

// With no Device option the first listed box is taken; otherwise SelectBox picks one. If no box is
// found or it fails to open, nothing changes, and CheckBox tries again on the next turn of Run's
// loop.
void Agent::OpenBox()
{
    HidPro& hid = Hid();
    const std::vector<HidInterface> boxes = hid.ListBoxes();
    const HidInterface* box = options_.Device.empty() ? (boxes.empty() ? nullptr : &boxes.front())
                                                      : SelectBox(boxes, options_.Device);
    if (!box)
        return;
    hid.DevicePath = box->Path;
    hid.OpenDevice();
    if (!hid.Opened)
        return;
    {
        std::lock_guard lock(stateMutex_);
        boxPresent_ = true;
        boxId_ = hid.OpenedId;
    }
    std::fprintf(stderr, "ktvtune-agent: room %s: serving %s\n", options_.Room.c_str(), hid.OpenedId.c_str());
    PublishState();
}

// Closes the device on every call, but logs and publishes only on the change from present to
// absent, so repeated failures on a gone box report once.
void Agent::BoxGone()
{
    Hid().CloseDevice();
    {
        std::lock_guard lock(stateMutex_);
        if (!boxPresent_)
            return;
        boxPresent_ = false;
    }
    std::fprintf(stderr, "ktvtune-agent: room %s: box gone\n", options_.Room.c_str());
    PublishState();
}

// Opens a box when none is open; otherwise it asks about a hang-up only when the link watch has
// fired.
void Agent::CheckBox()
{
    HidPro& hid = Hid();
    if (!hid.Opened) {
        OpenBox();
        return;
    }
    // A virtual box's connection tells its end at once (HungUp looks without
    // waiting); a real box's removal shows in its next exchange.
    if (LinkWatchFired(platform_.WatchLink(hid.Handle)) && platform_.HungUp(hid.Handle))
        BoxGone();
}

// Order of checks: a report that parses, a refusal for the role and the staff volume limits, and a
// hold check unless the report only reads or is a staff member's master volume. Only then are the
// box, stale answers, the write and the reply handled.
Json Agent::Exchange(const Request& r)
{
    Report report{};
    if (!FromHex(r.Body.value("report", std::string()), report, ReportSize))
        return {{"refused", "the request carries no report"}};
    if (auto why = Refusal(r.Role, report, limits_))
        return {{"refused", *why}};
    // The room stays in use while it is tuned: staff still set its volumes.
    const bool volume = report[FramePayloadAt] == Code(DspCommand::MasterVolume) && r.Role == "staff";
    // HoldRefusal also takes or renews the hold when the asker is a technician, so a technician's
    // first write here claims the room.
    if (!OnlyReads(report) && !volume)
        if (auto why = HoldRefusal(r))
            return {{"refused", *why}};
    HidPro& hid = Hid();
    if (!hid.Opened) {
        CheckBox();
        if (!hid.Opened)
            return {{"written", false}, {"error", PlatformError::NotConnected}, {"gone", true}};
    }
    // Answers left over from a request whose reader gave up belong to no one.
    Report junk;
    std::size_t n = 0;
    // A read timeout of 0 takes only what is already waiting, and at most 64 stale reports are
    // dropped so a chattering box cannot hold the loop.
    for (int i = 0; i < 64 && platform_.Read(hid.Handle, junk, n, 0); ++i) {
    }
    // A failed write marks the box gone only for a not-connected error or a hang-up; other errors
    // go back to the client and the box stays open.
    if (!platform_.Write(hid.Handle, report)) {
        const std::uint32_t error = platform_.LastError();
        if (error == PlatformError::NotConnected || platform_.HungUp(hid.Handle))
            BoxGone();
        return {{"written", false}, {"error", error}};
    }
    // The change is recorded once the write succeeds, before the reply is read, so it stays in the
    // audit even if no reply comes.
    if (!OnlyReads(report))
        Changed(r, CommandName(report[FramePayloadAt]));
    Report reply{};
    std::size_t read = 0;
    if (!platform_.Read(hid.Handle, reply, read, ReadTimeoutMs)) {
        const std::uint32_t error = platform_.LastError();
        if (error == PlatformError::NotConnected)
            BoxGone();
        // written stays true: the report reached the box even though its answer did not come back.
        return {{"written", true}, {"error", error}};
    }
    return {{"written", true}, {"report", Hex(reply, ReportSize)}, {"read", read}};
}

void Agent::Changed(const Request& r, const std::string& what)
{
    Json change = {{"user", r.User}, {"role", r.Role}, {"client", r.Body.value("client", std::string())},
                   {"when", Now()}, {"what", what}};
    {
        std::lock_guard lock(stateMutex_);
        lastChange_ = change;
    }
    mqtt_.Publish(AuditTopic(options_.Access.Site, options_.Room), change.dump());
    PublishState();
}

namespace {

// What the core shows while the agent carries out a whole change, kept in
// order so that the asking client shows the same texts as over USB. An
// outcome goes as its words and as its value ("notice", "number"): the
// client words the value itself, the words are for a client that does not.
class CapturingUi final : public UserInterface {
public:
    Json Events = Json::array();
    // Each event is one JSON object in the order the core produced it; the client replays the
    // array to show the same texts.
    void ShowMessage(std::string_view text) override { Events.push_back({{"message", std::string(text)}}); }
    void SetStatusText(StatusPanel panel, std::string_view text) override
    {
        Events.push_back({{"status", std::string(text)}, {"panel", int(panel)}});
    }
    void Show(const Outcome& outcome) override
    {
        ShowMessage(ConsoleText(outcome));
        Mark(outcome);
    }
    void SetStatus(StatusPanel panel, const Outcome& outcome) override
    {
        SetStatusText(panel, ConsoleText(outcome));
        Mark(outcome);
    }
    // Adds the outcome's code, and its number when present, to the event just pushed by
    // ShowMessage or SetStatusText, which is why Show and SetStatus call it right after them.
    void Mark(const Outcome& outcome)
    {
        Events.back()["notice"] = int(outcome.What);
        if (outcome.Number)
            Events.back()["number"] = *outcome.Number;
    }
    void SetBusyCursor(bool) override {}
    // Actually waits, since the core's pauses between steps pace the box.
    void Sleep(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    // The agent's own words, not the core's, kept in the same order as the core's events.
    void Say(const std::string& text) { Events.push_back({{"say", text}}); }
};

} // namespace

// Journals the box's current image under its id, naming the entry after the step and user. The
// first listed entry is taken as the one just saved, and its file name goes into savedFile_ for
// the underway mark and the change record.
bool Agent::SaveState(const std::string& after, const Request& r, std::string* why)
{
    BoxJournal journal(boxId_, options_.DataDir + "/journal");
    if (!journal.Save(after + " by " + r.User, why))
        return false;
    const std::vector<JournalEntry> entries = journal.List();
    savedFile_ = entries.empty() ? std::string() : fs::path(entries.front().Path).filename().string();
    return true;
}

// Appends one JSON line per change to changes.jsonl, which History later joins to journal entries
// by file name. savedFile_ is cleared so a later record, such as a take-over, does not name this
// change's journal file.
void Agent::RecordChange(const Request& r, const std::string& what)
{
    // The journal file names the state; this names who changed it, from
    // where, and what changed.
    Json record = {{"file", savedFile_}, {"user", r.User}, {"role", r.Role},
                   {"client", r.Body.value("client", std::string())}, {"time", Now()}, {"what", what}};
    std::ofstream(options_.DataDir + "/changes.jsonl", std::ios::app) << record.dump() << "\n";
    savedFile_.clear();
}

namespace {

// Holds the mark of a whole change in progress; at start-up it becomes interrupted.json.
std::string UnderwayFile(const std::string& dataDir) { return dataDir + "/underway.json"; }
std::string InterruptedFile(const std::string& dataDir) { return dataDir + "/interrupted.json"; }

// Replaced whole or not at all: an agent killed while writing it leaves the
// mark from before.
void WriteMark(const std::string& path, const Json& mark)
{
    std::error_code ec;
    // The directory is created first, since the mark can be written before anything else has made
    // DataDir.
    fs::create_directories(fs::path(path).parent_path(), ec);
    const std::string temp = path + ".new";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << mark.dump() << "\n";
        // A failed write of the temporary file leaves the earlier mark in place.
        if (!out.flush())
            return;
    }
    // The finished temporary file replaces the mark in one rename; errors are swallowed into ec.
    fs::rename(temp, path, ec);
}

} // namespace

// The mark starts at stage "reading" before the box is touched, so a death during the read is
// later reported as having happened before the box changed.
void Agent::BeginWhole(const Request& r, const std::string& step)
{
    underway_ = {{"what", step}, {"user", r.User}, {"role", r.Role}, {"client", r.Body.value("client", std::string())},
                 {"time", Now()}, {"box", boxId_}, {"stage", "reading"}};
    WriteMark(UnderwayFile(options_.DataDir), underway_);
}

// Moves the mark to "writing" and names the journal file holding the state before, before any
// write reaches the box. Sending appends to the mark only at this stage.
void Agent::WholeWriting(bool read)
{
    underway_["stage"] = "writing";
    underway_["file"] = savedFile_;
    WriteMark(UnderwayFile(options_.DataDir), underway_);
    if (!read)
        return;
    // The box's state was read again: a change left unfinished earlier is
    // now part of that state, journalled before this one.
    std::error_code ec;
    fs::remove(InterruptedFile(options_.DataDir), ec);
    std::lock_guard lock(stateMutex_);
    interrupted_ = nullptr;
}

// Runs through SendingWatch for every report written while a whole change is writing, and skips
// reports that only read. Each command is added by name, or as the hex of its command byte when it
// has no name, and the mark is rewritten every time, so after a kill it lists everything sent up
// to that point.
void Agent::Sending(const Report& report)
{
    if (!underway_.is_object() || underway_.value("stage", std::string()) != "writing" || OnlyReads(report))
        return;
    const char* name = CommandName(report[FramePayloadAt]);
    underway_["sent"].push_back(name ? std::string(name) : Hex(&report[FramePayloadAt], 1));
    WriteMark(UnderwayFile(options_.DataDir), underway_);
}

// A finished change, failed or not, leaves no mark, so only a kill between BeginWhole and here is
// found at the next start.
void Agent::EndWhole()
{
    std::error_code ec;
    fs::remove(UnderwayFile(options_.DataDir), ec);
    underway_ = nullptr;
}

// A leftover underway mark is renamed to the interrupted one and then read. An interrupted mark
// from an earlier run that was never cleared by a successful read is also picked up here.
void Agent::LoadInterrupted()
{
    // A mark still there at start-up is a change the last agent did not finish.
    std::error_code ec;
    if (fs::exists(UnderwayFile(options_.DataDir), ec))
        fs::rename(UnderwayFile(options_.DataDir), InterruptedFile(options_.DataDir), ec);
    std::ifstream in(InterruptedFile(options_.DataDir));
    const Json mark = Json::parse(in, nullptr, false);
    if (mark.is_object())
        interrupted_ = mark;
}

// Callers hold stateMutex_, as StateJson, AnnounceInterrupted and History do. A mark at stage
// "writing" with sent {"X","Y"} and file f as the second journal entry reads "<what> by <user> at
// <time> interrupted: the box may hold part of it; the state before is journal entry 2; sent to
// the box before the agent stopped: X, Y". Any other mark ends "before it changed the box".
std::string Agent::InterruptedText() const
{
    const Json& m = interrupted_;
    const std::string head =
        m.value("what", std::string()) + " by " + m.value("user", std::string()) + " at " + m.value("time", std::string()) +
        " interrupted";
    const Json sent = m.value("sent", Json::array());
    if (m.value("stage", std::string()) != "writing" || !sent.is_array() || sent.empty())
        return head + " before it changed the box";
    const std::string file = m.value("file", std::string());
    std::size_t n = 0;
    if (!file.empty()) {
        const std::vector<JournalEntry> entries =
            BoxJournal(m.value("box", std::string()), options_.DataDir + "/journal").List();
        // The entry number is one-based and counted in List order, the same numbering that the
        // restore and entry ops take as n.
        for (std::size_t i = 0; i < entries.size() && n == 0; ++i)
            if (fs::path(entries[i].Path).filename().string() == file)
                n = i + 1;
    }
    std::string names;
    for (const Json& name : sent)
        names += (names.empty() ? "" : ", ") + (name.is_string() ? name.get<std::string>() : std::string("?"));
    return head + ": the box may hold part of it; " +
           (n ? "the state before is journal entry " + std::to_string(n) : std::string("its state before was not saved")) +
           "; sent to the box before the agent stopped: " + names;
}

// Publishes the interrupted change once per run as an audit message flagged interrupted. The flag
// is set under the lock, so two connections racing here cannot both send it.
void Agent::AnnounceInterrupted()
{
    Json change;
    {
        std::lock_guard lock(stateMutex_);
        if (interrupted_.is_null() || announced_)
            return;
        announced_ = true;
        change = {{"user", interrupted_.value("user", std::string())}, {"role", interrupted_.value("role", std::string())},
                  {"client", interrupted_.value("client", std::string())}, {"when", Now()},
                  {"what", InterruptedText()}, {"interrupted", true}};
    }
    mqtt_.Publish(AuditTopic(options_.Access.Site, options_.Room), change.dump());
}

// The permission check for the op and the hold check come first; the schedule calls Carry directly
// and checks the hold itself.
Json Agent::Whole(const Request& r)
{
    const std::string op = r.Body.value("op", std::string());
    if (auto why = WholeRefusal(r.Role, op))
        return {{"refused", *why}};
    if (auto why = HoldRefusal(r))
        return {{"refused", *why}};
    return Carry(r);
}

// Validates the request, then, inside Link on and Link off, marks the change underway, reads and
// journals the box, writes, and records the outcome and its difference from what was read. The
// answer carries the captured UI events and a status of 0 for success or 1 for failure; a refusal
// or a bad journal number is answered before the box is touched.
Json Agent::Carry(const Request& r)
{
    const std::string op = r.Body.value("op", std::string());
    HidPro& hid = Hid();
    if (!hid.Opened)
        CheckBox();
    if (!hid.Opened)
        return {{"written", false}, {"gone", true}, {"error", PlatformError::NotConnected}};

    // What the step needs is checked before anything reaches the box.
    DapBytes preset{};
    DspParamsImage saved{};
    std::uint8_t slot = 0;
    std::optional<BandGroup> group; // an import's channel
    std::string step = op;
    // A window's "Write to dsp" sends its whole image (volumes and mutes
    // too), as it does over USB; a preset leaves those as the box has them.
    const bool whole = r.Body.value("whole", false);
    if (op == "write") {
        const auto bytes = HexBytes(r.Body.value("dap", std::string()));
        if (!bytes || bytes->size() != preset.size())
            return {{"refused", "the request carries no preset"}};
        std::copy(bytes->begin(), bytes->end(), preset.begin());
        // A trial application onto defaults, to reject a bad preset before the box is linked; it
        // is applied again after the read.
        LoadDefaults();
        if (!(whole ? ApplyDapWhole : ApplyDap)(preset.data(), preset.size()))
            return {{"refused", "the preset is not valid"}};
    } else if (op == "import") {
        // The client has put the filter file onto the channel's bands; only that
        // channel's band run goes to the box, the rest of the image is the box's.
        const std::string channel = r.Body.value("channel", std::string());
        // The loop sets group for the channel whose name matches; an unknown name leaves it empty
        // and the request is refused.
        for (int c = 0; c < EqChannelCount; ++c)
            if (channel == EqChannelName(EqChannel(c)))
                group = GroupOf(EqChannel(c));
        if (!group)
            return {{"refused", "the request names no channel"}};
        const auto bytes = HexBytes(r.Body.value("dap", std::string()));
        if (!bytes || bytes->size() != preset.size())
            return {{"refused", "the request carries no bands"}};
        std::copy(bytes->begin(), bytes->end(), preset.begin());
        LoadDefaults();
        if (!ApplyDapWhole(preset.data(), preset.size()))
            return {{"refused", "the bands are not valid"}};
        // saved keeps the bands from the file, because the read-all below replaces DspParams.
        saved = DspParams;
        step = "import " + channel;
    } else if (op == "recall") {
        const int n = r.Body.value("slot", 0);
        if (n < 1 || n > SlotCount)
            return {{"refused", "the slot must be 1..8"}};
        slot = std::uint8_t(n);
        step = "recall " + std::to_string(n);
    } else if (op == "restore") {
        // n is one-based, as in History's order. Both 0 and a value above the entry count get
        // status 2 with the number of saved states.
        const std::size_t n = r.Body.value("n", std::size_t(0));
        const std::vector<JournalEntry> entries = BoxJournal(boxId_, options_.DataDir + "/journal").List();
        if (n < 1 || n > entries.size())
            return {{"say", "the box has " + std::to_string(entries.size()) + " saved states, no " + std::to_string(n)},
                    {"status", 2}};
        DapBytes bytes{};
        LoadDefaults();
        if (LoadDapFile(entries[n - 1].Path, bytes) != DapReadError::None || !ApplyDapWhole(bytes.data(), bytes.size()))
            return {{"say", entries[n - 1].Path + ": not a valid preset"}, {"status", 2}};
        saved = DspParams;
    } else {
        return {{"refused", "the agent does not know '" + op + "'"}};
    }

    // The core's messages are captured for the answer while the change runs. The previous UI is
    // restored below, and no path in between returns early.
    CapturingUi ui;
    UserInterface* before = SetUserInterface(&ui);
    int status = 0;
    Json extra;
    // As the USB commands do: Link on, the work, Link off.
    hid.Linked = SendLink(1);
    if (!hid.Linked) {
        ui.SetStatus(StatusPanel::Connection, Notice::ConnectNo);
        status = 1;
    } else {
        ui.SetStatus(StatusPanel::Connection, Notice::ConnectOk);
        BeginWhole(r, step);
        // Defaults first, so any settings the read-all does not fill come from a known image
        // rather than from an earlier request.
        LoadDefaults();
        const bool read = ReadAllFromDevice();
        std::string why;
        // was is the box's state as read, the base for DescribeChange once the work is done.
        const DspParamsImage was = DspParams;
        // Without a read, a write would lay the preset over defaults instead of the box's own
        // volumes, so nothing is sent.
        if (!read && op == "write") {
            ui.Say("the box could not be read, so nothing was written to it");
            ui.Show(Notice::ReadDspFault);
            status = 1;
        } else {
            if (!read)
                ui.Say("the box's state was not saved: it could not be read");
            else if (!SaveState(step, r, &why))
                ui.Say("the box's state was not saved: " + why);
            WholeWriting(read);
            bool ok = false;
            if (op == "write") {
                (void)(whole ? ApplyDapWhole : ApplyDap)(preset.data(), preset.size());
                ok = WriteAllToDevice();
                ui.Show(ok ? Notice::WriteDspOk : Notice::WriteDspFault);
            } else if (op == "restore") {
                DspParams = saved;
                ok = WriteAllToDevice();
                ui.Show(ok ? Notice::WriteDspOk : Notice::WriteDspFault);
            } else if (op == "import") {
                // As over USB: the channel's bands, a request per run of them, no message box.
                for (int k = group->FirstBand; k < group->FirstBand + group->BandCount; ++k)
                    DspParams.Band[std::size_t(k)] = saved.Band[std::size_t(k)];
                ok = SendBandRun(std::uint8_t(group->FirstBand), std::uint8_t(group->BandCount));
            } else {
                ok = RecallSlot(slot) == SlotOutcome::Ok;
                ui.Show(ok ? Notice::RecallSlotOk : Notice::RecallSlotFault);
                if (ok) {
                    // The image encoded from DspParams after the recall goes back as dap so the
                    // client can show the recalled state.
                    const DapBytes image = EncodeDap();
                    extra["dap"] = Hex(image.data(), image.size());
                }
            }
            status = ok ? 0 : 1;
            // A failed write after a good read is still recorded and announced, since the box may
            // hold part of it; the difference is described only when there was a read to compare
            // with.
            if (ok || read) {
                const std::string diff = read ? DescribeChange(was, DspParams) : std::string();
                RecordChange(r, step + (diff.empty() ? "" : ": " + diff));
                Changed(r, step + (diff.empty() ? "" : ": " + diff));
                // The preset's name is kept only after a successful write; recall, restore and
                // import leave it as it was.
                if (ok && op == "write") {
                    std::lock_guard lock(stateMutex_);
                    preset_ = r.Body.value("name", std::string());
                }
            }
        }
        // The mark is removed before Link off, so a death after this point is not reported as an
        // interrupted change.
        EndWhole();
        (void)SendLink(0);
        hid.Linked = false;
    }
    SetUserInterface(before);
    // Checked after the link is closed, so a box lost during the work is marked gone before the
    // state is published.
    if (hid.DeviceGone())
        BoxGone();
    Json answer = {{"events", ui.Events}, {"status", status}};
    // Merges extra keys, such as a recall's dap, into the answer.
    for (auto& [key, value] : extra.items())
        answer[key] = value;
    PublishState();
    return answer;
}

// An expired hold is cleared first, so it cannot refuse anyone. Another user's hold refuses; a
// technician then takes the room, with holdSince_ set only when it was free, or renews holdLast_.
// Staff pass when the room is free without taking it.
std::optional<std::string> Agent::HoldRefusal(const Request& r)
{
    CheckHold();
    std::lock_guard lock(stateMutex_);
    if (!holder_.empty() && holder_ != r.User)
        return "room " + options_.Room + " is being tuned by " + holder_ + " since " + holdSince_ +
               " (a technician may take it over: 'venue take-over')";
    if (r.Role == "technician") {
        if (holder_.empty())
            holdSince_ = Now();
        holder_ = r.User;
        holdLast_ = std::chrono::steady_clock::now();
    }
    return std::nullopt;
}

// A hold lapses after HoldIdle without a technician request, since only HoldRefusal and TakeOver
// renew holdLast_. PublishState takes stateMutex_ in StateJson, so it runs after this lock is let
// go.
void Agent::CheckHold()
{
    {
        std::lock_guard lock(stateMutex_);
        if (holder_.empty() || std::chrono::steady_clock::now() - holdLast_ < options_.HoldIdle)
            return;
        holder_.clear();
    }
    PublishState();
}

// Takes the room whether or not it is held, and the move is recorded to changes.jsonl and to the
// audit. If the user already held it or nobody did, the record says "took the room".
Json Agent::TakeOver(const Request& r)
{
    if (r.Role != "technician")
        return {{"refused", "only a technician takes over a room"}};
    CheckHold();
    std::string from;
    {
        std::lock_guard lock(stateMutex_);
        from = holder_;
        holder_ = r.User;
        holdSince_ = Now();
        holdLast_ = std::chrono::steady_clock::now();
    }
    const std::string what = from.empty() || from == r.User ? "took the room" : "took the room over from " + from;
    RecordChange(r, what);
    Changed(r, what);
    return {{"status", 0}, {"from", from}};
}

// Only the current holder can release; anyone else, or any user when the room is free, is refused
// with who holds it.
Json Agent::Release(const Request& r)
{
    {
        std::lock_guard lock(stateMutex_);
        if (holder_ != r.User)
            return {{"refused", holder_.empty() ? "nobody holds room " + options_.Room
                                                : "room " + options_.Room + " is held by " + holder_}};
        holder_.clear();
    }
    PublishState();
    return {{"status", 0}};
}

// Works on a copy, so one out-of-range value refuses the whole request and changes nothing:
// {"mic":300} is refused, while {"music":200} sets music alone and keeps the other two.
Json Agent::SetLimits(const Request& r)
{
    if (r.Role != "technician")
        return {{"refused", "only a technician sets the staff's volume limits"}};
    VolumeLimits l = limits_;
    for (auto [key, field] : {std::pair{"mic", &l.Mic}, {"music", &l.Music}, {"effect", &l.Effect}}) {
        if (!r.Body.contains(key))
            continue;
        const int v = r.Body.value(key, -1);
        if (v < 0 || v > 255)
            return {{"refused", std::string("the ") + key + " limit must be 0..255"}};
        *field = std::uint8_t(v);
    }
    limits_ = l;
    std::error_code ec;
    fs::create_directories(options_.DataDir, ec);
    // Written in place rather than through WriteMark; LoadLimits ignores a file that does not
    // parse as an object.
    std::ofstream(options_.DataDir + "/limits.json") << LimitsJson().dump() << "\n";
    Changed(r, "staff volume limits");
    return {{"limits", LimitsJson()}, {"status", 0}};
}

Json Agent::LimitsJson() const { return {{"mic", limits_.Mic}, {"music", limits_.Music}, {"effect", limits_.Effect}}; }

// A missing or unreadable file keeps limits_ as it was; a missing key in a readable file gives
// 255.
void Agent::LoadLimits()
{
    std::ifstream in(options_.DataDir + "/limits.json");
    const Json j = Json::parse(in, nullptr, false);
    if (!j.is_object())
        return;
    limits_.Mic = std::uint8_t(j.value("mic", 255));
    limits_.Music = std::uint8_t(j.value("music", 255));
    limits_.Effect = std::uint8_t(j.value("effect", 255));
}

// Lists the journal entries in List order, the numbering used by entry and restore. Each entry is
// given its user, client and description from changes.jsonl by file name, with later lines for the
// same file winning. An entry with no record falls back to the journal's own After text and empty
// user and client.
Json Agent::History()
{
    // Who made each change, from the agent's own record of them.
    std::map<std::string, Json> who;
    std::ifstream in(options_.DataDir + "/changes.jsonl");
    for (std::string line; std::getline(in, line);) {
        Json j = Json::parse(line, nullptr, false);
        if (j.is_object())
            who[j.value("file", std::string())] = j;
    }
    Json entries = Json::array();
    for (const JournalEntry& e : BoxJournal(boxId_, options_.DataDir + "/journal").List()) {
        // operator[] adds a null for a file with no record, which fails the is_object tests below.
        const Json& w = who[fs::path(e.Path).filename().string()];
        entries.push_back({{"time", e.Time}, {"after", w.is_object() ? w.value("what", e.After) : e.After},
                           {"user", w.is_object() ? w.value("user", "") : ""},
                           {"client", w.is_object() ? w.value("client", "") : ""}});
    }
    Json answer = {{"entries", entries}, {"box", boxId_}, {"status", 0}};
    std::lock_guard lock(stateMutex_);
    if (!interrupted_.is_null())
        answer["interrupted"] = InterruptedText();
    return answer;
}

namespace {

std::string ScheduleFile(const std::string& dataDir) { return dataDir + "/schedule.json"; }

Json OccurrenceJson(const ScheduleOccurrence& o)
{
    return {{"name", o.Entry.Name}, {"time", TimeOfDayText(o.Entry.Minute)}, {"slot", o.Entry.Slot},
            {"at", LocalStampText(o.Start)}, {"until", LocalStampText(o.End)}};
}

} // namespace

// The name comes from the topic, and an entry is kept only when its own name matches it; anything
// else, such as an empty message, removes that name. The whole schedule is then saved.
void Agent::ReceiveSchedule(const std::string& name, const std::string& payload)
{
    const auto entry = ScheduleFromJson(Json::parse(payload, nullptr, false));
    {
        std::lock_guard lock(scheduleMutex_);
        if (entry && entry->Name == name)
            schedule_[name] = *entry;
        else
            schedule_.erase(name); // removed (an empty message), or not an entry
    }
    SaveSchedule();
}

// done is the key of the last occurrence carried out, so a recall done before a restart is not
// repeated after it.
void Agent::LoadSchedule()
{
    std::ifstream in(ScheduleFile(options_.DataDir));
    const Json j = Json::parse(in, nullptr, false);
    if (!j.is_object())
        return;
    std::lock_guard lock(scheduleMutex_);
    scheduleDone_ = j.value("done", std::string());
    for (const Json& e : j.value("entries", Json::array()))
        if (const auto entry = ScheduleFromJson(e))
            schedule_[entry->Name] = *entry;
}

void Agent::SaveSchedule()
{
    // Held while the file is written: the network thread saves new entries,
    // this one what was carried out.
    std::lock_guard lock(scheduleMutex_);
    Json j = {{"done", scheduleDone_}, {"entries", Json::array()}};
    for (const auto& [name, e] : schedule_)
        j["entries"].push_back(ScheduleJson(e));
    WriteMark(ScheduleFile(options_.DataDir), j);
}

// With ClockFile set, its first line overrides the clock for the schedule only; a missing file or
// a line that does not parse falls back to the real local time.
LocalSeconds Agent::ScheduleNow() const
{
    if (options_.ClockFile.empty())
        return LocalNow();
    std::ifstream in(options_.ClockFile);
    std::string line;
    std::getline(in, line);
    const auto t = ParseLocalStamp(line);
    return t ? *t : LocalNow();
}

// An occurrence is due while it is current and its key differs from scheduleDone_. It is carried
// out only with the box open, no technician holding the room and the retry time passed. After that
// the next and pending occurrences are updated, and the state is published only if either changed.
void Agent::RunSchedule()
{
    const LocalSeconds now = ScheduleNow();
    std::optional<ScheduleOccurrence> current, next;
    bool due = false;
    {
        std::lock_guard lock(scheduleMutex_);
        const std::vector<ScheduleEntry> mine = EntriesFor(schedule_, options_.Room);
        current = CurrentOccurrence(mine, now);
        next = NextOccurrence(mine, now);
        due = current && current->Key() != scheduleDone_;
    }
    bool held = false;
    {
        std::lock_guard lock(stateMutex_);
        held = !holder_.empty();
    }
    // The recall due now is carried out once the box is there and no
    // technician is tuning the room; a failed one is tried again, not
    // at every turn.
    if (due && !held && Hid().Opened && std::chrono::steady_clock::now() >= scheduleRetry_) {
        const ScheduleOccurrence& o = *current;
        // The request is made up in the agent, not received: role "schedule", user "schedule:"
        // plus the entry's name, so the journal and the audit show which entry recalled the slot.
        Request r{"schedule", "schedule:" + o.Entry.Name,
                  {{"op", "recall"}, {"slot", o.Entry.Slot}, {"client", "schedule"}}};
        const Json answer = Carry(r);
        if (answer.value("status", 1) == 0) {
            std::fprintf(stderr, "ktvtune-agent: room %s: scheduled recall '%s' (%s, slot %d) carried out\n",
                         options_.Room.c_str(), o.Entry.Name.c_str(), LocalStampText(o.Start).c_str(), o.Entry.Slot);
            {
                std::lock_guard lock(scheduleMutex_);
                scheduleDone_ = o.Key();
            }
            SaveSchedule();
            due = false;
        } else {
            std::fprintf(stderr, "ktvtune-agent: room %s: scheduled recall '%s' failed; trying again\n",
                         options_.Room.c_str(), o.Entry.Name.c_str());
            // A failure waits at least 10 seconds before the next attempt, while the 500 ms checks
            // go on.
            scheduleRetry_ = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        }
    }
    const Json nextJson = next ? OccurrenceJson(*next) : Json();
    // pendingSchedule_ is set only while an occurrence is due and not yet carried out, such as
    // during a technician's hold.
    const Json pendingJson = due ? OccurrenceJson(*current) : Json();
    bool changed = false;
    {
        std::lock_guard lock(stateMutex_);
        changed = nextJson != nextSchedule_ || pendingJson != pendingSchedule_;
        nextSchedule_ = nextJson;
        pendingSchedule_ = pendingJson;
    }
    if (changed)
        PublishState();
}

// Returns the preset stored in journal entry n as hex without touching the box; n is one-based, as
// in History.
Json Agent::Entry(const Request& r)
{
    const std::size_t n = r.Body.value("n", std::size_t(0));
    const std::vector<JournalEntry> entries = BoxJournal(boxId_, options_.DataDir + "/journal").List();
    if (n < 1 || n > entries.size())
        return {{"say", "the box has " + std::to_string(entries.size()) + " saved states, no " + std::to_string(n)},
                {"status", 2}};
    DapBytes bytes{};
    if (LoadDapFile(entries[n - 1].Path, bytes) != DapReadError::None)
        return {{"say", entries[n - 1].Path + ": not a valid preset"}, {"status", 2}};
    return {{"dap", Hex(bytes.data(), bytes.size())}, {"time", entries[n - 1].Time}, {"status", 0}};
}

// Reads the box into DspParams, starting from defaults, and returns it encoded as hex. Link off is
// sent even when Link on failed, and the previous UI is restored before any return.
Json Agent::Image()
{
    HidPro& hid = Hid();
    if (!hid.Opened)
        CheckBox();
    if (!hid.Opened)
        return {{"written", false}, {"gone", true}, {"error", PlatformError::NotConnected}};
    CapturingUi ui;
    UserInterface* before = SetUserInterface(&ui);
    // The box's settings into an image of their own: the read-all fills
    // DspParams, which the agent keeps nothing in between requests.
    LoadDefaults();
    const bool linked = SendLink(1);
    const bool read = linked && ReadAllFromDevice();
    (void)SendLink(0);
    SetUserInterface(before);
    if (hid.DeviceGone())
        BoxGone();
    if (!read)
        return {{"say", "room " + options_.Room + ": the box could not be read"}, {"status", 1}};
    const DapBytes image = EncodeDap();
    return {{"dap", Hex(image.data(), image.size())}, {"status", 0}};
}

// Sends every write through SendingWatch by giving it to the HidPro before the first open. A
// failed Start ends the run with 1, but a slow first connection does not. The loop waits up to 200
// ms for a request, checks the box, the hold and the schedule about every 500 ms, and republishes
// the state every 30 seconds.
int Agent::Run(const std::atomic<bool>& stop)
{
    Hid().SetPlatform(watched_.get());
    OpenBox();
    if (!Hid().Opened)
        std::fprintf(stderr, "ktvtune-agent: room %s: no box yet; waiting for one\n", options_.Room.c_str());
    std::string why;
    if (!mqtt_.Start(&why)) {
        std::fprintf(stderr, "ktvtune-agent: %s\n", why.c_str());
        return 1;
    }
    if (!mqtt_.WaitConnected(RemoteTimeoutMs, &why))
        std::fprintf(stderr, "ktvtune-agent: %s; trying again\n", why.c_str());
    else
        std::fprintf(stderr, "ktvtune-agent: room %s: online\n", options_.Room.c_str());
    auto lastCheck = std::chrono::steady_clock::now(), lastSeen = lastCheck;
    while (!stop) {
        Request r;
        if (Next(r, 200))
            Serve(r);
        const auto now = std::chrono::steady_clock::now();
        if (now - lastCheck > std::chrono::milliseconds(500)) {
            CheckBox();
            CheckHold();
            RunSchedule();
            lastCheck = now;
        }
        // The state says when the agent was last seen: once it is offline,
        // that is about when it went.
        if (now - lastSeen > std::chrono::seconds(30)) {
            PublishState();
            lastSeen = now;
        }
    }
    // A clean stop says offline itself (and since when); the last will is for a dead agent.
    {
        std::lock_guard lock(stateMutex_);
        since_ = Now();
    }
    mqtt_.Publish(StateTopic(options_.Access.Site, options_.Room), StateJson(false).dump(), true);
    // Gives the offline message up to 2000 to leave before the connection stops.
    mqtt_.Flush(2000);
    mqtt_.Stop();
    if (Hid().Opened)
        Hid().CloseDevice();
    return 0;
}

} // namespace ktv::agent
