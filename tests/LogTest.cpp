// The logger's record formats and sinks: which stream a level reaches, the console cut,
// the file prefix, and a fresh example.log per run. HOME points at a temporary folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "TemporaryHome.h"
#include "base/Log.h"
#ifndef _WIN32
#include "FileSizeLimit.h"
#endif

namespace fs = std::filesystem;

namespace
{

class LogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Has to exist before StartLogging: with Documents present the log goes to
        // Documents/Voxelbench, which is where LogFile reads it.
        fs::create_directories(home.Path() / "Documents");
        Tmpl::StartLogging();
    }

    void TearDown() override { Tmpl::StopLogging(); }

    // Opens the file a second time while the logger still runs, so a record must have reached the
    // file by the time its LOG statement ends.
    std::string LogFile() const
    {
        std::ifstream file(home.Path() / "Documents" / "Voxelbench" / "example.log");
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    Tmpl::TemporaryHome home{"voxelbench-log"};
};

// Any digits in the form (hh:mm:ss), ten characters: the tests check the shape of the time and not
// its value.
const std::string Time = R"(\(\d\d:\d\d:\d\d\))";

TEST_F(LogTest, LevelsReachTheirStreamsAndEveryLevelReachesTheFile)
{
    struct Case
    {
        Tmpl::LogLevel level;
        bool toStdout;
        bool toStderr;
        std::string name;
    };
    // Trace goes to neither stream and shows up in the file alone.
    const Case cases[] = {
        {Tmpl::LogLevel::Trace, false, false, "TRACE"}, {Tmpl::LogLevel::Info, true, false, "INFO"},
        {Tmpl::LogLevel::Warn, false, true, "WARN"},    {Tmpl::LogLevel::Error, false, true, "ERROR"},
        {Tmpl::LogLevel::Fatal, false, true, "FATAL"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        ::Tmpl::Context(c.level, "Tag", __FILE__, 7) << "Message " << c.name << ".";
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();
        // The match covers the whole captured text, so a second record or a source prefix on the
        // console would fail.
        const std::regex line(Time + " \\[" + c.name + "\\] \\[Tag\\] Message " + c.name + "\\.\n");
        EXPECT_EQ(c.toStdout, std::regex_match(out, line)) << out;
        EXPECT_EQ(c.toStderr, std::regex_match(err, line)) << err;
        // A stream that should stay silent must be empty; the failed match expected above would
        // also be satisfied by other text.
        EXPECT_TRUE(c.toStdout || out.empty());
        EXPECT_TRUE(c.toStderr || err.empty());
    }

    const std::string file = LogFile();
    // The source prefix stands before Warn, Error and Fatal and is absent for Trace and Info. Its
    // 7 is the line number passed to Context above, so it does not follow edits to the test. The
    // line breaks inside the raw strings are part of the pattern: indenting or joining these lines
    // changes what it matches.
    const std::regex expected(Time + R"( \[TRACE\] \[Tag\] Message TRACE\.
)" + Time + R"( \[INFO\] \[Tag\] Message INFO\.
\(LogTest\.cpp:7\) )" + Time + R"( \[WARN\] \[Tag\] Message WARN\.
\(LogTest\.cpp:7\) )" + Time + R"( \[ERROR\] \[Tag\] Message ERROR\.
\(LogTest\.cpp:7\) )" + Time + R"( \[FATAL\] \[Tag\] Message FATAL\.
)");
    EXPECT_TRUE(std::regex_match(file, expected)) << file;
}

TEST_F(LogTest, LongMessageIsCutOnTheConsoleAndWholeInTheFile)
{
    const std::string message(2000, 'x');
    ::testing::internal::CaptureStdout();
    LOG(Info, "Tag") << message;
    LOG(Info, "Tag") << "Next.";
    const std::string out = ::testing::internal::GetCapturedStdout();
    // 1023 characters, then a line feed of its own: the next record starts on a new line.
    const size_t end = out.find('\n');
    ASSERT_NE(std::string::npos, end) << out;
    EXPECT_EQ(1023u, end);
    // The prefix "(hh:mm:ss) [INFO] [Tag] " takes 10 + 1 + 6 + 1 + 5 + 1 = 24 characters, which
    // leaves 1023 - 24 = 999 of the 2000 x on the console.
    EXPECT_EQ(std::string(1023 - 24, 'x'), out.substr(24, 1023 - 24));
    EXPECT_TRUE(
        std::regex_match(out.substr(end + 1), std::regex(R"(\(\d\d:\d\d:\d\d\) \[INFO\] \[Tag\] Next\.\n)")))
        << out.substr(end + 1);
    EXPECT_NE(std::string::npos, LogFile().find(message + "\n"));
}

TEST_F(LogTest, PercentSignsAndManipulatorsStayInTheirRecord)
{
    ::testing::internal::CaptureStdout();
    // Used as a printf format, this text would lose its percent signs; std::hex turns the 255 into
    // ff.
    LOG(Info, "Tag") << "100% %s %d " << std::hex << 255;
    // Still decimal: the hex setting ended with the record before.
    LOG(Info, "Tag") << 255;
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("[Tag] 100% %s %d ff\n"));
    EXPECT_NE(std::string::npos, out.find("[Tag] 255\n"));
    const std::string file = LogFile();
    EXPECT_NE(std::string::npos, file.find("[Tag] 100% %s %d ff\n"));
}

