// The project's precondition check: a condition a comment would otherwise only state.
// Active when NDEBUG is not defined (the debug and sanitizer builds), free in release, where the
// condition is not evaluated. A failure prints the condition, its message and where, then aborts.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace Tmpl
{

[[noreturn]] inline void AssertFailed(const char* condition, const char* message, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: assertion failed: %s (%s)\n", file, line, condition, message);
    std::fflush(stderr);
    std::abort();
}

} // namespace Tmpl

#ifdef NDEBUG
#define VOXEL_ASSERT(condition, message) static_cast<void>(0)
#else
#define VOXEL_ASSERT(condition, message)                                                                     \
    ((condition) ? static_cast<void>(0) : ::Tmpl::AssertFailed(#condition, message, __FILE__, __LINE__))
#endif
