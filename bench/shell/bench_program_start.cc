// Start-up of the real program (bin/zor-client of a staged layout whose start page asks
// "tesselTest" at once) to its first answer, and the memory (PSS) of all its processes then,
// against a bare WebKitGTK window whose page sends the same query to its UI process. Each
// iteration starts a fresh process with a fresh data folder and ends it with SIGTERM.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/bench_ratio.h"
#include "tests/common/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
// Longest wait for the answer, counted from just before the fork; once it passes, the child is
// sent SIGTERM and the outcome stays not ok.
constexpr auto kGiveUp = std::chrono::seconds(40);
// Pause between checks of the answer file, so one run polls at most about 8,000 times (40 s / 5
// ms).
constexpr auto kPoll = std::chrono::milliseconds(5);

// A missing or unreadable file gives an empty string, so the polling in RunOnce just sees no
// answer yet.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The folder of this executable.
std::string SelfDir() {
    char buffer[4096];
    // readlink writes no terminating zero, so only the returned length is used; on failure the
    // path is empty, rfind finds no slash and the result is empty too.
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    std::string path(buffer, length > 0 ? static_cast<size_t>(length) : 0);
    return path.substr(0, path.rfind('/'));
}

// The process and every descendant, read from /proc.
std::set<pid_t> ProcessTree(pid_t root) {
    std::map<pid_t, pid_t> parents;
    if (DIR* proc = opendir("/proc")) {
        while (dirent* entry = readdir(proc)) {
            pid_t pid = atoi(entry->d_name);
            // atoi gives 0 for entries such as "self" or ".", which are skipped.
            if (pid <= 0) continue;
            std::string stat = ReadAll("/proc/" + std::string(entry->d_name) + "/stat");
            // The command name in stat sits in parentheses and may itself hold spaces or ')', so
            // the state and parent are read after the last ')': "12 (a b) S 1 ..." gives 'S' and
            // 1.
            size_t close = stat.rfind(')');
            if (close == std::string::npos) continue;
            char state = 0;
            int parent = 0;
            if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2) parents[pid] = parent;
        }
        closedir(proc);
    }
    std::set<pid_t> tree{root};
    // Passes repeat until none adds a pid, because the map runs in pid order and a child may have
    // a smaller pid than its parent: root 10, child 5, grandchild 3 takes two growing passes and a
    // final empty one.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, parent] : parents) {
            if (tree.count(parent) && tree.insert(pid).second) grew = true;
        }
    }
    return tree;
}

// Sum of the proportional set sizes of the tree, in KiB.
long TreePssKiB(pid_t root) {
    long total = 0;
    for (pid_t pid : ProcessTree(root)) {
        // smaps_rollup holds one Pss line for the whole process, in kB; a process that has already
        // gone gives empty text and adds nothing.
        std::istringstream rollup(ReadAll("/proc/" + std::to_string(pid) + "/smaps_rollup"));
        std::string key;
        long value = 0;
        std::string unit;
        while (rollup >> key) {
            if (key == "Pss:" && rollup >> value >> unit) {
                total += value;
                break;
            }
        }
    }
    return total;
}

struct Outcome {
    bool ok = false;
    double seconds = 0;
    long pssKiB = 0;
};

// Starts the program, waits until the file holds the text, measures, then ends it.
Outcome RunOnce(const std::vector<std::string>& command, const std::string& folder, const std::string& file,
                const std::string& text) {
    Outcome outcome;
    // The clock starts before fork, so the time includes fork and exec.
    Clock::time_point start = Clock::now();
    pid_t pid = fork();
    // In the child, HOME and the XDG folders point at the fresh folder so every start finds no
    // saved data; output is silenced and a failed exec ends with 127.
    if (pid == 0) {
        setenv("HOME", folder.c_str(), 1);
        setenv("XDG_DATA_HOME", folder.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
        std::vector<char*> argv;
        for (const std::string& part : command) argv.push_back(const_cast<char*>(part.c_str()));
        argv.push_back(nullptr);
        if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
    while (Clock::now() - start < kGiveUp) {
        // The file is checked before the exit, so an answer written just before the child ends
        // still counts.
        if (ReadAll(file).find(text) != std::string::npos) {
            outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
            // PSS is read while the tree is still alive, before SIGTERM.
            outcome.pssKiB = TreePssKiB(pid);
            outcome.ok = true;
            break;
        }
        int status = 0;
        // The child ended without an answer; waitpid has already reaped it, so nothing is killed.
        if (waitpid(pid, &status, WNOHANG) == pid) return outcome;
        std::this_thread::sleep_for(kPoll);
    }
    // Reached on success or timeout; only the direct child is signalled and waited for.
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    return outcome;
}

// Average PSS in KiB per case name, filled by Measure and read by main after every case has run.
std::map<std::string, long> g_pss;

void Measure(benchmark::State& state, const std::string& name, bool program) {
    if (!getenv("DISPLAY")) {
        state.SkipWithError("no display");
        return;
    }
    long pss = 0;
    int runs = 0;
    for (auto _ : state) {
        zor_test::TempDir folder;
        // The program is expected to log the answer to its trace console log inside the data
        // folder; the bare page gets the answer file's path as its argument.
        std::string file = program ? folder / "ZOR Client/trace/console.log" : folder / "answer.txt";
        std::vector<std::string> command =
            program ? std::vector<std::string>{SelfDir() + "/../program/bin/zor-client"}
                    : std::vector<std::string>{SelfDir() + "/bench_bare_page", file};
        Outcome outcome = RunOnce(command, folder.path(), file, "answer Empty String");
        if (!outcome.ok) {
            state.SkipWithError("no answer in time");
            break;
        }
        state.SetIterationTime(outcome.seconds);
        pss += outcome.pssKiB;
        ++runs;
    }
    if (runs > 0) {
        // Example: five runs summing 512,000 KiB give 102,400 KiB each, shown as 100.0 MiB.
        state.counters["PSS_MiB"] = static_cast<double>(pss) / runs / 1024.0;
        g_pss[name] = pss / runs;
    }
}

void StartBaseline(benchmark::State& state) { Measure(state, "Baseline", false); }
void StartProgram(benchmark::State& state) { Measure(state, "Program", true); }

// Each iteration is a whole start, so the count is fixed at five and the time is the manual one
// from RunOnce.
BENCHMARK(StartBaseline)->Name("FirstAnswer_Baseline")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(StartProgram)->Name("FirstAnswer_Program")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    int result = zor_bench::RunWithRatios(argc, argv);
    // Both cases must have finished a run, and the baseline must be non-zero for the division;
    // 204,800 and 102,400 KiB print 200.0 MiB, 100.0 MiB, 2.00x.
    if (g_pss.count("Baseline") && g_pss.count("Program") && g_pss["Baseline"] > 0) {
        printf("Memory (PSS of all processes at the first answer): program %.1f MiB, baseline %.1f MiB, %.2fx\n",
               g_pss["Program"] / 1024.0, g_pss["Baseline"] / 1024.0,
               static_cast<double>(g_pss["Program"]) / static_cast<double>(g_pss["Baseline"]));
    }
    return result;
}
