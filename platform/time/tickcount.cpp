#include "platform/time/tickcount.h"

#include <ctime>

namespace {

uint64_t Milliseconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

}  // namespace

uint32_t GetTickCount()
{
    // The low 32 bits of the millisecond count: the counter wraps as it should.
    return static_cast<uint32_t>(Milliseconds(CLOCK_MONOTONIC));
}

uint64_t GetTickCount64()
{
    // Counts on while suspended, so a PC that wakes up finds its interval over.
    return Milliseconds(CLOCK_BOOTTIME);
}
