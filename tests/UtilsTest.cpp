// Tests of the platform layer: the documents folder under a temporary HOME, the UTF-16
// conversions, lower-casing of command-line words and the GLFW error record.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "TemporaryHome.h"
#include "base/Log.h"
#include "base/Utils.h"

namespace Tmpl
{
namespace
{

namespace fs = std::filesystem;

// A fresh HOME with no XDG configuration of the real user reaching in.
class TempHome : public testing::Test
{
protected:
    void WriteUserDirs(const fs::path& configDir, const std::string& line)
    {
        fs::create_directories(configDir);
        std::ofstream(configDir / "user-dirs.dirs") << "# written by the test\n" << line << "\n";
    }

    TemporaryHome temporaryHome{"voxelbench-utils"};
    const fs::path root = temporaryHome.Path();
};

TEST_F(TempHome, CreatesTheFolderInHomeWithoutDocuments)
{
    const std::string folder = GetDocumentsFolder();
    EXPECT_EQ(folder, root.string() + "/Voxelbench/");
    EXPECT_TRUE(fs::is_directory(root / "Voxelbench"));
}

TEST_F(TempHome, PrefersTheDocumentsFolderAndReusesIt)
{
    fs::create_directory(root / "Documents");
    const std::string first = GetDocumentsFolder();
    EXPECT_EQ(first, root.string() + "/Documents/Voxelbench/");
    EXPECT_TRUE(fs::is_directory(root / "Documents" / "Voxelbench"));
    EXPECT_EQ(GetDocumentsFolder(), first);
}

TEST_F(TempHome, HonoursXdgDocumentsDir)
{
    fs::create_directory(root / "Documents");
    fs::create_directory(root / "Papers");
    WriteUserDirs(root / ".config", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"");
    EXPECT_EQ(GetDocumentsFolder(), root.string() + "/Papers/Voxelbench/");
}

TEST_F(TempHome, HonoursXdgConfigHome)
{
    fs::create_directory(root / "Papers");
    WriteUserDirs(root / "elsewhere", "XDG_DOCUMENTS_DIR=\"" + (root / "Papers").string() + "/\"");
    ScopedEnv config("XDG_CONFIG_HOME", (root / "elsewhere").string());
    EXPECT_EQ(GetDocumentsFolder(), root.string() + "/Papers/Voxelbench/");
}

TEST_F(TempHome, FallsBackWhenTheXdgFolderIsMissing)
{
    WriteUserDirs(root / ".config", "XDG_DOCUMENTS_DIR=\"$HOME/Missing\"");
    EXPECT_EQ(GetDocumentsFolder(), root.string() + "/Voxelbench/");
    EXPECT_FALSE(fs::exists(root / "Missing"));
}

TEST_F(TempHome, PlainFileInTheWayGivesEmpty)
{
    std::ofstream(root / "Voxelbench") << "not a folder";
    EXPECT_EQ(GetDocumentsFolder(), "");
    EXPECT_TRUE(fs::is_regular_file(root / "Voxelbench"));
}

TEST_F(TempHome, NoHomeGivesEmpty)
{
    {
        ScopedEnv noHome("HOME", std::nullopt);
        EXPECT_EQ(GetDocumentsFolder(), "");
    }
    {
        ScopedEnv emptyHome("HOME", std::string());
        EXPECT_EQ(GetDocumentsFolder(), "");
    }
}

struct ToUtf8Case
{
    const char* name;
    std::u16string wide;
    std::string expected;
};

TEST(UtilsToUtf8, ConvertsOrGivesEmptyOnBadUnits)
{
    const ToUtf8Case cases[] = {
        {"ascii", u"Voxelbench", "Voxelbench"},
        {"accented", u"caf\u00E9", "caf\xC3\xA9"},
        {"surrogate pair", u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
        {"unpaired high surrogate",
         u"a\xD83D"
         u"b",
         ""},
        {"unpaired low surrogate", u"\xDE00", ""},
        {"empty", u"", ""},
    };
    for (const ToUtf8Case& test : cases)
        EXPECT_EQ(ToUtf8(test.wide.c_str()), test.expected) << test.name;
    EXPECT_EQ(ToUtf8(nullptr), "");
}

struct ToWideCase
{
    const char* name;
    std::string text;
    std::u16string expected;
};

TEST(UtilsToWide, ConvertsAndReplacesBadBytes)
{
    const ToWideCase cases[] = {
        {"ascii", "Voxelbench", u"Voxelbench"},
        {"accented", "caf\xC3\xA9", u"caf\u00E9"},
        {"outside the BMP", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
        {"invalid bytes",
         "a\x80"
         "b\xC3",
         u"a\xFFFD"
         u"b\xFFFD"},
        {"empty", "", u""},
    };
    for (const ToWideCase& test : cases)
    {
        EXPECT_EQ(ToWide(test.text), test.expected) << test.name;
        EXPECT_EQ(ToWide(test.text.c_str()), test.expected) << test.name;
    }
    EXPECT_EQ(ToWide(static_cast<const char*>(nullptr)), u"");
}

TEST(UtilsToLowerUtf8, LowerCasesCommandLineWords)
{
    const std::pair<const char*, const char*> cases[] = {
        {"-HELP", "-help"},
        {"-Scene", "-scene"},
        {"LARGE", "large"},
        {"\xC3\x80"
         "B",
         "\xC3\xA0"
         "b"},
        {"", ""},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(ToLowerUtf8(input), expected) << input;
    EXPECT_EQ(ToLowerUtf8(nullptr), "");
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream file(path);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

TEST_F(TempHome, GlfwErrorIsLoggedInHexadecimalOnStderrAndInTheFile)
{
    StartLogging();
    testing::internal::CaptureStderr();
    OnGlfwError(65544, "The requested format is unavailable.");
    const std::string errorOutput = testing::internal::GetCapturedStderr();
    StopLogging();

    const std::string record = "[ERROR] [GLFW] 10008: The requested format is unavailable.";
    EXPECT_NE(errorOutput.find(record), std::string::npos) << errorOutput;
    const std::string logged = ReadFile(root / "Voxelbench" / "example.log");
    EXPECT_NE(logged.find(record), std::string::npos) << logged;
}

} // namespace
} // namespace Tmpl
