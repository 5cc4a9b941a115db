// Several processes of one service on one database directory, each running
// the README's start-up code (tests/support/firststart.h) as a service's
// workers do: started together on an empty directory, two of them sharing a
// table, then more making tables of their own while the first stay
// connected, also with kills at random moments of those makes. Every worker
// reaches its open table within a few seconds, and a fresh process finds
// every record the workers wrote.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/firststart.h"
#include "tests/support/fixture.h"
#include "zarvo/zarvo.h"
#include "zarvo/zvdb.h"

namespace {

constexpr int kRecords = 20;
// What "within a few seconds" allows a worker between its start and its
// open table.
constexpr int kReachMs = 8000;

// A worker's table: its name, and the index name (index names are one
// namespace in a database).
std::string table_of(int worker, int shared_by) { return worker < shared_by ? "items" : "t" + std::to_string(worker); }

int define_for(ZVHANDLE t, const std::string &table) {
    ZVHANDLE id = zvdbAddField(t, "id", ZV_INT4, 4);
    ZVHANDLE ix = id ? zvdbAddIndex(t, ("by_id_" + table).c_str(), 0, 0, 0) : nullptr;
    return ix && zvdbAddSegment(ix, id, 12) ? 0 : zvdbGetError(t);
}

struct Report {
    int rc = -1;        // the start-up's answer
    int ms = 0;         // from the start to the open table
    int written = 0;    // records written and closed
    int writerc = 0;    // the first write failure that stayed
    int exclusive = 0;  // the session or the database became exclusive
    char trail[400] = {};
};

// The file a worker appends each step of its trail to as it goes, so that
// the test can say how far a worker came that never reports.
std::string trail_file(int worker) { return "trail." + std::to_string(worker); }

void append_line(const std::string &file, const std::string &line) {
    FILE *f = std::fopen(file.c_str(), "a");
    if (!f) return;
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
}

// The worker's records: its number times 1000 plus 1 .. kRecords, written
// in one batch and closed (a table shared by several processes changes in
// one of them at a time: a write that meets the other's hold (12) closes,
// waits and tries again).
int write_batch(zvtest::StartUp &su, const std::string &table, int worker, int *written) {
    for (int attempt = 0; attempt < 400; attempt++) {
        if (!zvdbIsActiveTable(su.handle)) {
            int rc = zvdbOpenTable(su.handle, table.c_str(), 0);
            if (rc == 12) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5 + attempt % 20));
                continue;
            }
            if (rc) return rc;
        }
        ZVHANDLE rec = zvdbAllocRecord(su.handle);
        int rc = 0;
        for (int k = *written + 1; k <= kRecords && rc == 0; k++) {
            zvdbClearRecord(rec);
            zvdbSetFieldAsSigned(rec, 0, worker * 1000 + k);
            rc = zvdbWriteRecord(rec);
            // A worker killed before this one wrote it already.
            if (rc && rc != 12) {
                zvdbClearRecord(rec);
                zvdbSetFieldAsSigned(rec, 0, worker * 1000 + k);
                if (zvdbFindRecord(rec, 0) == 0) rc = 0;
            }
            if (rc == 0) ++*written;
        }
        zvdbFreeRecord(rec);
        const int closed = zvdbCloseTable(su.handle);
        if (rc == 0) rc = closed;
        if (rc != 12) return rc;
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + attempt % 20));
    }
    return 12;
}

struct Worker {
    int number = -1;
    pid_t pid = -1;
    int report = -1;  // read end of its report pipe
};

// Starts a worker process: it waits for a byte on `start`, runs the
// start-up code for its table, writes its records, reports, and then, when
// `stay`, stays logged on and connected (its own table open again) until
// `end` is closed.
Worker spawn(int worker, int shared_by, int start, const int end[2], bool stay) {
    int out[2];
    Worker w;
    w.number = worker;
    if (pipe(out) != 0) return w;
    w.pid = fork();
    if (w.pid == 0) {
        close(out[0]);
        // Only the test holds the end's write side: its close ends the wait.
        close(end[1]);
        char go;
        if (read(start, &go, 1) != 1) _exit(3);
        const std::string table = table_of(worker, shared_by);
        const std::string trail = trail_file(worker);
        Report r;
        zvtest::StartUp su;
        su.table = table.c_str();
        su.define = [&](ZVHANDLE t) { return define_for(t, table); };
        su.on_note = [&](const std::string &line) { append_line(trail, line); };
        const auto t0 = std::chrono::steady_clock::now();
        r.rc = su.run();
        const auto took = std::chrono::steady_clock::now() - t0;
        r.ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
        append_line(trail, "start-up " + std::to_string(r.rc) + " after " + std::to_string(r.ms) + " ms");
        std::snprintf(r.trail, sizeof r.trail, "%s", su.trail.c_str());
        r.exclusive = zvdbIsSessionExclusive(su.session) || zvdbIsDatabaseExclusive(su.db);
        if (r.rc == 0) r.writerc = write_batch(su, table, worker, &r.written);
        // Its own table open again, as a worker keeps it (a shared table
        // stays closed: another's writes need it alone).
        if (r.rc == 0 && r.writerc == 0 && worker >= shared_by) r.writerc = zvdbOpenTable(su.handle, table.c_str(), 0);
        append_line(trail, "written " + std::to_string(r.written) + ", " + std::to_string(r.writerc));
        if (write(out[1], &r, sizeof r) != ssize_t(sizeof r)) _exit(4);
        if (stay) {
            char byte;
            while (read(end[0], &byte, 1) > 0) {
            }
        }
        su.release();
        _exit(0);
    }
    close(out[1]);
    w.report = out[0];
    return w;
}

