// Tests of the platform layer: the documents folder under a temporary HOME, the file layer
// against links, FIFOs, devices and oversized files, the standard descriptors and the
// usable CPU count under an affinity mask.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "TemporaryHome.h"
#include "base/Log.h"
#ifndef _WIN32
#include "FileSizeLimit.h"
#endif
#include "base/Utils.h"

namespace Tmpl
{
namespace
{

namespace fs = std::filesystem;

// A file that cannot be opened yields an empty string, the same as an empty file, so callers check
// existence separately where that matters.
std::string ReadFile(const fs::path& path)
{
    std::ifstream file(path);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

// A fresh HOME with no XDG configuration of the real user reaching in.
class TempHome : public testing::Test
{
protected:
    // Each call truncates the file, so a test can rewrite the setting in a loop. The leading
    // comment line makes the lookup skip a line before it reaches the setting.
    void WriteUserDirs(const fs::path& configDir, const std::string& line)
    {
        fs::create_directories(configDir);
        std::ofstream(configDir / "user-dirs.dirs") << "# written by the test\n" << line << "\n";
    }

    // Declared before root because members are initialised in declaration order and root reads its
    // path from this one.
    TemporaryHome temporaryHome{"voxelbench-utils"};
    const fs::path root = temporaryHome.Path();
};

#ifndef _WIN32
TEST_F(TempHome, CreatesTheFolderInHomeWithoutDocuments)
{
    const std::string folder = GetDocumentsFolder();
    EXPECT_EQ(folder, root.string() + "/Voxelbench/");
    EXPECT_TRUE(fs::is_directory(root / "Voxelbench"));
}

// Documents beats HOME itself once it exists. The second call meets the folder the first one made
// and must return the same path instead of treating it as an obstacle.
TEST_F(TempHome, PrefersTheDocumentsFolderAndReusesIt)
{
    fs::create_directory(root / "Documents");
    const std::string first = GetDocumentsFolder();
    EXPECT_EQ(first, root.string() + "/Documents/Voxelbench/");
    EXPECT_TRUE(fs::is_directory(root / "Documents" / "Voxelbench"));
    EXPECT_EQ(GetDocumentsFolder(), first);
}

// Documents and Papers both exist, so only the setting can explain the choice of Papers. The value
// also needs its quotes stripped and $HOME expanded.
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
    // The value is absolute and ends in a slash, while the expected result has a single slash
    // before Voxelbench, so the trailing one must not be doubled.
    WriteUserDirs(root / "elsewhere", "XDG_DOCUMENTS_DIR=\"" + (root / "Papers").string() + "/\"");
    ScopedEnv config("XDG_CONFIG_HOME", (root / "elsewhere").string());
    EXPECT_EQ(GetDocumentsFolder(), root.string() + "/Papers/Voxelbench/");
}

// A configured folder that does not exist is passed over and not created. With no Documents folder
// either, the choice falls through to HOME itself.
TEST_F(TempHome, FallsBackWhenTheXdgFolderIsMissing)
{
    WriteUserDirs(root / ".config", "XDG_DOCUMENTS_DIR=\"$HOME/Missing\"");
    EXPECT_EQ(GetDocumentsFolder(), root.string() + "/Voxelbench/");
    EXPECT_FALSE(fs::exists(root / "Missing"));
}

// The plain file must survive: the lookup gives up with an empty string rather than replacing it
// or choosing another place.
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
        // A variable that is set but empty counts the same as an unset one; otherwise the result
        // would be a path starting at the file system root.
        ScopedEnv emptyHome("HOME", std::string());
        EXPECT_EQ(GetDocumentsFolder(), "");
    }
}

