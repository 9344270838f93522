// ktvtune-agent as a Windows service: it installs, starts, stops and
// removes itself through the service control manager, and when the manager
// starts it ("service run") it serves the room until told to stop, logging
// to %ProgramData%\KTVTune\agent\<service>.log.

#include "Service.h"

#include "common/Console.h"
#include "presets/BoxJournal.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shlobj.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace ktv::agent {

namespace fs = std::filesystem;

namespace {

std::wstring Wide(const std::string& text)
{
    if (text.empty())
        return {};
    // The first call passes no buffer and returns the count of wide characters; the second
    // converts into a string of exactly that size. Empty text returns early because a zero length
    // makes the call return 0.
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(std::size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), n);
    return wide;
}

std::string Utf8(const fs::path& path)
{
    // u8string yields char8_t text in C++20, so its bytes are copied into a plain std::string.
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// %ProgramData%\KTVTune: the machine's, written by administrators and services.
fs::path MachineFolder()
{
    PWSTR base = nullptr;
    fs::path folder;
    // KF_FLAG_CREATE makes the folder if it is absent. On failure the path stays empty, and
    // callers such as DefaultVenueFile treat that as none.
    if (SHGetKnownFolderPath(FOLDERID_ProgramData, KF_FLAG_CREATE, nullptr, &base) == S_OK)
        folder = fs::path(base) / L"KTVTune";
    // Freed whether or not the call succeeded; CoTaskMemFree accepts null.
    CoTaskMemFree(base);
    return folder;
}

std::wstring ServiceName(const std::string& room)
{
    // Each room gets its own name, so agents for several rooms can be installed side by side. For
    // example, room A1 gives KTVTuneAgent-A1.
    return room.empty() ? L"KTVTuneAgent" : L"KTVTuneAgent-" + Wide(room);
}

std::string Message(DWORD error)
{
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring wide = text ? text : L"";
    LocalFree(text);
    // The trailing line breaks and full stop that system messages end with are dropped, so the
    // text fits inside a sentence.
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L'.'))
        wide.pop_back();
    const std::string narrow = Utf8(fs::path(wide));
    // Falls back to the bare number when the system has no text for the code. Otherwise the number
    // follows the text in parentheses.
    return narrow.empty() ? "error " + std::to_string(error) : narrow + " (" + std::to_string(error) + ")";
}

// The default argument is evaluated at the call, before Message runs, so the last error is read
// before any other call can overwrite it.
int Fail(const std::string& what, DWORD error = GetLastError())
{
    std::fprintf(stderr, "ktvtune-agent: %s: %s\n", what.c_str(), Message(error).c_str());
    return 1;
}

// A quoted argument for a Windows command line.
std::wstring Quoted(const std::wstring& arg)
{
    std::wstring out = L"\"";
    std::size_t slashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
        slashes = 0;
        out += c;
    }
    out.append(slashes * 2, L'\\');
    return out + L"\"";
}

// Owns a service manager handle and closes it on every return path.
struct Handle {
    SC_HANDLE h = nullptr;
    ~Handle()
    {
        if (h)
            CloseServiceHandle(h);
    }
};

