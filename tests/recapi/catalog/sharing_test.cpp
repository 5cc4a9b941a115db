// Processes of one service beside each other on one directory: a logon
// never makes its session exclusive by itself, a make whose entry a lock
// refuses leaves what another process may have entered, the same table made
// by two processes at once reaches both, a change gets in beside readers
// that never pause, a database is not deleted under a connected process, a
// process never waits for itself, a walk keeps its place, renames beside
// openers leave the table under one name, and a planted
// lock file is named once, not at every call.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/platform.h"
#include "tests/support/child.h"
#include "tests/support/firststart.h"
#include "tests/support/fixture.h"
#include "tests/support/peerstep.h"
#include "zarvo/zarvo.h"
#include "zarvo/zvdb.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int ms_since(Clock::time_point t0) {
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

// A connected handle of the database "shop" of the session.
ZVHANDLE connect(ZVHANDLE s) {
    ZVHANDLE db = zvdbAllocDatabase(s);
    if (zvdbConnect(db, "shop") != 0) {
        zvdbFreeDatabase(db);
        return nullptr;
    }
    return db;
}

// The fields and index of a table: an id under the index "by_<table>".
int define_table(ZVHANDLE t, const std::string &table) {
    ZVHANDLE id = zvdbAddField(t, "id", ZV_INT4, 4);
    ZVHANDLE ix = id ? zvdbAddIndex(t, ("by_" + table).c_str(), 0, 0, 0) : nullptr;
    return ix && zvdbAddSegment(ix, id, 12) ? 0 : zvdbGetError(t);
}

// A worker's step in another process: the start-up code to its open
// table "items".
zvtest::ChildResult start_items(int) {
    zvtest::ChildResult r;
    zvtest::StartUp su;
    su.define = [](ZVHANDLE t) { return define_table(t, "items"); };
    r.rc = su.run();
    return r;
}

// A table made in the connected database, in `path` when given: 0 or the
// code.
int make_table(ZVHANDLE db, const std::string &name, const char *path = nullptr) {
    ZVHANDLE t = zvdbAllocTable(db);
    int rc = path ? zvdbSetTablePath(t, path) : 0;
    if (rc == 0) rc = define_table(t, name);
    if (rc == 0) rc = zvdbCreateTable(t, name.c_str(), 0);
    zvdbFreeTable(t);
    return rc;
}

// The session dictionary and the database "shop" made, by a session of
// their own.
void make_shop() {
    ZVHANDLE s = zvtest::logged_on();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(zvdbCreateDatabase(s, "shop", "."), 0);
    ASSERT_EQ(zvdbFreeSession(s), 0);
}

class SharingTest : public zvtest::ZvTest {
protected:
    void TearDown() override {
        zv::fault_reset();
        zvtest::ZvTest::TearDown();
    }
};

// Another process makes the session dictionary at every step of a logon
// that began when there was none: the logon answers 0 or 12 (no dictionary
// yet), and in neither case is the session exclusive: the other process
// logs on beside it at once.
TEST_F(SharingTest, ALogonBesideTheDictionarysMakeNeverBecomesExclusive) {
    zvtest::Peer other([](int command) {
        zvtest::ChildResult r;
        ZVHANDLE s = zvdbAllocSession(0);
        const auto t0 = Clock::now();
        r.rc = command == 1 ? zvdbCreateSession(s, nullptr, nullptr, nullptr) : zvdbLogon(s, nullptr, "other", nullptr);
        r.extra = ms_since(t0);
        zvdbFreeSession(s);
        return r;
    });
    auto run = [] {
        ZVHANDLE s = zvdbAllocSession(0);
        int rc = zvdbLogon(s, nullptr, "tester", nullptr);
        if (rc == 0 && zvdbIsSessionExclusive(s)) rc = -1;
        zvdbFreeSession(s);
        return rc;
    };
    const std::vector<long> calls = zvtest::count_calls({zv::IoKind::Open}, run);
    ASSERT_GT(calls[0], 0);
    for (long n = 1; n <= calls[0] + 1; n++) {
        SCOPED_TRACE(n);
        fs::remove("zvdbdict.qsd");
        fs::remove("zvdbdict.qsd.repair");
        bool made = false;
        ZVHANDLE s = zvdbAllocSession(0);
        const int rc = zvtest::run_with_attempt(
            {zv::IoKind::Open, n}, [&] { EXPECT_EQ(other.ask(1).rc, 0); }, [&] { return zvdbLogon(s, nullptr, "tester", nullptr); },
            &made);
        EXPECT_TRUE(rc == 0 || rc == 12) << rc;
        EXPECT_EQ(zvdbIsSessionExclusive(s), 0) << "the logon answered " << rc;
        if (!made) {
            ASSERT_EQ(other.ask(1).rc, 0);
        }
        const zvtest::ChildResult beside = other.ask(2);
        EXPECT_EQ(beside.rc, 0);
        EXPECT_LT(beside.extra, 2000) << "the other process's logon waited for this session";
        zvdbFreeSession(s);
    }
}