class ServiceTest : public zvtest::ZvTest {
protected:
    // How long a group of workers may take, all together, to report: past
    // it the test fails, shows every worker's trail, and ends the ones that
    // did not report.
    static constexpr int kGroupBoundMs = 60000;

    // Starts count workers numbered from `first` together (they all read
    // their start byte from one pipe).
    std::vector<Worker> start_together(int first, int count, int shared_by, const int end[2], bool stay) {
        int start[2];
        EXPECT_EQ(pipe(start), 0);
        std::vector<Worker> out;
        for (int i = 0; i < count; i++) out.push_back(spawn(first + i, shared_by, start[0], end, stay));
        close(start[0]);
        const std::string go(size_t(count), 'g');
        EXPECT_EQ(write(start[1], go.data(), go.size()), ssize_t(go.size()));
        close(start[1]);
        return out;
    }
    // The reports of a group, as they come within kGroupBoundMs; a worker
    // that has none by then has rc -2 and is ended.
    static std::vector<Report> collect(std::vector<Worker> &ws) {
        std::vector<Report> out(ws.size());
        for (Report &r : out) r.rc = -2;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGroupBoundMs);
        size_t left = ws.size();
        while (left > 0) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= until) break;
            std::vector<pollfd> fds;
            std::vector<size_t> which;
            for (size_t i = 0; i < ws.size(); i++) {
                if (ws[i].report < 0) continue;
                fds.push_back(pollfd{ws[i].report, POLLIN, 0});
                which.push_back(i);
            }
            const int ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count()) + 1;
            if (poll(fds.data(), fds.size(), ms) <= 0) continue;
            for (size_t k = 0; k < fds.size(); k++) {
                if (!fds[k].revents) continue;
                Worker &w = ws[which[k]];
                Report &r = out[which[k]];
                if (read(w.report, &r, sizeof r) != ssize_t(sizeof r)) r.rc = -3;
                close(w.report);
                w.report = -1;
                left--;
            }
        }
        for (Worker &w : ws) {
            if (w.report < 0) continue;
            close(w.report);
            w.report = -1;
            kill(w.pid, SIGKILL);
        }
        return out;
    }
    // Every worker of the group reached its table within kReachMs, stayed
    // shared, and wrote its records; on a failure every worker's trail is
    // shown (ZV_SERVICE_TRAILS=1 shows them always).
    void expect_reached(std::vector<Worker> &ws) {
        const std::vector<Report> reports = collect(ws);
        bool failed = false;
        for (size_t i = 0; i < ws.size(); i++) {
            const Report &r = reports[i];
            SCOPED_TRACE("worker " + std::to_string(ws[i].number) + ": " + r.trail);
            EXPECT_EQ(r.rc, 0);
            EXPECT_LT(r.ms, kReachMs);
            EXPECT_EQ(r.writerc, 0);
            EXPECT_EQ(r.written, kRecords);
            EXPECT_EQ(r.exclusive, 0) << "a worker's session or database became exclusive";
            failed = failed || r.rc != 0 || r.ms >= kReachMs || r.writerc != 0 || r.written != kRecords || r.exclusive;
        }
        if (failed || std::getenv("ZV_SERVICE_TRAILS")) {
            for (const Worker &w : ws) {
                std::fprintf(stderr, "worker %d (pid %d):\n%s", w.number, int(w.pid),
                             zvtest::read_file(trail_file(w.number)).c_str());
            }
        }
    }
    static void wait_all(const std::vector<Worker> &ws) {
        for (const Worker &w : ws) {
            int status = 0;
            waitpid(w.pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "worker " << w.number << ": " << status;
        }
    }
    // A fresh process's look: each table holds the records of the workers
    // that wrote it, by key.
    void expect_records(int workers, int shared_by) {
        for (int w = shared_by - 1; w < workers; w++) {
            const std::string table = table_of(w, shared_by);
            SCOPED_TRACE(table);
            zvtest::StartUp su;
            su.table = table.c_str();
            su.define = [&](ZVHANDLE t) { return define_for(t, table); };
            ASSERT_EQ(su.run(), 0) << su.trail;
            EXPECT_EQ(su.trail, "") << "the table was made before";
            ZVHANDLE rec = zvdbAllocRecord(su.handle);
            uint64_t count = 0;
            EXPECT_EQ(zvdbGetRecordCount(rec, &count), 0);
            const int owners = w < shared_by ? shared_by : 1;
            EXPECT_EQ(count, uint64_t(kRecords * owners));
            for (int o = w < shared_by ? 0 : w; o < (w < shared_by ? shared_by : w + 1); o++) {
                for (int k = 1; k <= kRecords; k++) {
                    zvdbClearRecord(rec);
                    zvdbSetFieldAsSigned(rec, 0, o * 1000 + k);
                    EXPECT_EQ(zvdbFindRecord(rec, 0), 0) << o * 1000 + k;
                }
            }
            zvdbFreeRecord(rec);
        }
    }
    // The rounds of a campaign: ZV_SERVICE_ROUNDS, else `rounds`.
    static int rounds_or(int rounds) {
        const char *env = std::getenv("ZV_SERVICE_ROUNDS");
        return env ? std::atoi(env) : rounds;
    }
};