// Waits at most `seconds` for the service to reach `state`.
bool WaitFor(SC_HANDLE service, DWORD state, int seconds, SERVICE_STATUS& status)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // Polls every 200 ms. A failing query ends the wait with false, and `status` keeps the last
    // state that was read.
    while (QueryServiceStatus(service, &status)) {
        if (status.dwCurrentState == state)
            return true;
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

const char* StateName(DWORD state)
{
    switch (state) {
    case SERVICE_STOPPED: return "stopped";
    case SERVICE_START_PENDING: return "starting";
    case SERVICE_STOP_PENDING: return "stopping";
    case SERVICE_RUNNING: return "running";
    // Every other state, such as the pending pause and continue states, is shown as paused.
    default: return "paused";
    }
}

int Install(const AgentCommand& c, const std::wstring& name)
{
    wchar_t exe[MAX_PATH * 4];
    // A result equal to the buffer size means the path was cut short, so it fails like zero does.
    const DWORD n = GetModuleFileNameW(nullptr, exe, DWORD(std::size(exe)));
    if (n == 0 || n >= std::size(exe))
        return Fail("the program's own path");
    // The manager runs this same program with 'service run' and the options given here, each value
    // quoted.
    std::wstring line = Quoted(exe) + L" service run";
    auto add = [&](const wchar_t* option, const std::string& value) {
        if (!value.empty())
            line += std::wstring(L" ") + option + L" " + Quoted(Wide(value));
    };
    std::string venue = c.VenueFile;
    if (!venue.empty()) {
        std::error_code ec;
        // The path is made absolute because the service will not run in the installer's working
        // folder. If that fails, the path is kept as given.
        const fs::path absolute = fs::absolute(fs::u8path(venue), ec);
        venue = ec ? venue : Utf8(absolute);
    }
    add(L"--venue", venue);
    add(L"--room", c.Room);
    add(L"--device", c.Device);
    add(L"--data", c.Data);
    // The default hold is left out, so the service takes the agent's own default.
    if (c.HoldIdle != 300)
        add(L"--hold-idle", std::to_string(c.HoldIdle));
    Handle manager{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE)};
    if (!manager.h)
        return Fail("the service manager (installing a service needs an administrator)");
    // Asked first: Wine's service manager replaces a service of the same name.
    if (Handle existing{OpenServiceW(manager.h, name.c_str(), SERVICE_QUERY_STATUS)}; existing.h) {
        std::fprintf(stderr, "ktvtune-agent: service %s is installed already ('service remove' first)\n",
                     Utf8(fs::path(name)).c_str());
        return 1;
    }
    const std::wstring display = L"KTV Tune room agent" + (c.Room.empty() ? L"" : L" (" + Wide(c.Room) + L")");
    Handle service{CreateServiceW(manager.h, name.c_str(), display.c_str(), SERVICE_ALL_ACCESS,
                                  SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, line.c_str(),
                                  nullptr, nullptr, nullptr, nullptr, nullptr)};
    if (!service.h) {
        const DWORD error = GetLastError();
        // Reported the same way as the check above when the manager itself refuses a duplicate
        // name.
        if (error == ERROR_SERVICE_EXISTS)
            std::fprintf(stderr, "ktvtune-agent: service %s is installed already ('service remove' first)\n",
                         Utf8(fs::path(name)).c_str());
        else
            Fail("installing the service", error);
        return 1;
    }
    std::wstring about = L"Serves this room PC's KTV DSP box to the venue's broker.";
    SERVICE_DESCRIPTIONW description{about.data()};
    // The description and the restart actions are best effort: if they fail, the install still
    // succeeds.
    ChangeServiceConfig2W(service.h, SERVICE_CONFIG_DESCRIPTION, &description);
    // Restarted after a failure, as the systemd unit does.
    SC_ACTION restart[3] = {{SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 30000}};
    // The failure count resets after 86400 seconds without a failure. The first two failures
    // restart after 5 s, and later ones after 30 s, since the last action repeats.
    SERVICE_FAILURE_ACTIONSW failure{86400, nullptr, nullptr, 3, restart};
    ChangeServiceConfig2W(service.h, SERVICE_CONFIG_FAILURE_ACTIONS, &failure);
    std::printf("installed service %s\n", Utf8(fs::path(name)).c_str());
    return 0;
}

