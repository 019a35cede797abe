// Program and Shader against real GL state and the log file: one shader per kind, Link's
// refusal without a fragment stage, failures reported, and the trail of a program's life.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "GlContext.h"
#include "graphics/Program.h"
#include "graphics/Shader.h"

namespace Tmpl
{
namespace
{

// Takes Program objects through loading, linking, binding and destruction, and checks each outcome
// in up to three places: the return value, the state GL reports, and the messages gathered by
// LogCapture. A capture is created ahead of the program it watches, so that the creation message
// is included. GL names aren't known beforehand, so expected messages are built from the names the
// objects report. Link's return value and GL's link status are different things and are checked
// separately. Uniforms can be written only after linking and while the program is bound.
const char* const VertexSource = "#version 330 core\n"
                                 "in vec3 attrPosition;\n"
                                 "void main() { gl_Position = vec4(attrPosition, 1.0); }\n";
// Every uniform contributes to the output, so the linker can't drop one and each has a location.
// The three types cover the three SetUniform overloads used below.
const char* const FragmentSource = "#version 330 core\n"
                                   "uniform float brightness;\n"
                                   "uniform int mode;\n"
                                   "uniform vec3 color;\n"
                                   "out vec4 fragColor;\n"
                                   "void main() { fragColor = vec4(color * brightness, float(mode)); }\n";

// Adds a reader for program state, which queries by name and so needs no bound program.
class ProgramTest : public GlTest
{
protected:
    static GLint ProgramParameter(const Program& program, GLenum name)
    {
        // Differs from both GL_TRUE and GL_FALSE, so a failed query matches neither.
        GLint value = -1;
        glGetProgramiv(program.GetId(), name, &value);
        return value;
    }
};

TEST_F(ProgramTest, LoadingTheSameKindTwiceReusesOneShader)
{
    LogCapture log;
    Program program;
    ASSERT_TRUE(program.LoadShaderFromSource(GL_VERTEX_SHADER, VertexSource));
    // Holding this pointer keeps the first shader alive, so a replacement couldn't be given the
    // same address and compare equal by chance.
    const std::shared_ptr<Shader> first = program.GetShader(GL_VERTEX_SHADER);
    ASSERT_TRUE(program.LoadShaderFromSource(GL_VERTEX_SHADER, VertexSource));

    EXPECT_EQ(program.GetShader(GL_VERTEX_SHADER), first);
    EXPECT_EQ(ProgramParameter(program, GL_ATTACHED_SHADERS), 1);
    int created = 0;
    // Each comparison adds 0 or 1, which counts the creation messages. A second shader that
    // replaced the first would leave one attached but two created.
    for (const std::string& message : log.Messages("Shader"))
        created += message.find("Created.") != std::string::npos;
    EXPECT_EQ(created, 1);
}

TEST_F(ProgramTest, LinkNeedsVertexAndFragmentButNotGeometry)
{
    LogCapture log;
    Program vertexOnly;
    ASSERT_TRUE(vertexOnly.LoadShaderFromSource(GL_VERTEX_SHADER, VertexSource));
    // The refusal is silent: Link returns false before it logs anything, so the trail must keep
    // its length.
    const size_t before = log.ProgramTrail().size();
    EXPECT_FALSE(vertexOnly.Link());
    EXPECT_EQ(log.ProgramTrail().size(), before);
    // The link status of a program that was never linked is GL_FALSE.
    EXPECT_EQ(ProgramParameter(vertexOnly, GL_LINK_STATUS), GL_FALSE);

    Program fragmentOnly;
    ASSERT_TRUE(fragmentOnly.LoadShaderFromSource(GL_FRAGMENT_SHADER, FragmentSource));
    EXPECT_FALSE(fragmentOnly.Link());

    // No geometry shader is loaded here, and the link must still succeed.
    Program both;
    both.LoadShaderFromSource(GL_VERTEX_SHADER, VertexSource);
    both.LoadShaderFromSource(GL_FRAGMENT_SHADER, FragmentSource);
    EXPECT_TRUE(both.Link());
    EXPECT_EQ(ProgramParameter(both, GL_LINK_STATUS), GL_TRUE);
}

// The first line of a driver log, as it appears on the record's own line in the file.
std::string FirstLine(const std::string& text)
{
    // Without a newline, find returns npos and substr then takes the whole text.
    return text.substr(0, text.find('\n'));
}

TEST_F(ProgramTest, CompileErrorFailsTheLoadAndKeepsTheShaderAttached)
{
    LogCapture log;
    Program program;
    // The undeclared identifier makes compilation fail on any driver.
    EXPECT_FALSE(
        program.LoadShaderFromSource(GL_FRAGMENT_SHADER, "#version 330 core\nvoid main() { nonsense; }\n"));
    // The failed shader stays reachable, which is how a caller gets at the driver's log after the
    // load has returned false.
    ASSERT_NE(program.GetShader(GL_FRAGMENT_SHADER), nullptr);
    const std::string& driverLog = program.GetShader(GL_FRAGMENT_SHADER)->GetInfoLog();
    ASSERT_FALSE(driverLog.empty());
    EXPECT_EQ(ProgramParameter(program, GL_ATTACHED_SHADERS), 1);

    // The driver's log at TRACE comes after "Compiling." and before the ERROR.
    const std::string s = std::to_string(program.GetShader(GL_FRAGMENT_SHADER)->GetId()) + " (Fragment): ";
    const std::vector<std::string> trail = log.ProgramTrail();
    // Guards the indexing from the end below; a shorter trail would be read out of bounds.
    ASSERT_GE(trail.size(), 4u);
    EXPECT_EQ(trail[trail.size() - 3], "Shader " + s + "Compiling.");
    EXPECT_EQ(trail[trail.size() - 2], "Shader " + s + FirstLine(driverLog));
    EXPECT_EQ(trail.back(), "Shader " + s + "Failed to compile shader.");
    // Entries in the trail carry no level, so the levels are looked up in the raw text, where a
    // line reads "[ERROR] [Shader] ..." with the same message after it.
    const std::string text = log.Text();
    EXPECT_NE(text.find("[TRACE] [Shader] " + s + FirstLine(driverLog)), std::string::npos);
    EXPECT_NE(text.find("[ERROR] [Shader] " + s + "Failed to compile shader."), std::string::npos);
}

TEST_F(ProgramTest, MissingFileFailsWithoutCreatingAShader)
{
    LogCapture log;
    Program program;
    // The file is read before any shader is made, so a failure here leaves nothing created or
    // attached.
    EXPECT_FALSE(program.LoadShaderFromFile(GL_GEOMETRY_SHADER, "media/shaders/no-such.geom"));
    EXPECT_EQ(program.GetShader(GL_GEOMETRY_SHADER), nullptr);
    EXPECT_EQ(ProgramParameter(program, GL_ATTACHED_SHADERS), 0);
    const std::string p = std::to_string(program.GetId());
    // The message names the file and the absolute folder it was looked for in.
    const std::string folder =
        (std::filesystem::current_path() / "media" / "shaders").string() + NativePath("/");
    const std::string failed = "Failed to open file. \"" + NativePath("media/shaders/no-such.geom") +
                               "\", looked for in \"" + folder + "\".";
    // Comparing the whole trail also proves what is absent: a successful load would go on with
    // "Loading Geometry shader from source." and messages from a shader.
    EXPECT_EQ(log.ProgramTrail(), (std::vector<std::string>{
                                      "Program " + p + ": Created.",
                                      "Program " + p + ": Loading Geometry shader from \"" +
                                          NativePath("media/shaders/no-such.geom") + "\".",
                                      "Program " + p + ": " + failed,
                                  }));
    EXPECT_NE(log.Text().find("[ERROR] [Program] " + p + ": " + failed), std::string::npos);
}

TEST_F(ProgramTest, LinkErrorIsOnlyLogged)
{
    LogCapture log;
    Program program;
    // Compiles, but a stage without main cannot link.
    program.LoadShaderFromSource(GL_VERTEX_SHADER, "#version 330 core\nvoid Helper() {}\n");
    program.LoadShaderFromSource(GL_FRAGMENT_SHADER, FragmentSource);
    // True means only that the required stages were present and linking was attempted. Whether it
    // worked has to be read from the link status, which is GL_FALSE here.
    EXPECT_TRUE(program.Link());
    EXPECT_EQ(ProgramParameter(program, GL_LINK_STATUS), GL_FALSE);
    const std::string p = std::to_string(program.GetId());
    const std::string text = log.Text();
    EXPECT_NE(text.find("[ERROR] [Program] " + p + ": Failed to link."), std::string::npos);
    // Validation is run only after a successful link.
    EXPECT_EQ(text.find(p + ": Validating."), std::string::npos);
    ASSERT_FALSE(program.GetInfoLog().empty());
    // Linking, the ERROR, then the driver's log at TRACE.
    const std::vector<std::string> trail = log.ProgramTrail();
    // Three entries are needed for the indexing from the end that follows.
    ASSERT_GE(trail.size(), 3u);
    EXPECT_EQ(trail[trail.size() - 3], "Program " + p + ": Linking.");
    EXPECT_EQ(trail[trail.size() - 2], "Program " + p + ": Failed to link.");
    EXPECT_EQ(trail.back(), "Program " + p + ": " + FirstLine(program.GetInfoLog()));
    EXPECT_NE(text.find("[TRACE] [Program] " + p + ": " + FirstLine(program.GetInfoLog())),
              std::string::npos);
}

// Two samplers of different types on the default unit 0 link but cannot be validated.
TEST_F(ProgramTest, ValidationFailureIsOnlyLogged)
{
    LogCapture log;
    Program program;
    program.LoadShaderFromSource(GL_VERTEX_SHADER, VertexSource);
    program.LoadShaderFromSource(
        GL_FRAGMENT_SHADER,
        "#version 330 core\n"
        "uniform sampler2D surface;\n"
        "uniform sampler3D volume;\n"
        "out vec4 fragColor;\n"
        "void main() { fragColor = texture(surface, vec2(0.5)) + texture(volume, vec3(0.5)); }\n");
    EXPECT_TRUE(program.Link());
    // Confirms that the link itself worked, so that a failure further on can only concern
    // validation.
    ASSERT_EQ(ProgramParameter(program, GL_LINK_STATUS), GL_TRUE);
    // Validation judges the program against current GL state and its result depends on the driver.
    // One that accepts the conflict gives this test nothing to check.
    if (ProgramParameter(program, GL_VALIDATE_STATUS) == GL_TRUE)
        GTEST_SKIP() << "This driver validates conflicting sampler types.";
    const std::string p = std::to_string(program.GetId());
    const std::vector<std::string> trail = log.ProgramTrail();
    // Positions are counted forward from "Linking." and not back from the end, because the number
    // of entries after it depends on whether the driver gives a reason.
    const auto linking = std::find(trail.begin(), trail.end(), "Program " + p + ": Linking.");
    ASSERT_NE(linking, trail.end());
    // Makes sure that linking[1] and linking[2] exist.
    ASSERT_GE(trail.end() - linking, 3);
    EXPECT_EQ(linking[1], "Program " + p + ": Validating.");
    EXPECT_EQ(linking[2], "Program " + p + ": Program was not validated.");
    // The driver's reason, when it gives one, follows at TRACE.
    if (!program.GetInfoLog().empty())
    {
        ASSERT_GE(trail.end() - linking, 4);
        EXPECT_EQ(linking[3], "Program " + p + ": " + FirstLine(program.GetInfoLog()));
    }
    EXPECT_NE(log.Text().find("[ERROR] [Program] " + p + ": Program was not validated."), std::string::npos);
}

// A program's whole life from the shipped files: every step by GL name, in order.
TEST_F(ProgramTest, LogTrailFollowsTheProgramsLife)
{
    // Declared outside the inner block so that it outlives the program and still records the
    // deletion messages.
    LogCapture log;
    // Filled inside the block and used after it, when the program and its shaders can no longer be
    // asked for their names.
    std::string p, vs, gs, fs;
    {
        Program program;
        ASSERT_TRUE(program.LoadShaderFromFile(GL_VERTEX_SHADER, "media/shaders/voxels.vert"));
        ASSERT_TRUE(program.LoadShaderFromFile(GL_GEOMETRY_SHADER, "media/shaders/voxels.geom"));
        ASSERT_TRUE(program.LoadShaderFromFile(GL_FRAGMENT_SHADER, "media/shaders/voxels.frag"));
        ASSERT_TRUE(program.Link());
        p = std::to_string(program.GetId());
        vs = std::to_string(program.GetShader(GL_VERTEX_SHADER)->GetId());
        gs = std::to_string(program.GetShader(GL_GEOMETRY_SHADER)->GetId());
        fs = std::to_string(program.GetShader(GL_FRAGMENT_SHADER)->GetId());
        // Any driver log would be written to the trail as additional entries and upset the exact
        // comparison below, so the shipped shaders must build without a remark.
        ASSERT_TRUE(program.GetInfoLog().empty()) << program.GetInfoLog();
    }
    // Builds the five entries that one successful load leaves: the program logs the file and then
    // the source, and the shader logs its creation, its source and its compilation. It reads the
    // program's name by reference, so it has to be called after that name is set.
    auto load = [&](const std::string& shader, const char* kind, const char* file)
    {
        return std::vector<std::string>{
            "Program " + p + ": Loading " + kind + " shader from \"" +
                NativePath(std::string("media/shaders/") + file) + "\".",
            "Program " + p + ": Loading " + kind + " shader from source.",
            "Shader " + shader + " (" + kind + "): Created.",
            "Shader " + shader + " (" + kind + "): Setting source.",
            "Shader " + shader + " (" + kind + "): Compiling.",
        };
    };
    std::vector<std::string> expected{"Program " + p + ": Created."};
    for (const auto& part : {load(vs, "Vertex", "voxels.vert"), load(gs, "Geometry", "voxels.geom"),
                             load(fs, "Fragment", "voxels.frag")})
        expected.insert(expected.end(), part.begin(), part.end());
    // The program reports its deletion before its shaders do, and the shaders follow in an order
    // different from the one they were loaded in.
    expected.insert(expected.end(), {
                                        "Program " + p + ": Linking.",
                                        "Program " + p + ": Validating.",
                                        "Program " + p + ": Deleting.",
                                        "Shader " + gs + " (Geometry): Deleting.",
                                        "Shader " + fs + " (Fragment): Deleting.",
                                        "Shader " + vs + " (Vertex): Deleting.",
                                    });
    // Equality of the full lists means that a missing, additional or swapped step fails the test.
    EXPECT_EQ(log.ProgramTrail(), expected);
    // Object-level detail is TRACE only.
    EXPECT_EQ(log.Text().find("[INFO]"), std::string::npos);
}

TEST_F(ProgramTest, DestructionDeletesProgramAndShaders)
{
    auto program = std::make_shared<Program>();
    program->LoadShaderFromSource(GL_VERTEX_SHADER, VertexSource);
    program->LoadShaderFromSource(GL_FRAGMENT_SHADER, FragmentSource);
    // The names are saved first, as the objects can't be asked once they are gone.
    const GLuint programId = program->GetId();
    const GLuint vertexId = program->GetShader(GL_VERTEX_SHADER)->GetId();
    program.reset();
    EXPECT_FALSE(glIsProgram(programId));
    // GL keeps a deleted shader for as long as it is attached to a program, so this holds only
    // once the attachment is gone too.
    EXPECT_FALSE(glIsShader(vertexId));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(ProgramTest, BindNestsAndUniformsNeedTheProgramBound)
{
    Program program;
    program.LoadShaderFromSource(GL_VERTEX_SHADER, VertexSource);
    program.LoadShaderFromSource(GL_FRAGMENT_SHADER, FragmentSource);
    program.Link();
    const GLint brightness = program.GetUniformLocation("brightness");
    const GLint mode = program.GetUniformLocation("mode");
    const GLint color = program.GetUniformLocation("color");
    ASSERT_GE(brightness, 0);
    // GL reports -1 for a name that isn't an active uniform.
    EXPECT_EQ(program.GetUniformLocation("absent"), -1);

    // Skipped because the program isn't bound: glUniform calls write to the current program, so
    // they would miss this one or raise a GL error.
    program.SetUniform(brightness, 0.5f);
    program.SetUniform(mode, 3);
    program.SetUniform(color, Vec3{0.1f, 0.2f, 0.3f});
    float readFloat = -1.0f;
    glGetUniformfv(program.GetId(), brightness, &readFloat);
    // Linking sets uniforms to zero, so 0 shows that the value of 0.5 was not written.
    EXPECT_EQ(readFloat, 0.0f);

    program.Bind();
    program.Bind();
    program.Unbind();
    // Two Binds and one Unbind leave the count at 1, so the program must still be current.
    EXPECT_EQ(GetInteger(GL_CURRENT_PROGRAM), static_cast<GLint>(program.GetId()));
    program.SetUniform(brightness, 0.5f);
    program.SetUniform(mode, 3);
    program.SetUniform(color, Vec3{0.1f, 0.2f, 0.3f});
    glGetUniformfv(program.GetId(), brightness, &readFloat);
    // Exact comparison is fine, since the value is stored and returned as the same 32-bit float
    // without any arithmetic.
    EXPECT_EQ(readFloat, 0.5f);
    GLint readInt = -1;
    glGetUniformiv(program.GetId(), mode, &readInt);
    EXPECT_EQ(readInt, 3);
    float readVec[3] = {};
    glGetUniformfv(program.GetId(), color, readVec);
    // The last component is checked because it arrives only if the whole vector was sent.
    EXPECT_EQ(readVec[2], 0.3f);
    program.Unbind();
    EXPECT_EQ(GetInteger(GL_CURRENT_PROGRAM), 0);
    EXPECT_EQ(program.GetBindCount(), 0);
    // One Unbind too many must leave the count at 0, not at -1.
    program.Unbind();
    EXPECT_EQ(program.GetBindCount(), 0);
}

TEST_F(ProgramTest, ShaderKindNames)
{
    EXPECT_STREQ(ShaderKindName(GL_VERTEX_SHADER), "Vertex");
    EXPECT_STREQ(ShaderKindName(GL_FRAGMENT_SHADER), "Fragment");
    EXPECT_STREQ(ShaderKindName(GL_GEOMETRY_SHADER), "Geometry");
    // A kind outside the three supported ones gives a fixed placeholder instead of a null pointer,
    // so the result can go straight into a message.
    EXPECT_STREQ(ShaderKindName(GL_COMPUTE_SHADER), "<Invalid>");
}

TEST_F(ProgramTest, OtherKindsAreRefusedWithoutAShader)
{
    Program program;
    // The refusal depends on the kind alone, and nothing may be left attached to the program
    // afterwards.
    EXPECT_FALSE(program.LoadShaderFromSource(GL_COMPUTE_SHADER, VertexSource));
    EXPECT_EQ(ProgramParameter(program, GL_ATTACHED_SHADERS), 0);
}

} // namespace
} // namespace Tmpl