// A database's make whose entry another process's lock refuses past the
// wait leaves the dictionary whole under its name: another process that
// found it made meanwhile entered it and made a table in it, and both keep
// finding it afterwards.
TEST_F(SharingTest, AMakeRefusedByALockLeavesWhatAnotherProcessEntered) {
    ZVHANDLE s = zvtest::logged_on();
    ASSERT_NE(s, nullptr);
    // The start-up code of a worker of its own, to its open table.
    zvtest::Peer other(start_items);
    // From the make's link of the new dictionary on, every lock this
    // process asks for is refused as another process's would be (EAGAIN):
    // its entry waits, and meanwhile the other process, started at the
    // make's first open after the link, finds the dictionary made under its
    // name and goes on to enter it.
    static zvtest::Peer *g_other;
    g_other = &other;
    zv::fault_reset();
    zv::fault_call(
        zv::IoKind::Link, 1,
        [](void *) {
            zv::fault_call(zv::IoKind::Open, 1, [](void *) { EXPECT_TRUE(g_other->send(1)); }, nullptr);
            zv::fault_set(zv::IoKind::Lock, 1, EAGAIN, true);
        },
        nullptr);
    const int rc = zvdbCreateDatabase(s, "shop", ".");
    const int sys = zvGetSystemErrorCode();
    zv::fault_reset();
    zvtest::ChildResult entered;
    ASSERT_TRUE(other.answer(&entered, 60000)) << "the other process did not answer";
    EXPECT_EQ(entered.rc, 0) << "the other process did not reach its table";
    EXPECT_EQ(rc, 12);
    EXPECT_EQ(sys, EAGAIN);
    ASSERT_TRUE(fs::exists("shop.qdd")) << "the dictionary another process entered was taken back";
    // Both find the database and the other's table.
    ZVHANDLE db = connect(s);
    ASSERT_NE(db, nullptr);
    char path[256];
    EXPECT_EQ(zvdbFindTable(db, "items", path, sizeof path), 0);
    zvdbFreeDatabase(db);
    zvdbFreeSession(s);
    EXPECT_EQ(other.ask(1).rc, 0);
}

