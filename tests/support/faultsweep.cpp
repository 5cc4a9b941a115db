/*
 * Drives an operation through injected I/O faults. fault_sweep counts each kind's calls on a clean
 * run, then reruns the operation once per call with that call failing. kill_sweep forks a copy per
 * kind and n that arms an exit at the nth call, raising n until the copy ends by itself. reset
 * restores the starting state before every run, and both sweeps stop at the first test failure.
 */
#include "tests/support/faultsweep.h"

#include "tests/support/child.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

namespace zvtest {

void fault_sweep(const std::vector<zv::IoKind> &kinds, const std::function<void()> &reset,
                 const std::function<int()> &run, const std::function<void(int rc)> &check) {
    reset();
    zv::fault_reset();
    ASSERT_EQ(run(), 0) << "the operation fails without a fault";
    std::vector<long> calls;
    // The clean run's counts bound the sweep: three calls of a kind give runs with the first,
    // second and third failing.
    for (zv::IoKind kind : kinds) calls.push_back(zv::io_calls(kind));
    for (size_t k = 0; k < kinds.size(); k++) {
        for (long n = 1; n <= calls[k]; n++) {
            SCOPED_TRACE("kind " + std::to_string(int(kinds[k])) + " call " + std::to_string(n) + " fails");
            reset();
            zv::fault_reset();
            zv::fault_set(kinds[k], n, EIO);
            const int rc = run();
            // Disarmed before check, so check runs without the fault.
            zv::fault_reset();
            check(rc);
            if (::testing::Test::HasFailure()) return;
        }
    }
}

void kill_sweep(const std::vector<zv::IoKind> &kinds, int killed, long limit, const std::function<void()> &reset,
                const std::function<int(zv::IoKind kind, long n)> &run, const std::function<void(int code)> &check) {
    for (zv::IoKind kind : kinds) {
        // Open-ended; only the limit assertion or a code other than killed ends it.
        for (long n = 1;; n++) {
            SCOPED_TRACE("kind " + std::to_string(int(kind)) + " killed at call " + std::to_string(n));
            ASSERT_LE(n, limit) << "the sweep does not end";
            reset();
            const pid_t pid = fork();
            if (pid == 0) {
                work_as_the_forked_process();
                // Only the low 8 bits of run's answer reach the parent through WEXITSTATUS.
                _exit(run(kind, n));
            }
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFEXITED(status));
            const int code = WEXITSTATUS(status);
            check(code);
            // A code other than killed means the operation finished before its nth call, so this
            // kind is done.
            if (::testing::Test::HasFailure() || code != killed) break;
        }
        // The break above leaves only the inner loop, and this check ends the whole sweep.
        if (::testing::Test::HasFailure()) return;
    }
}

}  // namespace zvtest
