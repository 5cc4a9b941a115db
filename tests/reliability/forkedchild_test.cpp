// A forked child that goes on with the instances and handles it inherited
// (no exec, no instance of its own): every call that would write or flush
// through them is refused with 12 and writes nothing, so that the parent's
// files keep what the parent wrote; an instance the child starts itself
// works as any other process's.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "tests/reliability/relfix.h"
#include "tests/support/firststart.h"
#include "tests/support/fixture.h"
#include "zarvo/zarvo.h"
#include "zarvo/zvdb.h"

namespace {

// How long a forked child may take before the test gives up on it.
constexpr int kChildMs = 30000;

// Runs fn in a forked child that registers no instance of its own (it
// calls into what it inherited) and hands its report back through a pipe.
// False, the child killed, when no report came within kChildMs.
template <class Report>
bool in_forked_child(const std::function<Report()> &fn, Report *out) {
    int pipefd[2];
    if (pipe(pipefd) != 0) return false;
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        close(pipefd[0]);
        const Report r = fn();
        const ssize_t n = write(pipefd[1], &r, sizeof r);
        _exit(n == ssize_t(sizeof r) ? 0 : 1);
    }
    close(pipefd[1]);
    pollfd p{pipefd[0], POLLIN, 0};
    const bool came = poll(&p, 1, kChildMs) == 1 && read(pipefd[0], out, sizeof *out) == ssize_t(sizeof *out);
    close(pipefd[0]);
    if (!came) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    return came && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Every file of the current directory (the status log left out) and its bytes.
std::map<std::string, std::string> files_here() {
    std::map<std::string, std::string> out;
    for (const auto &e : std::filesystem::directory_iterator(".")) {
        const std::string name = e.path().filename().string();
        if (e.is_regular_file() && name != "ZVSTATUS.QVS") out[name] = zvtest::read_file(name);
    }
    return out;
}

std::string names_of(const std::map<std::string, std::string> &files) {
    std::string s;
    for (const auto &f : files) s += f.first + " ";
    return s;
}

// ---- The engine's calls through an inherited instance ----------------------

using namespace reltest;

class ForkedChildTest : public RelTest {};

// A new record of a fixed-length data file, "RECD" and a tag: 0 or the code.
int add_fixed(int filno, char *rec, char tag) {
    rec[4] = tag;
    const uint32_t at = NEWREC(filno);
    return at ? WRTREC(filno, at, rec) : zvGetUserErrorCode();
}

struct CallReport {
    int rc[8];
    int sys[8];
};

// The parent has a.dat and b.dat open with records waiting in its caches.
// The child, in the instance it inherited, tries a change, both flushes, a
// create, a rename, a delete, a close and the stop: each answers 12 with
// the system error 0 and no file changes. The parent then writes on and
// closes: each file holds every record the parent wrote.
TEST_F(ForkedChildTest, EveryWriteOrFlushThroughAnInheritedInstanceIsRefusedAndWritesNothing) {
    constexpr int kA = 1, kB = 2, kNew = 3;
    char rec[64] = "RECD";
    ASSERT_EQ(CREDATX8(kA, "a.dat", 64, 0, 0x800, 0, nullptr, nullptr, ZV_XCRE_DEFAULT), 0);
    ASSERT_EQ(CREDATX8(kB, "b.dat", 64, 0, 0x800, 0, nullptr, nullptr, ZV_XCRE_DEFAULT), 0);
    ASSERT_EQ(CLSFIL(kA, 0), 0);
    ASSERT_EQ(CLSFIL(kB, 0), 0);
    ASSERT_EQ(OPNFIL(kA, "a.dat", 0), 0);
    ASSERT_EQ(OPNFIL(kB, "b.dat", 0), 0);
    for (int i = 0; i < 5; i++) {
        ASSERT_EQ(add_fixed(kA, rec, char('a' + i)), 0);
        ASSERT_EQ(add_fixed(kB, rec, char('a' + i)), 0);
    }
    const auto before = files_here();

    static const char *const kCalls[] = {"NEWREC", "ZVFLUSH(a)", "ZVFLUSH(-1)", "CREDAT",
                                         "zvRENFIL", "DELFIL",  "CLSFIL",      "STPUSR"};
    CallReport child{};
    ASSERT_TRUE(in_forked_child<CallReport>(
        [&rec] {
            CallReport r{};
            int i = 0;
            auto note = [&r, &i](int rc) {
                r.rc[i] = rc;
                r.sys[i++] = zvGetSystemErrorCode();
            };
            note(add_fixed(kA, rec, 'z'));
            note(ZVFLUSH(kA));
            note(ZVFLUSH(-1));
            note(CREDATX8(kNew, "new.dat", 64, 0, 0x800, 0, nullptr, nullptr, ZV_XCRE_DEFAULT));
            note(zvRENFIL(kB, "c.dat"));
            note(DELFIL(kB));
            note(CLSFIL(kA, 0));
            note(STPUSR());
            return r;
        },
        &child))
        << "the child gave no report";
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(child.rc[i], 12) << "the child's " << kCalls[i];
        EXPECT_EQ(child.sys[i], 0) << "the child's " << kCalls[i];
    }
    const auto after = files_here();
    EXPECT_EQ(names_of(after), names_of(before));
    EXPECT_TRUE(after == before) << "the child changed a file";