// A table's make whose entry a lock refuses (here every lock this process
// asks for from the make's last link on, as another process's would be)
// answers 12 and leaves the table whole under its names, as a kill there
// would: another process's start-up code finds it made (19), enters it and
// opens it, and so does this process's next make.
TEST_F(SharingTest, ATableMadeAndRefusedByALockIsLeftWholeForAnotherToEnter) {
    make_shop();
    ZVHANDLE s = zvtest::logged_on();
    ASSERT_NE(s, nullptr);
    ZVHANDLE db = connect(s);
    ASSERT_NE(db, nullptr);
    ZVHANDLE t = zvdbAllocTable(db);
    ASSERT_EQ(define_table(t, "items"), 0);
    zv::fault_reset();
    // The index file's link, then the data file's, which is the last.
    zv::fault_call(
        zv::IoKind::Link, 2, [](void *) { zv::fault_set(zv::IoKind::Lock, 1, EAGAIN, true); }, nullptr);
    const int rc = zvdbCreateTable(t, "items", 0);
    const int sys = zvGetSystemErrorCode();
    zv::fault_reset();
    EXPECT_EQ(rc, 12);
    EXPECT_EQ(sys, EAGAIN);
    EXPECT_TRUE(fs::exists("items.dat") && fs::exists("items.idx")) << "the refused make took its files back";
    EXPECT_FALSE(fs::exists("items~zvnew.dat"));
    zvtest::Peer other([](int) {
        zvtest::ChildResult r;
        zvtest::StartUp su;
        su.define = [](ZVHANDLE t2) { return define_table(t2, "items"); };
        r.rc = su.run();
        r.extra = su.trail.find("zvdbCreateTable 19") != std::string::npos;
        return r;
    });
    const zvtest::ChildResult entered = other.ask(1);
    EXPECT_EQ(entered.rc, 0);
    EXPECT_EQ(entered.extra, 1) << "the other process did not find the table made";
    EXPECT_EQ(zvdbOpenTable(t, "items", 0), 0);
    zvdbFreeTable(t);
    zvdbFreeDatabase(db);
    zvdbFreeSession(s);
}

// Two processes make one table at once: the second's definition meets the
// index name the first entered (4093), and the start-up code runs again
// and opens the table the first made.
TEST_F(SharingTest, TheSameTableMadeAtOnceIsOpenedByBoth) {
    make_shop();
    zvtest::Peer other(start_items);
    zvtest::StartUp su;
    bool made = false;
    su.define = [&](ZVHANDLE t) {
        // The other process makes the table between this one's open (4023)
        // and its definition.
        if (!made) {
            made = true;
            EXPECT_EQ(other.ask(1).rc, 0);
        }
        return define_table(t, "items");
    };
    EXPECT_EQ(su.run(), 0) << su.trail;
    EXPECT_NE(su.trail.find("defining the table 4093"), std::string::npos) << su.trail;
    EXPECT_EQ(zvdbIsActiveTable(su.handle), 1);
}

// An index name of another table stops the start-up code at its second
// 4093.
TEST_F(SharingTest, AnIndexNameOfAnotherTableStopsTheStartUpCode) {
    make_shop();
    {
        ZVHANDLE s = zvtest::logged_on();
        ZVHANDLE db = connect(s);
        ASSERT_NE(db, nullptr);
        ZVHANDLE t = zvdbAllocTable(db);
        ASSERT_EQ(define_table(t, "items"), 0);
        ASSERT_EQ(zvdbCreateTable(t, "other", 0), 0);
        zvdbFreeTable(t);
        zvdbFreeDatabase(db);
        zvdbFreeSession(s);
    }
    zvtest::StartUp su;
    su.define = [](ZVHANDLE t) { return define_table(t, "items"); };
    EXPECT_EQ(su.run(), ZVDB_INDEX_IN_DICT) << su.trail;
}

