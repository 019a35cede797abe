// Platform layer: the per-user output folder, UTF-8 <-> UTF-16 conversions, lower-casing
// of command-line words, the GLFW error callback, the help's message box and the few
// system differences the rest of the code must not test for itself (local time, the
// debugger channel, the process arguments, waiting on an atomic word).
// One header; Utils.cpp holds what every system shares, UtilsLinux.cpp and
// UtilsWindows.cpp the rest.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace Tmpl
{

// "<documents>/Voxelbench/", created on demand, or "" when no such folder can be had.
std::string GetDocumentsFolder();

std::string ToUtf8(const char16_t* wide);
std::u16string ToWide(const std::string& text);
std::u16string ToWide(const char* text);
std::string ToLowerUtf8(const char* text);

void OnGlfwError(int32_t code, const char* description);

// Shows a caption and a text to the user and waits for them to be read.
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

} // namespace Tmpl
