// The threads lent to logics under test as the program lends its own: a pool of the count
// asked for (0 = every usable CPU), none for one thread. Declare it before the logics it is
// lent to, so that it goes after them.
#pragma once

#include "logic/Logic.h"
#include "logic/WorkerPool.h"

#include <cstdint>
#include <memory>

namespace Tmpl
{

class LentWorkers
{
public:
    template <class... L> void Lend(uint32_t threads, L&... logics)
    {
        const uint32_t count = threads == 0 ? WorkerPool::ResolveThreadCount(0) : threads;
        (logics.LendWorkers(nullptr), ...);
        pool.reset();
        if (count > 1)
            pool = std::make_unique<WorkerPool>(count);
        (logics.LendWorkers(pool.get()), ...);
    }

private:
    std::unique_ptr<WorkerPool> pool;
};

} // namespace Tmpl
