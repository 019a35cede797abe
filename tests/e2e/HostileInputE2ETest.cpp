// Hostile files and environments, one row each: what is planted (links, FIFOs, devices,
// oversized or broken media, refused folders, closed or full outputs, control characters,
// signals, a display that goes away, limits on memory, a clock past 2262), the exit code,
// and what must and must not have happened. No row may hang.
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <memory>
#include <random>
#include <regex>

#include "ProfilingReport.h"

#include "E2eHarness.h"

namespace
{

using namespace E2e;

// The sandbox's places for one row; plant changes files, args and launch.
struct Scene
{
    const Sandbox* sandbox = nullptr;
    XServer* server = nullptr;
    fs::path root;
    fs::path home;
    fs::path run;    // working directory, with a copy of media/
    fs::path folder; // Documents/Voxelbench, where the files should go
    fs::path target; // a file outside that no row may change
    std::vector<std::string> args;
    Launch launch;
    std::function<void(const Scene&, Process&)> during; // acts on the running process; none: just wait
    std::string skip;                                   // why this row cannot run in this build, if it cannot
    std::shared_ptr<void> undo;                         // what plant made outside the files (a mount)
    fs::path Shader(const char* name) const { return run / "media" / "shaders" / name; }
    fs::path Font() const { return run / "media" / "fonts" / "Roboto" / "Roboto-Black.ttf"; }
};

struct Row
{
    const char* name;
    std::function<void(Scene&)> plant;
    int exitCode;
    std::function<void(const Scene&, const std::string& output)> check;
};

const char* const TargetText = "keep\n";
const std::vector<std::string> ShortRun = {"-profiling", "2"};
constexpr int InitializationFailed = 255; // -1 as an exit status

void WriteText(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string RandomBytes(size_t count)
{
    std::mt19937 generator(20261231);
    std::string bytes(count, '\0');
    for (char& c : bytes)
        c = static_cast<char>(generator() & 0xFF);
    return bytes;
}

void Replace(const fs::path& path, const std::function<void(const fs::path&)>& make)
{
    fs::remove(path);
    make(path);
}

void MakeFifo(const fs::path& path)
{
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path;
}

std::vector<fs::path> Entries(const fs::path& folder)
{
    std::vector<fs::path> entries;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        entries.push_back(entry.path());
    return entries;
}

// Regular .csv files: finished reports, or the detail files beside them.
size_t Reports(const fs::path& folder, bool details = false)
{
    const auto entries = Entries(folder);
    return static_cast<size_t>(std::count_if(
        entries.begin(), entries.end(),
        [&](const fs::path& p)
        {
            const bool detail = p.filename().string().find("_detail.csv") != std::string::npos;
            return p.extension() == ".csv" && detail == details && fs::is_regular_file(fs::symlink_status(p));
        }));
}

// Temporaries of a report that was never moved into place.
size_t Leftovers(const fs::path& folder)
{
    const auto entries = Entries(folder);
    return static_cast<size_t>(std::count_if(
        entries.begin(), entries.end(),
        [](const fs::path& p) { return p.filename().string().find(".csv.") != std::string::npos; }));
}

bool Has(const std::string& output, const std::string& text)
{
    return output.find(text) != std::string::npos;
}

// The ordinary end of a short profiling run with its files in the given folder.
void ExpectFinishedRun(const fs::path& folder, const std::string& output)
{
    EXPECT_TRUE(Has(output, "Finished writing sample data.")) << output;
    EXPECT_TRUE(Has(output, "Shutting down.")) << output;
    EXPECT_FALSE(Has(output, "Failed to write sample data")) << output;
    EXPECT_EQ(Reports(folder), 1u) << folder;
    EXPECT_EQ(Reports(folder, true), 1u) << folder;
    EXPECT_TRUE(Has(ReadFile(folder / "example.log"), "Shutting down.")) << folder;
}

// The links keep their places and their target; the report takes the next number.
void ExpectReportBesideTheLinks(const Scene& scene, const std::string& output)
{
    EXPECT_FALSE(Has(output, "Failed to write sample data")) << output;
    EXPECT_TRUE(Has(output, "Finished writing sample data.")) << output;
    EXPECT_EQ(Reports(scene.folder), 1u);
    EXPECT_EQ(Reports(scene.folder, true), 1u);
    EXPECT_EQ(Leftovers(scene.folder), 0u);
    EXPECT_EQ(ReadFile(scene.target), TargetText);
    EXPECT_TRUE(std::regex_search(output, std::regex(R"(Writing sample data to ".*_[0-9_]{19}_2\.csv"\.)")))
        << output;
}

// A report that could not be written ends the run with 1, and nothing says it was.
void ExpectReportLost(const std::string& output)
{
    EXPECT_TRUE(Has(output, "[ERROR] [Application] Failed to write sample data to \"")) << output;
    EXPECT_FALSE(Has(output, "Finished writing sample data.")) << output;
    EXPECT_TRUE(Has(output, "Shutting down.")) << output;
}

// The error line of a file that could not be written names the system's reason once.
void ExpectWriteErrorWithReason(const std::string& output, const std::string& what, const std::string& reason)
{
    const std::regex line("\\[ERROR\\] \\[Application\\] Failed to write " + what +
                          " to \"[^\"\n]+\\.csv\" \\(" + reason + "\\)\\.\n");
    EXPECT_TRUE(std::regex_search(output, line)) << reason << "\n" << output;
    EXPECT_EQ(Count(output, "Failed to write " + what), 1u) << output;
}

// The start names where the files go, and when it is not the documents folder, why.
void ExpectFallbackRecord(const Scene& scene, const std::string& output, const std::string& why)
{
    const std::string record = "[WARN] [Application] The log and the reports go to the working folder \"" +
                               scene.run.string() + "/\" instead of the documents folder: \"" +
                               (scene.home / "Documents" / "Voxelbench").string() + "\" " + why + ".";
    EXPECT_TRUE(Has(output, record)) << record << "\n" << output;
}

void ExpectVoxelShaderRefused(const std::string& output)
{
    EXPECT_TRUE(Has(output, "[ERROR] [Application] Failed to initialize.")) << output;
    EXPECT_FALSE(Has(output, "Entering main loop.")) << output;
}

// The message names the file and the folder it was looked for in.
void ExpectOpenFailure(const Scene& scene, const std::string& output)
{
    ExpectVoxelShaderRefused(output);
    const std::string folder = (scene.run / "media" / "shaders").string() + "/";
    EXPECT_TRUE(std::regex_search(
        output,
        std::regex(
            R"(\[ERROR\] \[Program\] \d+: Failed to open file\. "media/shaders/voxels\.[a-z]+", looked for in ")" +
            folder + "\"\\.")))
        << output;
}

// The font is named where it was looked for, and the run goes on without text.
void ExpectRunWithoutFont(const Scene& scene, const std::string& output)
{
    ExpectFinishedRun(scene.folder, output);
    const std::string record = "[ERROR] [Application] Failed to load the font "
                               "\"media/fonts/Roboto/Roboto-Black.ttf\", looked for in \"" +
                               (scene.run / "media" / "fonts" / "Roboto").string() +
                               "/\"; the overlay shows no text.";
    EXPECT_TRUE(Has(output, record)) << record << "\n" << output;
}

void ExpectCompileFailure(const Scene&, const std::string& output)
{
    ExpectVoxelShaderRefused(output);
    EXPECT_TRUE(Has(output, "Failed to compile shader.")) << output;
}

void ExpectRunInFolder(const Scene& scene, const std::string& output)
{
    ExpectFinishedRun(scene.folder, output);
}

// Symbolic links to the target at every name a two-frame run could give its report.
void PlantReportLinks(Scene& scene)
{
    fs::create_directories(scene.folder);
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    for (int64_t second = now - 5; second < now + 120; ++second)
        fs::create_symlink(scene.target,
                           scene.folder / Tmpl::ProfilingReport::FileName(Tmpl::LogicType::ObjectOriented,
                                                                          Tmpl::SceneSize::Small, 2, second));
}

void WriteUserDirs(const Scene& scene, const std::string& value)
{
    fs::create_directories(scene.home / ".config");
    WriteText(scene.home / ".config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"" + value + "\"\n");
}

void AfterSomeFrames(Process& process)
{
    ASSERT_TRUE(process.WaitForOutput("[Profiling] Frame 3:")) << process.Output();
}

// The run goes on (twenty more frames, or its end) and is then asked to stop.
void StopAfterMoreFrames(Process& process)
{
    const size_t frames = Count(process.Output(), "[Profiling] Frame ");
    ASSERT_TRUE(WaitUntil(
        [&] { return !process.IsRunning() || Count(process.Output(), "[Profiling] Frame ") > frames + 20; }));
    process.Signal(SIGTERM);
}

void CloseWindowDuringRun(const Scene&, Process& process)
{
    AfterSomeFrames(process);
    if (::testing::Test::HasFatalFailure())
        return;
    const unsigned long window = FindWindow(process.Pid());
    ASSERT_NE(window, 0u);
    XClient client;
    ASSERT_TRUE(client.IsOpen());
    client.RequestClose(window);
}

const std::vector<std::string> LongRun = {"-profiling", "100000"};

// Sanitizer runtimes reserve far more address space than a limit of these rows allows, and
// bring an allocator and clock interceptors of their own.
void SkipUnderSanitizers(Scene& scene)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    scene.skip = "a sanitizer runtime needs the address space, allocator or clock this row replaces";
#else
    (void)scene;
#endif
}

