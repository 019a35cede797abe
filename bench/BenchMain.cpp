// voxelbench-bench: runs the culling workload without a window, times Initialize and Update
// of each selected variant in interleaved rounds, and checks that all of them cull the same
// voxels. Owns the run's outcome: what reaches standard output, the --output file and the
// exit code.
#include "BenchOptions.h"
#include "BenchProvenance.h"
#include "BenchReport.h"
#include "BenchRun.h"
#include "BenchVariants.h"
#include "base/Log.h"
#include "base/Utils.h"
#include "logic/Scene.h"
#include "logic/dod/LogicDOD.h"

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <new>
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

// One line on standard error; what came from outside (arguments, paths, the system's words)
// is escaped as the program's log escapes it, so no control character reaches the terminal.
void Complain(const std::string& message)
{
    std::fprintf(stderr, "voxelbench-bench: %s\n", EscapeControlCharacters(message).c_str());
}

int BadArgument(const std::string& message)
{
    Complain(message);
    std::fprintf(stderr, "%s\n", BenchUsage().c_str());
    return CheckedExit(ExitBadArguments);
}

// Why a new file beside path could not be made, from the file layer's last failure.
std::string TemporaryFileRefused()
{
    if (LastFileErrorIsNameTooLong())
        return "the name is too long for the temporary file beside it (the name and a few characters more), "
               "which takes the results first; choose a shorter name";
    return "its folder refuses a new file (" + LastFileError() + ")";
}

// Anything already at the path, a link or a dangling link included, is refused, and so is
// a folder that cannot take a new file; "" when the path is free.
std::string OutputPathRefused(const std::string& path)
{
    std::error_code error;
    const auto type = std::filesystem::symlink_status(path, error).type();
    if (error == std::errc::filename_too_long)
        return "the name is too long";
    if (type == std::filesystem::file_type::none)
        return "its folder cannot be looked into (" + error.message() + ")";
    if (type != std::filesystem::file_type::not_found)
        return "the file exists or is a link";
    std::string temporary;
    if (!WriteTemporaryFile(path, std::string(), temporary))
        return TemporaryFileRefused();
    RemoveFile(temporary);
    return std::string();
}

// Whole or not at all: the text goes to a new file beside path, which then takes path's
// name only if nothing has it. "" when written, else why not.
std::string WriteOutputFile(const std::string& path, const std::string& text)
{
    std::string temporary;
    if (!WriteTemporaryFile(path, text, temporary))
        return "the file could not be written (" + LastFileError() + "); nothing was left behind";
    if (MoveFileNoReplace(temporary, path))
        return std::string();
    RemoveFile(temporary);
    return "the file could not be written: it exists now, or the folder refused the name";
}

int OutputFailed(const std::string& path, const std::string& why)
{
    Complain("--output " + path + ": " + why);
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
    // The file first: a reader of standard output that has gone must not cost the results.
    const std::string why =
        options.outputPath.empty() ? std::string() : WriteOutputFile(options.outputPath, json);
    std::fputs(options.json ? json.c_str() : BenchTable(report).c_str(), stdout);
    if (!why.empty())
        return OutputFailed(options.outputPath, why);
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
    if (!options.outputPath.empty())
        if (const std::string why = OutputPathRefused(options.outputPath); !why.empty())
            return OutputFailed(options.outputPath, why);
    BenchMeasurement measurement;
    std::string error;
    if (!MeasureVariants(options, voxels, measurement, error))
    {
        Complain(error);
        return CheckedExit(ExitBadArguments);
    }
    if (measurement.threads < measurement.threadsPooled)
        std::fprintf(
            stderr, "voxelbench-bench: only %u of the %u threads asked for could be started; running on %u\n",
            measurement.threads, measurement.threadsPooled, measurement.threads);
    return Report(options, measurement);
}

} // namespace

int Main(int argc, char** argv)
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

int main(int argc, char** argv)
{
    // A reader that has gone makes a write fail (exit code 3) instead of ending the process.
    IgnoreBrokenPipes();
    IgnoreFileSizeLimitSignal();
    // An address-space or memory limit: the threads that could start run (the pool takes
    // what it gets), and an allocation that still fails ends the run here, not in an abort.
    try
    {
        return Main(argc, argv);
    }
    catch (const std::bad_alloc&)
    {
        std::fputs("voxelbench-bench: not enough memory for this run (fewer --threads or a smaller scene may "
                   "fit)\n",
                   stderr);
        return CheckedExit(ExitBadArguments);
    }
}
