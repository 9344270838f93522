// Start to a mapped window and quit, side by side: a fresh process that
// builds the tuning window the way ktvtune does and says so the moment the
// window is exposed, against the same for a bare QMainWindow, in one run.
// Each iteration is timed to the first exposure; 300 ms later, when what the
// window builds after its first frame is built, the child closes its window
// as File > Exit does, and the time from then until the process has ended
// is shown as "quit_ms" ("start_cpu_ms" and "quit_cpu_ms": the CPU time of
// both, all threads of the child included). Run with
// --benchmark_enable_random_interleaving so that both see the same load on
// the machine. The children remember their settings in a folder of their
// own, never the user's.

#include "app/Form.h"
#include "app/Program.h"
#include "app/Theme.h"
#include "app/Translations.h"
#include "device/HidPro.h"
#include "device/platform/DeviceWatcher.h"
#include "device/platform/SystemHidPlatform.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMainWindow>
#include <QTimer>
#include <QWindow>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr const char* ChildFlag = "--start-child=";
constexpr int ExposedFd = 3; // the child says here when it is exposed and when it quits
constexpr int SettleMs = 300; // between the first frame and the quit

// Reports the first exposure of the window it watches and ends the process.
// The CPU time of the whole process so far, its threads included, to the
// parent: on a loaded machine it says more than the clock.
void SayCpuTime()
{
    timespec cpu{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    const double seconds = double(cpu.tv_sec) + double(cpu.tv_nsec) * 1e-9;
    (void)!write(ExposedFd, &seconds, sizeof seconds);
}

class ExposeWatch : public QObject {
public:
    QWidget* Window = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
            SayCpuTime();
            watched->removeEventFilter(this);
            // Quit the way the user does, once what the window builds after
            // its first frame is built: the window closes, the event loop
            // ends and the program ends as ktvtune's main ends it.
            QTimer::singleShot(SettleMs, Window, [this] {
                SayCpuTime();
                close(ExposedFd);
                Window->close();
            });
        }
        return false;
    }
};

int RunChild(int argc, char** argv, bool full)
{
    if (full)
        ktv::WarmUpFonts(); // as in ktvtune's main
    QApplication app(argc, argv);
    std::unique_ptr<ktv::SystemHidPlatform> platform;
    std::unique_ptr<ktv::DeviceWatcher> watcher;
    std::unique_ptr<QWidget> window;
    if (full) {
        // As in ktvtune's main.
        ktv::ApplyTheme(app);
        ktv::InstallTranslations(app);
        QApplication::setApplicationName("ktvtune");
        QApplication::setApplicationDisplayName(ktv::ProductName);
        platform = std::make_unique<ktv::SystemHidPlatform>();
        ktv::Hid().SetPlatform(platform.get());
        watcher = std::make_unique<ktv::DeviceWatcher>();
        auto form = std::make_unique<ktv::TFormMain>(nullptr, watcher.get());
        ktv::SetUserInterface(&form->Interface());
        window = std::move(form);
    } else {
        window = std::make_unique<QMainWindow>();
        window->resize(1120, 650);
    }
    ExposeWatch watch;
    watch.Window = window.get();
    window->winId(); // the native window exists before it is shown
    window->windowHandle()->installEventFilter(&watch);
    window->show();
    const int status = app.exec();
    if (!full)
        return status; // as a plain Qt program ends
    // As in ktvtune's main.
    ktv::SetUserInterface(nullptr);
    ktv::Hid().CloseDevice();
    ktv::Hid().SetPlatform(nullptr);
    watcher->Unregister();
    ktv::EndProgram(status);
}

void BM_StartToMappedWindow(benchmark::State& state)
{
    const bool full = state.range(0) != 0;
    std::string flag = std::string(ChildFlag) + (full ? "window" : "bare");
    char self[] = "/proc/self/exe";
    char* args[] = {self, flag.data(), nullptr};
    double quitSeconds = 0, startCpu = 0, quitCpu = 0;
    for (auto _ : state) {
        int exposed[2];
        if (pipe2(exposed, O_CLOEXEC) != 0) {
            state.SkipWithError("no pipe");
            break;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, exposed[1], ExposedFd);
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, self, &actions, nullptr, args, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(exposed[1]);
        if (spawned != 0) {
            close(exposed[0]);
            state.SkipWithError("spawn failed");
            break;
        }
        double cpuAtExpose = 0, cpuAtQuit = 0;
        bool said = read(exposed[0], &cpuAtExpose, sizeof cpuAtExpose) == sizeof cpuAtExpose;
        const auto mapped = std::chrono::steady_clock::now();
        said = said && read(exposed[0], &cpuAtQuit, sizeof cpuAtQuit) == sizeof cpuAtQuit;
        const auto quitting = std::chrono::steady_clock::now();
        close(exposed[0]);
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        const double cpuInAll = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                                double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
        startCpu += cpuAtExpose;
        quitCpu += cpuInAll - cpuAtQuit;
        const std::chrono::duration<double> took = mapped - start;
        quitSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - quitting).count();
        if (!said || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the child did not show its window");
            break;
        }
        state.SetIterationTime(took.count());
    }
    state.counters["quit_ms"] = benchmark::Counter(quitSeconds * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["start_cpu_ms"] = benchmark::Counter(startCpu * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["quit_cpu_ms"] = benchmark::Counter(quitCpu * 1e3, benchmark::Counter::kAvgIterations);
    state.SetLabel(full ? "ktvtune window" : "bare QMainWindow");
}
BENCHMARK(BM_StartToMappedWindow)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc > 1 && std::strncmp(argv[1], ChildFlag, std::strlen(ChildFlag)) == 0)
        return RunChild(1, argv, std::strcmp(argv[1] + std::strlen(ChildFlag), "window") == 0);
    // The children's settings and journal go to a folder of this run.
    char home[] = "/tmp/ktv-startbench-XXXXXX";
    if (!mkdtemp(home))
        return 1;
    setenv("XDG_CONFIG_HOME", home, 1);
    setenv("XDG_DATA_HOME", home, 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const std::string remove = std::string("rm -rf '") + home + "'";
    return std::system(remove.c_str()) == 0 ? 0 : 1;
}