std::function<void(const Scene&, Process&)> SignalDuringRun(int number)
{
    return [number](const Scene&, Process& process)
    {
        AfterSomeFrames(process);
        process.Signal(number);
    };
}

bool IsDetailFile(const fs::path& path)
{
    return Has(path.filename().string(), "_detail.csv");
}

// A run ended before its count: one report under the name it would have had, one line per
// frame logged, the detail file with the same frames, no temporary left over.
void ExpectEarlyReport(const fs::path& folder, const std::string& output, const std::string& count)
{
    const auto entries = Entries(folder);
    const auto report =
        std::find_if(entries.begin(), entries.end(),
                     [](const fs::path& p) { return p.extension() == ".csv" && !IsDetailFile(p); });
    ASSERT_NE(report, entries.end()) << output;
    EXPECT_EQ(Reports(folder), 1u);
    EXPECT_TRUE(Has(report->filename().string(), "_samples_" + count + "_")) << *report;
    const size_t lines = Lines(ReadFile(*report)).size();
    EXPECT_GE(lines, 4u);
    EXPECT_EQ(lines, Count(output, "[Profiling] Frame ")) << output;
    const auto detail = std::find_if(entries.begin(), entries.end(), IsDetailFile);
    ASSERT_NE(detail, entries.end()) << output;
    EXPECT_EQ(Lines(ReadFile(*detail)).size(), lines + 1);
    EXPECT_EQ(Leftovers(folder), 0u);
}

void ExpectStoppedInFolder(const fs::path& folder, const std::string& output, const std::string& count)
{
    ExpectEarlyReport(folder, output, count);
    EXPECT_TRUE(Has(output, "[INFO] [Application] Asked to stop from outside; the run ends.")) << output;
    EXPECT_TRUE(Has(output, "Finished writing sample data.")) << output;
    const std::string log = ReadFile(folder / "example.log");
    EXPECT_TRUE(Has(log, "[INFO] [Application] Shutting down.")) << log;
}

void ExpectStoppedLikeTheCloseButton(const Scene& s, const std::string& output)
{
    ExpectStoppedInFolder(s.folder, output, "100000");
}

int64_t UtcSeconds(int year, int month, int day, int hour)
{
    std::tm time{};
    time.tm_year = year - 1900;
    time.tm_mon = month - 1;
    time.tm_mday = day;
    time.tm_hour = hour;
    return static_cast<int64_t>(timegm(&time));
}

