/*
 * Sets up a logged-on session for the catalog tests and provides helpers to build databases,
 * tables and dictionary entries on it. SetUp clears injected faults, allocates and creates a
 * session, then logs on as "tester". TearDown clears fault injection, frees every database handle
 * that connect recorded, then frees the session. connect creates a database and connects a new
 * handle; make_table builds a two-field table with an optional index; the dictionary helpers
 * write, build and walk entries. CustTest starts each test with a connected database that holds
 * table "cust".
 */
#include "tests/recapi/catalog/catfix.h"

#include <algorithm>
#include <filesystem>

#include "engine/core/platform.h"
#include "engine/core/pools.h"

namespace cattest {

void CatalogTest::SetUp() {
    ZvTest::SetUp();
    zv::fault_reset();
    session_ = static_cast<tagZVDBSESSION *>(zvdbAllocSession(0));
    ASSERT_NE(session_, nullptr);
    ASSERT_EQ(zvdbCreateSession(session_, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(zvdbLogon(session_, nullptr, "tester", nullptr), 0);
}

void CatalogTest::TearDown() {
    // Injected failures are cleared first so the frees below are not failed by them.
    zv::fail_alloc_at(0);
    zv::fault_reset();
    // Database handles are freed before the session that allocated them.
    for (tagZVDBDATABASE *db : databases_) EXPECT_EQ(zvdbFreeDatabase(db), 0);
    EXPECT_EQ(zvdbFreeSession(session_), 0);
    ZvTest::TearDown();
}

void CatalogTest::small_cache() {
    // The parameters are set while logged out and take part in the logon that follows.
    ASSERT_EQ(zvdbLogout(session_), 0);
    ASSERT_EQ(zvdbSetSessionParams(session_, 1, 2), 0);
    ASSERT_EQ(zvdbSetSessionParams(session_, 4, 2), 0);
    ASSERT_EQ(zvdbLogon(session_, nullptr, nullptr, nullptr), 0);
}

tagZVDBDATABASE *CatalogTest::connect(const char *name, const char *dir, int exclusive) {
    std::filesystem::create_directories(dir);
    // EXPECT rather than ASSERT because the function returns a value, so callers must check the
    // returned handle for null.
    EXPECT_EQ(zvdbCreateDatabase(session_, name, dir), 0);
    auto *db = static_cast<tagZVDBDATABASE *>(zvdbAllocDatabase(session_));
    EXPECT_NE(db, nullptr);
    if (db) {
        // Recorded before the exclusive setting and the connect, so TearDown frees the handle even
        // when either of them fails.
        databases_.push_back(db);
        EXPECT_EQ(zvdbSetDatabaseExclusive(db, exclusive), 0);
        EXPECT_EQ(zvdbConnect(db, name), 0);
    }
    return db;
}

int CatalogTest::make_table(ZVHANDLE owner, const char *name, const char *index) {
    ZVHANDLE t = zvdbAllocTable(owner);
    if (!t) return -1;
    int rc = -1;
    // Returns -1 if allocation, a field or the index segment fails, and the owner's error code if
    // the index cannot be added; the table handle is freed on every path.
    if (zvdbAddField(t, "custno", ZV_INT4, 4) && zvdbAddField(t, "name", ZV_FSTRING, 20)) {
        ZVHANDLE ix = index ? zvdbAddIndex(t, index, 0, 0, 0) : nullptr;
        if (index && !ix) {
            rc = zvdbGetError(owner);
        } else if (!ix || zvdbAddSegmentByNbr(t, 0, 0, 12)) {
            rc = zvdbCreateTable(t, name, 0);
        }
    }
    zvdbFreeTable(t);
    return rc;
}

void CatalogTest::put_entry(ZVDBDICT *d, const ZVDBDICTENTRY &e) {
    ASSERT_EQ(_zvdbClearDict(d), 0);
    ASSERT_EQ(_zvdbPutDict(d, &e), 0);
    ASSERT_EQ(_zvdbWriteDict(d), 0);
}

ZVDBDICTENTRY CatalogTest::entry(uint32_t type, const char *name, const char *link, uint32_t uid) {
    // Zero-initialised so fields new_entry leaves alone stay 0; snprintf truncates an over-long
    // link and keeps it terminated.
    ZVDBDICTENTRY e{};
    EXPECT_EQ(zv::dict::new_entry(e, type, name), 0);
    std::snprintf(e.link, sizeof e.link, "%s", link);
    e.uid = uid;
    return e;
}

std::vector<std::string> CatalogTest::walk(ZVDBDICT *d, uint32_t type) {
    std::vector<std::string> out;
    ZVDBDICTENTRY e;
    // Stops at the first nonzero return, so a dictionary with no entry of the type gives an empty
    // vector.
    for (int rc = _zvdbFirstDict(d, type, 0); rc == 0; rc = _zvdbNextDict(d, type, 0)) {
        EXPECT_EQ(_zvdbGetDict(d, &e), 0);
        out.push_back(e.name);
    }
    return out;
}

std::vector<std::string> listing(const std::string &dir) {
    std::vector<std::string> out;
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        // The status log, and the lock files the dictionaries' first opens
        // make beside them, are not listed.
        const bool lockfile = name.size() > 7 && name.compare(name.size() - 7, 7, ".repair") == 0;
        if (name != "ZVSTATUS.QVS" && !lockfile) out.push_back(name + (e.is_directory() ? "/" : ""));
    }
    // Sorted so comparisons do not depend on directory order; directories carry a trailing "/".
    std::sort(out.begin(), out.end());
    return out;
}

void CustTest::SetUp() {
    CatalogTest::SetUp();
    db_ = connect();
    ASSERT_NE(db_, nullptr);
    ASSERT_EQ(make_table(db_, "cust", "custno"), 0);
}

}  // namespace cattest
