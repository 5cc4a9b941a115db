// A kill at any moment of a table's or a database's delete leaves it whole
// or gone: the README's start-up code afterwards reaches an open table that
// holds every record it had, or, when the delete went through, an empty one
// made anew; never a name that nothing reaches.
#include <gtest/gtest.h>

#include <filesystem>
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

int define_items(ZVHANDLE t) {
    ZVHANDLE id = zvdbAddField(t, "id", ZV_INT4, 4);
    ZVHANDLE ix = id ? zvdbAddIndex(t, "by_id", 0, 0, 0) : nullptr;
    return ix && zvdbAddSegment(ix, id, 12) ? 0 : zvdbGetError(t);
}

// What to delete: the table "items" (a plain table, or one in the host "kh")
// or the database "shop" (its dictionary in a host, or plain).
struct Case {
    const char *what;
    const char *tablepath;  // none: the database's directory
    bool database;
    bool plaindict;
};

class DeleteKill : public zvtest::ZvTest, public ::testing::WithParamInterface<Case> {
protected:
    // The database with the table and its records, saved as the starting
    // files of each run.
    void SetUp() override {
        ZvTest::SetUp();
        zvtest::StartUp su;
        su.plain = GetParam().plaindict;
        su.tablepath = GetParam().tablepath;
        su.define = define_items;
        ASSERT_EQ(su.run(), 0) << su.trail;
        ASSERT_EQ(zvtest::write_records(su.handle, kRecords, [](ZVHANDLE rec, int k) { zvdbSetFieldAsSigned(rec, 0, k); }), 0);
        ASSERT_EQ(zvdbCloseTable(su.handle), 0);
        su.release();
        zvtest::save_tree();
    }
    void TearDown() override {
        zv::fault_reset();
        ZvTest::TearDown();
    }

    // In the child: the delete, ended at the nth call of the kind.
    static int run(zv::IoKind kind, long n) {
        ZVHANDLE s = zvdbAllocSession(0);
        if (GetParam().plaindict) zvdbSetDictInSuperfile(s, 0);
        ZVHANDLE db = zvdbAllocDatabase(s);
        if (zvdbLogon(s, nullptr, "tester", nullptr) != 0 || zvdbConnect(db, "shop") != 0) return 2;
        if (GetParam().database && zvdbDisconnect(db) != 0) return 2;
        zv::fault_reset();
        zv::fault_exit(kind, n, kKilled);
        const int rc = GetParam().database ? zvdbDeleteDatabase(s, "shop") : zvdbDeleteTable(db, "items", nullptr);
        zv::fault_reset();
        return rc == 0 ? 0 : 3;
    }

    // After the kill: the start-up code reaches the open table, which holds
    // every record or none (made anew). "" or what is wrong.
    static std::string recover() {
        zvtest::StartUp su;
        su.plain = GetParam().plaindict;
        su.tablepath = GetParam().tablepath;
        su.define = define_items;
        if (int rc = su.run()) return "the start-up answers " + std::to_string(rc) + " (" + su.trail + ")";
        ZVHANDLE rec = zvdbAllocRecord(su.handle);
        uint64_t count = 0;
        std::string finding;
        if (zvdbGetRecordCount(rec, &count) != 0) finding = "no record count";
        if (finding.empty() && count != 0 && count != uint64_t(kRecords)) {
            finding = "the table holds " + std::to_string(count) + " records";
        }
        for (int k = 1; finding.empty() && count == uint64_t(kRecords) && k <= kRecords; k++) {
            zvdbClearRecord(rec);
            zvdbSetFieldAsSigned(rec, 0, k);
            if (zvdbFindRecord(rec, 0) != 0) finding = "record " + std::to_string(k) + " is gone";
        }
        zvdbFreeRecord(rec);
        return finding;
    }
};

TEST_P(DeleteKill, AKillAtAnyMomentLeavesItWholeOrGone) {
    int kills = 0;
    zvtest::kill_sweep(
        {zv::IoKind::Unlink, zv::IoKind::Write, zv::IoKind::Rename}, kKilled, 400,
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

INSTANTIATE_TEST_SUITE_P(
    Shapes, DeleteKill,
    ::testing::Values(Case{"Table", nullptr, false, false}, Case{"TableInAHost", "kh!", false, false},
                      Case{"Database", nullptr, true, false}, Case{"PlainDatabase", nullptr, true, true}),
    [](const ::testing::TestParamInfo<Case> &p) { return std::string(p.param.what); });

}  // namespace
