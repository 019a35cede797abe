// Platform layer: the per-user output folder, the file layer (bounded reads, writes that
// never follow a link, reports moved into place), the standard descriptors, the help's
// message box and the few system differences the rest of the code must not test for
// itself (local time, the debugger channel, the process arguments, waiting on an atomic
// word). One header; UtilsLinux.cpp and UtilsWindows.cpp implement it, one per system.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace Tmpl
{

// "<documents>/Voxelbench/", created on demand, or "" when no such folder can be had.
// "Voxelbench" itself must be a real directory, not a link to one. The separators are
// the system's own (backslashes on Windows).
std::string GetDocumentsFolder();
// The same; when it gives "", whyNot says why (no home, a link, a file, a folder that cannot
// be made or written in), otherwise whyNot is empty.
std::string GetDocumentsFolder(std::string& whyNot);

// A path spelled with the system's own separators, for the log and the file calls:
// every "/" becomes "\\" on Windows; elsewhere the path is returned as it is.
std::string NativePath(const std::string& path);

// The end of a line in a text file on this system: CR LF on Windows, LF elsewhere.
const char* TextLineEnd();

// Reads a whole regular file of at most maxBytes into contents (links are followed).
// Directories, FIFOs, devices, larger files and read errors give false and empty contents.
// The open never waits: a FIFO in the file's place is refused, not read.
bool ReadRegularFile(const std::string& path, size_t maxBytes, std::string& contents);

// Writes text to path, creating the file when it is missing; replace empties an existing
// file first, otherwise text is appended. Refused (false, file untouched) when the last
// component is a symbolic link, when the file is not a regular file or has other hard
// links, or when the open would wait (a FIFO). False also when not every byte was written.
bool WriteRegularFile(const std::string& path, const std::string& text, bool replace);

// Creates a new file with a unique name in the folder of path (same prefix, random suffix)
// that never existed before, holding text. On success temporaryPath names it; on failure
// nothing is left behind.
bool WriteTemporaryFile(const std::string& path, const std::string& text, std::string& temporaryPath);

// Renames from to to, failing (and leaving both alone) when to already exists in any form.
bool MoveFileNoReplace(const std::string& from, const std::string& to);

// Removes a file (a link itself, not its target). False when nothing was removed.
bool RemoveFile(const std::string& path);

// The system's words for why the last file operation of this thread above failed ("No
// space left on device", "File name too long"), for messages.
std::string LastFileError();
// Whether that failure was a name longer than the folder allows.
bool LastFileErrorIsNameTooLong();

// What became of a line appended to a file.
enum class AppendResult
{
    Written,
    Refused,     // not opened: a link, not a regular file, no folder
    WriteFailed, // opened, but not all of it went in (a full disk, a file-size limit)
};

// A folder opened once and held open, inside which the log and the reports are made by
// name: a folder swapped for a link later cannot lead them elsewhere, and the folder itself
// must not be a link. The file operations are those above, for one plain name each (no
// separators); all of them fail when the folder could not be opened.
class OutputFolder
{
public:
    // folder ends with "/"; "" is the working directory.
    explicit OutputFolder(const std::string& folder);
    ~OutputFolder();
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    // "<documents>/Voxelbench/" (GetDocumentsFolder), else the working directory.
    static std::shared_ptr<const OutputFolder> OpenDocuments();

    bool IsOpen() const;
    // What the folder was opened as, for messages: ends with "/", or "" for the working directory.
    const std::string& Path() const { return path; }
    // Why OpenDocuments gave the working directory instead of the documents folder; "" when
    // it did not.
    const std::string& FallbackReason() const { return fallbackReason; }

    bool WriteFile(const std::string& name, const std::string& text, bool replace) const;
    // Appends line (ending with "\n") on a line of its own, refused as WriteFile refuses: a
    // file whose last line was cut short gets its line end first, and a line that goes in
    // only in part is ended where there is room, so no two lines are ever glued together.
    AppendResult AppendLine(const std::string& name, const std::string& line) const;
    bool WriteTemporaryFile(const std::string& name, const std::string& text,
                            std::string& temporaryName) const;
    bool MoveFileNoReplace(const std::string& from, const std::string& to) const;
    bool RemoveFile(const std::string& name) const;
    // Something of that name is in the folder (a link counts, whatever it points to).
    bool Exists(const std::string& name) const;

private:
    std::string path;
    std::string fallbackReason;
    intptr_t handle = -1; // the system's descriptor or handle of the folder
};

// Opens each of the standard descriptors 0, 1, 2 that is closed on the null device, so the
// next file or socket the process opens cannot take its number. Call before opening anything.
void OpenClosedStandardStreams();

// Standard error goes to a terminal (a console on Windows), where someone may be watching.
bool StandardErrorIsTerminal();

// Shows a caption and a text to the user: a message box that waits to be dismissed on Windows,
// the caption line and the text once on standard output elsewhere, returning at once.
void ShowMessageBox(const std::string& caption, const std::string& text);

// The debugger's output channel; where the system has none the line goes nowhere.
void WriteToDebugger(const char* line);

// Thread-safe conversion of a calendar time to local time; false when it cannot be had.
bool LocalTime(std::time_t time, std::tm& local);

// The process arguments as UTF-8, argv[0] included.
std::vector<std::string> ProcessArguments(int argc, char** argv);

// Blocks while value still holds seen; returns once another thread has changed it and
// woken the waiters. No wake-up is lost between the check and the sleep.
void WaitWhileEqual(const std::atomic<uint32_t>& value, uint32_t seen);
void WakeAllWaiters(std::atomic<uint32_t>& value);
// Wakes at most count of the threads waiting on value (each wake costs the caller time).
void WakeWaiters(std::atomic<uint32_t>& value, uint32_t count);

// Requests from outside to end the program (SIGINT, SIGTERM, SIGHUP, SIGQUIT; on Windows the
// console's Ctrl-C, Ctrl-Break and close events) only set a flag that the frame loops read,
// so they end the run the way the window's close button does.
void InstallStopRequestHandlers();
bool IsStopRequested();
// The run's files are written: a console close event that waits for them may go on.
void NotifyRunEnded();

// A closed standard output (a pipe whose reader left) only drops console lines instead of
// ending the process. Call first thing.
void IgnoreBrokenPipes();

// A file-size limit (ulimit -f) makes a write fail like a full disk instead of ending the
// process. Call first thing.
void IgnoreFileSizeLimitSignal();

// 100-ns ticks since 1970 from the system's calendar clock, right far past 2262 (where the
// C++ library's 64-bit nanosecond clock overflows).
int64_t SystemClockTicks();

// Tells the processor that this thread is spinning on a word another thread will change
// (x86's pause: fewer wasted cycles, a sibling hyperthread runs faster); elsewhere nothing.
void CpuRelax();

// The CPUs this process may run on, at least 1: the affinity mask and, on Linux, a cgroup
// CPU quota (v2 cpu.max or v1 cfs quota, rounded up) where one is set. The machine's own
// count can be far more than a container or taskset grants.
uint32_t UsableCpuCount();

} // namespace Tmpl
