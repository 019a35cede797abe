// Shared fixture of the GL suites: one hidden GLFW window with a 3.3 core, forward-compatible
// context made current for the suite, and a log capture that reads back example.log from a
// temporary HOME so TRACE records (file only) can be checked.
#pragma once

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "../TemporaryHome.h"
#include "base/Log.h"
#include "base/Utils.h"

namespace Tmpl
{

class GlTest : public ::testing::Test
{
protected:
    static constexpr int Width = 320;
    static constexpr int Height = 240;

    static void SetUpTestSuite()
    {
        ASSERT_TRUE(glfwInit());
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
        glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
        window = glfwCreateWindow(Width, Height, "Voxelbench test", nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        glfwMakeContextCurrent(window);
        glewExperimental = GL_TRUE;
        ASSERT_EQ(glewInit(), GLEW_OK);
        while (glGetError() != GL_NO_ERROR)
        {
        }
    }

    static void TearDownTestSuite()
    {
        if (window)
            glfwDestroyWindow(window);
        window = nullptr;
        glfwTerminate();
    }

    void SetUp() override
    {
        if (!window)
            GTEST_SKIP() << "No GL context.";
    }

    static GLint GetInteger(GLenum name)
    {
        GLint value = -1;
        glGetIntegerv(name, &value);
        return value;
    }

    static inline GLFWwindow* window = nullptr;
};

// Logging into <temporary HOME>/Voxelbench/example.log for the capture's lifetime.
class LogCapture
{
public:
    LogCapture()
    {
        // Windows has no fallback to the home folder itself.
        std::filesystem::create_directory(home.Path() / "Documents");
        StartLogging();
        path = GetDocumentsFolder() + "example.log";
    }

    ~LogCapture() { StopLogging(); }

    // The messages of the records with this tag, in order, without the line prefix.
    std::vector<std::string> Messages(const std::string& tag) const
    {
        std::vector<std::string> messages;
        std::ifstream file(path);
        const std::string marker = "[" + tag + "] ";
        for (std::string line; std::getline(file, line);)
        {
            const size_t at = line.find(marker);
            if (at != std::string::npos)
                messages.push_back(line.substr(at + marker.size()));
        }
        return messages;
    }

    // Both speakers of a program's life, in order, each message prefixed by its tag.
    std::vector<std::string> ProgramTrail() const
    {
        std::vector<std::string> messages;
        std::ifstream file(path);
        for (std::string line; std::getline(file, line);)
            for (const char* tag : {"Program", "Shader"})
            {
                const std::string marker = std::string("[") + tag + "] ";
                const size_t at = line.find(marker);
                if (at != std::string::npos)
                    messages.push_back(std::string(tag) + " " + line.substr(at + marker.size()));
            }
        return messages;
    }

    std::string Text() const
    {
        std::ifstream file(path);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

private:
    TemporaryHome home{"voxelbench-gl"};
    std::string path;
};

} // namespace Tmpl
