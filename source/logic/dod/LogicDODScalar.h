// The data-oriented design's scalar loop as a design of its own: the same columns as
// LogicDOD, each row tested one box at a time, so that layout and SIMD can be told apart.
#pragma once

#include "logic/dod/LogicDOD.h"

namespace Tmpl
{

class LogicDODScalar : public LogicDOD
{
public:
    // LogicDOD's UpdateScalar: the same flags as its SIMD Update.
    uint64_t Update(const Settings& settings, const Vec3& origin) override;
};

} // namespace Tmpl
