// The benchmark's end-to-end suites run voxelbench-bench through the shell: its exit code and
// its output (standard output, then standard error) for a line of arguments.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace BenchE2e
{

struct CommandRun
{
    int exitCode = -1;
    std::string output;
};

inline CommandRun RunCommand(const std::string& command)
{
    CommandRun run;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return run;
    char buffer[4096];
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        run.output.append(buffer, got);
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// prefix runs in front of the binary, e.g. "taskset -c 0 ".
inline CommandRun RunBench(const std::string& arguments, const std::string& prefix = "")
{
    return RunCommand(prefix + VOXELBENCH_BENCH_BINARY + " " + arguments);
}

inline bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

} // namespace BenchE2e