// A change gets in beside eight processes that read the dictionary without
// a pause, and beside eight that open and close a table without a pause.
TEST_F(SharingTest, AChangeGetsInBesideReadersThatNeverPause) {
    make_shop();
    {
        ZVHANDLE s = zvtest::logged_on();
        ZVHANDLE db = connect(s);
        ASSERT_NE(db, nullptr);
        ASSERT_EQ(make_table(db, "items"), 0);
        zvdbFreeDatabase(db);
        zvdbFreeSession(s);
    }
    struct Reader {
        ZVHANDLE s = nullptr, db = nullptr, t = nullptr;
    };
    for (int kind = 0; kind < 2; kind++) {
        SCOPED_TRACE(kind == 0 ? "readers of the dictionary" : "opens and closes of a table");
        std::vector<std::unique_ptr<zvtest::Beside>> readers;
        for (int i = 0; i < 8; i++) {
            auto state = std::make_shared<Reader>();
            readers.push_back(std::make_unique<zvtest::Beside>([state, kind](int) {
                if (!state->s) {
                    if (!(state->s = zvtest::logged_on()) || !(state->db = connect(state->s))) return -1;
                    state->t = zvdbAllocTable(state->db);
                }
                if (kind == 0) {
                    char path[256];
                    return zvdbFindTable(state->db, "items", path, sizeof path);
                }
                const int rc = zvdbOpenTable(state->t, "items", 0);
                return rc ? rc : zvdbCloseTable(state->t);
            }));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ZVHANDLE s = zvtest::logged_on();
        ASSERT_NE(s, nullptr);
        ZVHANDLE db = connect(s);
        ASSERT_NE(db, nullptr);
        for (int k = 0; k < 3; k++) {
            const std::string name = "t" + std::to_string(kind) + std::to_string(k);
            const auto t0 = Clock::now();
            EXPECT_EQ(make_table(db, name), 0) << name;
            EXPECT_LT(ms_since(t0), 3000) << name << " waited for the readers";
        }
        zvdbFreeDatabase(db);
        zvdbFreeSession(s);
        for (auto &r : readers) EXPECT_GT(r->stop().size(), 0u) << "a reader made no read";
    }
}

// A database is not deleted while another process is connected to it (12,
// nothing changed); once that process disconnected, it is.
TEST_F(SharingTest, ADatabaseIsNotDeletedUnderAConnectedProcess) {
    make_shop();
    zvtest::Peer other([](int command) {
        static ZVHANDLE s, db, t;
        zvtest::ChildResult r;
        if (command == 1) {
            s = zvtest::logged_on();
            db = s ? connect(s) : nullptr;
            if (!db) return r;
            r.rc = make_table(db, "items");
            t = zvdbAllocTable(db);
            if (r.rc == 0) r.rc = zvdbOpenTable(t, "items", 0);
        } else {
            r.rc = zvdbFreeSession(s);
        }
        return r;
    });
    ASSERT_EQ(other.ask(1).rc, 0);
    ZVHANDLE s = zvtest::logged_on();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(zvdbDeleteDatabase(s, "shop"), 12);
    EXPECT_EQ(zvGetSystemErrorCode(), EAGAIN);
    EXPECT_TRUE(fs::exists("shop.qdd"));
    ZVHANDLE db = connect(s);
    ASSERT_NE(db, nullptr) << "the refused delete changed something";
    EXPECT_EQ(zvdbDisconnect(db), 0);
    EXPECT_EQ(other.ask(2).rc, 0);
    EXPECT_EQ(zvdbDeleteDatabase(s, "shop"), 0);
    EXPECT_FALSE(fs::exists("shop.qdd"));
    EXPECT_FALSE(fs::exists("shop.qdd.repair"));
    EXPECT_EQ(zvdbConnect(db, "shop"), 101);
    zvdbFreeDatabase(db);
    zvdbFreeSession(s);
}

// One process, two handles of one database: a table opened (or made) in
// the dictionary's own host through one of them leaves the other's
// dictionary calls going, instead of waiting for this process's own open.
TEST_F(SharingTest, AProcessNeverWaitsForItsOwnOpenOfTheHost) {
    make_shop();
    ZVHANDLE s = zvtest::logged_on();
    ASSERT_NE(s, nullptr);
    ZVHANDLE a = connect(s), b = connect(s);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(make_table(a, "inside", "shop.qdd!"), 0);
    ZVHANDLE t = zvdbAllocTable(a);
    ASSERT_EQ(zvdbOpenTable(t, "inside", 0), 0);
    char path[256];
    auto t0 = Clock::now();
    EXPECT_EQ(zvdbFindTable(b, "inside", path, sizeof path), 0);
    EXPECT_EQ(make_table(b, "beside"), 0);
    EXPECT_LT(ms_since(t0), 2000);
    // A handle connected after the open shares it too.
    ZVHANDLE c = connect(s);
    ASSERT_NE(c, nullptr);
    t0 = Clock::now();
    EXPECT_EQ(zvdbFindTable(c, "beside", path, sizeof path), 0);
    EXPECT_LT(ms_since(t0), 2000);
    zvdbFreeTable(t);
    for (ZVHANDLE db : {a, b, c}) zvdbFreeDatabase(db);
    zvdbFreeSession(s);
}

// A walk over the tables goes on past the table it stood on after a
// failed look-up, a found one, a count and a repair of the dictionary
// between two of its steps.
TEST_F(SharingTest, AWalkKeepsItsPlace) {
    make_shop();
    ZVHANDLE s = zvtest::logged_on();
    ASSERT_NE(s, nullptr);
    ZVHANDLE db = connect(s);
    ASSERT_NE(db, nullptr);
    for (const char *name : {"a", "b", "c", "d", "e"}) ASSERT_EQ(make_table(db, name), 0);
    char name[64], path[256];
    ASSERT_EQ(zvdbFirstTable(db, name, sizeof name, nullptr, 0), 0);
    EXPECT_STREQ(name, "a");
    EXPECT_EQ(zvdbFindTable(db, "zz", path, sizeof path), 101);
    ASSERT_EQ(zvdbNextTable(db, name, sizeof name, nullptr, 0), 0);
    EXPECT_STREQ(name, "b");
    EXPECT_EQ(zvdbFindTable(db, "e", path, sizeof path), 0);
    ASSERT_EQ(zvdbNextTable(db, name, sizeof name, nullptr, 0), 0);
    EXPECT_STREQ(name, "c");
    EXPECT_EQ(zvdbGetTableCount(db), 5);
    ASSERT_EQ(zvdbNextTable(db, name, sizeof name, nullptr, 0), 0);
    EXPECT_STREQ(name, "d");
    // Another process is killed with the dictionary changed and not closed
    // cleanly: this process's next call repairs it.
    const zvtest::ChildResult killed = zvtest::run_in_child([] {
        zvtest::ChildResult r;
        ZVHANDLE s2 = zvdbAllocSession(0);
        ZVHANDLE db2 = zvdbAllocDatabase(s2);
        zvdbSetDatabaseExclusive(db2, 1);
        if ((r.rc = zvdbLogon(s2, nullptr, "killed", nullptr)) || (r.rc = zvdbConnect(db2, "shop"))) return r;
        r.rc = make_table(db2, "f");
        _exit(r.rc == 0 ? 0 : 1);
    });
    ASSERT_EQ(killed.status, 0);
    ASSERT_EQ(zvdbNextTable(db, name, sizeof name, nullptr, 0), 0);
    EXPECT_STREQ(name, "e");
    ASSERT_EQ(zvdbNextTable(db, name, sizeof name, nullptr, 0), 0);
    EXPECT_STREQ(name, "f");
    EXPECT_EQ(zvdbNextTable(db, name, sizeof name, nullptr, 0), 101);
    zvdbFreeDatabase(db);
    zvdbFreeSession(s);
}

// Renames back and forth beside processes that open the table by either
// name without pause: each rename gets in (12 while an open holds the
// table, then 0), an open answers 0 with every record, 4023 (not under
// that name) or 12 with another's hold (system error 11 or 13), never a
// name without its files, and the table ends whole under its last name.
TEST_F(SharingTest, RenamesBesideOpenersLeaveTheTableWholeUnderOneName) {
    make_shop();
    constexpr int kRecords = 20;
    {
        ZVHANDLE s = zvtest::logged_on();
        ZVHANDLE db = connect(s);
        ASSERT_NE(db, nullptr);
        ASSERT_EQ(make_table(db, "items"), 0);
        ZVHANDLE t = zvdbAllocTable(db);
        ASSERT_EQ(zvdbOpenTable(t, "items", 0), 0);
        ASSERT_EQ(zvtest::write_records(t, kRecords, [](ZVHANDLE rec, int k) { zvdbSetFieldAsSigned(rec, 0, k); }), 0);
        ASSERT_EQ(zvdbCloseTable(t), 0);
        zvdbFreeTable(t);
        zvdbFreeDatabase(db);
        zvdbFreeSession(s);
    }
    struct Opener {
        ZVHANDLE s = nullptr, db = nullptr, t = nullptr;
    };
    // Each opener's answers other than 0, 4023 and 12, and opens that found
    // other than every record, go to a file of its own.
    std::vector<std::unique_ptr<zvtest::Beside>> openers;
    for (int i = 0; i < 4; i++) {
        auto state = std::make_shared<Opener>();
        const std::string log = "opener" + std::to_string(i) + ".txt";
        openers.push_back(std::make_unique<zvtest::Beside>([state, log](int) {
            if (!state->s) {
                if (!(state->s = zvtest::logged_on()) || !(state->db = connect(state->s))) return -1;
                state->t = zvdbAllocTable(state->db);
            }
            std::string wrong;
            int rc = zvdbOpenTable(state->t, "items", 0);
            if (rc == 4023) rc = zvdbOpenTable(state->t, "goods", 0);
            if (rc == 0) {
                ZVHANDLE rec = zvdbAllocRecord(state->t);
                uint64_t count = 0;
                if (zvdbGetRecordCount(rec, &count) != 0 || count != uint64_t(kRecords)) {
                    wrong = "an open found " + std::to_string(count) + " records\n";
                }
                zvdbFreeRecord(rec);
                rc = zvdbCloseTable(state->t);
            } else if (const int sys = zvGetSystemErrorCode(); rc != 4023 && !(rc == 12 && (sys == EAGAIN || sys == EACCES))) {
                wrong = "an open answered " + std::to_string(rc) + " (system error " + std::to_string(sys) + ")\n";
            }
            if (!wrong.empty()) zvtest::write_file(log, zvtest::read_file(log) + wrong);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return rc;
        }));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ZVHANDLE s = zvtest::logged_on();
    ASSERT_NE(s, nullptr);
    ZVHANDLE db = connect(s);
    ASSERT_NE(db, nullptr);
    const char *names[] = {"items", "goods"};
    for (int k = 0; k < 10; k++) {
        const char *from = names[k % 2], *to = names[1 - k % 2];
        const auto t0 = Clock::now();
        int rc = 12;
        while (rc == 12 && ms_since(t0) < 10000) {
            rc = zvdbRenameTable(db, from, to);
            if (rc == 12) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_EQ(rc, 0) << "renaming " << from << " to " << to << " (system error " << zvGetSystemErrorCode()
                         << ")";
    }
    for (auto &o : openers) EXPECT_GT(o->stop().size(), 0u) << "an opener never opened the table";
    for (int i = 0; i < 4; i++) EXPECT_EQ(zvtest::read_file("opener" + std::to_string(i) + ".txt"), "");
    ZVHANDLE t = zvdbAllocTable(db);
    ASSERT_EQ(zvdbOpenTable(t, "items", 0), 0);
    ZVHANDLE rec = zvdbAllocRecord(t);
    uint64_t count = 0;
    EXPECT_EQ(zvdbGetRecordCount(rec, &count), 0);
    EXPECT_EQ(count, uint64_t(kRecords));
    zvdbFreeRecord(rec);
    EXPECT_EQ(zvdbCloseTable(t), 0);
    EXPECT_EQ(zvdbOpenTable(t, "goods", 0), 4023);
    zvdbFreeTable(t);
    zvdbFreeDatabase(db);
    zvdbFreeSession(s);
}

// A link planted as a dictionary's lock file is named in the status log
// once for a session, not at each of its calls.
TEST_F(SharingTest, APlantedLockFileIsNamedOnceNotAtEveryCall) {
    make_shop();
    fs::remove("shop.qdd.repair");
    fs::create_symlink("elsewhere", "shop.qdd.repair");
    ZVHANDLE s = zvtest::logged_on();
    ASSERT_NE(s, nullptr);
    ZVHANDLE db = connect(s);
    ASSERT_NE(db, nullptr);
    const auto before = fs::file_size("ZVSTATUS.QVS");
    char path[256];
    for (int i = 0; i < 200; i++) ASSERT_EQ(zvdbFindTable(db, "none", path, sizeof path), 101);
    EXPECT_EQ(fs::file_size("ZVSTATUS.QVS"), before) << "the calls wrote to the status log";
    EXPECT_NE(zvtest::read_file("ZVSTATUS.QVS").find("shop.qdd.repair"), std::string::npos);
    EXPECT_TRUE(fs::is_symlink("shop.qdd.repair"));
    zvdbFreeDatabase(db);
    zvdbFreeSession(s);
}

}  // namespace
