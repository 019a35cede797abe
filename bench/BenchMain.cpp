// voxelbench-bench: runs the culling workload without a window, times Initialize and Update
// of each selected variant in interleaved rounds, and checks that all of them cull the same
// voxels. Owns the run's outcome: what reaches standard output, the --output file and the
// exit code.
#include "BenchOptions.h"
#include "BenchProvenance.h"
#include "BenchReport.h"
#include "BenchRun.h"
#include "BenchVariants.h"
#include "base/Utils.h"
#include "logic/LogicDOD.h"
#include "logic/Scene.h"

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace
{

using namespace Tmpl;

// Results that never reached standard output (a full disk, /dev/full, a closed descriptor)
// must not end like a run: they get their own exit code.
int CheckedExit(int code)
{
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return code;
    std::fprintf(stderr, "voxelbench-bench: the results could not be written to standard output\n");
    return ExitStandardOutputFailed;
}

int BadArgument(const std::string& message)
{
    std::fprintf(stderr, "voxelbench-bench: %s\n%s\n", message.c_str(), BenchUsage().c_str());
    return CheckedExit(ExitBadArguments);
}

// Anything already at the path, a link or a dangling link included, is refused, and so is
// a folder that cannot take a new file.
bool OutputPathIsFree(const std::string& path)
{
    std::error_code error;
    if (std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found)
        return false;
    std::string temporary;
    if (!WriteTemporaryFile(path, std::string(), temporary))
        return false;
    RemoveFile(temporary);
    return true;
}

// Whole or not at all: the text goes to a new file beside path, which then takes path's
// name only if nothing has it.
bool WriteOutputFile(const std::string& path, const std::string& text)
{
    std::string temporary;
    if (!WriteTemporaryFile(path, text, temporary))
        return false;
    if (MoveFileNoReplace(temporary, path))
        return true;
    RemoveFile(temporary);
    return false;
}

int OutputFailed(const std::string& path, const char* why)
{
    std::fprintf(stderr, "voxelbench-bench: --output %s: %s\n", path.c_str(), why);
    return CheckedExit(ExitOutputFileFailed);
}

// The results to standard output and, with --output, to the file.
int Report(const BenchOptions& options, const BenchMeasurement& measurement)
{
    const std::vector<BenchRatio> ratios = ComputeRatios(measurement);
    const BenchProvenance provenance = CollectProvenance();
    const BenchReportInput report = {options,    measurement,      ratios,
                                     provenance, UsableCpuCount(), LogicDOD::SimdTargetName()};
    const std::string json = options.json || !options.outputPath.empty() ? BenchJson(report) : std::string();
    std::fputs(options.json ? json.c_str() : BenchTable(report).c_str(), stdout);
    if (!options.outputPath.empty() && !WriteOutputFile(options.outputPath, json))
        return OutputFailed(options.outputPath,
                            "the file could not be written (it exists now, or the folder refused it)");
    return CheckedExit(measurement.identical ? ExitAgreed : ExitDisagreed);
}

int Run(const BenchOptions& options)
{
    Settings settings;
    std::vector<Voxel> voxels = BuildScene(options.scale, settings.voxelHalfSize);
    if (options.jitter > 0.0f)
        JitterPositions(voxels, options.jitter, settings.voxelHalfSize);
    if (voxels.size() > MaxVoxels)
    {
        std::fprintf(stderr,
                     "voxelbench-bench: scale %s gives %zu voxels, above the %" PRIu64 " a logic holds\n",
                     ShortestText(options.scale).c_str(), voxels.size(), MaxVoxels);
        return CheckedExit(ExitBadArguments);
    }
    // Refused before the run, not after it: a long run must not end in a file it cannot write.
    if (!options.outputPath.empty() && !OutputPathIsFree(options.outputPath))
        return OutputFailed(options.outputPath,
                            "the file exists, is a link, or its folder refuses a new file");
    BenchMeasurement measurement;
    std::string error;
    if (!MeasureVariants(options, voxels, measurement, error))
    {
        std::fprintf(stderr, "voxelbench-bench: %s\n", error.c_str());
        return CheckedExit(ExitBadArguments);
    }
    if (measurement.threads < measurement.threadsAsked)
        std::fprintf(
            stderr, "voxelbench-bench: only %u of the %u threads asked for could be started; running on %u\n",
            measurement.threads, measurement.threadsAsked, measurement.threads);
    return Report(options, measurement);
}

} // namespace

int main(int argc, char** argv)
{
    BenchOptions options;
    const ParsedArguments parsed = ParseBenchArguments(argc, argv, options);
    if (!parsed.ok)
        return BadArgument(parsed.error);
    if (options.help)
    {
        std::fputs(BenchHelp().c_str(), stdout);
        return CheckedExit(ExitAgreed);
    }
    if (options.list)
    {
        for (const BenchVariant& variant : BenchVariants())
            std::printf("%s\n", variant.name);
        return CheckedExit(ExitAgreed);
    }
    return Run(options);
}
