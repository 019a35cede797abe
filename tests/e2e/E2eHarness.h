// Harness for the end-to-end suites: a private Xvfb per test, a fresh HOME, the real
// binary started from a run folder with its output captured, and a small X client
// (libX11 loaded at run time) that sends window-close requests and reads pixels back.
// Everything waits for an event (an exit, a line, a file, pixels) up to a deadline long
// enough for a machine loaded many times over; nothing sleeps a fixed time and then judges.
#pragma once

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace E2e
{

namespace fs = std::filesystem;

// How long any one awaited event may take: a start-up, a frame, an exit under heavy load.
constexpr double Patience = 240.0;

// Polls condition until it holds (true) or the deadline passes (false).
template <typename Condition> bool WaitUntil(Condition condition, double seconds = Patience)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;)
    {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

inline std::string ReadFile(const fs::path& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

inline size_t Count(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// A temporary folder for one test: home/ (with Documents/) and the captured output.
class Sandbox
{
public:
    Sandbox()
    {
        char pattern[] = "/tmp/voxelbench-e2e-XXXXXX";
        root = mkdtemp(pattern);
        fs::create_directories(Home() / "Documents");
    }
    ~Sandbox()
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    fs::path Root() const { return root; }
    fs::path Home() const { return root / "home"; }
    fs::path ReportFolder() const { return Home() / "Documents" / "Voxelbench"; }

private:
    fs::path root;
};

// Xvfb on a free display number, for this test alone; DISPLAY points at it meanwhile.
class XServer
{
public:
    XServer()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid = fork();
        if (pid == 0)
        {
            close(fds[0]);
            const int devNull = open("/dev/null", O_RDWR);
            dup2(devNull, 1);
            dup2(devNull, 2);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x720x24", "-nolisten",
                   "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        // Xvfb writes the number and the line feed in separate writes and dies when the
        // second one fails, so read up to the line feed and keep the pipe open while it runs.
        reportPipe = fds[0];
        fcntl(reportPipe, F_SETFD, FD_CLOEXEC);
        std::string number;
        char c = 0;
        while (number.size() < 16 && read(reportPipe, &c, 1) == 1 && c != '\n')
            number += c;
        if (c == '\n' && !number.empty())
        {
            display = ":" + std::to_string(std::atoi(number.c_str()));
            const char* old = std::getenv("DISPLAY");
            savedDisplay = old ? old : "";
            hadDisplay = old != nullptr;
            setenv("DISPLAY", display.c_str(), 1);
        }
    }
    ~XServer()
    {
        if (hadDisplay)
            setenv("DISPLAY", savedDisplay.c_str(), 1);
        else
            unsetenv("DISPLAY");
        if (pid > 0)
        {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (reportPipe >= 0)
            close(reportPipe);
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    bool IsRunning() const { return !display.empty(); }

    // Ends the server now, as a crash or a closed session would; DISPLAY keeps its value.
    void Stop()
    {
        if (pid <= 0)
            return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }

private:
    pid_t pid = -1;
    int reportPipe = -1;
    std::string display;
    std::string savedDisplay;
    bool hadDisplay = false;
};

// How a process is started beyond its arguments. Environment entries are applied after
// HOME; one without a value removes the variable.
struct Launch
{
    std::string binary = VOXELBENCH_BINARY;
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
    bool closeStdout = false;
    std::string stdoutPath;           // standard output goes here instead of the captured output
    long long fileSizeLimit = -1;     // RLIMIT_FSIZE in bytes, output then captured through a pipe
    bool asUnprivileged = false;      // when root: run as nobody; exit code 125 if that is refused
    bool stdoutReaderGone = false;    // standard output is a pipe nobody reads any more
    long long addressSpaceLimit = -1; // RLIMIT_AS in bytes
    bool pseudoTerminal = false;      // standard input and output are a terminal nobody types at
};

// The exit code of a child that could not drop its privileges.
constexpr int PrivilegesRefused = 125;

// The real binary, run from a folder with HOME set to the sandbox; output to a file.
class Process
{
public:
    Process(const Sandbox& sandbox, const std::vector<std::string>& args, const fs::path& runDir,
            const Launch& launch = {})
        : outputPath(sandbox.Root() / "output.txt")
    {
        const std::string home = sandbox.Home().string();
        // Under a file-size limit the output file itself would be cut: the test copies it.
        int fds[2] = {-1, -1};
        if (launch.fileSizeLimit >= 0 && pipe(fds) != 0)
            return;
        // A terminal: the program's side is fds[1], the output is copied from fds[0].
        if (launch.pseudoTerminal && openpty(&fds[0], &fds[1], nullptr, nullptr, nullptr) != 0)
            return;
        pid = fork();
        if (pid == 0)
        {
            if (chdir(runDir.c_str()) != 0)
                _exit(126);
            setenv("HOME", home.c_str(), 1);
            unsetenv("XDG_CONFIG_HOME");
            for (const auto& [name, value] : launch.environment)
            {
                if (value)
                    setenv(name.c_str(), value->c_str(), 1);
                else
                    unsetenv(name.c_str());
            }
            const int out =
                fds[1] >= 0 ? fds[1] : open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int in = launch.pseudoTerminal ? fds[1] : open("/dev/null", O_RDONLY);
            dup2(in, 0);
            dup2(out, 1);
            dup2(out, 2);
            if (launch.pseudoTerminal)
                close(fds[0]);
            if (!launch.stdoutPath.empty())
                dup2(open(launch.stdoutPath.c_str(), O_WRONLY), 1);
            if (launch.closeStdout)
                close(1);
            int gone[2];
            if (launch.stdoutReaderGone && pipe(gone) == 0)
            {
                close(gone[0]);
                dup2(gone[1], 1);
                close(gone[1]);
                // The harness may have ignored the signal; the program must do that itself.
                signal(SIGPIPE, SIG_DFL);
            }
            if (launch.addressSpaceLimit >= 0)
            {
                const rlim_t limit = static_cast<rlim_t>(launch.addressSpaceLimit);
                const rlimit space{limit, limit};
                setrlimit(RLIMIT_AS, &space);
            }
            if (launch.fileSizeLimit >= 0)
            {
                // Ignored or not by the harness, the program must ignore the signal itself.
                signal(SIGXFSZ, SIG_DFL);
                const rlim_t limit = static_cast<rlim_t>(launch.fileSizeLimit);
                const rlimit size{limit, limit};
                setrlimit(RLIMIT_FSIZE, &size);
            }
            if (launch.asUnprivileged && geteuid() == 0 &&
                (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
                _exit(PrivilegesRefused);
            std::vector<char*> argv{const_cast<char*>(launch.binary.c_str())};
            for (const auto& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(launch.binary.c_str(), argv.data());
            _exit(127);
        }
        if (fds[0] >= 0)
        {
            close(fds[1]);
            copier = std::thread(CopyToFile, fds[0], outputPath);
        }
    }
    ~Process()
    {
        if (pid > 0 && !finished)
        {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (copier.joinable())
            copier.join();
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t Pid() const { return pid; }
    std::string Output() const { return ReadFile(outputPath); }

    // True once the output holds text; false when the process ended or time ran out first.
    bool WaitForOutput(const std::string& text, double seconds = Patience)
    {
        WaitUntil([&] { return HasEnded() || Output().find(text) != std::string::npos; }, seconds);
        return Output().find(text) != std::string::npos;
    }

    // Sends a signal while the process runs.
    void Signal(int number)
    {
        if (pid > 0 && !HasEnded())
            kill(pid, number);
    }

    bool IsRunning() { return pid > 0 && !HasEnded(); }

    // The exit code (0 to 255), or -1 when the process was killed by a signal or had to be
    // killed after the timeout.
    int Wait(double seconds = Patience)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!HasEnded())
        {
            if (std::chrono::steady_clock::now() >= end)
            {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
                finished = true;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    bool HasEnded()
    {
        if (finished)
            return true;
        if (waitpid(pid, &status, WNOHANG) == pid)
        {
            finished = true;
            // The output is complete once the pipe's writer is gone.
            if (copier.joinable())
                copier.join();
        }
        return finished;
    }

    static void CopyToFile(int fd, fs::path path)
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        char buffer[4096];
        // A terminal's reads end with an error once the program's side is closed.
        for (ssize_t count; (count = read(fd, buffer, sizeof(buffer))) > 0;)
            file.write(buffer, count).flush();
        close(fd);
    }

    std::thread copier;
    fs::path outputPath;
    pid_t pid = -1;
    int status = 0;
    bool finished = false;
};

struct Result
{
    int exitCode = -1;
    std::string output;
};

inline Result RunToEnd(const Sandbox& sandbox, const std::vector<std::string>& args,
                       const fs::path& runDir = VOXELBENCH_RUN_DIR, double seconds = Patience,
                       const Launch& launch = {})
{
    Process process(sandbox, args, runDir, launch);
    Result result;
    result.exitCode = process.Wait(seconds);
    result.output = process.Output();
    return result;
}

// Presses keys (xdotool's names, space-separated) in the window; false when xdotool failed.
inline bool SendKeys(unsigned long window, const std::string& keys)
{
    const std::string command = "xdotool key --window " + std::to_string(window) + " " + keys;
    return std::system(command.c_str()) == 0;
}

// The overlay's text colour, antialiasing aside.
inline bool IsWhite(unsigned long r, unsigned long g, unsigned long b)
{
    return r > 200 && g > 200 && b > 200;
}

// The visible window of a process, found with xdotool by its _NET_WM_PID; 0 if none.
inline unsigned long FindWindow(pid_t pid)
{
    const std::string command = "timeout " + std::to_string(static_cast<int>(Patience)) +
                                " xdotool search --sync --onlyvisible --pid " + std::to_string(pid) +
                                " 2>/dev/null";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return 0;
    char line[64] = {};
    const bool found = std::fgets(line, sizeof(line), pipe) != nullptr;
    pclose(pipe);
    return found ? std::strtoul(line, nullptr, 10) : 0;
}

// Presses Enter in a process's message box once it shows; false when none showed.
inline bool DismissMessageBox(pid_t pid)
{
    const unsigned long window = FindWindow(pid);
    if (!window)
        return false;
    const std::string command =
        "xdotool windowfocus --sync " + std::to_string(window) + " key Return 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

// A connection to the current DISPLAY through libX11 loaded at run time.
class XClient
{
public:
    XClient()
    {
        library = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return;
        openDisplay = reinterpret_cast<decltype(openDisplay)>(dlsym(library, "XOpenDisplay"));
        closeDisplay = reinterpret_cast<decltype(closeDisplay)>(dlsym(library, "XCloseDisplay"));
        internAtom = reinterpret_cast<decltype(internAtom)>(dlsym(library, "XInternAtom"));
        sendEvent = reinterpret_cast<decltype(sendEvent)>(dlsym(library, "XSendEvent"));
        flush = reinterpret_cast<decltype(flush)>(dlsym(library, "XFlush"));
        getImage = reinterpret_cast<decltype(getImage)>(dlsym(library, "XGetImage"));
        getSizeHints = reinterpret_cast<decltype(getSizeHints)>(dlsym(library, "XGetWMNormalHints"));
        if (openDisplay && closeDisplay && internAtom && sendEvent && flush && getImage)
            display = openDisplay(nullptr);
    }
    ~XClient()
    {
        if (display)
            closeDisplay(display);
        if (library)
            dlclose(library);
    }
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    bool IsOpen() const { return display != nullptr; }

    // What the window manager sends when the user clicks the close button.
    void RequestClose(unsigned long window)
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = internAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(internAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        sendEvent(display, window, False, NoEventMask, &event);
        flush(display);
    }

    // The largest size the window asks a window manager to keep it within; false when it
    // asks none.
    bool MaximumSize(unsigned long window, int& width, int& height)
    {
        XSizeHints hints{};
        long supplied = 0;
        if (!getSizeHints || getSizeHints(display, window, &hints, &supplied) == 0 ||
            !(hints.flags & PMaxSize))
            return false;
        width = hints.max_width;
        height = hints.max_height;
        return true;
    }

    // Pixels of the window's rectangle that pass the test on (r, g, b).
    template <typename Test>
    int CountPixels(unsigned long window, int x, int y, int width, int height, Test test)
    {
        XImage* image = getImage(display, window, x, y, static_cast<unsigned>(width),
                                 static_cast<unsigned>(height), AllPlanes, ZPixmap);
        if (!image)
            return -1;
        int count = 0;
        for (int row = 0; row < height; ++row)
            for (int column = 0; column < width; ++column)
            {
                const unsigned long pixel = XGetPixel(image, column, row);
                if (test((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF))
                    ++count;
            }
        XDestroyImage(image);
        return count;
    }

    // The window's rectangle as 0xRRGGBB values, row by row; empty when it cannot be read.
    std::vector<unsigned long> ReadPixels(unsigned long window, int x, int y, int width, int height)
    {
        std::vector<unsigned long> pixels;
        XImage* image = getImage(display, window, x, y, static_cast<unsigned>(width),
                                 static_cast<unsigned>(height), AllPlanes, ZPixmap);
        if (!image)
            return pixels;
        pixels.reserve(static_cast<size_t>(width) * static_cast<size_t>(height));
        for (int row = 0; row < height; ++row)
            for (int column = 0; column < width; ++column)
                pixels.push_back(XGetPixel(image, column, row) & 0xFFFFFF);
        XDestroyImage(image);
        return pixels;
    }

private:
    void* library = nullptr;
    Display* display = nullptr;
    decltype(&XOpenDisplay) openDisplay = nullptr;
    decltype(&XCloseDisplay) closeDisplay = nullptr;
    decltype(&XInternAtom) internAtom = nullptr;
    decltype(&XSendEvent) sendEvent = nullptr;
    decltype(&XFlush) flush = nullptr;
    decltype(&XGetImage) getImage = nullptr;
    decltype(&XGetWMNormalHints) getSizeHints = nullptr;
};

// A suite whose tests run the program in a window: a private Xvfb and a fresh home per test.
class WindowTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(server.IsRunning()) << "Xvfb did not start"; }

    XServer server;
    Sandbox sandbox;
};

// Waits for the interactive loop and then for the process's window; 0, with the failure
// recorded, when either does not come.
inline unsigned long WaitForMainWindow(Process& process)
{
    if (!process.WaitForOutput("Entering main loop."))
    {
        ADD_FAILURE() << "the main loop did not start:\n" << process.Output();
        return 0;
    }
    const unsigned long window = FindWindow(process.Pid());
    if (window == 0)
        ADD_FAILURE() << "no window for the process";
    return window;
}

} // namespace E2e