int Control(const std::string& action, const std::wstring& name)
{
    const std::string shown = Utf8(fs::path(name));
    Handle manager{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)};
    if (!manager.h)
        return Fail("the service manager");
    // Opened with every right the actions below may need, so one handle serves start, stop and
    // remove.
    Handle service{OpenServiceW(manager.h, name.c_str(), SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE)};
    if (!service.h) {
        const DWORD error = GetLastError();
        if (error == ERROR_SERVICE_DOES_NOT_EXIST)
            std::fprintf(stderr, "ktvtune-agent: service %s is not installed\n", shown.c_str());
        else
            Fail("service " + shown, error);
        return 1;
    }
    SERVICE_STATUS status{};
    if (action == "start") {
        // A service that is already running counts as started, and the wait below returns at once.
        if (!StartServiceW(service.h, 0, nullptr) && GetLastError() != ERROR_SERVICE_ALREADY_RUNNING)
            return Fail("starting service " + shown);
        if (!WaitFor(service.h, SERVICE_RUNNING, 30, status)) {
            std::fprintf(stderr, "ktvtune-agent: service %s did not start (it is %s; see its log in %s)\n",
                         shown.c_str(), StateName(status.dwCurrentState), Utf8(MachineFolder() / L"agent").c_str());
            return 1;
        }
        std::printf("service %s is running\n", shown.c_str());
        return 0;
    }
    // stop, and remove (which stops first).
    if (QueryServiceStatus(service.h, &status) && status.dwCurrentState != SERVICE_STOPPED) {
        // The service may stop on its own between the query and the control, so "not active" is
        // accepted.
        if (!ControlService(service.h, SERVICE_CONTROL_STOP, &status) && GetLastError() != ERROR_SERVICE_NOT_ACTIVE)
            return Fail("stopping service " + shown);
        if (!WaitFor(service.h, SERVICE_STOPPED, 30, status)) {
            std::fprintf(stderr, "ktvtune-agent: service %s did not stop within 30 s (it is %s)\n", shown.c_str(),
                         StateName(status.dwCurrentState));
            return 1;
        }
    }
    if (action == "stop") {
        std::printf("service %s is stopped\n", shown.c_str());
        return 0;
    }
    // A service already marked for deletion counts as removed; the loop below waits for it to go.
    if (!DeleteService(service.h) && GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE)
        return Fail("removing service " + shown);
    // Closed before waiting, because the manager does not delete a service while any handle to it,
    // this one included, is open.
    CloseServiceHandle(service.h);
    service.h = nullptr;
    // Gone once the manager lets go of it.
    for (int i = 0; i < 50; ++i) {
        Handle still{OpenServiceW(manager.h, name.c_str(), SERVICE_QUERY_STATUS)};
        if (!still.h && GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) {
            std::printf("removed service %s\n", shown.c_str());
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    std::fprintf(stderr, "ktvtune-agent: service %s is marked for removal; it goes when nothing holds it open\n",
                 shown.c_str());
    // Still success: the removal is registered and completes later.
    return 0;
}

// The service itself.
AgentCommand serviceCommand;
// These globals are filled by ServiceAction before the dispatcher starts. ServiceMain and
// ControlHandler read them on the dispatcher's threads.
std::wstring serviceName;
// Set by ControlHandler on stop or shutdown, and given to RunAgent as its stop flag.
std::atomic<bool> serviceStop{false};
SERVICE_STATUS_HANDLE statusHandle = nullptr;

void Report(DWORD state, DWORD exitCode = NO_ERROR)
{
    SERVICE_STATUS s{};
    s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    s.dwCurrentState = state;
    // Stop and shutdown controls are accepted only while the service is running.
    s.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    // A nonzero code is reported as a service-specific error that carries the agent's status. For
    // example, 2 means the venue file was refused.
    s.dwWin32ExitCode = exitCode == NO_ERROR ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
    s.dwServiceSpecificExitCode = exitCode;
    // Each pending state promises another report within 10 seconds.
    s.dwWaitHint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : 10000;
    SetServiceStatus(statusHandle, &s);
}

DWORD WINAPI ControlHandler(DWORD control, DWORD, void*, void*)
{
    // Only sets the flag. ServiceMain reports STOPPED once the agent has returned.
    if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
        Report(SERVICE_STOP_PENDING);
        serviceStop = true;
        return NO_ERROR;
    }
    // Interrogate needs no action; any other control is declined.
    return control == SERVICE_CONTROL_INTERROGATE ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
}

// Points stderr at the log file. A service starts without standard handles,
// so the C library's stderr has no descriptor behind it (-2), and Wine's
// freopen refuses such a stream: the log is then made descriptor 2 and
// stderr given it.
bool LogTo(const fs::path& log)
{
    // When stderr already has a descriptor, reopening it on the log is enough.
    if (_fileno(stderr) >= 0)
        return _wfreopen(log.c_str(), L"a", stderr) != nullptr;
    const int fd = _wopen(log.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_TEXT, _S_IREAD | _S_IWRITE);
    if (fd < 0)
        return false;
    // The log is moved onto descriptor 2 unless _wopen already gave it that number. The extra
    // descriptor is closed either way.
    if (fd != 2) {
        const bool moved = _dup2(fd, 2) == 0;
        _close(fd);
        if (!moved)
            return false;
    }
#ifdef _UCRT
    // Once descriptor 2 exists, the universal C runtime can reopen stderr on the log. The older
    // runtime has descriptor 2 written into the stream instead.
    return _wfreopen(log.c_str(), L"a", stderr) != nullptr;
#else
    stderr->_file = 2;
    return true;
#endif
}

