// A kill at any moment of a table's rename or move leaves the table under
// its old name or its new one, never neither: afterwards exactly one of the
// two names opens, with every record and its index names; the files of the
// table are under that name alone, and the README's start-up code makes
// the other name anew.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/platform.h"
#include "tests/support/faultsweep.h"
#include "tests/support/firststart.h"
#include "tests/support/fixture.h"
#include "zarvo/zarvo.h"
#include "zarvo/zvdb.h"

namespace {

namespace fs = std::filesystem;

constexpr int kKilled = 77;
constexpr int kRecords = 30;

// The table of that name: index "<table>_id" in the table's index file, and
// "<table>_nm" with a file of its own named after the table (which a
// rename renames, with the index).
std::function<int(ZVHANDLE)> define(const std::string &table) {
    return [table](ZVHANDLE t) {
        ZVHANDLE id = zvdbAddField(t, "id", ZV_INT4, 4);
        ZVHANDLE name = id ? zvdbAddField(t, "name", ZV_FSTRING, 12) : nullptr;
        ZVHANDLE ix = name ? zvdbAddIndex(t, (table + "_id").c_str(), 0, 0, 0) : nullptr;
        if (!ix || !zvdbAddSegment(ix, id, 12)) return zvdbGetError(t);
        const std::string nm = table + "_nm";
        ZVHANDLE byname = zvdbAddIndex(t, nm.c_str(), 0, 1, 0);
        if (!byname || !zvdbAddSegment(byname, name, 12)) return zvdbGetError(t);
        return zvdbSetIndexFilename(byname, nullptr, nm.c_str());
    };
}

// The move: "items" renamed to newname, or moved to the directory newpath.
struct Case {
    const char *what;
    const char *newpath;
    const char *newname;
};

class RenameKill : public zvtest::ZvTest, public ::testing::WithParamInterface<Case> {
protected:
    // The database with the table and its records, saved as the starting
    // files of each run.
    void SetUp() override {
        ZvTest::SetUp();
        fs::create_directory("sub");
        zvtest::StartUp su;
        su.define = define("items");
        ASSERT_EQ(su.run(), 0) << su.trail;
        ASSERT_EQ(zvtest::write_records(su.handle, kRecords,
                                        [](ZVHANDLE rec, int k) {
                                            zvdbSetFieldAsSigned(rec, 0, k);
                                            zvdbSetFieldAsString(rec, 1, ("n" + std::to_string(k)).c_str());
                                        }),
                  0);
        ASSERT_EQ(zvdbCloseTable(su.handle), 0);
        su.release();
        zvtest::save_tree();
    }
    void TearDown() override {
        zv::fault_reset();
        ZvTest::TearDown();
    }

    // In the child: the move, ended at the nth call of the kind.
    static int run(zv::IoKind kind, long n) {
        ZVHANDLE s = zvdbAllocSession(0);
        ZVHANDLE db = zvdbAllocDatabase(s);
        if (zvdbLogon(s, nullptr, "tester", nullptr) != 0 || zvdbConnect(db, "shop") != 0) return 2;
        zv::fault_reset();
        zv::fault_exit(kind, n, kKilled);
        const int rc = zvdbMoveTable(db, "items", GetParam().newpath, GetParam().newname);
        zv::fault_reset();
        return rc == 0 ? 0 : 3;
    }

    // The files of a table of that name in a directory.
    static std::vector<std::string> files_of(const std::string &dir, const std::string &name) {
        std::vector<std::string> out;
        for (const char *suffix : {".dat", ".idx", "_nm.idx"}) {
            if (fs::exists(dir + "/" + name + suffix)) out.push_back(dir + "/" + name + suffix);
        }
        return out;
    }

    // The open table of that name: "" with every record found by both
    // indexes, or what is wrong.
    static std::string whole(ZVHANDLE t, const std::string &name) {
        const std::string nm = name + "_nm";
        if (!zvdbGetIndexByName(t, nm.c_str())) return "no index " + nm;
        ZVHANDLE rec = zvdbAllocRecord(t);
        uint64_t count = 0;
        std::string finding;
        if (zvdbGetRecordCount(rec, &count) != 0 || count != uint64_t(kRecords)) {
            finding = name + " holds " + std::to_string(count) + " records";
        }
        for (int k = 1; finding.empty() && k <= kRecords; k++) {
            zvdbClearRecord(rec);
            zvdbSetFieldAsSigned(rec, 0, k);
            zvdbSetFieldAsString(rec, 1, ("n" + std::to_string(k)).c_str());
            for (int32_t ix : {0, 1}) {
                if (zvdbSetDefaultIndex(rec, ix) != 0 || zvdbFindRecord(rec, 0) != 0) {
                    finding = "record " + std::to_string(k) + " is gone from index " + std::to_string(ix);
                }
            }
        }
        zvdbFreeRecord(rec);
        return finding;
    }