    for (int i = 5; i < 10; i++) {
        EXPECT_EQ(add_fixed(kA, rec, char('a' + i)), 0) << "the parent's add " << i;
        EXPECT_EQ(add_fixed(kB, rec, char('a' + i)), 0) << "the parent's add " << i;
    }
    EXPECT_EQ(CLSFIL(kA, 0), 0);
    EXPECT_EQ(CLSFIL(kB, 0), 0);
    for (const char *name : {"a.dat", "b.dat"}) {
        SCOPED_TRACE(name);
        const std::string bytes = zvtest::read_file(name);
        for (char c = 'a'; c <= 'j'; c++) EXPECT_NE(bytes.find(std::string("RECD") + c), std::string::npos) << c;
        EXPECT_EQ(bytes.find("RECDz"), std::string::npos) << "the child's record";
    }
}

// An instance the child starts itself is its own: one registered in the
// parent but never started there, and the parent's started one once the
// child has stopped it and started it again. Each makes, writes and
// closes a file of its own in the child; the parent's open file stays as
// the parent left it.
TEST_F(ForkedChildTest, AnInstanceTheChildStartsIsItsOwn) {
    constexpr int kA = 1;
    char rec[64] = "RECD";
    const std::string fixture = WCHZARVO();
    const std::string started = "parent";
    ASSERT_EQ(REGZARVO(started.c_str()), 0);
    ASSERT_EQ(INTISAMX(3, 30, 4, 3, kProfile), 0);
    ASSERT_EQ(CREDATX8(kA, "a.dat", 64, 0, 0x800, 0, nullptr, nullptr, ZV_XCRE_DEFAULT), 0);
    ASSERT_EQ(add_fixed(kA, rec, 'a'), 0);
    ASSERT_EQ(REGZARVO("idle"), 0);
    ASSERT_EQ(SWTZARVO(started.c_str()), 0);
    const std::string a_before = zvtest::read_file("a.dat");

    struct Own {
        int rc[2][5];
    } child{};
    ASSERT_TRUE(in_forked_child<Own>(
        [&started, &rec] {
            Own o{};
            const char *ids[] = {"idle", started.c_str()};
            const char *names[] = {"idle.dat", "restarted.dat"};
            for (int i = 0; i < 2; i++) {
                int *rc = o.rc[i];
                rc[0] = SWTZARVO(ids[i]);
                // The parent's instance is stopped first (its open file let go).
                if (i == 1) STPUSR();
                rc[1] = INTISAMX(3, 30, 4, 3, kProfile);
                rc[2] = CREDATX8(kA, names[i], 64, 0, 0x800, 0, nullptr, nullptr, ZV_XCRE_DEFAULT);
                rc[3] = add_fixed(kA, rec, 'o');
                rc[4] = CLSFIL(kA, 0);
            }
            return o;
        },
        &child))
        << "the child gave no report";
    const char *steps[] = {"switch", "start-up", "create", "write", "close"};
    for (int i = 0; i < 2; i++) {
        for (int k = 0; k < 5; k++) EXPECT_EQ(child.rc[i][k], 0) << (i ? "restarted: " : "idle: ") << steps[k];
    }
    for (const char *name : {"idle.dat", "restarted.dat"}) {
        EXPECT_NE(zvtest::read_file(name).find("RECDo"), std::string::npos) << name;
    }
    EXPECT_EQ(zvtest::read_file("a.dat"), a_before) << "the parent's open file";
    EXPECT_EQ(CLSFIL(kA, 0), 0);
    EXPECT_NE(zvtest::read_file("a.dat").find("RECDa"), std::string::npos);
    for (const char *id : {"idle", "parent"}) EXPECT_EQ(UNRZARVO(id), 0) << id;
    ASSERT_EQ(SWTZARVO(fixture.c_str()), 0);
}

// ---- A worker's table at the record level -----------------------------------

constexpr int kParentRecords = 50;
constexpr int kChildFirst = 1001;

int define_items(ZVHANDLE t) {
    ZVHANDLE id = zvdbAddField(t, "id", ZV_INT4, 4);
    ZVHANDLE ix = zvdbAddIndex(t, "by_id", 0, 0, 0);
    return id && ix && zvdbAddSegment(ix, id, 12) ? 0 : -10;
}

int add_record(ZVHANDLE rec, int id) {
    zvdbClearRecord(rec);
    if (int rc = zvdbSetFieldAsSigned(rec, 0, id)) return rc;
    return zvdbWriteRecord(rec);
}

struct WorkerChild {
    int added = 0;            // adds through the inherited table that answered 0
    int addrc = 0, addsys = 0;  // the first other answer and its system error
    int flushrc[2] = {-1, -1}, flushsys[2] = {-1, -1};
    int ownlogon = -1, ownconnect = -1, ownopen = -1;  // the child's own session
    uint64_t owncount = 0;    // the records it reads
    int ownadd = -1;          // and its add
};