TEST_F(TempHome, RefusedXdgAndHomeValuesFallBack)
{
    fs::create_directory(root / "Documents");
    fs::create_directories(root / "media");
    // One relative value, one with "..", and the root folder. With a root named abc, the second
    // expands to a path ending in abc/../abc/media, which does exist, so it is refused for its
    // form and not for being missing.
    for (const std::string& value :
         std::vector<std::string>{"media", "$HOME/../" + root.filename().string() + "/media", "/"})
    {
        WriteUserDirs(root / ".config", "XDG_DOCUMENTS_DIR=\"" + value + "\"");
        EXPECT_EQ(GetDocumentsFolder(), root.string() + "/Documents/Voxelbench/") << value;
    }
    // The first two values would both lead to media if they were followed, so an untouched media
    // shows that neither was.
    EXPECT_FALSE(fs::exists(root / "media" / "Voxelbench"));
    // A relative XDG_CONFIG_HOME is ignored too.
    WriteUserDirs(root / "cfg", "XDG_DOCUMENTS_DIR=\"" + (root / "media").string() + "\"");
    // The variable is relative, yet cfg under root holds a valid setting. Moving the working
    // directory to root makes "cfg" resolve there, so the fallback can only come from refusing the
    // relative value.
    ScopedEnv config("XDG_CONFIG_HOME", "cfg");
    const fs::path oldCwd = fs::current_path();
    fs::current_path(root);
    EXPECT_EQ(GetDocumentsFolder(), root.string() + "/Documents/Voxelbench/");
    // The working directory belongs to the whole process, so it is put back before later tests
    // run.
    fs::current_path(oldCwd);
}

TEST_F(TempHome, UnacceptableHomeGivesEmpty)
{
    fs::create_directories(root / "inner");
    // The middle value resolves to root, an existing folder, and is refused only because of its
    // "..". Had it been accepted, Voxelbench would appear under root, which the check after the
    // loop rules out.
    for (const std::string& home :
         {std::string("relative"), (root / "inner" / "..").string(), std::string("/")})
    {
        ScopedEnv badHome("HOME", home);
        EXPECT_EQ(GetDocumentsFolder(), "") << home;
    }
    EXPECT_FALSE(fs::exists(root / "Voxelbench"));
}