std::string WithPreload(const std::string& library)
{
    const char* preloaded = std::getenv("LD_PRELOAD");
    return preloaded && *preloaded ? std::string(preloaded) + " " + library : library;
}

// A small tmpfs over the report folder, nearly full: a file of filler takes all but freeBytes.
// It is mounted in a mount namespace of this test process alone, so it vanishes with the
// process whatever happens, and is unmounted when the row is over.
void MountNearlyFullDisk(Scene& scene, uintmax_t freeBytes)
{
    if (geteuid() != 0)
    {
        scene.skip = "mounting a small file system needs root";
        return;
    }
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    {
        scene.skip = "no mount namespace of its own for this test";
        return;
    }
    fs::create_directories(scene.folder);
    ASSERT_EQ(mount("tmpfs", scene.folder.c_str(), "tmpfs", 0, "size=1m,mode=0755"), 0) << scene.folder;
    const std::string folder = scene.folder.string();
    scene.undo = std::shared_ptr<void>(nullptr, [folder](void*) { umount2(folder.c_str(), MNT_DETACH); });
    const fs::space_info space = fs::space(scene.folder);
    WriteText(scene.folder / "filler", std::string(space.available - freeBytes, 'f'));
    ASSERT_LE(fs::space(scene.folder).available, freeBytes + 4096);
}

// Every line of a log file is one record, or the start of one that did not fit whole: never
// two glued together.
void ExpectOneRecordALine(const fs::path& log)
{
    const std::regex glued(R"(.\(\d\d:\d\d:\d\d\) \[\w+\] \[)");
    const std::vector<std::string> lines = Lines(ReadFile(log));
    EXPECT_FALSE(lines.empty()) << log;
    for (const std::string& line : lines)
    {
        EXPECT_EQ(line.substr(0, 1), "(") << line;
        EXPECT_FALSE(std::regex_search(line, glued)) << line;
    }
}

// The benchmark in the row's place, run from the run folder.
void RunBench(Scene& scene, std::vector<std::string> args)
{
    scene.launch.binary = VOXELBENCH_BENCH_BINARY;
    scene.args = std::move(args);
}

// Files in folder whose names start with prefix: an output or a temporary left beside it.
size_t FilesNamed(const fs::path& folder, const std::string& prefix)
{
    const auto entries = Entries(folder);
    return static_cast<size_t>(std::count_if(entries.begin(), entries.end(),
                                             [&](const fs::path& p)
                                             { return p.filename().string().rfind(prefix, 0) == 0; }));
}

// One error line and nothing else of the benchmark's own: no abort, no half a run.
void ExpectOneBenchLine(const std::string& output, const std::string& line)
{
    EXPECT_TRUE(Has(output, "voxelbench-bench: " + line)) << output;
    EXPECT_EQ(Count(output, "voxelbench-bench: "), 1u) << output;
    EXPECT_FALSE(Has(output, "terminate")) << output;
}

// Escaped text from outside, and none of its raw control characters or bad bytes.
void ExpectEscaped(const std::string& output, const std::string& escaped)
{
    EXPECT_TRUE(Has(output, escaped)) << output;
    for (const char* raw : {"\x1b", "\r", "\xff"})
        EXPECT_FALSE(Has(output, raw)) << output;
}

// What a file-size limit leaves in the log: records that fit, each on a line of its own, then
// at most one cut at the limit.
void ExpectLogCutAtTheLimit(const fs::path& log, uintmax_t limit)
{
    EXPECT_EQ(fs::file_size(log), limit);
    ExpectOneRecordALine(log);
}