class ForkedWorkerTest : public zvtest::ZvTest, public ::testing::WithParamInterface<bool> {};

// A worker that has (or has not) changed its table forks. The child's adds
// and two flushes through the inherited table handle answer 12 and write
// nothing; its own session logs on, connects and opens the table as any
// other process's would (beside an open that changed the table: 12; beside
// one that has not: it reads, and its add gives 12, the parent holding the
// table shared). The parent then adds on, and the table holds every record
// the parent wrote and none of the child's.
TEST_P(ForkedWorkerTest, TheChildsChangesThroughTheInheritedTableAreRefusedAndTheParentsKept) {
    const bool changed = GetParam();
    {
        // The dictionaries and the table, made and closed.
        zvtest::StartUp made;
        made.define = define_items;
        ASSERT_EQ(made.run(), 0) << made.trail;
    }
    zvtest::StartUp su;
    su.define = define_items;
    ASSERT_EQ(su.run(), 0) << su.trail;
    ASSERT_EQ(su.trail, "");
    ZVHANDLE rec = zvdbAllocRecord(su.handle);
    ASSERT_NE(rec, nullptr);
    int next = 1;
    if (changed) {
        for (; next <= kParentRecords / 2; next++) ASSERT_EQ(add_record(rec, next), 0);
    }
    const auto before = files_here();

    WorkerChild child;
    ASSERT_TRUE(in_forked_child<WorkerChild>(
        [&su, rec] {
            WorkerChild c;
            for (int id = kChildFirst; id < kChildFirst + 50; id++) {
                const int rc = add_record(rec, id);
                if (rc == 0) {
                    c.added++;
                } else if (c.addrc == 0) {
                    c.addrc = rc;
                    c.addsys = zvGetSystemErrorCode();
                }
            }
            for (int i = 0; i < 2; i++) {
                c.flushrc[i] = ZVFLUSH(zvdbGetDatno(su.handle));
                c.flushsys[i] = zvGetSystemErrorCode();
            }
            // An instance of its own, through a session of its own.
            ZVHANDLE s = zvdbAllocSession(0);
            c.ownlogon = zvdbLogon(s, nullptr, "child", nullptr);
            ZVHANDLE db = zvdbAllocDatabase(s);
            c.ownconnect = zvdbConnect(db, "shop");
            ZVHANDLE t = zvdbAllocTable(db);
            c.ownopen = zvdbOpenTable(t, "items", 0);
            if (c.ownopen == 0) {
                ZVHANDLE r = zvdbAllocRecord(t);
                zvdbGetRecordCount(r, &c.owncount);
                c.ownadd = add_record(r, kChildFirst + 100);
            }
            return c;
        },
        &child))
        << "the child gave no report";
    SCOPED_TRACE(changed ? "the parent had changed the table" : "the parent had not changed the table");
    EXPECT_EQ(child.added, 0) << "adds through the inherited table that answered 0";
    EXPECT_EQ(child.addrc, 12);
    EXPECT_EQ(child.addsys, 0);
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(child.flushrc[i], 12) << "flush " << i;
        EXPECT_EQ(child.flushsys[i], 0) << "flush " << i;
    }
    EXPECT_TRUE(files_here() == before) << "the child changed a file";
    EXPECT_EQ(child.ownlogon, 0) << "the child's own logon";
    EXPECT_EQ(child.ownconnect, 0) << "its connect";
    if (changed) {
        EXPECT_EQ(child.ownopen, 12) << "its open beside the parent's, which changed the table";
    } else {
        EXPECT_EQ(child.ownopen, 0) << "its open beside the parent's";
        EXPECT_EQ(child.owncount, 0u) << "the records it reads";
        EXPECT_EQ(child.ownadd, 12) << "its add while the parent has the table open";
    }

    for (; next <= kParentRecords; next++) EXPECT_EQ(add_record(rec, next), 0) << "the parent's add " << next;
    EXPECT_EQ(ZVFLUSH(zvdbGetDatno(su.handle)), 0);
    zvdbFreeRecord(rec);
    EXPECT_EQ(zvdbCloseTable(su.handle), 0);
    su.release();

    zvtest::StartUp look;
    look.define = define_items;
    ASSERT_EQ(look.run(), 0) << look.trail;
    EXPECT_EQ(look.trail, "") << "the table opened as it was left";
    ZVHANDLE r = zvdbAllocRecord(look.handle);
    uint64_t count = 0;
    EXPECT_EQ(zvdbGetRecordCount(r, &count), 0);
    EXPECT_EQ(count, uint64_t(kParentRecords));
    for (int id = 1; id <= kParentRecords; id++) {
        zvdbClearRecord(r);
        zvdbSetFieldAsSigned(r, 0, id);
        EXPECT_EQ(zvdbFindRecord(r, 0), 0) << "the parent's record " << id;
    }
    zvdbFreeRecord(r);
}

INSTANTIATE_TEST_SUITE_P(ChangedBeforeTheFork, ForkedWorkerTest, ::testing::Bool());

}  // namespace
