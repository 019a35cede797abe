// Windows counterparts of the folder and file-layer rules: the shell's Documents folder
// (moved into a temporary folder for each test), names outside ASCII at every system
// call, the file layer's refusals of folders, devices, links and hard links, and the usable
// CPU count under a process affinity mask.
#include <gtest/gtest.h>

#ifdef _WIN32

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

#include "TemporaryHome.h"
#include "base/Log.h"
#include "base/Utils.h"

namespace Tmpl
{
namespace
{

namespace fs = std::filesystem;

// The folder that GetDocumentsFolder names, and the system's own view of it.
fs::path AsPath(const std::string& utf8)
{
    // Goes through u8string because on Windows a path built from a plain string is read in the
    // active code page, which would garble UTF-8 names.
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

class WindowsDocuments : public testing::Test
{
protected:
    TemporaryHome temporaryHome{"voxelbench-windows"};
    const fs::path root = temporaryHome.Path();
    // Only the path is set up here; the folder itself is not created, so each test decides whether
    // Documents exists.
    const fs::path documents = root / "Documents";
};

TEST_F(WindowsDocuments, CreatesVoxelbenchInsideDocumentsAndReusesIt)
{
    fs::create_directory(documents);
    const std::string folder = GetDocumentsFolder();
    // Every separator is a backslash, also in the part the shell gave.
    const std::string suffix = "\\Voxelbench\\";
    // Guards the subtraction below: with a shorter result the unsigned difference would wrap
    // around to a huge position.
    ASSERT_GT(folder.size(), suffix.size());
    EXPECT_EQ(folder.find('/'), std::string::npos) << folder;
    EXPECT_EQ(folder.substr(folder.size() - suffix.size()), suffix);
    // Compares the folders themselves and not their spelling, since one folder can have several
    // path forms on Windows, such as short names.
    EXPECT_TRUE(fs::equivalent(AsPath(folder.substr(0, folder.size() - suffix.size())), documents)) << folder;
    EXPECT_TRUE(fs::is_directory(documents / "Voxelbench"));
    EXPECT_EQ(GetDocumentsFolder(), folder);
}

TEST(WindowsPaths, NativePathsUseBackslashesOnly)
{
    const struct
    {
        const char* path;
        const char* native;
    } cases[] = {
        {"media/shaders/voxels.vert", "media\\shaders\\voxels.vert"},
        {"C:\\users\\u\\Documents/Voxelbench/report.csv", "C:\\users\\u\\Documents\\Voxelbench\\report.csv"},
        {"C:\\already\\native", "C:\\already\\native"},
        {"", ""},
    };
    // Mixed paths come out uniform, while native and empty ones pass through unchanged, so a
    // second conversion does no harm.
    for (const auto& c : cases)
        EXPECT_EQ(NativePath(c.path), c.native) << c.path;
}

TEST_F(WindowsDocuments, MissingDocumentsGivesEmptyAndNothingAtTheDriveRoot)
{
    // An empty Documents path with the folder name appended would point at the drive root. The
    // state is compared before and after because the machine may already have such a folder.
    const bool rootFolderBefore = fs::exists("C:\\Voxelbench");
    EXPECT_EQ(GetDocumentsFolder(), "");
    EXPECT_EQ(fs::exists("C:\\Voxelbench"), rootFolderBefore);
}

TEST_F(WindowsDocuments, PlainFileInTheWayGivesEmpty)
{
    fs::create_directory(documents);
    std::ofstream(documents / "Voxelbench") << "not a folder";
    EXPECT_EQ(GetDocumentsFolder(), "");
    EXPECT_TRUE(fs::is_regular_file(documents / "Voxelbench"));
}

// The held folder cannot be renamed away (and so not replaced by a junction) while open.
TEST_F(WindowsDocuments, OpenOutputFolderStaysInItsPlace)
{
    fs::create_directory(documents);
    {
        // The inner block sets how long the folder is held; the file is checked once the holder is
        // gone.
        const auto folder = OutputFolder::OpenDocuments();
        ASSERT_TRUE(folder->IsOpen());
        ASSERT_EQ(folder->Path(), GetDocumentsFolder());
        std::error_code error;
        // The error_code form reports the expected failure without throwing, so the write after it
        // can show that the folder is still usable.
        fs::rename(documents / "Voxelbench", root / "moved", error);
        EXPECT_TRUE(error) << "renamed while held open";
        EXPECT_TRUE(folder->WriteFile("example.log", "held\n", true));
    }
    EXPECT_TRUE(fs::is_regular_file(documents / "Voxelbench" / "example.log"));
}

TEST_F(WindowsDocuments, NamesOutsideAsciiReachTheSystemWhole)
{
    // Characters of two, three and four UTF-8 bytes. The last kind needs a surrogate pair in
    // UTF-16, so a conversion that works one unit at a time would break it.
    const std::string name = "Dokumente \xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80";
    const fs::path unusual = root / AsPath(name);
    fs::create_directory(unusual);
    ScopedDocumentsFolder moved(unusual);

    const std::string folder = GetDocumentsFolder();
    EXPECT_NE(folder.find(name + "\\Voxelbench\\"), std::string::npos) << folder;
    EXPECT_TRUE(fs::is_directory(unusual / "Voxelbench"));

    const std::string file = folder + "caf\xC3\xA9.txt";
    EXPECT_TRUE(WriteRegularFile(file, "text\n", true));
    // Checks through the file system library instead of the layer under test, which might garble
    // the name the same way when writing and reading.
    EXPECT_TRUE(fs::is_regular_file(unusual / "Voxelbench" / AsPath("caf\xC3\xA9.txt")));
    std::string contents;
    EXPECT_TRUE(ReadRegularFile(file, 64, contents));
    EXPECT_EQ(contents, "text\n");

    StartLogging();
    testing::internal::CaptureStdout();
    LOG(Info, "Tag") << "Logged beside " << name << ".";
    testing::internal::GetCapturedStdout();
    // Logging stops before the log file is read back, so the check does not run beside an active
    // logger.
    StopLogging();
    EXPECT_TRUE(ReadRegularFile(folder + "example.log", 4096, contents));
    EXPECT_NE(contents.find("[INFO] [Tag] Logged beside " + name + ".\n"), std::string::npos) << contents;
}

class WindowsFileLayer : public testing::Test
{
protected:
    static void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }
    // The reverse of AsPath: the file layer takes UTF-8 strings, and path.string() would convert
    // to the active code page instead.
    static std::string Utf8(const fs::path& path)
    {
        const std::u8string text = path.u8string();
        return std::string(text.begin(), text.end());
    }

    TemporaryHome temporary{"voxelbench-winfiles"};
    const fs::path root = temporary.Path();
    const fs::path target = root / "target.txt";
};

TEST_F(WindowsFileLayer, ReadsRegularFilesWithinTheLimitOnly)
{
    WriteText(root / "ten", "0123456789");
    fs::create_directory(root / "folder");
    struct Case
    {
        // A string and not a path, so that the device names and the empty name reach the file
        // layer exactly as written.
        std::string path;
        size_t limit;
        bool ok;
        std::string contents;
    };
    // The size limit is inclusive, as ten bytes at 10 and at 9 show. Both spellings of the null
    // device must be refused although Windows can open them.
    const Case cases[] = {
        {Utf8(root / "ten"), 10, true, "0123456789"},
        {Utf8(root / "ten"), 9, false, ""},
        {Utf8(root / "folder"), 64, false, ""},
        {"NUL", 64, false, ""},
        {"\\\\.\\NUL", 64, false, ""},
        {Utf8(root / "missing"), 64, false, ""},
        {"", 64, false, ""},
    };
    for (const Case& c : cases)
    {
        std::string contents = "stale";
        EXPECT_EQ(ReadRegularFile(c.path, c.limit, contents), c.ok) << c.path;
        EXPECT_EQ(contents, c.contents) << c.path;
    }
}

TEST_F(WindowsFileLayer, WritesRefuseFoldersDevicesAndHardLinks)
{
    WriteText(target, "keep");
    fs::create_directory(root / "folder");
    fs::create_hard_link(target, root / "hard");
    // Writing to NUL would succeed and discard the text, so the refusal has to come from the kind
    // of the node and not from a failed write.
    for (const std::string& path : {Utf8(root / "folder"), Utf8(root / "hard"), std::string("NUL")})
        for (const bool replace : {false, true})
            EXPECT_FALSE(WriteRegularFile(path, "text", replace)) << path;
    std::string contents;
    EXPECT_TRUE(ReadRegularFile(Utf8(target), 64, contents));
    EXPECT_EQ(contents, "keep");
}

TEST_F(WindowsFileLayer, WritesRefuseLinks)
{
    WriteText(target, "keep");
    std::error_code error;
    fs::create_symlink(target, root / "link", error);
    // Creating symbolic links needs a privilege or developer mode on Windows, so a machine without
    // either skips the test instead of failing it.
    if (error)
        GTEST_SKIP() << "This system cannot create symbolic links: " << error.message();
    for (const bool replace : {false, true})
    {
        SCOPED_TRACE(replace ? "replacing" : "not replacing");
        EXPECT_FALSE(WriteRegularFile(Utf8(root / "link"), "text", replace));
    }
    std::string contents;
    EXPECT_TRUE(ReadRegularFile(Utf8(target), 64, contents));
    EXPECT_EQ(contents, "keep");
}

// What a debugger sees: OutputDebugString fills the shared DBWIN buffer with the line and
// the process id, then signals that data is ready. Trace records never get there.
TEST(WindowsDebugger, ConsoleLinesReachTheDebugChannel)
{
    TemporaryHome home{"voxelbench-debugger"};
    fs::create_directory(home.Path() / "Documents");
    // Both events reset themselves after releasing one waiter and start unsignalled.
    // OutputDebugString finds them and the buffer by these fixed names.
    const HANDLE bufferReady = CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_BUFFER_READY");
    const HANDLE dataReady = CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_DATA_READY");
    const HANDLE mapping =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, L"DBWIN_BUFFER");
    ASSERT_TRUE(bufferReady && dataReady && mapping);
    const auto* view = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 4096));
    ASSERT_NE(view, nullptr);

    // The records are written on a thread of their own while this one serves the buffer
    // like a debugger; lines of test processes running side by side are passed over.
    StartLogging();
    testing::internal::CaptureStdout();
    // OutputDebugString waits for the reader to free the buffer, so writing and serving on the
    // same thread would hold each other up.
    std::thread writer(
        []
        {
            LOG(Trace, "Tag") << "Not for the debugger.";
            LOG(Info, "Tag") << "To the debugger.";
        });
    std::string line;
    // Offers the empty buffer; a writer may fill it only after this signal.
    SetEvent(bufferReady);
    // Ends with the first line of this process, or when ten seconds pass without any message. The
    // line then stays empty and the checks fail instead of hanging.
    while (line.empty() && WaitForSingleObject(dataReady, 10000) == WAIT_OBJECT_0)
    {
        DWORD processId = 0;
        // The buffer starts with the four-byte process id, and the text follows it, ended by a
        // NUL.
        std::memcpy(&processId, view, sizeof(processId));
        if (processId == GetCurrentProcessId())
            line = view + sizeof(DWORD);
        // Handed back after every message, the wanted one too, so that other writers are not kept
        // waiting.
        SetEvent(bufferReady);
    }
    // Joined before the capture ends, so that all console output of the writer is in it.
    writer.join();
    const std::string console = testing::internal::GetCapturedStdout();
    StopLogging();
    // The first line caught must equal the whole console output, so a Trace record reaching the
    // debugger first would fail here.
    EXPECT_EQ(line, console);
    EXPECT_NE(line.find("[INFO] [Tag] To the debugger.\n"), std::string::npos) << line;

    UnmapViewOfFile(view);
    CloseHandle(mapping);
    CloseHandle(dataReady);
    CloseHandle(bufferReady);
}