const Row Rows[] = {
    // Links planted where the program writes
    {"LogIsALinkToAnotherFile",
     [](Scene& s)
     {
         fs::create_directories(s.folder);
         fs::create_symlink(s.target, s.folder / "example.log");
     },
     0,
     [](const Scene& s, const std::string& output)
     {
         EXPECT_TRUE(fs::is_symlink(s.folder / "example.log"));
         EXPECT_TRUE(Has(output, "Shutting down.")) << output;
         EXPECT_EQ(Reports(s.folder), 1u);
     }},
    {"ReportNamesAreLinksToAnotherFile", PlantReportLinks, 0, ExpectReportBesideTheLinks},
    {"LogIsAFifo",
     [](Scene& s)
     {
         fs::create_directories(s.folder);
         MakeFifo(s.folder / "example.log");
     },
     0,
     [](const Scene& s, const std::string& output)
     {
         EXPECT_TRUE(Has(output, "Shutting down.")) << output;
         EXPECT_EQ(Reports(s.folder), 1u);
     }},

    // The font: any failure runs without text
    {"FontIsAFolder", [](Scene& s) { Replace(s.Font(), [](const fs::path& p) { fs::create_directory(p); }); },
     0, ExpectRunWithoutFont},
    {"FontIsLargerThanTheLimit", [](Scene& s) { fs::resize_file(s.Font(), (uint64_t{64} << 20) + 1); }, 0,
     ExpectRunWithoutFont},
    {"FontIsAFifo", [](Scene& s) { Replace(s.Font(), MakeFifo); }, 0, ExpectRunWithoutFont},
    {"FontIsEmpty", [](Scene& s) { WriteText(s.Font(), ""); }, 0, ExpectRunWithoutFont},
    {"FontIsRandomBytes", [](Scene& s) { WriteText(s.Font(), RandomBytes(65536)); }, 0, ExpectRunWithoutFont},

    // A voxel shader: any failure ends initialisation with -1
    {"VoxelShaderIsDevZero",
     [](Scene& s)
     { Replace(s.Shader("voxels.vert"), [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }); },
     InitializationFailed, ExpectOpenFailure},
    {"VoxelShaderIsDevUrandom",
     [](Scene& s)
     { Replace(s.Shader("voxels.geom"), [](const fs::path& p) { fs::create_symlink("/dev/urandom", p); }); },
     InitializationFailed, ExpectOpenFailure},
    {"VoxelShaderIsAFifo", [](Scene& s) { Replace(s.Shader("voxels.frag"), MakeFifo); }, InitializationFailed,
     ExpectOpenFailure},
    {"VoxelShaderIsLargerThanTheLimit",
     [](Scene& s) { fs::resize_file(s.Shader("voxels.vert"), (uint64_t{1} << 20) + 1); },
     InitializationFailed, ExpectOpenFailure},
    {"VoxelShaderIsTruncated",
     [](Scene& s)
     {
         // Cut just inside main: the text ends in the middle of a function body.
         const std::string text = ReadFile(s.Shader("voxels.geom"));
         WriteText(s.Shader("voxels.geom"), text.substr(0, text.find('{', text.find("void main")) + 1));
     },
     InitializationFailed, ExpectCompileFailure},
    {"VoxelShaderIsRandomBytes", [](Scene& s) { WriteText(s.Shader("voxels.vert"), RandomBytes(4096)); },
     InitializationFailed, ExpectCompileFailure},
    {"MediaFolderIsMissing", [](Scene& s) { fs::remove_all(s.run / "media"); }, InitializationFailed,
     [](const Scene& s, const std::string& output)
     {
         // What to do comes first and alone: no line for each file the folder would have held.
         ExpectVoxelShaderRefused(output);
         const std::string record = "[ERROR] [Application] Start the program from the build's run folder "
                                    "(build/run) or with scripts/run: there is no media folder in \"" +
                                    s.run.string() + "/\".";
         EXPECT_EQ(Count(output, record), 1u) << output;
         EXPECT_EQ(Count(output, "[ERROR]"), 2u) << output;
         EXPECT_LT(output.find(record), output.find("Failed to initialize.")) << output;
     }},

    // The documents folder: refused values fall back, never outside the home
    {"UserDirsIsDevZero",
     [](Scene& s)
     {
         fs::create_directories(s.home / ".config");
         fs::create_symlink("/dev/zero", s.home / ".config" / "user-dirs.dirs");
     },
     0, ExpectRunInFolder},
    {"UserDirsIsAFifo",
     [](Scene& s)
     {
         fs::create_directories(s.home / ".config");
         MakeFifo(s.home / ".config" / "user-dirs.dirs");
     },
     0, ExpectRunInFolder},
    {"XdgDocumentsDirIsRelative",
     [](Scene& s)
     {
         WriteUserDirs(s, "media");
         fs::create_directories(s.home / "media");
     },
     0,
     [](const Scene& s, const std::string& output)
     {
         ExpectFinishedRun(s.folder, output);
         EXPECT_FALSE(fs::exists(s.run / "media" / "Voxelbench"));
         EXPECT_FALSE(fs::exists(s.home / "media" / "Voxelbench"));
     }},
    {"XdgDocumentsDirClimbsOutOfHome",
     [](Scene& s)
     {
         // HOME two levels down, so "$HOME/../../etc" would be a folder of the sandbox.
         s.home = s.root / "a" / "b";
         s.folder = s.home / "Documents" / "Voxelbench";
         fs::create_directories(s.home / "Documents");
         fs::create_directories(s.root / "etc");
         s.launch.environment.push_back({"HOME", s.home.string()});
         WriteUserDirs(s, "$HOME/../../etc");
     },
     0,
     [](const Scene& s, const std::string& output)
     {
         ExpectFinishedRun(s.folder, output);
         EXPECT_FALSE(fs::exists(s.root / "etc" / "Voxelbench"));
     }},
    {"DocumentsIsAPlainFile",
     [](Scene& s)
     {
         Replace(s.home / "Documents", [](const fs::path& p) { WriteText(p, "not a folder"); });
         s.folder = s.home / "Voxelbench";
     },
     0, ExpectRunInFolder},
    {"VoxelbenchIsAPlainFile",
     [](Scene& s)
     {
         WriteText(s.folder, "not a folder");
         s.folder = s.run; // the files then go to the working directory
     },
     0,
     [](const Scene& s, const std::string& output)
     {
         ExpectFinishedRun(s.run, output);
         ExpectFallbackRecord(s, output, "is a file, not a folder");
     }},
    {"VoxelbenchIsALinkToAFolder",
     [](Scene& s)
     {
         fs::create_directories(s.root / "elsewhere");
         fs::create_directory_symlink(s.root / "elsewhere", s.folder);
         s.folder = s.run;
     },
     0,
     [](const Scene& s, const std::string& output)
     {
         ExpectFinishedRun(s.run, output);
         EXPECT_TRUE(Entries(s.root / "elsewhere").empty());
         ExpectFallbackRecord(s, output, "is a link, not a folder");
     }},
    {"DocumentsIsReadOnlyForAnUnprivilegedUser",
     [](Scene& s)
     {
         s.launch.asUnprivileged = true;
         // The build folder may be out of nobody's reach: run a copy of the binary.
         fs::create_directories(s.root / "bin");
         s.launch.binary = (s.root / "bin" / "voxelbench").string();
         fs::copy_file(VOXELBENCH_BINARY, s.launch.binary);
         // Reachable for nobody, but nowhere writable: not Documents, not the working directory.
         for (const fs::path& p : {s.root, s.home, s.home / "Documents", s.run})
             fs::permissions(p, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
         fs::permissions(s.root, fs::perms::owner_write, fs::perm_options::add);
     },
     1,
     [](const Scene& s, const std::string& output)
     {
         EXPECT_TRUE(Has(output, "Failed to write sample data to \"profiling_logic_ood_scene_1_samples_2_"))
             << output;
         ExpectReportLost(output);
         ExpectFallbackRecord(s, output, "could not be made (Permission denied)");
         EXPECT_TRUE(Entries(s.home / "Documents").empty());
         EXPECT_EQ(Reports(s.run), 0u);
         EXPECT_EQ(Leftovers(s.run), 0u);
     }},

    {"VoxelbenchIsReadOnlyForAnUnprivilegedUser",
     [](Scene& s)
     {
         s.launch.asUnprivileged = true;
         fs::create_directories(s.root / "bin");
         s.launch.binary = (s.root / "bin" / "voxelbench").string();
         fs::copy_file(VOXELBENCH_BINARY, s.launch.binary);
         fs::create_directories(s.folder);
         // Reachable for nobody; Voxelbench/ is there but read-only, the working directory is not.
         const fs::perms readable = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
         for (const fs::path& p : {s.root, s.home, s.home / "Documents", s.folder})
             fs::permissions(p, readable);
         fs::permissions(s.root, fs::perms::owner_write, fs::perm_options::add);
         fs::permissions(s.run, fs::perms::all);
     },
     0,
     [](const Scene& s, const std::string& output)
     {
         ExpectFinishedRun(s.run, output);
         ExpectFallbackRecord(s, output, "is read-only");
         EXPECT_TRUE(Entries(s.folder).empty());
     }},

    // Standard output and the disk
    {"StandardOutputIsClosed", [](Scene& s) { s.launch.closeStdout = true; }, 0,
     [](const Scene& s, const std::string& output)
     {
         EXPECT_FALSE(Has(output, "[INFO]")) << "INFO records belong to the closed standard output";
         EXPECT_EQ(Reports(s.folder), 1u);
         EXPECT_TRUE(Has(ReadFile(s.folder / "example.log"), "Shutting down."));
     }},
    {"ReportMeetsAFullDisk",
     [](Scene& s)
     {
         s.args = {"-profiling", "100"};
         s.launch.fileSizeLimit = 128; // 100 lines need at least 200 bytes
     },
     1,
     [](const Scene& s, const std::string& output)
     {
         ExpectReportLost(output);
         ExpectWriteErrorWithReason(output, "sample data", "File too large");
         EXPECT_EQ(Reports(s.folder), 0u);
         EXPECT_EQ(Leftovers(s.folder), 0u);
     }},
    {"ReportMeetsAFullFileSystem",
     [](Scene& s)
     {
         MountNearlyFullDisk(s, 0);
         s.args = {"-profiling", "100"};
     },
     1,
     [](const Scene& s, const std::string& output)
     {
         ExpectReportLost(output);
         ExpectWriteErrorWithReason(output, "sample data", "No space left on device");
         EXPECT_EQ(Leftovers(s.folder), 0u);
     }},
    {"BenchOutputIsDevFull",
     [](Scene& s)
     {
         s.launch.binary = VOXELBENCH_BENCH_BINARY;
         s.launch.stdoutPath = "/dev/full";
         s.args = {"--repeat", "1"};
     },
     3,
     [](const Scene&, const std::string& output)
     {
         EXPECT_TRUE(Has(output, "voxelbench-bench: the results could not be written to standard output"))
             << output;
     }},
    // A reader that left before the results came: the file is kept and the exit says so.
    {"BenchOutputReaderIsGoneWithAnOutputFile",
     [](Scene& s)
     {
         // Over the 4 KiB a pipe's buffer flushes at, so the write comes before the program ends.
         RunBench(s, {"--logic", "dod,pruned", "--repeat", "300", "--json", "--output", "kept.json"});
         s.launch.stdoutReaderGone = true;
     },
     3,
     [](const Scene& s, const std::string& output)
     {
         ExpectOneBenchLine(output, "the results could not be written to standard output");
         EXPECT_TRUE(Has(ReadFile(s.run / "kept.json"), "\"rounds_us\"")) << output;
     }},
    {"BenchOutputIsClosed",
     [](Scene& s)
     {
         s.launch.binary = VOXELBENCH_BENCH_BINARY;
         s.launch.closeStdout = true;
         s.args = {"--repeat", "1"};
     },
     3,
     [](const Scene&, const std::string& output)
     { EXPECT_TRUE(Has(output, "could not be written to standard output")) << output; }},

    // A file-size limit is a full disk: the write fails, the process goes on
    {"LogMeetsAFileSizeLimit",
     [](Scene& s)
     {
         s.args = {"-profiling", "50", "-dod"};
         s.launch.fileSizeLimit = 4000; // reached by the log while the shaders load
     },
     0,
     [](const Scene& s, const std::string& output)
     {
         EXPECT_EQ(Count(output, "[ERROR] [Log] Failed to write to the log file \""), 1u) << output;
         EXPECT_TRUE(Has(output, "(File too large); records are missing from it")) << output;
         ExpectLogCutAtTheLimit(s.folder / "example.log", 4000);
         EXPECT_TRUE(Has(output, "Finished writing sample data.")) << output;
         EXPECT_TRUE(Has(output, "Shutting down.")) << output;
         EXPECT_EQ(Reports(s.folder), 1u);
         EXPECT_EQ(Reports(s.folder, true), 1u);
         EXPECT_EQ(Leftovers(s.folder), 0u);
     }},
    {"DetailFileMeetsAFileSizeLimit",
     [](Scene& s)
     {
         // 300 frames: the report takes about 600 bytes, the detail file over 6000.
         s.args = {"-profiling", "300"};
         s.launch.fileSizeLimit = 3000;
     },
     1,
     [](const Scene& s, const std::string& output)
     {
         ExpectWriteErrorWithReason(output, "frame details", "File too large");
         EXPECT_TRUE(Has(output, "Shutting down.")) << output;
         EXPECT_EQ(Reports(s.folder), 1u);
         EXPECT_EQ(Reports(s.folder, true), 0u);
         EXPECT_EQ(Leftovers(s.folder), 0u);
     }},
    {"LogMeetsAFullDiskThatFreesUp",
     [](Scene& s)
     {
         MountNearlyFullDisk(s, 12 << 10);
         s.args = LongRun;
         s.during = [](const Scene& scene, Process& process)
         {
             ASSERT_TRUE(process.WaitForOutput("[ERROR] [Log] Failed to write to the log file"))
                 << process.Output();
             fs::remove(scene.folder / "filler");
             StopAfterMoreFrames(process);
         };
     },
     0,
     [](const Scene& s, const std::string& output)
     {
         EXPECT_EQ(Count(output, "[ERROR] [Log] Failed to write to the log file \""), 1u) << output;
         EXPECT_TRUE(Has(output, "(No space left on device)")) << output;
         ExpectOneRecordALine(s.folder / "example.log");
         ExpectStoppedInFolder(s.folder, output, "100000");
     }},
    {"BenchOutputMeetsAFileSizeLimit",
     [](Scene& s)
     {
         RunBench(s, {"--logic", "dod", "--repeat", "1", "--json", "--output", "fs.json"});
         s.launch.fileSizeLimit = 100;
     },
     4,
     [](const Scene& s, const std::string& output)
     {
         ExpectOneBenchLine(output, "--output fs.json: the file could not be written (File too large)");
         EXPECT_EQ(FilesNamed(s.run, "fs.json"), 0u);
     }},
    {"BenchStandardOutputMeetsAFileSizeLimit",
     [](Scene& s)
     {
         RunBench(s, {"--logic", "dod", "--repeat", "1", "--json"});
         WriteText(s.root / "results.json", "");
         s.launch.stdoutPath = (s.root / "results.json").string();
         s.launch.fileSizeLimit = 100;
     },
     3,
     [](const Scene&, const std::string& output)
     { ExpectOneBenchLine(output, "the results could not be written to standard output"); }},

    // The benchmark's output name, and text from outside that it echoes
    {"BenchOutputNameTooLongForItsTemporaryFile",
     [](Scene& s) {
         RunBench(s, {"--logic", "dod", "--repeat", "1", "--output", std::string(250, 'n')});
     },
     4,
     [](const Scene& s, const std::string& output)
     {
         ExpectOneBenchLine(output, "--output " + std::string(250, 'n') +
                                        ": the name is too long for the temporary file beside it");
         EXPECT_FALSE(Has(output, "exists")) << output;
         EXPECT_EQ(FilesNamed(s.run, "nnn"), 0u);
     }},
    {"BenchArgumentWithControlCharacters",
     [](Scene& s) {
         RunBench(s, {"--logic", "d\x1b[2Jod\r\n(00:00:00) forged\xff"});
     },
     2,
     [](const Scene&, const std::string& output)
     {
         ExpectEscaped(output, "bad value for --logic: 'd\\x1b[2Jod\\r\\n(00:00:00) forged\\xff'");
         EXPECT_FALSE(Has(output, "\n(00:00:00)")) << output;
     }},
    {"BenchOutputPathWithControlCharacters",
     [](Scene& s) {
         RunBench(s, {"--repeat", "1", "--output", "missing/\x1b[2J\r\n\xff.json"});
     },
     4,
     [](const Scene&, const std::string& output)
     { ExpectEscaped(output, "--output missing/\\x1b[2J\\r\\n\\xff.json: its folder refuses a new file"); }},

    // Stop requests from outside end a run the way the close button does
    {"SigtermDuringALongProfilingRun",
     [](Scene& s)
     {
         s.args = LongRun;
         s.during = SignalDuringRun(SIGTERM);
     },
     0, ExpectStoppedLikeTheCloseButton},
    {"SigintDuringALongProfilingRun",
     [](Scene& s)
     {
         s.args = LongRun;
         s.during = SignalDuringRun(SIGINT);
     },
     0, ExpectStoppedLikeTheCloseButton},
    {"SighupDuringALongProfilingRun",
     [](Scene& s)
     {
         s.args = LongRun;
         s.during = SignalDuringRun(SIGHUP);
     },
     0, ExpectStoppedLikeTheCloseButton},
    {"SigquitDuringALongProfilingRun",
     [](Scene& s)
     {
         s.args = LongRun;
         s.during = SignalDuringRun(SIGQUIT);
     },
     0, ExpectStoppedLikeTheCloseButton},
    // A request arriving while the report is being written cannot cut it short.
    {"StopRequestsRepeatedUntilTheProcessEnds",
     [](Scene& s)
     {
         s.args = LongRun;
         s.during = [](const Scene&, Process& process)
         {
             AfterSomeFrames(process);
             while (process.IsRunning())
             {
                 process.Signal(SIGTERM);
                 std::this_thread::sleep_for(std::chrono::milliseconds(1));
             }
         };
     },
     0, ExpectStoppedLikeTheCloseButton},
    {"StandardOutputReaderIsGone", [](Scene& s) { s.launch.stdoutReaderGone = true; }, 0,
     [](const Scene& s, const std::string& output)
     {
         EXPECT_EQ(Reports(s.folder), 1u) << output;
         EXPECT_TRUE(Has(ReadFile(s.folder / "example.log"), "Shutting down."));
     }},

    // The window asks a window manager to keep it within the largest viewport the driver
    // draws. Without one (here) a resize past it is undone before the next frame is drawn. At
    // 32767 x 32767 Mesa's rasteriser can crash in the moment between the resize and the
    // program's next look, which no program closes; 24000 x 24000 it survives.
    {"WindowResizedPastWhatTheDriverDraws",
     [](Scene& s)
     {
         s.args = LongRun;
         s.during = [](const Scene&, Process& process)
         {
             AfterSomeFrames(process);
             const unsigned long window = FindWindow(process.Pid());
             ASSERT_NE(window, 0u);
             XClient client;
             ASSERT_TRUE(client.IsOpen());
             int width = 0;
             int height = 0;
             ASSERT_TRUE(client.MaximumSize(window, width, height));
             ASSERT_GE(width, 1280);
             ASSERT_LT(width, 24000);
             ASSERT_LT(height, 24000);
             const std::string resize = "xdotool windowsize " + std::to_string(window) + " 24000 24000";
             ASSERT_EQ(std::system(resize.c_str()), 0);
             const std::string size = std::to_string(width) + " x " + std::to_string(height);
             ASSERT_TRUE(
                 process.WaitForOutput("[INFO] [Application] The window was made 24000 x 24000, larger than "
                                       "the " +
                                       size + " the driver draws; it is made " + size + "."))
                 << process.Output();
             StopAfterMoreFrames(process);
         };
     },
     0, ExpectStoppedLikeTheCloseButton},

    // The display goes away: the samples so far are written, and the log says why
    {"DisplayGoesAwayDuringALongProfilingRun",
     [](Scene& s)
     {
         s.args = LongRun;
         s.during = [](const Scene& scene, Process& process)
         {
             AfterSomeFrames(process);
             scene.server->Stop();
         };
     },
     1,
     [](const Scene& s, const std::string& output)
     {
         const std::string record = "[ERROR] [Application] Lost the connection to the display; the run ends.";
         EXPECT_TRUE(Has(output, record)) << output;
         EXPECT_TRUE(Has(ReadFile(s.folder / "example.log"), record));
         ExpectEarlyReport(s.folder, output, "100000");
     }},

    // Limits on memory: fewer threads, a count too large to reserve
    {"ThreadsBeyondAnAddressSpaceLimit",
     [](Scene& s)
     {
         SkipUnderSanitizers(s);
         s.args = {"-profiling", "2", "-threads", "1024"};
         // Two rasterizer threads keep the program's own need small and alike everywhere;
         // 1024 stacks of 8 MiB never fit under 1.5 GB.
         s.launch.environment.push_back({"LP_NUM_THREADS", "2"});
         s.launch.addressSpaceLimit = 1500000000;
     },
     0,
     [](const Scene& s, const std::string& output)
     {
         // No more threads than usable CPUs are asked for; should even those not fit, the
         // pool says how many it got and the run goes on.
         std::smatch pass;
         ASSERT_TRUE(std::regex_search(
             output, pass, std::regex(R"(The culling pass runs on (\d+) of (\d+) usable CPUs\.)")))
             << output;
         EXPECT_LE(std::stoul(pass[1].str()), std::stoul(pass[2].str()));
         const bool refused = std::regex_search(
             output,
             std::regex(
                 R"(\[ERROR\] \[WorkerPool\] Only (\d+) of the \d+ threads asked for could be started; the work runs on \1\.)"));
         EXPECT_EQ(refused, pass[1].str() != pass[2].str()) << output;
         ExpectFinishedRun(s.folder, output);
     }},
    {"FrameCountLargerThanMemoryCouldReserve",
     [](Scene& s)
     {
         // The stand-in replaces the C library's allocator, as a sanitizer runtime does.
         SkipUnderSanitizers(s);
         s.launch.environment.push_back({"LD_PRELOAD", WithPreload(VOXELBENCH_FAKES_LIBRARY)});
         // 10,000,000 samples take 80 MB in one block; the largest other block the program
         // asks for (the data-oriented logic's arrays) stays under 60 MB.
         s.launch.environment.push_back({"VOXELBENCH_MAX_BLOCK", "72000000"});
         s.args = {"-profiling", "10000000"};
         s.during = SignalDuringRun(SIGTERM);
     },
     0,
     [](const Scene& s, const std::string& output) { ExpectStoppedInFolder(s.folder, output, "10000000"); }},

    // The benchmark under the same limit: the threads that start run, and a failed
    // allocation is one line, never an abort
    {"BenchThreadsBeyondAnAddressSpaceLimit",
     [](Scene& s)
     {
         SkipUnderSanitizers(s);
         RunBench(s, {"--logic", "dod", "--repeat", "1", "--threads", "1024"});
         s.launch.addressSpaceLimit = int64_t{400} << 20; // far from 1024 stacks of any size
     },
     0,
     [](const Scene&, const std::string& output)
     {
         // No more threads than usable CPUs are asked for; those that do not fit are said.
         std::smatch refused;
         if (std::regex_search(
                 output, refused,
                 std::regex(
                     R"(voxelbench-bench: only (\d+) of the (\d+) threads asked for could be started; running on \1\n)")))
         {
             EXPECT_LT(std::stoul(refused[1].str()), std::stoul(refused[2].str())) << output;
         }
         EXPECT_TRUE(Has(output, "identical: yes")) << output;
         EXPECT_FALSE(Has(output, "terminate")) << output;
     }},
    {"BenchAllocationBeyondAnAddressSpaceLimit",
     [](Scene& s)
     {
         SkipUnderSanitizers(s);
         RunBench(s, {"--logic", "all", "--repeat", "1", "--threads", "64"});
         s.launch.addressSpaceLimit = int64_t{64} << 20; // the logics' arrays alone take more
     },
     2,
     [](const Scene&, const std::string& output)
     { ExpectOneBenchLine(output, "not enough memory for this run"); }},

    // The folder swapped for a link while the program runs: the files stay in the one opened
    {"FolderSwappedForALinkDuringTheRun",
     [](Scene& s)
     {
         s.args = LongRun;
         s.during = [](const Scene& scene, Process& process)
         {
             AfterSomeFrames(process);
             fs::rename(scene.folder, scene.root / "moved");
             fs::create_directory_symlink(scene.target.parent_path(), scene.folder);
             process.Signal(SIGTERM);
         };
     },
     0,
     [](const Scene& s, const std::string& output)
     {
         ExpectStoppedInFolder(s.root / "moved", output, "100000");
         EXPECT_TRUE(fs::is_symlink(s.folder));
     }},

    // The calendar clock past 2262: the report is named for the same date the clock gives
    {"ClockAfter2262",
     [](Scene& s)
     {
         // The preloaded clock would come before the sanitizer runtime's own interceptors.
         SkipUnderSanitizers(s);
         s.launch.environment.push_back({"LD_PRELOAD", WithPreload(VOXELBENCH_FAKES_LIBRARY)});
         s.launch.environment.push_back(
             {"VOXELBENCH_FAKE_CLOCK", std::to_string(UtcSeconds(2300, 6, 15, 12))});
         s.launch.environment.push_back({"TZ", "UTC"});
     },
     0,
     [](const Scene& s, const std::string& output)
     {
         ExpectFinishedRun(s.folder, output);
         const auto entries = Entries(s.folder);
         EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                                 [](const fs::path& p) {
                                     return Has(p.filename().string(), "_samples_2_2300_06_15_12_") &&
                                            !IsDetailFile(p);
                                 }),
                   1)
             << output;
         EXPECT_TRUE(Has(output, "(12:")) << output;
     }},

    // A calendar clock that runs backwards: every span comes from the steady clock, so none
    // of a frame's times is negative, and the report is still named by the calendar
    {"ClockRunsBackwards",
     [](Scene& s)
     {
         SkipUnderSanitizers(s);
         s.launch.environment.push_back({"LD_PRELOAD", WithPreload(VOXELBENCH_FAKES_LIBRARY)});
         s.launch.environment.push_back({"VOXELBENCH_FAKE_CLOCK_BACKWARDS", "1"});
     },
     0,
     [](const Scene& s, const std::string& output)
     {
         ExpectFinishedRun(s.folder, output);
         for (const fs::path& path : Entries(s.folder))
         {
             if (!IsDetailFile(path))
                 continue;
             const std::vector<std::string> rows = Lines(ReadFile(path));
             ASSERT_GE(rows.size(), 2u) << path;
             for (size_t k = 1; k < rows.size(); ++k)
                 EXPECT_TRUE(
                     std::regex_match(rows[k], std::regex(R"(\d+,ood,\d+,\d+,\d*,[1-9]\d*,\d+,\d+\r?)")))
                     << rows[k];
         }
     }},

    // Control characters on the command line stay inside their record
    {"ArgumentForgesARecordLine",
     [](Scene& s) { s.args = {"-x\n(00:00:00) [INFO] [Application] Shutting down.\x1b[2J"}; }, 2,
     [](const Scene& s, const std::string& output)
     {
         for (const std::string& text : {output, ReadFile(s.folder / "example.log")})
         {
             EXPECT_TRUE(
                 Has(text, "Command line: \"-x\\n(00:00:00) [INFO] [Application] Shutting down.\\x1b[2J\""))
                 << text;
             EXPECT_FALSE(Has(text, "\n(00:00:00)")) << text;
             EXPECT_FALSE(Has(text, "\x1b")) << text;
         }
     }},

    {"ArgumentHidesUnicodeBreaksAndBadBytes",
     [](Scene& s)
     {
         s.args = {"-x\xc2\x85(00:00:00) [INFO] [Application] Shutting "
                   "down.\xe2\x80\xa8\xe2\x80\xa9\xc2\x9b[2J\xff"};
     },
     2,
     [](const Scene& s, const std::string& output)
     {
         for (const std::string& text : {output, ReadFile(s.folder / "example.log")})
         {
             EXPECT_TRUE(Has(text, "Command line: \"-x\\u{85}(00:00:00) [INFO] [Application] Shutting "
                                   "down.\\u{2028}\\u{2029}\\u{9b}[2J\\xff\""))
                 << text;
             for (const char* raw : {"\xc2\x85", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xc2\x9b", "\xff"})
                 EXPECT_FALSE(Has(text, raw)) << text;
         }
     }},

    // The window closed during a long profiling run
    {"WindowClosedDuringALongProfilingRun",
     [](Scene& s)
     {
         s.args = {"-profiling", "100000"};
         s.during = CloseWindowDuringRun;
     },
     0, [](const Scene& s, const std::string& output) { ExpectEarlyReport(s.folder, output, "100000"); }},
};

void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.name;
}