// Eight workers start together on an empty directory (two share a table),
// then four more make tables of their own while the eight stay connected.
TEST_F(ServiceTest, WorkersStartTogetherAndMakeTablesWhileOthersStayConnected) {
    int end[2];
    ASSERT_EQ(pipe(end), 0);
    std::vector<Worker> first = start_together(0, 8, 2, end, true);
    expect_reached(first);
    std::vector<Worker> more = start_together(8, 4, 2, end, false);
    expect_reached(more);
    wait_all(more);
    close(end[1]);
    close(end[0]);
    wait_all(first);
    expect_records(12, 2);
}

// The same with kills: while eight workers stay connected, makers of four
// more tables are killed at random moments of their start-ups (seeded:
// ZV_SERVICE_SEED, ZV_SERVICE_ROUNDS rounds, 3 by default); the same
// start-up code run again after each kill reaches the table.
TEST_F(ServiceTest, MakesKilledBesideConnectedWorkersAreFinishedByTheSameCode) {
    const char *seed_env = std::getenv("ZV_SERVICE_SEED");
    std::mt19937 rng(seed_env ? unsigned(std::atoi(seed_env)) : 20261211u);
    const int rounds = rounds_or(3);
    int end[2];
    ASSERT_EQ(pipe(end), 0);
    std::vector<Worker> first = start_together(0, 8, 2, end, true);
    expect_reached(first);
    int next = 8;
    for (int round = 0; round < rounds; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Killed at a moment of its make between its start and 60 ms.
        std::vector<Worker> killed = start_together(next, 4, 2, end, false);
        for (const Worker &w : killed) {
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 15000));
            kill(w.pid, SIGKILL);
        }
        for (const Worker &w : killed) {
            close(w.report);
            int status = 0;
            waitpid(w.pid, &status, 0);
        }
        // Run again, by new processes, beside the connected ones.
        std::vector<Worker> again = start_together(next, 4, 2, end, false);
        expect_reached(again);
        wait_all(again);
        next += 4;
        if (HasFailure()) break;
    }
    close(end[1]);
    close(end[0]);
    wait_all(first);
    expect_records(next, 2);
}

// Sixteen workers start together on an empty directory (three share a
// table), then, in rounds (ZV_SERVICE_ROUNDS, 20 by default), four more
// make tables of their own while the sixteen stay connected.
TEST_F(ServiceTest, SixteenWorkersStartTogetherThenMoreMakeTablesInRounds) {
    const int rounds = rounds_or(20);
    int end[2];
    ASSERT_EQ(pipe(end), 0);
    std::vector<Worker> first = start_together(0, 16, 3, end, true);
    expect_reached(first);
    int next = 16;
    for (int round = 0; round < rounds && !HasFailure(); round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<Worker> more = start_together(next, 4, 3, end, false);
        expect_reached(more);
        wait_all(more);
        next += 4;
    }
    close(end[1]);
    close(end[0]);
    wait_all(first);
    expect_records(next, 3);
}

}  // namespace