TEST_F(LogTest, EachStartEmptiesTheFileAndRecordsOutsideAreDropped)
{
    ::testing::internal::CaptureStdout();
    LOG(Info, "Tag") << "First run.";
    Tmpl::StopLogging();
    // With logging stopped this reaches neither the console nor the file.
    LOG(Info, "Tag") << "After stop.";
    // Starts the file afresh, so the first run's record is gone; TearDown ends this second run.
    Tmpl::StartLogging();
    LOG(Info, "Tag") << "Second run.";
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::string::npos, out.find("After stop."));
    const std::string file = LogFile();
    EXPECT_EQ(std::string::npos, file.find("First run."));
    EXPECT_EQ(std::string::npos, file.find("After stop."));
    EXPECT_NE(std::string::npos, file.find("Second run."));
}

#ifndef _WIN32
// A full disk or a file-size limit cuts a record short: the file still has one record a
// line, and the console hears of it once, not once a record.
TEST_F(LogTest, ARecordCutShortEndsItsLineAndTheConsoleHearsOfItOnce)
{
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // A long first record puts the limit past what the captured console output needs: the
    // limit holds for the capture files too.
    LOG(Info, "Tag") << std::string(2000, 'x') << " Before.";
    // The prefix with 24, 2000 x, " Before." with 8 and a line feed make 2033 bytes, so the limit
    // below is 2045.
    const uintmax_t size = fs::file_size(home.Path() / "Documents" / "Voxelbench" / "example.log");
    {
        // Room for "(hh:mm:ss) [" of the next record and no more.
        Tmpl::FileSizeLimit limit(size + 12);
        ASSERT_TRUE(limit.IsSet());
        LOG(Info, "Tag") << "Cut short.";
        // Finds the file full and leaves nothing in it, nor a second complaint on standard error.
        LOG(Info, "Tag") << "Lost.";
    }
    // The limit ended with the block above. The 12 bytes were used up by the cut record, so the
    // line feed that ends it can only be written now, ahead of this record.
    LOG(Info, "Tag") << "After.";
    ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();

    const std::string file = LogFile();
    const std::regex expected(Time + R"( \[INFO\] \[Tag\] x{2000} Before\.
)" + Time + R"( \[
)" + Time + R"( \[INFO\] \[Tag\] After\.
)");
    EXPECT_TRUE(std::regex_match(file, expected)) << file;
    // Matched against all of standard error, so a second complaint would fail the test.
    const std::regex complaint(
        Time +
        R"( \[ERROR\] \[Log\] Failed to write to the log file ".*example\.log" \(File too large\); records are missing from it until it can be written again\.
)");
    EXPECT_TRUE(std::regex_match(err, complaint)) << err;
}
#endif

// A link planted at the log's name is neither followed nor replaced; records are dropped.
TEST(LogFileLink, IsNotFollowed)
{
    Tmpl::TemporaryHome home("voxelbench-loglink");
    // There is no Documents folder here, so the log's folder is Voxelbench directly in the home.
    const fs::path folder = home.Path() / "Voxelbench";
    fs::create_directories(folder);
    const fs::path target = home.Path() / "target.txt";
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // logging starts.
    std::ofstream(target) << "keep\n";
    std::error_code linkError;
    // The error_code form reports a failure instead of throwing, so a system that refuses the link
    // skips the test.
    fs::create_symlink(target, folder / "example.log", linkError);
    if (linkError)
        GTEST_SKIP() << "This system cannot create symbolic links: " << linkError.message();

    Tmpl::StartLogging();
    ::testing::internal::CaptureStdout();
    LOG(Info, "Tag") << "Not into the target.";
    const std::string out = ::testing::internal::GetCapturedStdout();
    Tmpl::StopLogging();

    // Losing the file does not silence the console.
    EXPECT_NE(out.find("Not into the target."), std::string::npos);
    std::ifstream file(target);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str(), "keep\n");
    EXPECT_TRUE(fs::is_symlink(folder / "example.log"));
}

