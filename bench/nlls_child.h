// Runs one solve in a child process, so that its peak resident memory is its
// own: the child builds its problem, resets the kernel's high-water mark
// (/proc/self/clear_refs), solves, and reports the mark with its results.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

#include "nlls_problems.h"

namespace nlls_bench {

// Resets VmHWM to the current resident size; false where the kernel does not allow it.
inline bool reset_peak_memory() {
    std::ofstream f("/proc/self/clear_refs");
    f << "5";
    f.close();
    return static_cast<bool>(f);
}

// VmHWM in MiB.
inline double peak_memory_mib() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.compare(0, 6, "VmHWM:") == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0.0;
}

// run(result) in a child: it builds its problem, calls reset_peak_memory()
// just before the solve and fills result (peakMiB is set here after run
// returns).  Throws std::runtime_error when the child fails.
template <class Run>
Result in_child(Run run) {
    int fd[2];
    if (pipe(fd) != 0) throw std::runtime_error("pipe failed");
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        close(fd[0]);
        Result r;
        run(r);
        r.peakMiB = peak_memory_mib();
        const bool ok = write(fd[1], &r, sizeof r) == static_cast<ssize_t>(sizeof r);
        _exit(ok ? 0 : 1);
    }
    close(fd[1]);
    Result r;
    const ssize_t got = read(fd[0], &r, sizeof r);
    close(fd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (got != static_cast<ssize_t>(sizeof r) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("a benchmark child failed");
    return r;
}

}  // namespace nlls_bench
