// A file-size limit (RLIMIT_FSIZE) on this test process for a scope, with SIGXFSZ ignored as
// the program ignores it, so a write past the limit fails instead of ending the test. The
// soft limit alone changes: it is raised back, and the signal restored, on destruction.
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <cstdint>

namespace Tmpl
{

class FileSizeLimit
{
public:
    explicit FileSizeLimit(uint64_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &previous);
        rlimit limited = previous;
        limited.rlim_cur = static_cast<rlim_t>(bytes);
        oldHandler = signal(SIGXFSZ, SIG_IGN);
        set = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit() { Lift(); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool IsSet() const { return set; }
    void Lift()
    {
        if (lifted)
            return;
        lifted = true;
        setrlimit(RLIMIT_FSIZE, &previous);
        signal(SIGXFSZ, oldHandler);
    }

private:
    rlimit previous{};
    sighandler_t oldHandler = SIG_DFL;
    bool set = false;
    bool lifted = false;
};

} // namespace Tmpl