// When there is no folder, the reason names what is in its way.
TEST_F(TempHome, NoFolderSaysWhy)
{
    const std::string folder = (root / "Voxelbench").string();
    const struct
    {
        const char* name;
        // A plain function pointer, so the lambdas cannot capture and receive the root folder as
        // an argument.
        void (*plant)(const fs::path& root);
        std::optional<std::string> home; // HOME for the case; nullopt: unset
        // The exact message expected. An empty one marks the case in which the folder is found.
        std::string whyNot;
    } cases[] = {
        {.name = "a folder", .plant = [](const fs::path&) {}, .home = root.string(), .whyNot = ""},
        {.name = "a file",
         .plant = [](const fs::path& r) { std::ofstream(r / "Voxelbench") << "not a folder"; },
         .home = root.string(),
         .whyNot = "\"" + folder + "\" is a file, not a folder"},
        {.name = "a link",
         .plant =
             [](const fs::path& r)
         {
             fs::create_directories(r / "elsewhere");
             fs::create_directory_symlink(r / "elsewhere", r / "Voxelbench");
         },
         .home = root.string(),
         .whyNot = "\"" + folder + "\" is a link, not a folder"},
        {.name = "no home",
         .plant = [](const fs::path&) {},
         .home = std::nullopt,
         .whyNot = "HOME is not set"},
        {.name = "a relative home",
         .plant = [](const fs::path&) {},
         .home = "relative",
         .whyNot = "HOME is not an absolute folder without \".\" or \"..\""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left under this name; otherwise the file case would meet a
        // folder and the link case a file. A link is removed itself, without touching its target.
        fs::remove_all(root / "Voxelbench");
        c.plant(root);
        ScopedEnv home("HOME", c.home);
        // Starts with a value no case expects, so the success case also proves that the reason is
        // cleared and not just left alone.
        std::string whyNot = "stale";
        const std::string found = GetDocumentsFolder(whyNot);
        EXPECT_EQ(whyNot, c.whyNot);
        // Result and reason exclude each other: an empty reason goes with the full path and its
        // trailing slash, any other reason with an empty path.
        EXPECT_EQ(found, c.whyNot.empty() ? folder + "/" : "");
    }
}

// The link leads to a real, writable folder and is still refused, so the kind of node decides and
// not what it points to.
TEST_F(TempHome, LinkedVoxelbenchFolderGivesEmpty)
{
    fs::create_directories(root / "elsewhere");
    fs::create_directory_symlink(root / "elsewhere", root / "Voxelbench");
    EXPECT_EQ(GetDocumentsFolder(), "");
}

#endif

// A fresh folder for file-layer cases, with one file of known text outside it.
class FileLayer : public testing::Test
{
protected:
    // The temporary stream closes at the end of the statement, so the text is in the file when
    // this returns.
    static void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

#ifndef _WIN32
    // target holds "keep"; beside it: link, dangling, folder, hard (a second name of target), fifo.
    void MakeNodesNotToWriteThrough()
    {
        WriteText(target, "keep");
        fs::create_symlink(target, root / "link");
        // Its target does not exist, so a write that followed the link would create "nowhere".
        // Tests look for that name afterwards.
        fs::create_symlink(root / "nowhere", root / "dangling");
        fs::create_directory(root / "folder");
        // A hard link looks like any regular file; only the link count of the file tells it apart.
        fs::create_hard_link(target, root / "hard");
        // A failed assertion here returns from this helper only, which is why callers wrap the
        // call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(mkfifo((root / "fifo").c_str(), 0644), 0);
    }
#endif

    TemporaryHome temporary{"voxelbench-files"};
    const fs::path root = temporary.Path();
    const fs::path target = root / "target.txt";
};

#ifndef _WIN32
TEST_F(FileLayer, ReadsRegularFilesWithinTheLimitOnly)
{
    WriteText(root / "ten", "0123456789");
    WriteText(root / "empty", "");
    fs::create_symlink(root / "ten", root / "link");
    fs::create_directory(root / "folder");
    ASSERT_EQ(mkfifo((root / "fifo").c_str(), 0644), 0);
    struct Case
    {
        fs::path path;
        size_t limit;
        bool ok;
        std::string contents;
    };
    // The limit is inclusive: ten bytes pass at 10 and fail at 9, and an empty file passes at 0.
    // Reading follows a link to a regular file, unlike writing. The device /dev/zero never ends,
    // and a FIFO without a writer could block, so both must be refused by type.
    const Case cases[] = {
        {root / "ten", 10, true, "0123456789"}, {root / "ten", 9, false, ""},
        {root / "empty", 0, true, ""},          {root / "link", 64, true, "0123456789"},
        {root / "folder", 64, false, ""},       {root / "fifo", 64, false, ""},
        {"/dev/zero", 64, false, ""},           {"/dev/null", 64, false, ""},
        {root / "missing", 64, false, ""},
    };
    for (const Case& c : cases)
    {
        // A refused read must empty the output, not leave the caller with old text that looks like
        // a result.
        std::string contents = "stale";
        EXPECT_EQ(ReadRegularFile(c.path.string(), c.limit, contents), c.ok) << c.path;
        EXPECT_EQ(contents, c.contents) << c.path;
    }
}

#endif

// The last argument chooses between appending (false) and replacing (true). Appending creates a
// missing file, and replacing with empty text leaves an empty file in place.
TEST_F(FileLayer, WritesCreateAppendAndReplace)
{
    const std::string path = (root / "log").string();
    EXPECT_TRUE(WriteRegularFile(path, "one\n", false));
    EXPECT_TRUE(WriteRegularFile(path, "two\n", false));
    EXPECT_EQ(ReadFile(path), "one\ntwo\n");
    EXPECT_TRUE(WriteRegularFile(path, "", true));
    EXPECT_EQ(ReadFile(path), "");
}

#ifndef _WIN32
TEST_F(FileLayer, WritesRefuseLinksFifosFoldersAndHardLinks)
{
    ASSERT_NO_FATAL_FAILURE(MakeNodesNotToWriteThrough());
    for (const char* name : {"link", "dangling", "folder", "hard", "fifo"})
        for (const bool replace : {false, true})
        {
            // Opening a FIFO for writing normally blocks until a reader appears. The time bound
            // requires the refusal to come promptly, on a clock that does not jump.
            const auto start = std::chrono::steady_clock::now();
            EXPECT_FALSE(WriteRegularFile((root / name).string(), "text", replace)) << name;
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << name;
        }
    // Both "link" and "hard" lead to this file, so its unchanged text shows that neither mode
    // truncated it or added to it.
    EXPECT_EQ(ReadFile(target), "keep");
    EXPECT_FALSE(fs::exists(root / "nowhere"));
}

#endif

TEST_F(FileLayer, TemporaryFileMovesOnlyToAFreeName)
{
    const std::string path = (root / "report.csv").string();
    std::string temporary;
    ASSERT_TRUE(WriteTemporaryFile(path, "1\n2\n", temporary));
    // The temporary file lies beside its destination, which keeps the later move within one folder
    // and so a plain rename.
    EXPECT_EQ(fs::path(temporary).parent_path(), root);
    EXPECT_NE(temporary, path);
    EXPECT_EQ(ReadFile(temporary), "1\n2\n");

    WriteText(path, "earlier");
    // A refused move leaves both files as they were, so the same temporary file can be moved once
    // the name is free.
    EXPECT_FALSE(MoveFileNoReplace(temporary, path));
    EXPECT_EQ(ReadFile(path), "earlier");
    ASSERT_TRUE(RemoveFile(path));
    EXPECT_TRUE(MoveFileNoReplace(temporary, path));
    EXPECT_EQ(ReadFile(path), "1\n2\n");
    EXPECT_FALSE(fs::exists(temporary));
    // The move took the temporary name away, and removing a name that no longer exists reports
    // failure.
    EXPECT_FALSE(RemoveFile(temporary));
}

#ifndef _WIN32
// The folder is held from its opening: one renamed away and replaced by a link still gets
// every file, and the link's target gets none.
TEST_F(FileLayer, FolderSwappedForALinkAfterItsOpeningStillGetsTheFiles)
{
    fs::create_directory(root / "Voxelbench");
    fs::create_directory(root / "elsewhere");
    const OutputFolder folder((root / "Voxelbench").string() + "/");
    ASSERT_TRUE(folder.IsOpen());
    ASSERT_TRUE(folder.WriteFile("example.log", "one\n", true));

    // From here the old path leads to elsewhere, while the open folder is now called moved.
    // Operations that resolved the path again would land in elsewhere.
    fs::rename(root / "Voxelbench", root / "moved");
    fs::create_directory_symlink(root / "elsewhere", root / "Voxelbench");
    EXPECT_TRUE(folder.WriteFile("example.log", "two\n", false));
    std::string temporary;
    ASSERT_TRUE(folder.WriteTemporaryFile("report.csv", "1\n", temporary));
    EXPECT_TRUE(folder.MoveFileNoReplace(temporary, "report.csv"));
    // The ban on replacing also holds inside the held folder: report.csv is already taken by the
    // move before.
    EXPECT_FALSE(folder.MoveFileNoReplace("example.log", "report.csv"));

    EXPECT_EQ(ReadFile((root / "moved" / "example.log").string()), "one\ntwo\n");
    EXPECT_EQ(ReadFile((root / "moved" / "report.csv").string()), "1\n");
    EXPECT_TRUE(fs::is_empty(root / "elsewhere"));
    EXPECT_TRUE(folder.RemoveFile("report.csv"));
    EXPECT_FALSE(fs::exists(root / "moved" / "report.csv"));
}

TEST_F(FileLayer, FolderThatIsALinkIsNotOpenedAndWritesNothing)
{
    fs::create_directory(root / "elsewhere");
    fs::create_directory_symlink(root / "elsewhere", root / "Voxelbench");
    // A link to a real folder and a missing folder end alike: not open, with writes failing
    // instead of falling back to the path.
    for (const std::string& path : {(root / "Voxelbench").string() + "/", (root / "missing").string() + "/"})
    {
        const OutputFolder folder(path);
        EXPECT_FALSE(folder.IsOpen()) << path;
        EXPECT_FALSE(folder.WriteFile("example.log", "text", true)) << path;
    }
    EXPECT_TRUE(fs::is_empty(root / "elsewhere"));
}
#endif

// A name is one component: nothing climbs out of the folder or into a sub-folder.
TEST_F(FileLayer, FolderRefusesNamesThatAreNotOnePlainComponent)
{
    fs::create_directories(root / "inside" / "sub");
    const OutputFolder folder((root / "inside").string() + "/");
    ASSERT_TRUE(folder.IsOpen());
    // The explicit length 3 keeps the embedded NUL; without it the string would stop at "a", an
    // acceptable name. The folder "sub" exists, so "sub/file" can only be refused for its
    // separator.
    for (const std::string& name :
         std::vector<std::string>{"", ".", "..", "../escaped", "sub/file", std::string("a\0b", 3)})
    {
        std::string temporary;
        EXPECT_FALSE(folder.WriteFile(name, "text", true)) << name;
        EXPECT_FALSE(folder.WriteTemporaryFile(name, "text", temporary)) << name;
        EXPECT_FALSE(folder.MoveFileNoReplace(name, "taken")) << name;
        EXPECT_FALSE(folder.RemoveFile(name)) << name;
    }
    EXPECT_FALSE(fs::exists(root / "escaped"));
    EXPECT_TRUE(fs::is_empty(root / "inside" / "sub"));
    // Only "sub" may remain. A leftover temporary file or a name cut at the NUL would raise the
    // count above one.
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "inside"), fs::directory_iterator()), 1);
}

