// Time-of-day tunings: entries set, listed and removed through the CLI and
// the broker, and carried out by a real agent on a virtual box that goes by
// a clock the test sets: a recall at its time (the box gets exactly the
// requests of a USB recall of that slot), a recall missed while the agent or
// the box was off carried out on their return within its period and not
// after it, the next one due in the room's retained state, each recall in
// the room's journal.

#include "../e2e/CliTestSupport.h"
#include "VenueHarness.h"

namespace ktv::venuetest {
namespace {

using namespace std::chrono_literals;

class VenueSchedule : public Venue {
protected:
    std::string clock;

    void SetUp() override
    {
        Venue::SetUp();
        InitVenue();
        StartBroker();
        clock = File("clock");
        setenv("KTV_AGENT_CLOCK_FILE", clock.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("KTV_AGENT_CLOCK_FILE");
        Venue::TearDown();
    }

    void SetClock(const std::string& when) { WriteText(clock, when + "\n"); }

    std::vector<Bytes> Requests(const std::string& box) { return LoggedRequests(ReadText(BoxLog(box))); }

    // The requests a USB recall of `slot` puts on a box.
    std::vector<Bytes> UsbRecall(int slot)
    {
        const std::size_t before = Requests("usb").size();
        const Outcome r = Cli({"--device", BoxPath("usb"), "recall", std::to_string(slot)});
        EXPECT_EQ(r.Status, 0) << r.Err;
        const std::vector<Bytes> all = Requests("usb");
        return {all.begin() + long(before), all.end()};
    }

    // What reaches `box` after `from` requests, once `count` have come (or 10 s passed).
    std::vector<Bytes> Arrived(const std::string& box, std::size_t from, std::size_t count)
    {
        for (int i = 0; i < 1000 && Requests(box).size() < from + count; ++i)
            std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(300ms); // nothing more follows
        const std::vector<Bytes> all = Requests(box);
        return {all.begin() + long(std::min(from, all.size())), all.end()};
    }

    nlohmann::json State(const std::string& room)
    {
        std::vector<std::string> args = {"mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(port), "-V",
                                         "mqttv5", "-t", "ktv/main/" + room + "/state", "-C", "1", "-W", "5"};
        for (const std::string& o : Login(Tech()))
            args.push_back(o);
        const Outcome r = Program(args, 10s);
        return nlohmann::json::parse(r.Out, nullptr, false);
    }

    Outcome Schedule(std::vector<std::string> args, const std::string& venueFile = {})
    {
        args.insert(args.begin(), {"--venue", venueFile.empty() ? Tech() : venueFile, "venue", "schedule"});
        return Cli(args);
    }
};

TEST_F(VenueSchedule, EntriesAreSetListedAndRemovedByTechniciansOnly)
{
    ASSERT_EQ(Schedule({"set", "late", "--room", "VIP*", "--at", "22:00", "--slot", "3"}).Status, 0);
    ASSERT_EQ(Schedule({"set", "daytime", "--room", "VIP*", "--at", "10:00", "--slot", "1"}).Status, 0);
    ASSERT_EQ(Schedule({"set", "closing", "--room", "Hall", "--at", "02:00", "--slot", "8"}).Status, 0);
    // Set again under the same name: replaced, not added.
    ASSERT_EQ(Schedule({"set", "late", "--room", "VIP*", "--at", "22:30", "--slot", "4"}).Status, 0);
    Outcome r = Schedule({"list"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, "02:00\tclosing\tHall\tslot 8\n10:00\tdaytime\tVIP*\tslot 1\n22:30\tlate\tVIP*\tslot 4\n");
    r = Schedule({"list", "--room", "VIP2"});
    EXPECT_EQ(r.Out, "10:00\tdaytime\tVIP*\tslot 1\n22:30\tlate\tVIP*\tslot 4\n");

    // Bad input is refused before anything reaches the broker.
    struct Bad {
        std::vector<std::string> args;
        const char* says;
    } bad[] = {
        {{"set", "x", "--room", "VIP*", "--at", "24:00", "--slot", "1"}, "HH:MM"},
        {{"set", "x", "--room", "VIP*", "--at", "7:00", "--slot", "1"}, "HH:MM"},
        {{"set", "x", "--room", "VIP*", "--at", "07:00", "--slot", "9"}, "1..8"},
        {{"set", "x", "--at", "07:00", "--slot", "1"}, "--room"},
        {{"set", "a/b", "--room", "VIP*", "--at", "07:00", "--slot", "1"}, "name"},
        {{"set", "x", "--room", "V/#", "--at", "07:00", "--slot", "1"}, "room"},
        {{"remove", "nothing"}, "no entry 'nothing'"},
        {{"frobnicate"}, "set, list or remove"},
    };
    for (const Bad& b : bad) {
        r = Schedule(b.args);
        EXPECT_NE(r.Status, 0) << b.args[0];
        EXPECT_NE(r.Err.find(b.says), std::string::npos) << b.args[0] << ": " << r.Err;
    }

    // Staff may read the schedule but not change it: the broker drops the
    // message and the CLI says so instead of claiming success.
    const std::string staff = AddUser("anna", "staff");
    r = Schedule({"set", "sneaky", "--room", "VIP*", "--at", "03:00", "--slot", "2"}, staff);
    EXPECT_NE(r.Status, 0);
    EXPECT_NE(r.Err.find("only a technician"), std::string::npos) << r.Err;
    r = Schedule({"remove", "late"}, staff);
    EXPECT_NE(r.Status, 0);
    r = Schedule({"list"}, staff);
    EXPECT_EQ(r.Out, "02:00\tclosing\tHall\tslot 8\n10:00\tdaytime\tVIP*\tslot 1\n22:30\tlate\tVIP*\tslot 4\n");

    ASSERT_EQ(Schedule({"remove", "late"}).Status, 0);
    r = Schedule({"list"});
    EXPECT_EQ(r.Out, "02:00\tclosing\tHall\tslot 8\n10:00\tdaytime\tVIP*\tslot 1\n");
}

TEST_F(VenueSchedule, TheAgentRecallsAtTheTimeAndCatchesUpWithinThePeriodOnly)
{
    StartBox("usb");
    StartBox("v1");
    const std::vector<Bytes> recall1 = UsbRecall(1), recall3 = UsbRecall(3), recall8 = UsbRecall(8);
    ASSERT_FALSE(recall3.empty());
    ASSERT_NE(recall3, recall8);

    ASSERT_EQ(Schedule({"set", "daytime", "--room", "VIP*", "--at", "10:00", "--slot", "1"}).Status, 0);
    ASSERT_EQ(Schedule({"set", "late", "--room", "VIP*", "--at", "22:00", "--slot", "3"}).Status, 0);
    ASSERT_EQ(Schedule({"set", "closing", "--room", "VIP1", "--at", "02:00", "--slot", "8"}).Status, 0);
    // Another room's entry does not touch this one.
    ASSERT_EQ(Schedule({"set", "other", "--room", "Hall", "--at", "21:00", "--slot", "5"}).Status, 0);

    // 21:59:50 is within the daytime period, not yet carried out here: the
    // agent does it when it comes up.
    SetClock("2026-12-12 21:59:50");
    std::size_t at = Requests("v1").size();
    pid_t agent = StartAgent("VIP1", "v1");
    EXPECT_EQ(Arrived("v1", at, recall1.size()), recall1);
    nlohmann::json s = State("VIP1");
    ASSERT_TRUE(s.contains("nextSchedule")) << s.dump();
    EXPECT_EQ(s["nextSchedule"], (nlohmann::json{{"name", "late"}, {"time", "22:00"}, {"slot", 3},
                                                 {"at", "2026-12-12 22:00:00"}, {"until", "2026-12-13 02:00:00"}}));
    EXPECT_FALSE(s.contains("pendingSchedule"));

    // Nothing before its time; at its time, exactly the recall of its slot.
    at = Requests("v1").size();
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(Requests("v1").size(), at);
    SetClock("2026-12-12 22:00:00");
    EXPECT_EQ(Arrived("v1", at, recall3.size()), recall3);
    s = State("VIP1");
    EXPECT_EQ(s["nextSchedule"].value("name", ""), "closing");
    EXPECT_EQ(s["nextSchedule"].value("at", ""), "2026-12-13 02:00:00");
    // Journalled, with the entry as the one who changed the room.
    Outcome r = On(Tech(), "VIP1", {"history"});
    EXPECT_NE(r.Out.find("schedule:late"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("recall 3"), std::string::npos) << r.Out;
    // Once only.
    at = Requests("v1").size();
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(Requests("v1").size(), at);

    // The agent is off at 02:00 and back at 02:30: closing is carried out.
    kill(agent, SIGTERM);
    EXPECT_EQ(WaitFor(agent), 0);
    SetClock("2026-12-13 02:30:00");
    at = Requests("v1").size();
    agent = StartAgent("VIP1", "v1");
    EXPECT_EQ(Arrived("v1", at, recall8.size()), recall8);

    // The box is off at 10:00 and back at 11:00: daytime follows its return.
    at = Requests("v1").size();
    SetClock("2026-12-13 09:59:00");
    std::this_thread::sleep_for(1200ms);
    kill(started[1], SIGKILL);
    waitpid(started[1], nullptr, 0);
    started.erase(started.begin() + 1);
    SetClock("2026-12-13 10:00:00");
    for (int i = 0; i < 100 && !State("VIP1").contains("pendingSchedule"); ++i)
        std::this_thread::sleep_for(100ms);
    s = State("VIP1");
    ASSERT_TRUE(s.contains("pendingSchedule")) << s.dump();
    EXPECT_EQ(s["pendingSchedule"].value("name", ""), "daytime");
    SetClock("2026-12-13 11:00:00");
    StartBox("v1");
    EXPECT_EQ(Arrived("v1", 0, recall1.size()), recall1);

    // Off from 21:00 until 02:30 the next night: late's period ended at
    // 02:00, so only closing is carried out, never the late recall.
    SetClock("2026-12-13 21:00:00");
    std::this_thread::sleep_for(1200ms);
    kill(agent, SIGTERM);
    EXPECT_EQ(WaitFor(agent), 0);
    SetClock("2026-12-14 02:30:00");
    at = Requests("v1").size();
    agent = StartAgent("VIP1", "v1");
    EXPECT_EQ(Arrived("v1", at, recall8.size()), recall8);
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(Requests("v1").size(), at + recall8.size());
}

} // namespace
} // namespace ktv::venuetest