    // Whether a table of that name is there: its open answers 0, or 14
    // (files a kill left open, which the start-up code rebuilds).
    static int there(const char *name, int *rc) {
        ZVHANDLE s = zvdbAllocSession(0);
        ZVHANDLE db = zvdbAllocDatabase(s);
        ZVHANDLE t = zvdbAllocTable(db);
        *rc = zvdbLogon(s, nullptr, "tester", nullptr);
        if (*rc == 0) *rc = zvdbConnect(db, "shop");
        if (*rc == 0) *rc = zvdbOpenTable(t, name, 0);
        zvdbCloseTable(t);
        zvdbFreeTable(t);
        zvdbFreeDatabase(db);
        zvdbFreeSession(s);
        return *rc == 0 || *rc == 14;
    }

    // After the kill: the table is there under one name, and the README's
    // start-up code opens it whole; its files are there alone, and the
    // start-up code makes the other name (of a rename) anew. "" or what is
    // wrong.
    static std::string recover() {
        const Case &c = GetParam();
        std::string name = "items";
        if (c.newname) {
            int atold = 0, atnew = 0;
            if (there("items", &atold) == there(c.newname, &atnew)) {
                return "items answers " + std::to_string(atold) + ", " + c.newname + " " + std::to_string(atnew);
            }
            if (atnew == 0 || atnew == 14) name = c.newname;
        }
        std::string finding;
        {
            zvtest::StartUp su;
            su.table = name.c_str();
            su.define = define(name);
            if (int rc = su.run()) return "opening " + name + " answers " + std::to_string(rc) + " (" + su.trail + ")";
            // Opened after a rebuild, or not: the same records.
            finding = whole(su.handle, name);
        }
        // The files: under the name that opens, in one directory.
        std::vector<std::string> stray;
        if (c.newname) {
            stray = files_of(".", name == "items" ? c.newname : "items");
        } else if (!files_of(".", "items").empty()) {
            stray = files_of("sub", "items");
        }
        for (const std::string &f : stray) finding += f + " is left; ";
        if (!finding.empty() || !c.newname) return finding;
        // The other name is free for the start-up code's make.
        zvtest::StartUp su;
        su.table = name == "items" ? c.newname : "items";
        su.define = define("fresh");
        if (int rc = su.run()) return "making " + std::string(su.table) + " answers " + std::to_string(rc) + " (" + su.trail + ")";
        ZVHANDLE rec = zvdbAllocRecord(su.handle);
        uint64_t count = 1;
        zvdbGetRecordCount(rec, &count);
        zvdbFreeRecord(rec);
        return count == 0 ? "" : std::string(su.table) + " made anew holds records";
    }
};

TEST_P(RenameKill, AKillAtAnyMomentLeavesTheTableUnderOneName) {
    int kills = 0;
    zvtest::kill_sweep(
        {zv::IoKind::Link, zv::IoKind::Unlink, zv::IoKind::Write, zv::IoKind::Rename}, kKilled, 400,
        [] {
            for (const auto &e : fs::directory_iterator(".")) {
                if (e.path().filename() != "tpl") fs::remove_all(e.path());
            }
            zvtest::restore_tree();
        },
        run,
        [&](int code) {
            if (code != kKilled) {
                EXPECT_EQ(code, 0);
                return;
            }
            kills++;
            EXPECT_EQ(recover(), "");
        });
    EXPECT_GT(kills, 0);
}

INSTANTIATE_TEST_SUITE_P(Shapes, RenameKill,
                         ::testing::Values(Case{"Rename", nullptr, "goods"}, Case{"MoveToADirectory", "sub", nullptr}),
                         [](const ::testing::TestParamInfo<Case> &p) { return std::string(p.param.what); });

}  // namespace
