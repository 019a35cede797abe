// A preloaded stand-in for a memory limit: any one allocation larger than
// VOXELBENCH_MAX_BLOCK bytes fails as it would on a machine without the room. Smaller ones
// go to the C library's own allocator untouched.
#include <cerrno>
#include <cstddef>
#include <cstdlib>

extern "C"
{
    void* __libc_malloc(size_t size);
    void* __libc_calloc(size_t count, size_t size);
    void* __libc_realloc(void* block, size_t size);
    void* __libc_memalign(size_t alignment, size_t size);
}

namespace
{

// Read on first use; getenv does not allocate.
size_t MaxBlock()
{
    static const size_t limit = []
    {
        const char* value = std::getenv("VOXELBENCH_MAX_BLOCK");
        return value ? static_cast<size_t>(std::strtoull(value, nullptr, 10)) : static_cast<size_t>(-1);
    }();
    return limit;
}

bool Refused(size_t size)
{
    if (size <= MaxBlock())
        return false;
    errno = ENOMEM;
    return true;
}

} // namespace

extern "C" void* malloc(size_t size)
{
    return Refused(size) ? nullptr : __libc_malloc(size);
}

extern "C" void* calloc(size_t count, size_t size)
{
    if (size != 0 && count > static_cast<size_t>(-1) / size)
        return __libc_calloc(count, size);
    return Refused(count * size) ? nullptr : __libc_calloc(count, size);
}

extern "C" void* realloc(void* block, size_t size)
{
    return Refused(size) ? nullptr : __libc_realloc(block, size);
}

extern "C" void* aligned_alloc(size_t alignment, size_t size)
{
    return Refused(size) ? nullptr : __libc_memalign(alignment, size);
}

extern "C" void* memalign(size_t alignment, size_t size)
{
    return Refused(size) ? nullptr : __libc_memalign(alignment, size);
}

extern "C" int posix_memalign(void** out, size_t alignment, size_t size)
{
    if (Refused(size))
        return ENOMEM;
    void* block = __libc_memalign(alignment, size);
    if (!block)
        return ENOMEM;
    *out = block;
    return 0;
}
