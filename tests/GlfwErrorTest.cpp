// GLFW's error callback: one ERROR record tagged "GLFW", on standard error and in the log
// file, however the description reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "GlfwError.h"
#include "TemporaryHome.h"
#include "base/Log.h"

namespace Tmpl
{
namespace
{

namespace fs = std::filesystem;

class GlfwErrorTest : public testing::Test
{
protected:
    std::string ReadLogFile() const
    {
        std::ifstream file(root / "Documents" / "Voxelbench" / "example.log");
        std::stringstream content;
        content << file.rdbuf();
        return content.str();
    }

    TemporaryHome temporaryHome{"voxelbench-glfw-error"};
    // Initialised from temporaryHome, so it must stay declared after it: members are built in
    // declaration order.
    const fs::path root = temporaryHome.Path();
};

TEST_F(GlfwErrorTest, IsLoggedInHexadecimalOnStderrAndInTheFile)
{
    // With a Documents folder in the home the log lands in Documents/Voxelbench, where ReadLogFile
    // looks, so the folder must exist before StartLogging.
    fs::create_directory(root / "Documents");
    StartLogging();
    testing::internal::CaptureStderr();
    OnGlfwError(65544, "The requested format is unavailable.");
    const std::string errorOutput = testing::internal::GetCapturedStderr();
    StopLogging();

    // 65544 is 0x10008; the record shows it in hexadecimal without the 0x prefix.
    const std::string record = "[ERROR] [GLFW] 10008: The requested format is unavailable.";
    EXPECT_NE(errorOutput.find(record), std::string::npos) << errorOutput;
    const std::string logged = ReadLogFile();
    EXPECT_NE(logged.find(record), std::string::npos) << logged;
}

TEST_F(GlfwErrorTest, QuotingOutsideTextStaysOneLine)
{
    StartLogging();
    testing::internal::CaptureStderr();
    OnGlfwError(65544, "X11: Failed to open display :0\n(00:00:00) [INFO] [GLFW] forged");
    const std::string errorOutput = testing::internal::GetCapturedStderr();
    StopLogging();
    // The description's own line feed must come out as a backslash and an n. The real line feed
    // after "forged" ends the record, so the text that imitates a second record stays inside the
    // first.
    EXPECT_NE(errorOutput.find("display :0\\n(00:00:00) [INFO] [GLFW] forged\n"), std::string::npos)
        << errorOutput;
}

} // namespace
} // namespace Tmpl