class HostileInputE2ETest : public ::testing::TestWithParam<Row>
{
protected:
    void SetUp() override { ASSERT_TRUE(server.IsRunning()) << "Xvfb did not start"; }

    // Rows may leave folders read-only; the sandbox must still be removable.
    void TearDown() override
    {
        std::error_code ignored;
        fs::permissions(sandbox.Root(), fs::perms::owner_all, fs::perm_options::add, ignored);
        for (auto it = fs::recursive_directory_iterator(sandbox.Root(), ignored);
             it != fs::recursive_directory_iterator(); it.increment(ignored))
            if (it->is_directory(ignored) && !it->is_symlink(ignored))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }

    Scene MakeScene()
    {
        Scene scene;
        scene.sandbox = &sandbox;
        scene.server = &server;
        scene.root = sandbox.Root();
        scene.home = sandbox.Home();
        scene.run = sandbox.Root() / "run";
        scene.folder = sandbox.ReportFolder();
        scene.target = sandbox.Root() / "outside" / "target.txt";
        scene.args = ShortRun;
        fs::create_directories(scene.run);
        fs::copy(fs::path(VOXELBENCH_RUN_DIR) / "media", scene.run / "media", fs::copy_options::recursive);
        fs::create_directories(scene.target.parent_path());
        WriteText(scene.target, TargetText);
        return scene;
    }

    XServer server;
    Sandbox sandbox;
};

TEST_P(HostileInputE2ETest, EndsAsExpectedAndTouchesNothingOutside)
{
    const Row& row = GetParam();
    Scene scene = MakeScene();
    row.plant(scene);
    ASSERT_FALSE(HasFailure());

    if (!scene.skip.empty())
        GTEST_SKIP() << scene.skip;

    Process process(sandbox, scene.args, scene.run, scene.launch);
    if (scene.during)
        scene.during(scene, process);
    const int exitCode = process.Wait();
    const std::string output = process.Output();
    if (exitCode == PrivilegesRefused && output.empty())
        GTEST_SKIP() << "could not run as an unprivileged user";

    EXPECT_EQ(exitCode, row.exitCode) << output;
    row.check(scene, output);
    EXPECT_EQ(ReadFile(scene.target), TargetText);
    EXPECT_EQ(Entries(scene.target.parent_path()).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileInputE2ETest, ::testing::ValuesIn(Rows),
                         [](const ::testing::TestParamInfo<Row>& info)
                         { return std::string(info.param.name); });

} // namespace
