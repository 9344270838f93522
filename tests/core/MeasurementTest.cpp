/*
 * Tests the text readers for measurements and filter files. ParseMeasurementText is fed the shapes
 * other tools write and must return the expected columns, or refuse bad text with a reason while
 * leaving the earlier Measurement as it was. The file readers are tried on a real file, a missing
 * one, a name that is not UTF-8, directories, FIFOs, pipes and devices; a worker thread with a
 * timeout catches any reader that blocks. ReadTextFile's size limit is checked on both sides of
 * the boundary. Temporary files carry the process id in their names and are removed before each
 * test ends.
 */
#include "interop/FilterText.h"
#include "interop/Measurement.h"
#include "presets/PresetIo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif
#include <unistd.h>

namespace ktv {
namespace {

// One accepted input and the columns it must yield; an empty phase vector means the parse must
// produce no phase column at all.
struct Accepted {
    const char* name;
    std::string text;
    std::vector<double> hz, db, phase;
};

// Writes the little-endian byte order mark, then each ASCII character followed by a zero byte, so
// "10" becomes six bytes.
std::string Utf16LeWithBom(std::string_view ascii)
{
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

TEST(Measurement, ReadsTheShapesToolsWrite)
{
    const std::string rewHeader = "* Measurement data measured by REW V5.20.13\n"
                                  "* Source: USB Audio CODEC , Line 1, volume: 0.500\n"
                                  "* Format: 48kHz, 24-bit\n"
                                  "* Dated: 10-Dec-2026 10:14:02\n"
                                  "* REW Settings:\n"
                                  "*  C-weighting compensation: Off\n"
                                  "*  Target level: 75.0 dB\n"
                                  "* Note:\n"
                                  "* Measurement: Room left\n"
                                  "* Smoothing: 1/48 octave\n"
                                  "* Frequency Step: 1/48 octave\n"
                                  "* Start Frequency: 20.000 Hz\n"
                                  "*\n"
                                  "* Freq(Hz) SPL(dB) Phase(degrees)\n";
    // The "phase only on some lines" case expects an empty phase, so one line without phase drops
    // the whole column. Trailing text after the numbers is ignored.
    const std::vector<Accepted> cases = {
        {"REW text export", rewHeader + "20.000 71.520 -143.25\n20.292 71.604 -141.9\n1000.000 75.000 12.5\n",
         {20.0, 20.292, 1000.0}, {71.52, 71.604, 75.0}, {-143.25, -141.9, 12.5}},
        {"REW on a decimal-comma locale", rewHeader + "20,000 71,520 -143,250\n20,292 71,604 -141,900\n",
         {20.0, 20.292}, {71.52, 71.604}, {-143.25, -141.9}},
        {".frd with # comments, tabs and CRLF",
         "# Speaker: woofer\r\n# freq\tspl\tphase\r\n10\t80.5\t-170\r\n20.5\t82.25\t-150.5\r\n40\t85\t-120\r\n",
         {10, 20.5, 40}, {80.5, 82.25, 85}, {-170, -150.5, -120}},
        {"CSV with a header and no phase", "frequency,raw\n20.00,-1.25\n21.5,-1.0\n25,0.5\n",
         {20, 21.5, 25}, {-1.25, -1.0, 0.5}, {}},
        {"CSV with comma and space", "Frequency, SPL, Phase\n20.0, 70.0, 5.0\n40.0, 71.0, 6.0\n",
         {20, 40}, {70, 71}, {5, 6}},
        {"semicolon CSV with decimal commas", "Frequenz;Pegel\n20;70,5\n31,5;71,25\n",
         {20, 31.5}, {70.5, 71.25}, {}},
        {"UTF-8 BOM, exponents and a sign", "\xEF\xBB\xBF" "2.0E+01 +7.0e1\n4.0E+01 -3\n",
         {20, 40}, {70, -3}, {}},
        {"UTF-16 with BOM", Utf16LeWithBom("* REW\r\n100 60 1\r\n200 61 2\r\n"), {100, 200}, {60, 61}, {1, 2}},
        {"phase only on some lines is dropped", "100 60 1\n200 61\n300 62 3\n", {100, 200, 300}, {60, 61, 62}, {}},
        {"text after the numbers", "100 60 ; comment\n200 61\n", {100, 200}, {60, 61}, {}},
    };
    for (const Accepted& c : cases) {
        SCOPED_TRACE(c.name);
        Measurement m;
        // The reason starts as "untouched" so that the check below proves a successful parse never
        // writes to it.
        std::string why = "untouched";
        ASSERT_TRUE(ParseMeasurementText(c.text, m, &why)) << why;
        EXPECT_EQ(why, "untouched");
        // Sizes are asserted before the loop indexes the vectors, so a short result stops the case
        // instead of reading past the end.
        ASSERT_EQ(m.Hz.size(), c.hz.size());
        ASSERT_EQ(m.Db.size(), c.db.size());
        ASSERT_EQ(m.Phase.size(), c.phase.size());
        for (std::size_t i = 0; i < c.hz.size(); ++i) {
            EXPECT_DOUBLE_EQ(m.Hz[i], c.hz[i]);
            EXPECT_DOUBLE_EQ(m.Db[i], c.db[i]);
            // With no expected phase, only the zero size checked above applies.
            if (!c.phase.empty()) {
                EXPECT_DOUBLE_EQ(m.Phase[i], c.phase[i]);
            }
        }
    }
}

TEST(Measurement, RefusesWithAReasonAndLeavesTheResultAlone)
{
    struct Refused {
        const char* name;
        std::string text;
        std::string reason; // a part of the reason
    };
    const std::vector<Refused> cases = {
        {"falling frequencies", "* REW\n100 60\n200 61\n150 62\n", "Line 4: the frequency 150 Hz does not rise above 200 Hz"},
        {"a repeated frequency", "100 60\n100 61\n", "Line 2: the frequency 100 Hz does not rise"},
        {"a line without a level", "100 60\n200\n", "Line 2: a frequency and a level are needed"},
        {"a level that is not a number", "100 60\n200 abc\n", "Line 2: a frequency and a level are needed"},
        {"a zero frequency", "0 60\n100 61\n", "Line 1: the frequency 0 Hz is not above 0"},
        {"only a header", "* REW\n* Freq(Hz) SPL(dB)\n", "no frequency response"},
        {"a single point", "100 60\n", "no frequency response"},
        {"empty", "", "no frequency response"},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.name);
        Measurement m;
        // Filled beforehand so that every refusal can be shown to leave the previous result
        // intact.
        m.Hz = {1, 2};
        m.Db = {3, 4};
        std::string why;
        EXPECT_FALSE(ParseMeasurementText(c.text, m, &why));
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        EXPECT_EQ(m.Hz, (std::vector<double>{1, 2}));
        EXPECT_EQ(m.Db, (std::vector<double>{3, 4}));
        // The same text must still be refused when no reason pointer is passed.
        EXPECT_FALSE(ParseMeasurementText(c.text, m)); // without a reason wanted
    }
}

TEST(Measurement, ReadsAFileAndRefusesAMissingOne)
{
    auto path = std::filesystem::temp_directory_path() / ("ktv-measurement-" + std::to_string(::getpid()) + ".txt");
    {
        // Binary mode keeps the CRLF line ends exactly as written.
        std::ofstream f(path, std::ios::binary);
        f << "* REW\r\n20,000 70,000\r\n40,000 71,500\r\n";
    }
    Measurement m;
    std::string why;
    ASSERT_TRUE(ReadMeasurementFile(path.string(), m, &why)) << why;
    EXPECT_EQ(m.Hz, (std::vector<double>{20, 40}));
    EXPECT_EQ(m.Db, (std::vector<double>{70, 71.5}));
    std::filesystem::remove(path);

    // Once the file is removed, the same path must be refused as unopenable.
    EXPECT_FALSE(ReadMeasurementFile(path.string(), m, &why));
    EXPECT_NE(why.find("Cannot open"), std::string::npos) << why;
    // The temp directory itself is refused; only the result is checked here.
    EXPECT_FALSE(ReadMeasurementFile(std::filesystem::temp_directory_path().string(), m, &why));
    // A name that is no UTF-8 is a file that cannot be opened, not an end
    // of the program (Windows converts names to UTF-16).
    why.clear();
    // These leading bytes are not valid UTF-8, so name conversion fails; the reader must report it
    // as unopenable.
    EXPECT_FALSE(ReadMeasurementFile("\xff\xfe-no-name.txt", m, &why));
    EXPECT_NE(why.find("Cannot open"), std::string::npos) << why;
}

// What is not a file is refused at once with a reason, whichever reader
// meets it: a FIFO or a pipe would wait for a writer forever, a device can
// be read without end or act when opened.
TEST(Measurement, ReadersRefuseWhatIsNotAFileWithoutWaitingOnIt)
{
    using Reader = std::function<bool(const std::string&, std::string*)>;
    // Every case below is run through both readers, so each must refuse with the same wording.
    const std::pair<const char*, Reader> readers[] = {
        {"measurement", [](const std::string& path, std::string* why) {
             Measurement m;
             return ReadMeasurementFile(path, m, why);
         }},
        {"filter file", [](const std::string& path, std::string* why) {
             FilterFile f;
             return ReadFilterFile(path, f, why);
         }},
    };
    const std::string folder = std::filesystem::temp_directory_path().string();
    struct Case {
        std::string path, reason;
    };
    std::vector<Case> cases = {{folder, "it is a directory"}};
#if defined(_WIN32)
    // A pipe the test serves itself: opening it would connect, reading would wait.
    const std::wstring pipeName = L"\\\\.\\pipe\\ktv-reader-test-" + std::to_wstring(GetCurrentProcessId());
    // The pipe is never connected by a client, so a reader that opened and read it would wait.
    const HANDLE pipe = CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 4, 0, 0, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    for (const char* device : {"CON", "NUL", "COM1", "nul.txt", "C:\\CONIN$"})
        cases.push_back({device, "it is not a regular file"});
    cases.push_back({"\\\\.\\pipe\\ktv-reader-test-" + std::to_string(GetCurrentProcessId()),
                     "it is not a regular file"});
#else
    const std::string fifo = folder + "/ktv-reader-fifo-" + std::to_string(::getpid());
    // A reader opening this FIFO for reading would block until some writer appears.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& device : {fifo, std::string("/dev/zero"), std::string("/dev/null")})
        cases.push_back({device, "it is not a regular file"});
#endif
    for (const auto& [kind, read] : readers) {
        for (const Case& c : cases) {
            // Each read runs on its own thread so a reader that blocks shows up as a timeout
            // instead of hanging the test. The reader is captured by copy.
            auto answer = std::async(std::launch::async, [&, read = read] {
                std::string why;
                const bool ok = read(c.path, &why);
                return std::make_pair(ok, why);
            });
            // On timeout the failure is recorded and the reader is released. On POSIX, a
            // nonblocking writer open lets the blocked read-side open return, so get() below can
            // finish.
            if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
                ADD_FAILURE() << kind << " reader waited on " << c.path;
#if defined(_WIN32)
                DisconnectNamedPipe(pipe); // let it go
#else
                ::close(::open(c.path.c_str(), O_WRONLY | O_NONBLOCK)); // let it go
#endif
            }
            // Blocks until the worker returns, which the release above ensures even after a
            // timeout.
            const auto [ok, why] = answer.get();
            EXPECT_FALSE(ok) << kind << " " << c.path;
            // The whole message is compared: "Cannot open <path>: <reason>.".
            EXPECT_EQ(why, "Cannot open " + c.path + ": " + c.reason + ".") << kind;
        }
    }
#if defined(_WIN32)
    CloseHandle(pipe);
#else
    std::filesystem::remove(fifo);
#endif
}

// Every reader of another tool's text file takes it through ReadTextFile: a
// file that cannot be read is refused for that first; a longer one than the
// reader takes is refused with the limit named, and nothing of it is kept.
TEST(Measurement, AnOversizeFileIsRefusedNamingTheLimit)
{
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("ktv-oversize-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "big.txt").string();
    // Writes exactly size bytes of '1', replacing any earlier content.
    auto fill = [&](std::size_t size) { std::ofstream(path, std::ios::binary) << std::string(size, '1'); };

    struct Case {
        std::size_t limit;
        const char* named;
    };
    // Each limit comes with the unit the message must use: 1000 stays in bytes, 2048 is 2 KiB, and
    // 3 << 20 (3145728) is 3 MiB.
    for (const Case c : {Case{1000, "1000 bytes"}, Case{2048, "2 KiB"}, Case{3u << 20, "3 MiB"}}) {
        // Prefilled so that the check below shows a refusal clears what the caller passed in.
        std::string bytes = "left over";
        std::string why;
        // One byte over the limit is refused, while a file of exactly the limit is read further
        // down, so the limit is inclusive.
        fill(c.limit + 1);
        EXPECT_FALSE(ReadTextFile(path, c.limit, "a test file", bytes, &why));
        EXPECT_EQ(why, path + " is too large for a test file (more than " + c.named + ").");
        EXPECT_TRUE(bytes.empty());
        fill(c.limit);
        why.clear();
        EXPECT_TRUE(ReadTextFile(path, c.limit, "a test file", bytes, &why)) << why;
        EXPECT_EQ(bytes.size(), c.limit);
    }

    // What cannot be read is refused for that, whatever the limit.
    std::string bytes, why;
    // Limit 0 plus a name prefix: the directory must be refused for being a directory, not for its
    // size.
    EXPECT_FALSE(ReadTextFile(folder.string(), 0, "a test file", bytes, &why, "the test file "));
    EXPECT_EQ(why, "Cannot open the test file " + folder.string() + ": it is a directory.");

    // A reader's own limit: the filter files take 4 MiB.
    fill((4u << 20) + 1);
    // The file now holds 4194305 bytes, one past the filter reader's 4 MiB limit.
    FilterFile filters;
    EXPECT_FALSE(ReadFilterFile(path, filters, &why));
    EXPECT_EQ(why, path + " is too large for a filter file (more than 4 MiB).");
    // Removes the folder together with big.txt.
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace ktv