TEST(LogEscape, ControlCharactersBecomeVisibleEscapes)
{
    // The string with a zero byte needs its length, or it would end at the zero. Backslashes,
    // quotes, percent signs and UTF-8 sequences of two, three and four bytes pass through
    // unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"plain -scene", "plain -scene"},
        {"a\nb", "a\\nb"},
        {"a\r\tb", "a\\r\\tb"},
        {"\x1b[2J", "\\x1b[2J"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x01\x1f\x7f", "\\x01\\x1f\\x7f"},
        {"C:\\path \"x\" 100%", "C:\\path \"x\" 100%"},
        {"\xc3\xbc \xe2\x82\xac \xf0\x9f\x98\x80", "\xc3\xbc \xe2\x82\xac \xf0\x9f\x98\x80"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(Tmpl::EscapeControlCharacters(input), expected) << input;
}

// A reader that splits lines the Unicode way (NEL, LS, PS) must not see a record begin.
TEST(LogEscape, UnicodeBreaksAndC1ControlsBecomeCodePointEscapes)
{
    const std::pair<std::string, std::string> cases[] = {
        {"a\xc2\x85(00:00:00) [INFO] x", "a\\u{85}(00:00:00) [INFO] x"},
        {"\xe2\x80\xa8 \xe2\x80\xa9", "\\u{2028} \\u{2029}"},
        {"\xc2\x80\xc2\x9b[2J\xc2\x9f", "\\u{80}\\u{9b}[2J\\u{9f}"},
        // Neighbours that break nothing stay: U+00A0, U+2027, U+202A.
        {"\xc2\xa0\xe2\x80\xa7\xe2\x80\xaa", "\xc2\xa0\xe2\x80\xa7\xe2\x80\xaa"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(Tmpl::EscapeControlCharacters(input), expected) << input;
}

TEST(LogEscape, BytesThatAreNotUtf8BecomeByteEscapes)
{
    // The second literal is split because a hex escape takes every hex digit that follows it, and
    // b is one. Each byte of a malformed sequence is escaped by itself, so C0 8A gives two
    // escapes.
    const std::pair<std::string, std::string> cases[] = {
        {"\xff", "\\xff"},
        {"a\x80"
         "b",
         "a\\x80b"},                         // a lone continuation byte
        {"\xc2", "\\xc2"},                   // cut at the end
        {"\xe2\x80", "\\xe2\\x80"},          // cut before a separator's last byte
        {"\xc0\x8a", "\\xc0\\x8a"},          // an overlong line feed
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"}, // a surrogate
        {"\xef\xbf\xbd", "\xef\xbf\xbd"},    // U+FFFD itself is text
    };
    for (const auto& [input, expected] : cases)
    {
        const std::string escaped = Tmpl::EscapeControlCharacters(input);
        EXPECT_EQ(escaped, expected) << input;
        // No raw control byte may be left in the output. The cast matters where char is signed: EF
        // would be negative there and fail the comparison with 0x20.
        for (const char c : escaped)
            EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) << input;
    }
}

TEST(LogFileName, BothSeparatorsCount)
{
    EXPECT_STREQ("Utils.cpp", Tmpl::FileNameOf("source\\base\\Utils.cpp"));
    EXPECT_STREQ("Utils.cpp", Tmpl::FileNameOf("source/base/Utils.cpp"));
    // Without a separator the whole name comes back.
    EXPECT_STREQ("Main.cpp", Tmpl::FileNameOf("Main.cpp"));
}

TEST(LogWithoutFolder, FileGoesToTheWorkingDirectoryWithoutHome)
{
    Tmpl::TemporaryHome dir("voxelbench-cwd");
    const fs::path oldCwd = fs::current_path();
    fs::current_path(dir.Path());
    {
        // Removes HOME until the end of the block, so it has to be in place before StartLogging
        // chooses the file.
        Tmpl::ScopedEnv noHome("HOME", std::nullopt);
        Tmpl::StartLogging();
        ::testing::internal::CaptureStdout();
        LOG(Info, "Tag") << "Here.";
        ::testing::internal::GetCapturedStdout();
        Tmpl::StopLogging();
    }
    // Leaves the folder before dir goes out of scope, since some systems refuse to remove a
    // working directory.
    fs::current_path(oldCwd);
    EXPECT_TRUE(fs::exists(dir.Path() / "example.log"));
}

} // namespace
