// Property checks for the libFuzzer targets: a property that does not hold prints what broke
// and aborts, so libFuzzer keeps the input that broke it.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace Tmpl
{

inline void Require(bool holds, const char* property)
{
    if (holds)
        return;
    std::fprintf(stderr, "Property broken: %s.\n", property);
    std::abort();
}

} // namespace Tmpl
