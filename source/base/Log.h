// Logging: a LOG(level, tag) statement streams one record that reaches every sink
// when the statement ends. The logger is the program's one global, alive between
// StartLogging and StopLogging; records outside that span are dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace Tmpl
{

enum class LogLevel : int32_t
{
    Trace = 0,
    Info = 1,
    Warn = 2,
    Error = 3,
    Fatal = 4,
};

const char* LevelName(LogLevel level);

// One record being composed; its destructor emits it.
class Context : public std::ostringstream
{
public:
    Context(LogLevel level, const char* tag, const char* sourcePath, int32_t line);
    ~Context() override;

private:
    LogLevel level;
    std::string tag;
    std::string sourcePath;
    int32_t line;
};

class Sink
{
public:
    virtual ~Sink() = default;
    virtual void Write(LogLevel level, const char* tag, const char* time, const char* fileName, int32_t line,
                       const char* message) = 0;
};

class SinkConsole : public Sink
{
public:
    void Write(LogLevel level, const char* tag, const char* time, const char* fileName, int32_t line,
               const char* message) override;
};

class OutputFolder;

// Whole records only: one that goes in only in part (a full disk, a file-size limit) ends its
// line, so the next starts on its own. A write that fails is told to complaints (the
// console) once, until a record goes in again; a file refused at its opening (a link, a
// FIFO) drops records without a word.
class SinkFile : public Sink
{
public:
    SinkFile(const char* name, std::shared_ptr<const OutputFolder> folder,
             std::shared_ptr<Sink> complaints = nullptr);
    void Write(LogLevel level, const char* tag, const char* time, const char* fileName, int32_t line,
               const char* message) override;

private:
    void Complain(const char* time);

    std::string name; // opened for each record inside the folder, never through a link
    std::shared_ptr<const OutputFolder> folder;
    std::shared_ptr<Sink> complaints;
    bool failing = false; // the last record did not go in
};

class Logger
{
public:
    explicit Logger(std::shared_ptr<const OutputFolder> folder);
    void Dispatch(LogLevel level, const char* tag, const char* sourcePath, int32_t line, const char* message);
    void ClearSinks() { sinks.clear(); }

private:
    std::vector<std::shared_ptr<Sink>> sinks;
    std::mutex mutex;
};

// The log file goes into the given folder; without one, into OutputFolder::OpenDocuments().
void StartLogging(std::shared_ptr<const OutputFolder> folder);
void StartLogging();
void StopLogging();

// The part of a source path after its last "/" or "\".
const char* FileNameOf(const char* sourcePath);

// Text from outside (arguments, environment values, library messages) made safe for one
// log line: C0 controls and DEL become \n, \r, \t or \xHH, C1 controls, U+2028 and U+2029
// become \u{85}, \u{2028} and so on, and bytes that are not UTF-8 become \xHH; all other
// text stays as it is.
std::string EscapeControlCharacters(const std::string& text);

} // namespace Tmpl

#define LOG(level, tag) ::Tmpl::Context(::Tmpl::LogLevel::level, tag, __FILE__, __LINE__)
