// GPU frame timing: one GL_TIME_ELAPSED query per timed frame, taken from a ring in
// order and read back oldest first, without waiting unless the caller asks to.
#include "graphics/GpuTimer.h"

#include <GL/glew.h>

namespace Tmpl
{

// The queries in flight fill pendingCount consecutive slots from oldest, wrapping at QueryCount.
// Begin takes the next slot, End makes it pending, and Poll or Wait frees the oldest through
// Collect. Only one query runs at a time, so a Begin before the matching End is refused.
GpuTimer::GpuTimer()
{
    glGenQueries(static_cast<GLsizei>(QueryCount), queries.data());
}

GpuTimer::~GpuTimer()
{
    if (running)
        glEndQuery(GL_TIME_ELAPSED);
    glDeleteQueries(static_cast<GLsizei>(QueryCount), queries.data());
}

bool GpuTimer::Begin(uint64_t frame)
{
    if (running || pendingCount == QueryCount)
        return false;
    // With oldest 3 and pendingCount 2, slots 3 and 0 are taken and this gives 5 % 4 = 1.
    const uint32_t slot = (oldest + pendingCount) % QueryCount;
    frames[slot] = frame;
    glBeginQuery(GL_TIME_ELAPSED, queries[slot]);
    running = true;
    return true;
}

void GpuTimer::End()
{
    if (!running)
        return;
    glEndQuery(GL_TIME_ELAPSED);
    running = false;
    ++pendingCount;
}

bool GpuTimer::Poll(Result& result)
{
    return Collect(result, false);
}

bool GpuTimer::Wait(Result& result)
{
    return Collect(result, true);
}

bool GpuTimer::Collect(Result& result, bool wait)
{
    if (pendingCount == 0)
        return false;
    const uint32_t query = queries[oldest];
    // Reading GL_QUERY_RESULT blocks until the GPU is done, so polling asks first and leaves the
    // ring unchanged when it is not.
    if (!wait)
    {
        GLint available = GL_FALSE;
        glGetQueryObjectiv(query, GL_QUERY_RESULT_AVAILABLE, &available);
        if (available == GL_FALSE)
            return false;
    }
    GLuint64 nanoseconds = 0;
    glGetQueryObjectui64v(query, GL_QUERY_RESULT, &nanoseconds);
    result.frame = frames[oldest];
    result.microseconds = static_cast<int64_t>(nanoseconds / 1000);
    latestMicroseconds = result.microseconds;
    oldest = (oldest + 1) % QueryCount;
    --pendingCount;
    return true;
}

} // namespace Tmpl
