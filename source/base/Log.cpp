// The logger and its two sinks: the console (stdout/stderr and the debugger channel) and
// "example.log" in the per-user folder. Formatting uses fixed stack buffers; the message
// and the file's record text are on the heap.
#include "base/Log.h"

#include <cstdio>
#include <ctime>
#include <string_view>

#include "base/Utf8.h"
#include "base/Utils.h"

namespace Tmpl
{

namespace
{
// Null outside the span between StartLogging and StopLogging; Context's destructor tests it before
// every dispatch.
Logger* logger = nullptr;

// Indexed by the numeric value of LogLevel, so the order has to match the enum, from Trace = 0 to
// Fatal = 4.
constexpr const char* LevelNames[] = {"TRACE", "INFO", "WARN", "ERROR", "FATAL"};
} // namespace

// A value cast from outside the enum gives "?" instead of reading past the table.
const char* LevelName(LogLevel level)
{
    const auto index = static_cast<int32_t>(level);
    return index >= 0 && index < 5 ? LevelNames[index] : "?";
}

// Returns a pointer into the argument, not a copy, so it lives as long as sourcePath does.
// "source/base/Log.cpp" gives "Log.cpp", and a path without a separator comes back whole.
const char* FileNameOf(const char* sourcePath)
{
    const char* name = sourcePath;
    for (const char* p = sourcePath; *p; ++p)
        if (*p == '/' || *p == '\\')
            name = p + 1;
    return name;
}

namespace
{

// Takes an unsigned char so that a byte such as 0x9B prints as \x9b and is not sign-extended to a
// longer number.
void AppendByteEscape(std::string& escaped, unsigned char byte)
{
    char code[8] = {};
    std::snprintf(code, sizeof(code), "\\x%02x", byte);
    escaped += code;
}

// C0 controls and DEL, C1 controls (U+0085 among them) and the two Unicode line and
// paragraph separators: each of them ends a line for some reader.
bool BreaksOrControls(char32_t codePoint)
{
    // The values from 0x80 to 0x9F are compared as decoded code points, not as bytes, so
    // continuation bytes inside ordinary UTF-8 text are never mistaken for C1 controls.
    return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F) || codePoint == 0x2028 ||
           codePoint == 0x2029;
}

} // namespace

std::string EscapeControlCharacters(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    // Ends for every input because DecodeCodePoint consumes at least one byte whenever any are
    // left.
    for (size_t at = 0; at < text.size();)
    {
        char32_t codePoint = 0;
        const size_t size = DecodeCodePoint(text.data() + at, text.size() - at, &codePoint);
        const std::string_view bytes(text.data() + at, size);
        at += size;
        // The decoder reads bad bytes as U+FFFD; only its own three bytes are one.
        if (codePoint == ReplacementCharacter && bytes != "\xef\xbf\xbd")
        {
            for (const char c : bytes)
                AppendByteEscape(escaped, static_cast<unsigned char>(c));
        }
        else if (!BreaksOrControls(codePoint))
            escaped += bytes;
        else if (codePoint == '\n')
            escaped += "\\n";
        else if (codePoint == '\r')
            escaped += "\\r";
        else if (codePoint == '\t')
            escaped += "\\t";
        else if (codePoint < 0x80)
            AppendByteEscape(escaped, static_cast<unsigned char>(codePoint));
        else
        {
            char code[16] = {};
            std::snprintf(code, sizeof(code), "\\u{%x}", static_cast<unsigned>(codePoint));
            escaped += code;
        }
    }
    return escaped;
}

Context::Context(LogLevel level, const char* tag, const char* sourcePath, int32_t line)
    : level(level), tag(tag), sourcePath(sourcePath), line(line)
{
}

// Runs at the end of the LOG statement. The line feed is added here, so sinks receive a message
// that already ends its line.
Context::~Context()
{
    if (!logger)
        return;
    const std::string message = str() + "\n";
    logger->Dispatch(level, tag.c_str(), sourcePath.c_str(), line, message.c_str());
}

Logger::Logger(std::shared_ptr<const OutputFolder> folder)
{
    // One console object serves both as a sink of its own and as the place where the file sink
    // reports its failures.
    const auto console = std::make_shared<SinkConsole>();
    sinks.push_back(console);
    sinks.push_back(std::make_shared<SinkFile>("example.log", std::move(folder), console));
}

// The lock is held across all the sinks, so records from several threads reach each sink whole and
// in the same order. It also guards SinkFile's failing flag. A sink must not log through LOG from
// inside Write, since that would lock the same non-recursive mutex again.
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
    // Trace records are left to the file; Info goes to stdout and anything higher to stderr.
    if (level < LogLevel::Info)
        return;
    char buffer[1024] = {};
    // snprintf returns the length the whole line would have had, so a result of 1024 or more means
    // that only the first 1023 characters are in the buffer.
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

SinkFile::SinkFile(const char* name, std::shared_ptr<const OutputFolder> folder,
                   std::shared_ptr<Sink> complaints)
    : name(name), folder(std::move(folder)), complaints(std::move(complaints))
{
    // The parameter folder hides the member and has already been moved from, so the member must be
    // named through this.
    this->folder->WriteFile(this->name, std::string(), true);
}

// Writes every level, Trace included. Records above Info also carry their source position, as in
// "(Utf8.cpp:42) (12:00:00) [WARN] [Text] ". Only the prefix has a fixed limit; the message is
// appended at full length.
void SinkFile::Write(LogLevel level, const char* tag, const char* time, const char* fileName, int32_t line,
                     const char* message)
{
    char prefix[1024] = {};
    if (level <= LogLevel::Info)
        std::snprintf(prefix, sizeof(prefix), "(%s) [%s] [%s] ", time, LevelName(level), tag);
    else
        std::snprintf(prefix, sizeof(prefix), "(%s:%d) (%s) [%s] [%s] ", fileName, line, time,
                      LevelName(level), tag);
    const AppendResult result = folder->AppendLine(name, std::string(prefix) + message);
    // Compared with the previous record's outcome before failing is updated, so a run of failures
    // is reported only at its first record.
    if (result == AppendResult::WriteFailed && !failing)
        Complain(time);
    failing = result == AppendResult::WriteFailed;
}

void SinkFile::Complain(const char* time)
{
    if (!complaints)
        return;
    const std::string reason = LastFileError();
    const std::string message =
        "Failed to write to the log file \"" + EscapeControlCharacters(folder->Path() + name) + "\" (" +
        EscapeControlCharacters(reason) + "); records are missing from it until it can be written again.\n";
    // Goes straight to the sink and not through LOG, because Dispatch is still holding the
    // logger's mutex on this thread.
    complaints->Write(LogLevel::Error, "Log", time, FileNameOf(__FILE__), __LINE__, message.c_str());
}

// Does nothing when a logger already exists: the first folder stays in use until StopLogging.
void StartLogging(std::shared_ptr<const OutputFolder> folder)
{
    if (!logger)
        logger = new Logger(folder ? std::move(folder) : OutputFolder::OpenDocuments());
}

void StartLogging()
{
    // Tested here as well, so a repeated call does not open the documents folder for nothing.
    if (!logger)
        StartLogging(OutputFolder::OpenDocuments());
}

void StopLogging()
{
    if (logger)
    {
        logger->ClearSinks();
        delete logger;
    }
    // Makes later records drop in Context's destructor and lets StartLogging create a new logger.
    logger = nullptr;
}

} // namespace Tmpl
