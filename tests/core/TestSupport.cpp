/*
 * Test doubles for the core: RecordingUi keeps every call the core makes on its interface, both in
 * one ordered event list and in per-kind lists. BoxSession resets the core's shared state and
 * opens the in-process box behind the transport; CoreFixture builds on it, since the session
 * member is constructed before SetUp checks that the box is open. TempDir makes a throwaway folder
 * and can make it the working folder or the runtime folder until it is destroyed. Frame builds
 * reports, and LoggedRequests parses a box log's lines back into frames.
 */
#include "core/TestSupport.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>

#include "dsp/StepTables.h"
#include "params/BoxLink.h"
#include "params/Gloable.h"

namespace ktv::test {

void RecordingUi::ShowMessage(std::string_view text)
{
    // Each call lands in events, which keeps the order across kinds, and in messages.
    events.push_back({Event::Message, std::string(text), 0});
    messages.emplace_back(text);
}

void RecordingUi::SetStatusText(StatusPanel panel, std::string_view text)
{
    events.push_back({Event::Status, std::string(text), int(panel)});
    status[int(panel)] = std::string(text);
}

// The outcome is stored as a value, then its console text goes through ShowMessage, so it also
// appears in events and messages.
void RecordingUi::Show(const Outcome& outcome)
{
    outcomes.push_back(outcome);
    ShowMessage(ConsoleText(outcome));
}

void RecordingUi::SetStatus(StatusPanel panel, const Outcome& outcome)
{
    outcomes.push_back(outcome);
    SetStatusText(panel, ConsoleText(outcome));
}

void RecordingUi::SetBusyCursor(bool busy) { events.push_back({Event::Busy, {}, busy ? 1 : 0}); }

void RecordingUi::Sleep(int milliseconds)
{
    events.push_back({Event::Sleep, {}, milliseconds});
    sleeps.push_back(milliseconds);
}

// Question and choices are kept as one vector, whileAsking runs before the answer is taken, and
// answers come from the front: with {2, 0} queued, three questions get 2, 0, then -1.
int RecordingUi::Ask(std::string_view question, const std::vector<std::string>& choices)
{
    events.push_back({Event::Question, std::string(question), 0});
    std::vector<std::string> asked{std::string(question)};
    asked.insert(asked.end(), choices.begin(), choices.end());
    questions.push_back(std::move(asked));
    if (whileAsking)
        whileAsking();
    if (answers.empty())
        return -1;
    const int answer = answers.front();
    answers.pop_front();
    return answer;
}

// Scripted answers, whileAsking and exchangeWarning survive a Clear.
void RecordingUi::Clear()
{
    events.clear();
    messages.clear();
    outcomes.clear();
    questions.clear();
    sleeps.clear();
    for (auto& s : status)
        s.clear();
}

BoxSession::BoxSession(UserInterface& ui)
{
    // The interface is set and the globals reset before the platform is attached, so OpenDevice
    // acts on a fresh HidPro.
    SetUserInterface(&ui);
    DspParams = {};
    Hid() = HidPro{};
    Link() = BoxLink{};
    Hid().SetPlatform(&box);
    Hid().OpenDevice();
}

BoxSession::~BoxSession()
{
    // Undone in reverse order of the constructor.
    Hid().CloseDevice();
    Hid().SetPlatform(nullptr);
    SetUserInterface(nullptr);
}

std::vector<Bytes> BoxSession::TakeRequests()
{
    // seen_ counts payloads already handed out: with 5 seen and 8 received, the last 3 are
    // returned and seen_ becomes 8.
    auto all = box.Box.ReceivedPayloads();
    std::vector<Bytes> fresh(all.begin() + std::ptrdiff_t(seen_), all.end());
    seen_ = all.size();
    return fresh;
}

void CoreFixture::SetUp()
{
    // If the session failed to open the box, the test stops here before tables and defaults are
    // built.
    ASSERT_TRUE(Hid().Opened);
    BuildStepTables();
    LoadDefaults();
    // Clearing drops what opening and loading the defaults showed.
    ui.Clear();
}

TempDir::TempDir(int use)
{
#if defined(_WIN32)
    // No mkdtemp: a random name in the system's temporary folder, created
    // only where nothing is yet.
    std::random_device random;
    // create_directory returns false for a name that exists, so an existing folder is never
    // reused; the error_code form keeps failures from throwing.
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
        const auto candidate = std::filesystem::temp_directory_path() / ("ktv-test-" + std::to_string(random()));
        std::error_code error;
        if (std::filesystem::create_directory(candidate, error))
            path_ = candidate.string();
    }
    // On failure path_ stays empty, so Enter and Runtime are skipped and the destructor removes
    // nothing.
    if (path_.empty()) {
        ADD_FAILURE() << "no temporary folder";
        return;
    }
#else
    // mkdtemp fills in the Xs in place, so base then holds the created path.
    char base[] = "/tmp/ktv-test-XXXXXX";
    if (!mkdtemp(base)) {
        ADD_FAILURE() << "no temporary folder: " << std::strerror(errno);
        return;
    }
    path_ = base;
#endif
    if (use & Enter) {
        // The old folder is kept so the destructor can return to it.
        previous_ = std::filesystem::current_path().string();
        std::filesystem::current_path(path_);
    }
    if (use & Runtime) {
        runtime_ = true;
#if defined(_WIN32)
        _putenv_s("XDG_RUNTIME_DIR", path_.c_str());
#else
        setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
#endif
    }
}

TempDir::~TempDir()
{
    if (runtime_)
#if defined(_WIN32)
        _putenv_s("XDG_RUNTIME_DIR", "");
#else
        unsetenv("XDG_RUNTIME_DIR");
#endif
    // The working folder is restored before removal so the process is not left inside a deleted
    // folder; remove_all reports through ignored instead of throwing.
    if (!previous_.empty())
        std::filesystem::current_path(previous_);
    std::error_code ignored;
    if (!path_.empty())
        std::filesystem::remove_all(path_, ignored);
}

Bytes Frame(const Bytes& payload)
{
    // Byte 0 stays zero and the marker sits at 1: for payload {0x2A, 0x01}, r[3] is 2, bytes 4 and
    // 5 hold the payload and byte 6 the checksum; the payload must fit in ReportSize minus 5
    // bytes.
    Bytes r(ReportSize, 0);
    r[1] = 0xAA;
    r[2] = 1;
    r[3] = std::uint8_t(payload.size());
    std::copy(payload.begin(), payload.end(), r.begin() + 4);
    r[4 + payload.size()] = Checksum(payload.data(), payload.size());
    return r;
}

std::vector<Bytes> LoggedRequests(const std::string& log)
{
    std::vector<Bytes> requests;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        const auto from = line.find("> ");
        const auto to = line.find("  <");
        // Only lines holding " #", "> " and "  <" count; the text between "> " and "  <" is read
        // as hex, so "x #1 > AA 01 02 2A 01 2B  <" gives {AA, 01, 02, 2A, 01, 2B}.
        if (line.find(" #") == std::string::npos || from == std::string::npos || to == std::string::npos)
            continue;
        std::istringstream hex(line.substr(from + 2, to - from - 2));
        Bytes frame;
        unsigned v;
        // Reading stops at the first token that is not hex, and each value keeps only its low 8
        // bits.
        while (hex >> std::hex >> v)
            frame.push_back(std::uint8_t(v));
        requests.push_back(frame);
    }
    return requests;
}

} // namespace ktv::test