#ifndef _WIN32
// Lines stay apart whatever cut one short: the next one starts on a line of its own.
TEST_F(FileLayer, AppendedLinesNeverGlueToALineCutShort)
{
    const OutputFolder folder(root.string() + "/");
    ASSERT_TRUE(folder.IsOpen());
    EXPECT_EQ(folder.AppendLine("new.log", "first\n"), AppendResult::Written);
    EXPECT_EQ(ReadFile(root / "new.log"), "first\n");

    // A fragment left by an earlier run that was cut off.
    WriteText(root / "cut.log", "whole\n(18:41:");
    // The file does not end in a newline, so one is added first: "whole", then the fragment on its
    // own line, then "next".
    EXPECT_EQ(folder.AppendLine("cut.log", "next\n"), AppendResult::Written);
    EXPECT_EQ(ReadFile(root / "cut.log"), "whole\n(18:41:\nnext\n");

    WriteText(root / "limited.log", "one\n");
    {
        // The file already holds 4 bytes, so of the new line only the 6 bytes "two-th" fit below
        // 10. The call reports failure although that part stays in the file.
        FileSizeLimit limit(10);
        ASSERT_TRUE(limit.IsSet());
        EXPECT_EQ(folder.AppendLine("limited.log", "two-that-is-cut\n"), AppendResult::WriteFailed);
        EXPECT_EQ(LastFileError(), "File too large");
        // The file is now full at 10 bytes, so this attempt adds nothing, not even the newline
        // that would end the fragment.
        EXPECT_EQ(folder.AppendLine("limited.log", "lost\n"), AppendResult::WriteFailed);
    }
    // The limit ended with its scope. The append closes "two-th" with a newline before writing its
    // own line, and "lost" never appears.
    EXPECT_EQ(folder.AppendLine("limited.log", "three\n"), AppendResult::Written);
    EXPECT_EQ(ReadFile(root / "limited.log"), "one\ntwo-th\nthree\n");
}

