#pragma once
// The single-instance rule: the first copy of the program holds an exclusive lock on a file in the
// user's runtime folder; a second copy fails to take it and learns that the first runs. The lock
// ends with the process, so a crashed copy never blocks the next one.
#include <memory>
#include <string>

namespace ui {

class SingleInstanceLock {
public:
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // The lock for the name, or none when another process holds it (or the file cannot be
    // made). The folder is $XDG_RUNTIME_DIR, or a private folder under /tmp when it is unset.
    static std::unique_ptr<SingleInstanceLock> Acquire(const std::string& name);
    // The lock file's path for the name (the name's '/' become '_').
    static std::string PathFor(const std::string& name);

private:
    explicit SingleInstanceLock(int fd) : m_fd(fd) {}
    int m_fd;
};

}  // namespace ui
