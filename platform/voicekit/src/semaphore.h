#pragma once
// A POSIX semaphore: Post may be called from an audio callback (no lock, no allocation).
#include <semaphore.h>
#include <time.h>

#include <cerrno>

namespace voicekit::detail {

class Semaphore {
public:
    Semaphore() { sem_init(&m_sem, 0, 0); }
    ~Semaphore() { sem_destroy(&m_sem); }
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    void Post() noexcept { sem_post(&m_sem); }

    // True when posted within the time.
    bool Wait(int timeoutMs) noexcept {
        timespec until{};
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
        until.tv_sec += timeoutMs / 1000 + until.tv_nsec / 1000000000L;
        until.tv_nsec %= 1000000000L;
        while (sem_timedwait(&m_sem, &until) != 0) {
            if (errno != EINTR) return false;
        }
        return true;
    }

private:
    sem_t m_sem;
};

}  // namespace voicekit::detail
