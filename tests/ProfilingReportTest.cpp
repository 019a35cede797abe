// The profiling report: the file name with its zero-padded local date and time, the
// whole-millisecond lines with the system's line ends, the detail file beside it, the empty
// run, a name already taken, and a file that cannot be created.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "ProfilingReport.h"
#include "TemporaryHome.h"
#include "base/Utils.h"

namespace fs = std::filesystem;
using Tmpl::LogicType;
using Tmpl::ProfilingReport;
using Tmpl::SceneSize;

namespace
{

class ProfilingReportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Tmpl::SetEnvironment("TZ", "UTC");
#ifdef _WIN32
        _tzset();
#else
        tzset();
#endif
        folder = Tmpl::MakeTemporaryFolder("voxelbench-report");
    }

    void TearDown() override
    {
        fs::remove_all(folder);
    }

    static int64_t Seconds(int year, int month, int day, int hour, int minute, int second)
    {
        std::tm time{};
        time.tm_year = year - 1900;
        time.tm_mon = month - 1;
        time.tm_mday = day;
        time.tm_hour = hour;
        time.tm_min = minute;
        time.tm_sec = second;
#ifdef _WIN32
        return static_cast<int64_t>(_mkgmtime(&time));
#else
        return static_cast<int64_t>(timegm(&time));
#endif
    }

    // The report written as path's file name into path's folder.
    static bool Write(const ProfilingReport& report, const fs::path& path)
    {
        const Tmpl::OutputFolder into(path.parent_path().string() + "/");
        return report.Write(into, path.filename().string());
    }

    // Bytes as they are on disk: a text-mode read would hide CR LF line ends.
    static std::string Read(const fs::path& path)
    {
        std::ifstream file(path, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    fs::path folder;
};

TEST_F(ProfilingReportTest, NameCarriesOptionsAndZeroPaddedLocalTime)
{
    EXPECT_EQ(ProfilingReport::FileName(LogicType::ObjectOriented, SceneSize::Small, 100,
                                        Seconds(2024, 3, 5, 7, 8, 9)),
              "profiling_logic_ood_scene_1_samples_100_2024_03_05_07_08_09.csv");
    EXPECT_EQ(ProfilingReport::FileName(LogicType::DataOriented, SceneSize::Medium, 5,
                                        Seconds(2031, 12, 31, 23, 59, 58)),
              "profiling_logic_dod_scene_2_samples_5_2031_12_31_23_59_58.csv");
    EXPECT_EQ(ProfilingReport::FileName(LogicType::DataOrientedScalar, SceneSize::Small, 20,
                                        Seconds(2024, 3, 5, 7, 8, 9)),
              "profiling_logic_dod-scalar_scene_1_samples_20_2024_03_05_07_08_09.csv");
    EXPECT_EQ(ProfilingReport::FileName(LogicType::DataOriented, SceneSize::Large, 0,
                                        Seconds(2025, 10, 1, 0, 0, 0)),
              "profiling_logic_dod_scene_3_samples_0_2025_10_01_00_00_00.csv");
    // Past 2262, where a 64-bit count of nanoseconds ends, and the last second of 9999
    // (written as numbers: the test's own calendar functions may stop earlier).
    EXPECT_EQ(ProfilingReport::FileName(LogicType::ObjectOriented, SceneSize::Small, 2, 10428091200),
              "profiling_logic_ood_scene_1_samples_2_2300_06_15_12_00_00.csv");
    EXPECT_EQ(ProfilingReport::FileName(LogicType::ObjectOriented, SceneSize::Small, 2, 253402300799),
              "profiling_logic_ood_scene_1_samples_2_9999_12_31_23_59_59.csv");
}

TEST_F(ProfilingReportTest, WritesWholeMillisecondsOnePerLine)
{
    ProfilingReport report(4);
    for (const int64_t sample : {16999, 17000, 0, 1234567})
        report.Add(sample);
    const fs::path path = folder / "report.csv";
    ASSERT_TRUE(Write(report, path));
    const std::string end = Tmpl::TextLineEnd();
    EXPECT_EQ(Read(path), "16" + end + "17" + end + "0" + end + "1234" + end);
}

TEST_F(ProfilingReportTest, LineEndsAreTheSystemsOwn)
{
#ifdef _WIN32
    EXPECT_STREQ(Tmpl::TextLineEnd(), "\r\n");
#else
    EXPECT_STREQ(Tmpl::TextLineEnd(), "\n");
#endif
}

TEST_F(ProfilingReportTest, DetailFileSitsBesideTheReport)
{
    const struct
    {
        const char* report;
        const char* detail;
    } cases[] = {
        {"profiling_logic_pruned_scene_1_samples_3_2024_03_05_07_08_09.csv",
         "profiling_logic_pruned_scene_1_samples_3_2024_03_05_07_08_09_detail.csv"},
        {"/home/u/Documents/Voxelbench/r.csv", "/home/u/Documents/Voxelbench/r_detail.csv"},
        {"C:\\Users\\u\\Documents\\Voxelbench\\r.csv", "C:\\Users\\u\\Documents\\Voxelbench\\r_detail.csv"},
        // Only a final ".csv" is the extension.
        {"a.csv.txt", "a.csv.txt_detail.csv"},
        {"report", "report_detail.csv"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProfilingReport::DetailFileName(c.report), c.detail) << c.report;
    EXPECT_EQ(ProfilingReport::FileName(LogicType::Pruned, SceneSize::Small, 3, Seconds(2024, 3, 5, 7, 8, 9)),
              cases[0].report);
}

// One row per reported frame, in microseconds, with GPU times that came late filled in
// and one that never came left empty.
TEST_F(ProfilingReportTest, DetailRowsMatchTheReportsFrames)
{
    ProfilingReport report(3);
    report.Add(Tmpl::FrameTimes{.logic = LogicType::Pruned,
                                .updateUs = 412,
                                .renderUs = 153,
                                .frameUs = 16999,
                                .culled = 1234,
                                .threads = 3});
    report.Add(Tmpl::FrameTimes{.logic = LogicType::DataOrientedScalar,
                                .updateUs = 2001,
                                .renderUs = 99,
                                .frameUs = 17000,
                                .culled = 7,
                                .threads = 15});
    report.Add(12);
    report.SetGpuTime(0, 87);
    report.SetGpuTime(1, 0);
    report.SetGpuTime(3, 55); // no such frame: ignored
    const fs::path path = folder / "report.csv";
    ASSERT_TRUE(Write(report, path));

    const std::string end = Tmpl::TextLineEnd();
    EXPECT_EQ(Read(path), "16" + end + "17" + end + "0" + end);
    EXPECT_EQ(Read(folder / "report_detail.csv"),
              "frame,logic,update_us,render_us,gpu_us,frame_us,culled,threads" + end +
                  "0,pruned,412,153,87,16999,1234,3" + end + "1,dod-scalar,2001,99,0,17000,7,15" + end +
                  "2,ood,0,0,,12,0,1" + end);
}

// A detail file already in its place keeps its contents; the report and its own details
// take the next number, so they still stand side by side.
TEST_F(ProfilingReportTest, TakenDetailNameMovesBothFilesToTheNextNumber)
{
    const fs::path path = folder / "report.csv";
    std::ofstream(folder / "report_detail.csv", std::ios::binary) << "old\n";
    ProfilingReport report(1);
    report.Add(5000);
    EXPECT_TRUE(Write(report, path));
    EXPECT_EQ(Read(folder / "report_detail.csv"), "old\n");
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(Read(folder / "report_2.csv"), std::string("5") + Tmpl::TextLineEnd());
    EXPECT_TRUE(fs::exists(folder / "report_2_detail.csv"));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 3);
}

TEST_F(ProfilingReportTest, NumberedNamesKeepTheExtensionLast)
{
    EXPECT_EQ(ProfilingReport::NumberedName("a_2026_12_31_18_31_03.csv", 1), "a_2026_12_31_18_31_03.csv");
    EXPECT_EQ(ProfilingReport::NumberedName("a_2026_12_31_18_31_03.csv", 2), "a_2026_12_31_18_31_03_2.csv");
    EXPECT_EQ(ProfilingReport::NumberedName("a_2026_12_31_18_31_03.csv", 17), "a_2026_12_31_18_31_03_17.csv");
    EXPECT_EQ(ProfilingReport::NumberedName("plain", 3), "plain_3");
    EXPECT_EQ(ProfilingReport::DetailFileName(ProfilingReport::NumberedName("r.csv", 2)), "r_2_detail.csv");
}

// Runs that end in the same second: each keeps its report under the first free number.
TEST_F(ProfilingReportTest, RunsOfTheSameSecondEachKeepTheirReport)
{
    const fs::path path = folder / "report.csv";
    for (int64_t run = 1; run <= 3; ++run)
    {
        ProfilingReport report(1);
        report.Add(run * 1000);
        ASSERT_TRUE(Write(report, path)) << run;
    }
    const std::string end = Tmpl::TextLineEnd();
    EXPECT_EQ(Read(folder / "report.csv"), "1" + end);
    EXPECT_EQ(Read(folder / "report_2.csv"), "2" + end);
    EXPECT_EQ(Read(folder / "report_3.csv"), "3" + end);
    for (const char* detail : {"report_detail.csv", "report_2_detail.csv", "report_3_detail.csv"})
        EXPECT_TRUE(fs::exists(folder / detail)) << detail;
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 6);
}