TEST_F(FileLayer, AppendedLinesRefuseLinksFifosFoldersAndHardLinks)
{
    ASSERT_NO_FATAL_FAILURE(MakeNodesNotToWriteThrough());
    const OutputFolder folder(root.string() + "/");
    for (const char* name : {"link", "dangling", "folder", "hard", "fifo"})
    {
        const auto start = std::chrono::steady_clock::now();
        // Refused is distinct from WriteFailed: here the node itself is unacceptable, while
        // WriteFailed reports a write that broke off.
        EXPECT_EQ(folder.AppendLine(name, "text\n"), AppendResult::Refused) << name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << name;
    }
    EXPECT_EQ(ReadFile(target), "keep");
    EXPECT_FALSE(fs::exists(root / "nowhere"));
}

TEST_F(FileLayer, FailuresSayWhy)
{
    std::string temporary;
    // A name of 250 characters fits the usual Linux limit of 255 bytes, but the longer temporary
    // name made from it does not.
    EXPECT_FALSE(WriteTemporaryFile((root / std::string(250, 'n')).string(), "x", temporary));
    EXPECT_TRUE(LastFileErrorIsNameTooLong()) << LastFileError();
    EXPECT_FALSE(WriteTemporaryFile((root / "missing" / "report.csv").string(), "x", temporary));
    EXPECT_FALSE(LastFileErrorIsNameTooLong());
    EXPECT_EQ(LastFileError(), "No such file or directory");
    {
        FileSizeLimit limit(4);
        ASSERT_TRUE(limit.IsSet());
        // The text is 14 bytes against a limit of 4, so the file is created and then fails during
        // the write. The empty root at the end shows that the partial file was removed.
        EXPECT_FALSE(WriteTemporaryFile((root / "report.csv").string(), "more than four", temporary));
        EXPECT_EQ(LastFileError(), "File too large");
    }
    EXPECT_TRUE(fs::is_empty(root));
}
#endif