void WINAPI ServiceMain(DWORD, wchar_t**)
{
    // Registered first, because every status report needs this handle. A failure leaves nothing to
    // report to.
    statusHandle = RegisterServiceCtrlHandlerExW(serviceName.c_str(), ControlHandler, nullptr);
    if (!statusHandle)
        return;
    Report(SERVICE_START_PENDING);
    // The log: the service has no console.
    const fs::path folder = MachineFolder() / L"agent";
    std::error_code ec;
    fs::create_directories(folder, ec);
    const fs::path log = folder / (serviceName + L".log");
    // Without a log the service still runs, writing wherever stderr points.
    if (LogTo(log))
        tools::FlushEachLine(stderr);
    AgentCommand c = serviceCommand;
    if (c.VenueFile.empty())
        c.VenueFile = DefaultVenueFile();
    std::fprintf(stderr, "ktvtune-agent: service %s started (venue file %s)\n", Utf8(fs::path(serviceName)).c_str(),
                 c.VenueFile.c_str());
    Report(SERVICE_RUNNING);
    int status = 0;
    // Until the room's agent file is in place (the installer puts the
    // service in before a technician brings it), it is looked for again.
    bool told = false;
    while (!serviceStop) {
        // Unlike a console run, a service keeps each room's journal beside its log in the machine
        // folder. With no room given, RunAgent picks its own default.
        if (c.Data.empty() && !c.Room.empty())
            c.Data = Utf8(folder / fs::u8path(c.Room));
        if (!fs::exists(fs::u8path(c.VenueFile), ec)) {
            // `told` keeps the wait to a single log line, however long it lasts.
            if (!told)
                std::fprintf(stderr, "ktvtune-agent: waiting for the room's agent file %s\n", c.VenueFile.c_str());
            told = true;
            std::this_thread::sleep_for(std::chrono::seconds(1));
            continue;
        }
        // Any status but 2, including 0 after a stop, ends the service. Status 2 means the venue
        // file could not be used.
        status = RunAgent(c, serviceStop);
        if (status != 2)
            break;
        // A file that is not the room's agent file: said in the log, looked at again later.
        for (int i = 0; i < 30 && !serviceStop; ++i)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    std::fprintf(stderr, "ktvtune-agent: service %s stopped\n", Utf8(fs::path(serviceName)).c_str());
    std::fflush(stderr);
    // A stop asked for by the manager is a clean exit; otherwise the agent's status becomes the
    // exit code.
    Report(SERVICE_STOPPED, serviceStop ? NO_ERROR : DWORD(status));
}

} // namespace

void StopOnRequest(std::atomic<bool>& stop)
{
    // Static, so the handler, which captures nothing, can reach the flag. A second call replaces
    // it.
    static std::atomic<bool>* flag = nullptr;
    flag = &stop;
    SetConsoleCtrlHandler(
        [](DWORD) -> BOOL {
            *flag = true;
            // TRUE marks the event as handled, so the default handler does not end the process and
            // the agent stops on its own.
            return TRUE;
        },
        TRUE);
}

std::string DefaultDataDir(const std::string& site, const std::string& room)
{
    const std::string home = DataDirectory();
    return Utf8((home.empty() ? fs::path(L".") : fs::u8path(home)) / L"venue" / fs::u8path(site) / fs::u8path(room));
}

std::string DefaultVenueFile()
{
    const fs::path folder = MachineFolder();
    // Empty when ProgramData cannot be found.
    return folder.empty() ? std::string() : Utf8(folder / L"agent.venue");
}

int ServiceAction(const std::string& action, const AgentCommand& c)
{
    // The name comes only from --room, so install, run and every control must be given the same
    // room to reach the same service.
    const std::wstring name = ServiceName(c.Room);
    if (action == "install")
        return Install(c, name);
    if (action == "run") {
        serviceCommand = c;
        serviceName = name;
        SERVICE_TABLE_ENTRYW table[] = {{serviceName.data(), ServiceMain}, {nullptr, nullptr}};
        // Blocks until the service has stopped, calling ServiceMain on a thread of its own.
        if (!StartServiceCtrlDispatcherW(table)) {
            // This is the error when the program was started from a console rather than by the
            // manager.
            if (GetLastError() == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
                std::fprintf(stderr, "ktvtune-agent: 'service run' is started by the service manager "
                                     "('service install', then 'service start')\n");
                return 2;
            }
            return Fail("the service manager");
        }
        return 0;
    }
    // Start, stop and remove go to Control, which treats any action other than start and stop as
    // remove.
    return Control(action, name);
}

} // namespace ktv::agent
