// A worker whose database directory is removed under it (rm -rf) while it
// writes: its files have no name left, and what it writes from then on goes
// with the process. The first flush after the removal tells, and so does
// the table's close: 12 with the system error ENOENT. Flushes before the
// removal answer 0, and the adds between flushes make no look at the
// file's name (no system call per record).
#include <cerrno>
#include <filesystem>
#include <string>

#include "engine/core/platform.h"
#include "tests/support/firststart.h"
#include "tests/support/fixture.h"
#include "zarvo/zarvo.h"
#include "zarvo/zvdb.h"

namespace {

class NameGoneTest : public zvtest::ZvTest {};

int define_items(ZVHANDLE t) {
    ZVHANDLE id = zvdbAddField(t, "id", ZV_INT4, 4);
    ZVHANDLE ix = zvdbAddIndex(t, "by_id", 0, 0, 0);
    return id && ix && zvdbAddSegment(ix, id, 12) ? 0 : -10;
}

TEST_F(NameGoneTest, AFlushAndACloseAfterTheDatabaseDirectoryWasRemovedAnswerENOENT) {
    constexpr int kRecords = 50, kFlushEvery = 10, kRemovedAfter = 25;
    std::filesystem::create_directory("db");
    zvtest::StartUp su;
    su.dbpath = "db";
    su.define = define_items;
    ASSERT_EQ(su.run(), 0) << su.trail;
    ZVHANDLE rec = zvdbAllocRecord(su.handle);
    ASSERT_NE(rec, nullptr);
    const int datno = zvdbGetDatno(su.handle);

    for (int id = 1; id <= kRecords; id++) {
        SCOPED_TRACE("record " + std::to_string(id));
        const long stats = zv::io_calls(zv::IoKind::Stat);
        zvdbClearRecord(rec);
        ASSERT_EQ(zvdbSetFieldAsSigned(rec, 0, id), 0);
        EXPECT_EQ(zvdbWriteRecord(rec), 0) << "the add goes into the file that lost its name";
        EXPECT_EQ(zv::io_calls(zv::IoKind::Stat), stats) << "a look at the file per record";
        if (id == kRemovedAfter) std::filesystem::remove_all("db");
        if (id % kFlushEvery) continue;
        const int flushed = ZVFLUSH(datno);
        if (id < kRemovedAfter) {
            EXPECT_EQ(flushed, 0);
        } else {
            EXPECT_EQ(flushed, 12);
            EXPECT_EQ(zvGetSystemErrorCode(), ENOENT);
        }
    }
    EXPECT_EQ(ZVFLUSH(-1), 12);
    EXPECT_EQ(zvGetSystemErrorCode(), ENOENT);
    zvdbFreeRecord(rec);
    EXPECT_EQ(zvdbCloseTable(su.handle), 12);
    EXPECT_EQ(zvGetSystemErrorCode(), ENOENT);
    EXPECT_FALSE(zvdbIsActiveTable(su.handle)) << "the close let the table go all the same";
}

}  // namespace