TEST_F(FileLayer, FailedTemporaryFileLeavesNothing)
{
    // A failed call must clear the name, so that a caller cannot go on to move or remove a file
    // that was never made.
    std::string temporary = "stale";
    EXPECT_FALSE(WriteTemporaryFile((root / "missing" / "report.csv").string(), "x", temporary));
    EXPECT_EQ(temporary, "");
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 0);
}

#ifndef _WIN32
// In a child, so the test process keeps its own descriptors.
TEST(StandardStreams, ClosedOnesAreOpenedOnTheNullDevice)
{
    // One descriptor per round, each in a fresh child, so the outcome for one does not depend on
    // the others being closed.
    for (const int closedFd : {0, 1, 2})
    {
        SCOPED_TRACE(testing::Message() << "descriptor " << closedFd << " closed");
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
        {
            close(closedFd);
            OpenClosedStandardStreams();
            struct stat opened
            {
            };
            struct stat null
            {
            };
            // Comparing st_rdev identifies the device itself, which must match /dev/null, whatever
            // path was used to open it.
            const bool ok = fstat(closedFd, &opened) == 0 && stat("/dev/null", &null) == 0 &&
                            opened.st_rdev == null.st_rdev && S_ISCHR(opened.st_mode);
            // _exit skips the exit handlers and stream flushing inherited from the test process,
            // which would otherwise run a second time in the child.
            _exit(ok ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // WIFEXITED comes first because a child killed by a signal has no exit code to read.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "descriptor " << closedFd;
    }
}

// Narrows the calling thread to its first count allowed CPUs, and puts the mask back.
class AffinityNarrowing
{
public:
    AffinityNarrowing()
    {
        CPU_ZERO(&saved);
        sched_getaffinity(0, sizeof(saved), &saved);
    }
    // Runs also when a failed ASSERT leaves the test early, so later tests see the full mask
    // again.
    ~AffinityNarrowing() { sched_setaffinity(0, sizeof(saved), &saved); }
    AffinityNarrowing(const AffinityNarrowing&) = delete;
    AffinityNarrowing& operator=(const AffinityNarrowing&) = delete;

    int Allowed() const { return CPU_COUNT(&saved); }
    // Picks from the saved mask, not from CPU 0 upwards, because the allowed CPUs may start
    // anywhere: with 4 to 7 allowed, a count of 2 sets 4 and 5. Using the saved mask also lets a
    // later call widen again after a narrower one.
    bool NarrowTo(int count)
    {
        cpu_set_t narrow;
        CPU_ZERO(&narrow);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu)
        {
            if (CPU_ISSET(cpu, &saved))
            {
                CPU_SET(cpu, &narrow);
                ++taken;
            }
        }
        return sched_setaffinity(0, sizeof(narrow), &narrow) == 0;
    }

private:
    cpu_set_t saved;
};

TEST(UsableCpus, FollowTheAffinityMaskUnderTheQuota)
{
    AffinityNarrowing affinity;
    // A cgroup quota, where the machine has one, caps every count alike.
    const uint32_t unnarrowed = UsableCpuCount();
    ASSERT_GE(unnarrowed, 1u);
    ASSERT_LE(unnarrowed, static_cast<uint32_t>(affinity.Allowed()));
    for (const int count : {1, 2, 3, affinity.Allowed()})
    {
        // With two CPUs allowed, a count of 3 could set only two bits, and the expectation would
        // then be wrong.
        if (count > affinity.Allowed())
            continue;
        ASSERT_TRUE(affinity.NarrowTo(count)) << count;
        // With 8 CPUs allowed and a quota that gives 2, unnarrowed is 2: a count of 1 expects 1,
        // and a count of 3 expects 2.
        EXPECT_EQ(UsableCpuCount(), std::min(static_cast<uint32_t>(count), unnarrowed)) << count;
    }
}
#endif
} // namespace
} // namespace Tmpl
