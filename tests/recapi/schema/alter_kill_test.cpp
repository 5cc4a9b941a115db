// An alteration by copy killed inside the swap of its files: for each link,
// rename and unlink the alteration makes, a child process alters the table
// and ends at the Nth call of that kind (as a kill would), for N = 1, 2, ...
// until an alteration ends by itself. The table then opens, or answers 14
// and opens after its rebuild, under its old definition or its new one,
// with every record, and its files verify.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/platform.h"
#include "tests/recapi/schema/alterfix.h"
#include "tests/support/child.h"
#include "tests/support/faultsweep.h"
#include "tests/support/verifyset.h"

namespace {

using namespace schematest;

constexpr int kKilled = 77;
constexpr int kRecords = 40;
// Open mode of a table whose files answer 14: taken as they are, for the
// rebuild.
constexpr uint32_t kOpenDamaged = 4;

class AlterKillTest : public AlterTest {
protected:
    // The alteration (a new field "c" with the default 7: a full copy) in a
    // child that ends at the nth call of kind: true when it ended by
    // itself, with *rc its answer.
    bool alter_killed(zv::IoKind kind, long n, int *rc) {
        const pid_t pid = fork();
        if (pid == 0) {
            zvtest::work_as_the_forked_process();
            int code = 3;
            if (zvdbSetTablePath(table_, ".") == 0 && zvdbOpenTable(table_, "alt", 0) == 0) {
                ZVHANDLE c = zvdbAddField(table_, "c", ZV_INT4, 0);
                if (c && zvdbSetFieldDefaultValue(c, "7", 1) == 0) {
                    zv::fault_reset();
                    zv::fault_exit(kind, n, kKilled);
                    code = zvdbAlterTable(table_, 0) == 0 ? 0 : 4;
                }
            }
            _exit(code);
        }
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return false;
        *rc = WEXITSTATUS(status);
        return *rc != kKilled;
    }
    // The table as a kill left it: it opens (or answers 14, is opened as it
    // stands and rebuilt) and holds every record under one definition.
    // In a superfile host (`path` "host.sup!"), 413 (the host not closed
    // cleanly) is repaired the same way, and the files are not verified.
    void check_table(const char *path = ".", bool host = false) {
        ASSERT_EQ(zvdbSetTablePath(table_, path), 0);
        const ZVDBRET open = zvdbOpenTable(table_, "alt", 0);
        ASSERT_TRUE(open == 0 || open == 14 || (host && open == 413)) << "open answered " << open;
        if (open != 0) {
            repaired_++;
            ASSERT_EQ(zvdbSetTablePath(table_, path), 0);
            ASSERT_EQ(zvdbOpenTable(table_, "alt", kOpenDamaged), 0) << last();
            ASSERT_EQ(zvdbRebuildTable(table_, 0), 0) << last();
        }
        const bool altered = fld("c") != nullptr;
        std::vector<Row> want = rows_upto(kRecords);
        if (altered) {
            for (Row &r : want) r.c = 7;
        }
        EXPECT_EQ(rows(), want) << (altered ? "new" : "old") << " definition";
        EXPECT_EQ(keys("byid"), kRecords);
        EXPECT_EQ(keys("byqty"), kRecords);
        ASSERT_EQ(zvdbCloseTable(table_), 0) << last();
        if (!host) {
            EXPECT_TRUE(zvtest::verify_set("alt.dat"));
        }
        (altered ? newdef_ : olddef_)++;
    }
    // The files as zvtest::save_template kept them, and no other.
    static void restore() {
        for (const std::string &f : files()) std::filesystem::remove(f);
        zvtest::restore_template();
    }
    // The alteration of alter_killed on the table "alt" at `path`, in this
    // process; with n, the process ends at the nth call of kind (kKilled).
    // The answer.
    ZVDBRET alter(const char *path, zv::IoKind kind = zv::IoKind::Write, long n = 0) {
        ZVDBRET rc = zvdbSetTablePath(table_, path);
        if (!rc) rc = zvdbOpenTable(table_, "alt", 0);
        ZVHANDLE c = rc ? nullptr : zvdbAddField(table_, "c", ZV_INT4, 0);
        if (!rc && (!c || zvdbSetFieldDefaultValue(c, "7", 1) != 0)) rc = -1;
        if (!rc && n > 0) {
            zv::fault_reset();
            zv::fault_exit(kind, n, kKilled);
        }
        if (!rc) rc = zvdbAlterTable(table_, 0);
        zvdbCloseTable(table_);
        return rc;
    }
    void make_in_host(std::vector<std::string> *own);

    void sweep();

