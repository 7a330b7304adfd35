/*
 * Runs a program found through PATH with posix_spawnp, without a shell. Its standard input comes
 * from /dev/null, and its standard output goes into a pipe that is read to end of file before the
 * child is reaped. The status is the exit code, or -1 when the pipe or spawn fails or the child
 * does not exit normally; standard error is inherited.
 */
#pragma once
// Test helper: runs a program (no shell) and returns its exit status and standard output.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

// The current environment is handed to the child unchanged.
extern char** environ;

namespace zor_test {

struct CommandResult {
    int status = -1;
    std::string out;
};

inline CommandResult RunCommand(std::vector<std::string> args) {
    CommandResult result;
    int pipeFds[2];
    // O_CLOEXEC keeps both pipe ends out of the child except the copy made onto descriptor 1, so
    // the read end sees end of file once the child exits.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    // args is taken by value, so its strings are writable and outlive argv.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed before reading, or read would never return 0.
    close(pipeFds[1]);
    if (spawned == 0) {
        char buffer[4096];
        ssize_t n;
        while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) result.out.append(buffer, static_cast<size_t>(n));
        int status = 0;
        waitpid(pid, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    close(pipeFds[0]);
    return result;
}

}  // namespace zor_test