// Puts the process affinity mask back when the test ends, however it ends.
class AffinityRestorer
{
public:
    AffinityRestorer() { GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask); }
    // The affinity mask applies to the whole process, so leaving it narrowed would affect every
    // test that runs later.
    ~AffinityRestorer() { SetProcessAffinityMask(GetCurrentProcess(), processMask); }
    AffinityRestorer(const AffinityRestorer&) = delete;
    AffinityRestorer& operator=(const AffinityRestorer&) = delete;

    DWORD_PTR processMask = 0;
    DWORD_PTR systemMask = 0;
};

// Adding one to the complement gives the two's complement negative, which shares only the lowest
// set bit with the mask: 1100 and 0100 give 0100. A mask of zero gives zero.
DWORD_PTR LowestBit(DWORD_PTR mask)
{
    return mask & (~mask + 1);
}

TEST(WindowsUsableCpus, FollowTheProcessAffinityMask)
{
    const AffinityRestorer saved;
    ASSERT_NE(saved.processMask, DWORD_PTR{0});
    const DWORD_PTR one = LowestBit(saved.processMask);
    // Clears the first CPU and takes the next lowest: a mask of 1100 gives one as 0100 and two as
    // 1100. With a single CPU nothing is left to add, so two equals one and the test is skipped.
    const DWORD_PTR two = one | LowestBit(saved.processMask & ~one);
    if (two == one)
        GTEST_SKIP() << "one CPU only";
    for (const DWORD_PTR mask : {one, two})
    {
        if (SetProcessAffinityMask(GetCurrentProcess(), mask) == 0)
            GTEST_SKIP() << "the process affinity cannot be set here";
        EXPECT_EQ(UsableCpuCount(), mask == one ? 1u : 2u) << mask;
    }
}

} // namespace
} // namespace Tmpl

#endif