    long repaired_ = 0;           // kills after which the table answered 14
    long olddef_ = 0, newdef_ = 0;  // kills after which it had its old or new definition
};

// The sweep over a table made and filled, closed.
void AlterKillTest::sweep() {
    zvtest::save_template();
    long killed = 0;
    bool altered = false;
    for (zv::IoKind kind : {zv::IoKind::Link, zv::IoKind::Rename, zv::IoKind::Unlink}) {
        for (long n = 1;; n++) {
            SCOPED_TRACE("kind " + std::to_string(int(kind)) + " call " + std::to_string(n));
            ASSERT_LT(n, 200) << "the sweep does not end";
            for (const std::string &f : files()) std::filesystem::remove(f);
            zvtest::restore_template();
            int rc = -1;
            const bool ended = alter_killed(kind, n, &rc);
            if (ended) {
                EXPECT_EQ(rc, 0);
            }
            check_table();
            if (HasFailure()) return;
            if (ended) {
                altered = true;
                break;
            }
            killed++;
        }
    }
    EXPECT_GT(killed, 0) << "the alteration made no call of the kinds";
    EXPECT_GT(repaired_, 0) << "no kill fell between two renames of the swap";
    EXPECT_GT(olddef_, 0);
    EXPECT_GT(newdef_, 1);
    EXPECT_TRUE(altered);
}

TEST_F(AlterKillTest, AKillInsideTheSwapLeavesTheOldTableOrTheNewOneWhole) {
    create([](ZVHANDLE t) {
        layout(t);
        add_index(t, "byqty", 1, {"qty"}, "alt_q");
    });
    fill(kRecords);
    ASSERT_EQ(zvdbCloseTable(table_), 0);
    sweep();
}

// A table whose data file has automatic segments (still within its first
// segment, as an alteration by copy requires) is swapped the same way.
TEST_F(AlterKillTest, AKillInsideTheSwapOfASegmentedTableLeavesTheOldTableOrTheNewOneWhole) {
    ISEG byid{16, 4, 1}, byqty{20, 4, 1};
    IIDX ix[2] = {};
    ix[0].ikeylen = 4;
    ix[0].inumseg = 1;
    ix[0].isegarr = &byid;
    ix[0].ridxnam = "byid";
    ix[1].ikeylen = 8;
    ix[1].ikeydup = 1;
    ix[1].inumseg = 1;
    ix[1].isegarr = &byqty;
    ix[1].ridxnam = "byqty";
    ix[1].aidxnam = "alt_q";
    IFIL def{};
    def.pfilnam = "alt";
    def.dfilno = -1;
    def.dreclen = 24;
    def.dnumidx = 2;
    def.iidxarr = ix;
    XCREblk x[3] = {};
    x[0].mode = 0x02 | 0x08 | 0x200000;
    x[0].segsize = 1;
    x[0].nsegs = 8;
    x[1].mode = x[2].mode = 0x02;
    ASSERT_EQ(CREIFILX8(&def, nullptr, nullptr, 0, nullptr, nullptr, x), 0);
    DATOBJ schema[3] = {{"name", 0, ZV_FSTRING, 16, 0, 0}, {"id", 0, ZV_INT4, 4, 0, 0}, {"qty", 0, ZV_INT4, 4, 0, 0}};
    ASSERT_EQ(PUTDODA(def.tfilno, schema, 3), 0);
    ASSERT_EQ(CLIFIL(&def), 0);
    open();
    fill(kRecords);
    ASSERT_EQ(zvdbCloseTable(table_), 0);
    sweep();
}

// Fail the nth link, rename, delete or write of an alteration by copy
// once, for every n it reaches: the table holds every record under its old
// definition or its new one, and the directory holds its files and no
// other (the working set gone, and with it none of the table's: the new
// data file named the table's index files inside while it was swapped).
TEST_F(AlterKillTest, AFailedAlterationLeavesTheOldTableOrTheNewOneWhole) {
    create([](ZVHANDLE t) {
        layout(t);
        add_index(t, "byqty", 1, {"qty"}, "alt_q");
    });
    fill(kRecords);
    ASSERT_EQ(zvdbCloseTable(table_), 0);
    zvtest::save_template();
    const std::vector<std::string> own = files();
    zvtest::fault_sweep(
        {zv::IoKind::Link, zv::IoKind::Rename, zv::IoKind::Unlink, zv::IoKind::Write}, [&] { restore(); },
        [&] { return alter("."); },
        [&](int rc) {
            check_table();
            EXPECT_TRUE(rc != 0 || newdef_ > 0);
            EXPECT_EQ(files(), own);
        });
    EXPECT_GT(olddef_, 0);
    EXPECT_GT(newdef_, 0);
}

// The members of the superfile host "host.sup": the session logs out first,
// closing the host that the open of a member opened.
std::vector<std::string> host_members(tagZVDBSESSION *s) {
    std::vector<std::string> out;
    EXPECT_EQ(zvdbLogout(s), 0);
    EXPECT_EQ(zvdbLogon(s, nullptr, "tester", nullptr), 0);
    const int h = AVLFILNUM(2);
    EXPECT_EQ(OPNFIL(h, "host.sup", 0), 0);
    char name[256];
    for (int n = 1; GETMNAME(h, name, sizeof name, n) == 0; n++) out.emplace_back(name);
    EXPECT_EQ(CLSFIL(h, 0), 0);
    return out;
}

// The table "alt" of the raw layout with "byqty" in a member of its own,
// made in the superfile host "host.sup" and filled; its members go to
// *own, and the files are saved as the template (the session logged out).
void AlterKillTest::make_in_host(std::vector<std::string> *own) {
    ASSERT_EQ(zvdbSetTablePath(table_, "host.sup!"), 0);
    layout(table_);
    add_index(table_, "byqty", 1, {"qty"}, "alt_q");
    ASSERT_EQ(zvdbCreateTable(table_, "alt", kRaw), 0) << last();
    ASSERT_EQ(zvdbSetTablePath(table_, "host.sup!"), 0);
    ASSERT_EQ(zvdbOpenTable(table_, "alt", 0), 0) << last();
    fill(kRecords);
    ASSERT_EQ(zvdbCloseTable(table_), 0);
    *own = host_members(session_);
    ASSERT_EQ(zvdbLogout(session_), 0);
    zvtest::save_template();
}

// An alteration by copy of a table in a superfile host, killed at any link,
// rename, unlink or write: the table opens, or (its host not closed
// cleanly: 413; its indexes emptied by the host's rebuild: 14) opens with
// bit 4 and is rebuilt, and holds every record under its old definition or
// its new one; its members are its own set's, no original kept beside them
// and no swap's note left.
TEST_F(AlterKillTest, AKillInsideTheSwapOfATableInAHostLeavesTheOldTableOrTheNewOneWhole) {
    std::vector<std::string> own;
    make_in_host(&own);
    long finished = 0;
    zvtest::kill_sweep(
        {zv::IoKind::Rename, zv::IoKind::Unlink, zv::IoKind::Write}, kKilled, 400,
        [&] {
            restore();
            std::filesystem::remove("ZVSTATUS.QVS");
            ASSERT_EQ(zvdbLogon(session_, nullptr, "tester", nullptr), 0);
        },
        [&](zv::IoKind kind, long n) { return alter("host.sup!", kind, n) == 0 ? 0 : 4; },
        [&](int code) {
            ASSERT_TRUE(code == 0 || code == kKilled) << code;
            check_table("host.sup!", true);
            if (zvtest::read_file("ZVSTATUS.QVS").find("Swap: finishing the swap of") != std::string::npos) finished++;
            for (const std::string &m : host_members(session_)) {
                EXPECT_TRUE(std::find(own.begin(), own.end(), m) != own.end() || m.find("czarvodtmp") != std::string::npos)
                    << m;
            }
            for (const std::string &f : files()) EXPECT_EQ(f.find(".swap"), std::string::npos) << f;
            ASSERT_EQ(zvdbLogout(session_), 0);
        });
    EXPECT_GT(olddef_, 0);
    EXPECT_GT(newdef_, 0);
    EXPECT_GT(repaired_, 0);
    EXPECT_GT(finished, 0) << "no kill fell between two moves of the swap";
}

// Fail the nth rename, delete or write of an alteration by copy of a table
// in a superfile host once, for every n it reaches: the table holds every
// record under its old definition or its new one, and the host holds its
// members and no other (the working set and the kept originals gone).
TEST_F(AlterKillTest, AFailedAlterationOfATableInAHostLeavesTheOldTableOrTheNewOneWhole) {
    std::vector<std::string> own;
    make_in_host(&own);
    zvtest::fault_sweep(
        {zv::IoKind::Rename, zv::IoKind::Unlink, zv::IoKind::Write},
        [&] {
            zvdbLogout(session_);
            restore();
            ASSERT_EQ(zvdbLogon(session_, nullptr, "tester", nullptr), 0);
        },
        [&] { return alter("host.sup!"); },
        [&](int rc) {
            ASSERT_EQ(zvdbSetTablePath(table_, "host.sup!"), 0);
            ASSERT_EQ(zvdbOpenTable(table_, "alt", 0), 0) << last() << " after " << rc;
            ASSERT_EQ(zvdbCloseTable(table_), 0);
            check_table("host.sup!", true);
            EXPECT_TRUE(rc != 0 || newdef_ > 0);
            EXPECT_EQ(host_members(session_), own);
        });
    EXPECT_GT(olddef_, 0);
    EXPECT_GT(newdef_, 0);
}

}  // namespace
