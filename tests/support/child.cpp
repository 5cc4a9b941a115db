/*
 * Runs pieces of a test in forked child processes and brings each result back as the raw bytes of
 * a ChildResult through a pipe. run_in_child and run_together fork one-shot children, and each
 * writes a single result. Peer keeps a child that answers one result per int command until it gets
 * 0. Beside keeps a child looping op(i) and streams back each i that succeeded until a stop byte
 * arrives. The parent treats a short read or a non-zero exit as no result (ok false) and always
 * reaps the child with waitpid.
 */
#include "tests/support/child.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <utility>
#include <vector>

#include "engine/core/instance.h"
#include "zarvo/zarvo.h"

namespace zvtest {

void work_as_the_forked_process() {
    INSTGV *const first = zvWNGV;
    INSTGV *g = first;
    // Walks the list from zvWNGV, which may be circular: it stops on coming back to first or on a
    // null next.
    while (g) {
        g->forkcopy = 0;
        g = g->next;
        if (g == first) break;
    }
}

ChildResult run_in_child(const std::function<ChildResult()> &fn) {
    int out[2];
    // Stays at its defaults (rc -1, ok false, status -1) when pipe or fork fails.
    ChildResult r;
    if (pipe(out) != 0) return r;
    pid_t pid = fork();
    if (pid < 0) {
        close(out[0]);
        close(out[1]);
        return r;
    }
    if (pid == 0) {
        close(out[0]);
        ChildResult c;
        // If registration fails, c is still written with ok false, so the parent gets an answer
        // rather than nothing.
        if (REGZARVO("child") == 0) {
            c = fn();
            c.ok = true;
        }
        ssize_t n = write(out[1], &c, sizeof c);
        // _exit skips the exit handlers and static destructors the copy inherited; exit 1 on a
        // short write makes the parent drop the result.
        _exit(n == ssize_t(sizeof c) ? 0 : 1);
    }
    // Closing the write end here lets the read below see end of file if the child dies before
    // writing.
    close(out[1]);
    ChildResult got;
    ssize_t n = read(out[0], &got, sizeof got);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // Only a full result from a child that exited with 0 is kept; status is recorded either way.
    if (n == ssize_t(sizeof got) && WIFEXITED(status) && WEXITSTATUS(status) == 0) r = got;
    r.status = status;
    return r;
}

std::vector<ChildResult> run_together(const std::vector<std::function<ChildResult()>> &fns) {
    std::vector<ChildResult> results(fns.size());
    int gate[2];
    // Children block reading gate[0] until every copy of gate[1] is closed, and then their read
    // returns 0.
    if (pipe(gate) != 0) return results;
    std::vector<std::pair<pid_t, int>> children;
    for (const auto &fn : fns) {
        int out[2];
        // On a pipe or fork failure the loop stops, and the remaining entries of results keep
        // their defaults.
        if (pipe(out) != 0) break;
        const pid_t pid = fork();
        if (pid == 0) {
            // Each child must drop its inherited gate[1], or the gate would never open for anyone.
            close(gate[1]);
            close(out[0]);
            char c;
            const ssize_t opened = read(gate[0], &c, 1);
            (void)opened;
            ChildResult r;
            if (REGZARVO("together") == 0) {
                r = fn();
                r.ok = true;
            }
            const ssize_t n = write(out[1], &r, sizeof r);
            _exit(n == ssize_t(sizeof r) ? 0 : 1);
        }
        // Closed before the next fork, so later children never hold an earlier child's write end
        // and each read below can see end of file.
        close(out[1]);
        if (pid < 0) {
            close(out[0]);
            break;
        }
        children.emplace_back(pid, out[0]);
    }
    close(gate[0]);
    close(gate[1]);  // the gate opens: every read at it returns
    // children[i] matches fns[i] because entries are appended in order and the loop stops at the
    // first failure.
    for (size_t i = 0; i < children.size(); i++) {
        ChildResult got;
        const ssize_t n = read(children[i].second, &got, sizeof got);
        close(children[i].second);
        int status = 0;
        waitpid(children[i].first, &status, 0);
        if (n == ssize_t(sizeof got) && WIFEXITED(status) && WEXITSTATUS(status) == 0) results[i] = got;
        results[i].status = status;
    }
    return results;
}

ChildResult tally(int from, int count, const std::function<int(int)> &op) {
    ChildResult r;
    // Starts at 0 rather than the default -1, so a run with no failing answer reports rc 0; ok is
    // left for the caller to set.
    r.rc = 0;
    for (int i = from; i < from + count; i++) {
        int rc = op(i);
        if (rc == 0) {
            r.extra++;
        } else if (r.rc == 0) {
            r.rc = rc;
            r.sys = zvGetSystemErrorCode();
        }
    }
    return r;
}

namespace {

// Closes the descriptors a child inherited (but for stdin, stdout, stderr
// and those it keeps): a copy of a descriptor shares its open file
// description, and with it the locks on it, which would then stay held
// after the parent closed its own copy.
void close_inherited(std::initializer_list<int> keep) {
    std::vector<int> fds;
    if (DIR *d = opendir("/proc/self/fd")) {
        // Skips the descriptor that reads the directory, which closedir releases.
        const int own = dirfd(d);
        while (dirent *e = readdir(d)) {
            // The entries "." and ".." give atoi 0 and are dropped by fd > 2.
            int fd = atoi(e->d_name);
            if (fd > 2 && fd != own && std::find(keep.begin(), keep.end(), fd) == keep.end()) fds.push_back(fd);
        }
        closedir(d);
    }
    // Closed only after the listing is done, so closing does not alter the directory being read.
    for (int fd : fds) close(fd);
}

}  // namespace

Peer::Peer(std::function<ChildResult(int)> step) {
    int down[2], up[2];
    if (pipe(down) != 0) return;
    if (pipe(up) != 0) {
        close(down[0]);
        close(down[1]);
        return;
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(down[1]);
        close(up[0]);
        close_inherited({down[0], up[1]});
        const bool registered = REGZARVO("peer") == 0;
        int command = 0;
        // Ends on command 0 (sent by the destructor), on end of file, or on a short read.
        while (read(down[0], &command, sizeof command) == ssize_t(sizeof command) && command != 0) {
            ChildResult r;
            // An unregistered child still replies to each command, with ok false, so ask does not
            // block.
            if (registered) {
                r = step(command);
                r.ok = true;
            }
            if (write(up[1], &r, sizeof r) != ssize_t(sizeof r)) _exit(1);
        }
        _exit(0);
    }
    close(down[0]);
    close(up[1]);
    // On any failure pid_ stays -1, which makes send, answer and the destructor do nothing.
    if (pid < 0) {
        close(down[1]);
        close(up[0]);
        return;
    }
    pid_ = pid;
    to_ = down[1];
    from_ = up[0];
}

Peer::~Peer() {
    if (pid_ < 0) return;
    int stop = 0;
    ssize_t n = write(to_, &stop, sizeof stop);
    (void)n;
    close(to_);
    close(from_);
    int status = 0;
    waitpid(pid_, &status, 0);
}

ChildResult Peer::ask(int command) {
    ChildResult r;
    if (send(command)) answer(&r);
    return r;
}

bool Peer::send(int command) {
    if (pid_ < 0 || command == 0) return false;
    return write(to_, &command, sizeof command) == ssize_t(sizeof command);
}

bool Peer::answer(ChildResult *out, int timeout_ms) {
    if (pid_ < 0) return false;
    pollfd p{from_, POLLIN, 0};
    // Also returns 1 at end of file once the child is gone; the short read then gives false.
    if (poll(&p, 1, timeout_ms) != 1) return false;
    ChildResult got;
    if (read(from_, &got, sizeof got) != ssize_t(sizeof got)) return false;
    *out = got;
    return true;
}

Beside::Beside(std::function<int(int)> op) {
    int down[2], up[2];
    if (pipe(down) != 0) return;
    if (pipe(up) != 0) {
        close(down[0]);
        close(down[1]);
        return;
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(down[1]);
        close(up[0]);
        close_inherited({down[0], up[1]});
        // Non-blocking, so read answers -1 while no stop byte is there; a byte or end of file ends
        // the loop.
        fcntl(down[0], F_SETFL, O_NONBLOCK);
        if (REGZARVO("beside") != 0) _exit(1);
        char stop = 0;
        // i counts every attempt, so failed indices are missing from the report: op(0)=0, op(1)=5,
        // op(2)=0 reports 0 and 2.
        for (int i = 0; read(down[0], &stop, 1) < 0; i++) {
            if (op(i) != 0) {
                usleep(200);
                continue;
            }
            if (write(up[1], &i, sizeof i) != ssize_t(sizeof i)) _exit(1);
        }
        _exit(0);
    }
    close(down[0]);
    close(up[1]);
    if (pid < 0) {
        close(down[1]);
        close(up[0]);
        return;
    }
    pid_ = pid;
    to_ = down[1];
    from_ = up[0];
}

Beside::~Beside() { stop(); }

std::vector<int> Beside::stop() {
    std::vector<int> done;
    if (pid_ < 0) return done;
    // The child sees the byte only at its next check, after the op it is running.
    const char stop = 1;
    ssize_t n = write(to_, &stop, 1);
    (void)n;
    close(to_);
    // Reads until end of file, which comes when the child exits, since the parent's copy of up[1]
    // was closed earlier.
    int i = 0;
    while (read(from_, &i, sizeof i) == ssize_t(sizeof i)) done.push_back(i);
    close(from_);
    int status = 0;
    waitpid(pid_, &status, 0);
    // Makes a second call, such as the one from the destructor, return empty at once.
    pid_ = -1;
    return done;
}

}  // namespace zvtest