// Whatever already holds the name stays as it was, no temporary file is left, and the
// report takes the next number.
TEST_F(ProfilingReportTest, LeavesWhatHoldsTheNameAloneAndTakesTheNext)
{
    const fs::path target = folder / "target.txt";
    const fs::path path = folder / "report.csv";
    struct Case
    {
        const char* name;
        void (*plant)(const fs::path& path, const fs::path& target);
    };
    const Case cases[] = {
        {"an earlier report",
         [](const fs::path& p, const fs::path&) { std::ofstream(p, std::ios::binary) << "old\n"; }},
        // Links where the system can make them (wine cannot).
        {"a link to another file",
         [](const fs::path& p, const fs::path& t)
         {
             std::error_code ignored;
             fs::create_symlink(t, p, ignored);
         }},
        {"a dangling link",
         [](const fs::path& p, const fs::path&)
         {
             std::error_code ignored;
             fs::create_symlink("nowhere.txt", p, ignored);
         }},
        {"a folder", [](const fs::path& p, const fs::path&) { fs::create_directory(p); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        fs::create_directories(folder);
        std::ofstream(target, std::ios::binary) << "keep\n";
        c.plant(path, target);
        const fs::file_status before = fs::symlink_status(path);
        if (!fs::exists(before))
        {
            std::cout << "Skipped \"" << c.name << "\": this system cannot create it.\n";
            continue;
        }

        ProfilingReport report(1);
        report.Add(5000);
        EXPECT_TRUE(Write(report, path));
        EXPECT_EQ(fs::symlink_status(path).type(), before.type());
        EXPECT_EQ(Read(target), "keep\n");
        EXPECT_FALSE(fs::exists(folder / "nowhere.txt"));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / "report_2.csv")));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / "report_2_detail.csv")));
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 4);
    }
}

TEST_F(ProfilingReportTest, NoFramesGiveAnEmptyFile)
{
    const ProfilingReport report(0);
    const fs::path path = folder / "empty.csv";
    ASSERT_TRUE(Write(report, path));
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(fs::file_size(path), 0u);
    EXPECT_EQ(Read(folder / "empty_detail.csv"),
              std::string(ProfilingReport::DetailHeader) + Tmpl::TextLineEnd());
}

// An ordinary run never allocates inside its loop; a count of millions is not reserved whole.
TEST_F(ProfilingReportTest, ReservesAnOrdinaryFrameCountButNotAHugeOne)
{
    const ProfilingReport report(500);
    EXPECT_GE(report.GetSamples().capacity(), 500u);
    EXPECT_TRUE(report.GetSamples().empty());
    const ProfilingReport huge(10000000);
    EXPECT_LT(huge.GetSamples().capacity(), 10000000u / 8);
}

TEST_F(ProfilingReportTest, MissingFolderFails)
{
    ProfilingReport report(1);
    report.Add(1000);
    const fs::path path = folder / "missing" / "report.csv";
    EXPECT_FALSE(Write(report, path));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(ProfilingReport::DetailFileName(path.string())));
}

} // namespace
