// The logger and its two sinks: the console (stdout/stderr and the debugger channel) and
// "example.log" in the per-user folder. Formatting uses fixed stack buffers; the message
// and the file's record text are on the heap.
#include "base/Log.h"

#include <cstdio>
#include <ctime>

#include "base/Utils.h"

namespace Tmpl
{

namespace
{
Logger* logger = nullptr;

constexpr const char* LevelNames[] = {"TRACE", "INFO", "WARN", "ERROR", "FATAL"};
} // namespace

const char* LevelName(LogLevel level)
{
    const auto index = static_cast<int32_t>(level);
    return index >= 0 && index < 5 ? LevelNames[index] : "?";
}

const char* FileNameOf(const char* sourcePath)
{
    const char* name = sourcePath;
    for (const char* p = sourcePath; *p; ++p)
        if (*p == '/' || *p == '\\')
            name = p + 1;
    return name;
}

std::string EscapeControlCharacters(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text)
    {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F)
            escaped += c;
        else if (c == '\n')
            escaped += "\\n";
        else if (c == '\r')
            escaped += "\\r";
        else if (c == '\t')
            escaped += "\\t";
        else
        {
            char code[8] = {};
            std::snprintf(code, sizeof(code), "\\x%02x", byte);
            escaped += code;
        }
    }
    return escaped;
}

Context::Context(LogLevel level, const char* tag, const char* sourcePath, int32_t line)
    : level(level), tag(tag), sourcePath(sourcePath), line(line)
{
}

Context::~Context()
{
    if (!logger)
        return;
    const std::string message = str() + "\n";
    logger->Dispatch(level, tag.c_str(), sourcePath.c_str(), line, message.c_str());
}

Logger::Logger()
{
    sinks.push_back(std::make_shared<SinkConsole>());
    sinks.push_back(std::make_shared<SinkFile>("example.log"));
}

void Logger::Dispatch(LogLevel level, const char* tag, const char* sourcePath, int32_t line,
                      const char* message)
{
    std::lock_guard<std::mutex> lock(mutex);

    const std::time_t now = std::time(nullptr);
    std::tm local{};
    LocalTime(now, local);
    char time[32] = {};
    std::snprintf(time, sizeof(time), "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);

    const char* fileName = FileNameOf(sourcePath);
    for (const auto& sink : sinks)
        sink->Write(level, tag, time, fileName, line, message);
}

void SinkConsole::Write(LogLevel level, const char* tag, const char* time, const char*, int32_t,
                        const char* message)
{
    if (level < LogLevel::Info)
        return;
    char buffer[1024] = {};
    const int composed =
        std::snprintf(buffer, sizeof(buffer), "(%s) [%s] [%s] %s", time, LevelName(level), tag, message);
    std::FILE* out = level == LogLevel::Info ? stdout : stderr;
    std::fputs(buffer, out);
    // A cut line lost its line feed; without one the next record would be glued to it.
    if (composed >= static_cast<int>(sizeof(buffer)))
        std::fputc('\n', out);
    std::fflush(out);
    WriteToDebugger(buffer);
}

SinkFile::SinkFile(const char* name) : path(GetDocumentsFolder() + name)
{
    WriteRegularFile(path, std::string(), true);
}

void SinkFile::Write(LogLevel level, const char* tag, const char* time, const char* fileName, int32_t line,
                     const char* message)
{
    char prefix[1024] = {};
    if (level <= LogLevel::Info)
        std::snprintf(prefix, sizeof(prefix), "(%s) [%s] [%s] ", time, LevelName(level), tag);
    else
        std::snprintf(prefix, sizeof(prefix), "(%s:%d) (%s) [%s] [%s] ", fileName, line, time,
                      LevelName(level), tag);
    // A file that cannot be written drops the record.
    WriteRegularFile(path, std::string(prefix) + message, false);
}

void StartLogging()
{
    if (!logger)
        logger = new Logger();
}

void StopLogging()
{
    if (logger)
    {
        logger->ClearSinks();
        delete logger;
    }
    logger = nullptr;
}

} // namespace Tmpl
