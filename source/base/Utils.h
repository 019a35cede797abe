// Platform layer: the per-user output folder, UTF-8 <-> UTF-16 conversions, lower-casing
// of command-line words, the GLFW error callback and the help's message box.
// One header; the Linux implementation lives in UtilsLinux.cpp.
#pragma once

#include <cstdint>
#include <string>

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

} // namespace Tmpl
