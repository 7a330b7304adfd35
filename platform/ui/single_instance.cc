/*
 * Finds a per-user folder for lock files, maps a name to a file in it, and takes a non-blocking
 * exclusive flock on that file. The open descriptor is the lock, held until the object closes it.
 */
#include "platform/ui/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace ui {
namespace {

std::string RuntimeDir() {
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) return runtime;
    // The fallback folder is per user id: uid 1000 gives /tmp/zor-client-1000. A folder that
    // already exists is checked below rather than used as it is.
    std::string dir = "/tmp/zor-client-" + std::to_string(getuid());
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::string();
    struct stat info {};
    // Only a folder of our own, closed to others, may hold the lock.
    if (lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
        (info.st_mode & 077) != 0) {
        return std::string();
    }
    return dir;
}

}  // namespace

SingleInstanceLock::~SingleInstanceLock() { close(m_fd); }

std::string SingleInstanceLock::PathFor(const std::string& name) {
    std::string dir = RuntimeDir();
    if (dir.empty()) return std::string();
    std::string file = name;
    for (char& c : file) {
        if (c == '/') c = '_';
    }
    return dir + "/" + file + ".lock";
}

std::unique_ptr<SingleInstanceLock> SingleInstanceLock::Acquire(const std::string& name) {
    std::string path = PathFor(name);
    if (path.empty()) return nullptr;
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return nullptr;
    // LOCK_NB makes a second copy fail at once instead of waiting. The descriptor is closed, so a
    // failed attempt leaves nothing open.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return nullptr;
    }
    return std::unique_ptr<SingleInstanceLock>(new SingleInstanceLock(fd));
}

}  // namespace ui
