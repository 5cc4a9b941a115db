// Central I/O roads and the data page cache.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/core/centralio.h"
#include "engine/core/fileio.h"
#include "engine/core/instance.h"
#include "engine/core/pagecache.h"
#include "engine/core/platform.h"
#include "engine/core/pools.h"
#include "engine/core/fcb.h"
#include "tests/support/engine.h"
#include "tests/support/fixture.h"
#include "zarvo/zarvo.h"

namespace {

using zv::IoKind;
using zv::mbclosx;
using zvtest::bind_file;
using zvtest::pattern;
using zvtest::read_file;
using zvtest::unbind_file;
using zvtest::write_file;

constexpr int kPage = 4096;

class PageCacheTest : public zvtest::ZvTest {
protected:
    void start(int dbufs = 16, int sect = 32) {
        ASSERT_EQ(zvtest::start_engine(8, 20, sect, dbufs), 0);
        zv::fault_reset();
    }
    void TearDown() override {
        zv::fault_reset();
        zvtest::stop_engine();
        ZvTest::TearDown();
    }
    INSTGV *g() { return zvWNGV; }
    int check() { return zv::pagecache_check(); }
    long reads() { return zv::io_calls(IoKind::Read); }
    // A superfile member on `filno` without a descriptor of its own.
    FCB *bind_member(int filno, FCB *host) {
        FCB *m = static_cast<FCB *>(zvgetlst(zv::kListFcb));
        g()->fcbtab[filno] = m;
        m->filno = uint16_t(filno);
        m->fd = -1;
        m->state = 'y';
        m->hdr.base.sfiltyp = 2;
        m->hostfcb = host;
        return m;
    }
    void unbind_member(int filno) {
        zvputlst(g()->fcbtab[filno], zv::kListFcb);
        g()->fcbtab[filno] = nullptr;
    }
    long writes() { return zv::io_calls(IoKind::Write); }
};

// ---- Roads ------------------------------------------------------------------

TEST_F(PageCacheTest, DataReadGoesThroughCacheAndHitMakesNoCall) {
    start();
    write_file("d.dat", pattern(3 * kPage));
    FCB *f = bind_file(1, "d.dat");
    char buf[100];
    long before = reads();
    ASSERT_EQ(zvio81(0, f, 0, 200, buf, 100), 0);
    EXPECT_EQ(memcmp(buf, pattern(300).data() + 200, 100), 0);
    EXPECT_EQ(reads(), before + 1);
    EXPECT_EQ(g()->pc.usedbufs, 1);
    ASSERT_EQ(zvio81(0, f, 0, 1000, buf, 100), 0);
    EXPECT_EQ(reads(), before + 1);
    EXPECT_EQ(g()->pc.hits, 1u);
    EXPECT_EQ(check(), 0);
}

TEST_F(PageCacheTest, DirectReadKeepsStatistics) {
    start();
    write_file("d.dat", pattern(kPage));
    FCB *f = bind_file(1, "d.dat");
    char buf[300];
    uint32_t n = g()->dreads, bytes = g()->dreadbytes;
    ASSERT_EQ(zvio81(16, f, 0, 10, buf, 300), 0);
    EXPECT_EQ(g()->dreads, n + 1);
    EXPECT_EQ(g()->dreadbytes, bytes + 300);
    EXPECT_EQ(g()->pc.usedbufs, 0);
}

TEST_F(PageCacheTest, IndexWriteNeverTouchesCache) {
    start();
    write_file("i.idx", pattern(kPage));
    FCB *f = bind_file(2, "i.idx", kKindIndex);
    char buf[64];
    memset(buf, 7, sizeof buf);
    ASSERT_EQ(zvio81(1, f, 0, 512, buf, 64), 0);
    ASSERT_EQ(zvio81(0, f, 0, 512, buf, 64), 0);
    EXPECT_EQ(g()->pc.usedbufs, 0);
    EXPECT_EQ(g()->pc.requests, 0u);
    EXPECT_EQ(read_file("i.idx").substr(512, 64), std::string(64, '\7'));
}

TEST_F(PageCacheTest, MemberDirectReadUsesHostDescriptor) {
    start();
    write_file("host.dat", pattern(2 * kPage));
    FCB *host = bind_file(1, "host.dat");
    FCB *m = bind_member(2, host);
    char buf[50];
    ASSERT_EQ(zvio81(16, m, 0, 5000, buf, 50), 0);
    EXPECT_EQ(memcmp(buf, pattern(5050).data() + 5000, 50), 0);
    unbind_member(2);
}

TEST_F(PageCacheTest, PublicSizeRules) {
    start();
    write_file("d.dat", pattern(kPage));
    FCB *f = bind_file(1, "d.dat", kKindFixed, 100);
    char buf[200];
    memset(buf, 'z', sizeof buf);
    ASSERT_EQ(zvio81x(16, f, 0, 0, buf, 0, 0), 0);
    EXPECT_EQ(memcmp(buf, pattern(100).data(), 100), 0);
    EXPECT_EQ(buf[100], 'z');
    EXPECT_EQ(zvio81x(0, f, 0, 0, buf, -1, 0), 469);
    EXPECT_EQ(zvGetUserErrorCode(), 469);
    EXPECT_EQ(zvio81x(0, nullptr, 0, 0, buf, 10, 0), 61);
}

// ---- Partial writes ---------------------------------------------------------

TEST_F(PageCacheTest, WholePageWriteReadsNothing) {
    start();
    write_file("d.dat", pattern(3 * kPage));
    FCB *f = bind_file(1, "d.dat");
    std::string page(kPage, 'w');
    long before = reads();
    ASSERT_EQ(zvio81(1, f, 0, kPage, page.data(), kPage), 0);
    EXPECT_EQ(reads(), before);
    ASSERT_EQ(zvflushd(f, 0), 0);
    std::string disk = read_file("d.dat");
    EXPECT_EQ(disk.substr(kPage, kPage), page);
}

TEST_F(PageCacheTest, SmallWriteIntoExistingFileKeepsNeighbours) {
    start();
    std::string shadow = pattern(3 * kPage);
    write_file("d.dat", shadow);
    FCB *f = bind_file(1, "d.dat");
    char bytes[10];
    memset(bytes, 0xAA, sizeof bytes);
    ASSERT_EQ(zvio81(1, f, 0, 4196, bytes, 10), 0);
    ASSERT_EQ(zvflushd(f, 0), 0);
    memcpy(shadow.data() + 4196, bytes, 10);
    EXPECT_EQ(read_file("d.dat"), shadow);
}

// A page whose read fails (EIO, or cut short below the end of the file)
// is not a short page at the end: the read or write that needed it fails,
// nothing of it stays cached, and no 0xFF reaches the file.
TEST_F(PageCacheTest, APageThatCannotBeReadIsNeverFilledIn) {
    struct Case {
        const char *what;
        int err;
        long short_by;
    } cases[] = {{"EIO", EIO, 0}, {"one byte short", 0, 1}};
    start();
    const std::string shadow = pattern(3 * kPage);
    write_file("d.dat", shadow);
    FCB *f = bind_file(1, "d.dat");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (int op : {0, 1}) {
            SCOPED_TRACE(op ? "write" : "read");
            char bytes[10];
            memset(bytes, 0xAA, sizeof bytes);
            zv::fault_reset();
            zv::fault_set(IoKind::Read, 1, c.err, false, c.short_by);
            int32_t count = -1;
            EXPECT_EQ(izvio81(op, f, 0, kPage + 100, bytes, 10, &count), 36);
            EXPECT_EQ(g()->sysiocod, EIO);
            EXPECT_EQ(zv::io_calls(IoKind::Read), 1);
            zv::fault_reset();
            EXPECT_EQ(zvgetpag81(1, 0, kPage, 5, nullptr), nullptr) << "nothing cached";
            EXPECT_EQ(check(), 0);
        }
    }
    ASSERT_EQ(zvflushd(f, 0), 0);
    EXPECT_EQ(read_file("d.dat"), shadow);
}

TEST_F(PageCacheTest, PageBeyondWrittenEndIsNotRead) {
    start();
    write_file("d.dat", pattern(kPage));
    FCB *f = bind_file(1, "d.dat");
    char bytes[10] = {1, 2, 3};
    long before = reads();
    ASSERT_EQ(zvio81(1, f, 0, 2 * kPage + 50, bytes, 10), 0);
    EXPECT_EQ(reads(), before);
    // The first bytes of the new page are filler until written.
    char back[60];
    ASSERT_EQ(zvio81(0, f, 0, 2 * kPage, back, 60), 0);
    EXPECT_EQ(static_cast<unsigned char>(back[0]), 0xFF);
    EXPECT_EQ(back[50], 1);
}

TEST_F(PageCacheTest, ForceReadFlagsReadPagesBeforePartialWrites) {
    start();
    write_file("d.dat", pattern(kPage));
    FCB *f = bind_file(1, "d.dat");
    // The file grew behind the engine's back (as a rebuild or a key-change
    // replay may find it): the flags make the cache read the page first.
    write_file("d.dat", pattern(3 * kPage));
    char b[4] = {1, 2, 3, 4};
    for (uint8_t *flag : {&g()->pc.forceread_rebuild, &g()->pc.forceread_recovery}) {
        *flag = 1;
        long before = reads();
        uint32_t at = flag == &g()->pc.forceread_rebuild ? 2 * kPage + 10 : kPage + 10;
        ASSERT_EQ(zvio81(1, f, 0, at, b, 4), 0);
        EXPECT_EQ(reads(), before + 1);
        *flag = 0;
    }
    f->hdr.base.numrec = 3 * kPage - 1;
    ASSERT_EQ(zvflushd(f, 0), 0);
    std::string disk = read_file("d.dat");
    EXPECT_EQ(disk.substr(2 * kPage + 14), pattern(3 * kPage).substr(2 * kPage + 14));
    EXPECT_EQ(disk.substr(kPage, 10), pattern(kPage + 10).substr(kPage));
}

// ---- Growth without holes ------------------------------------------------------

// Pages past the end of the file are written back out of order (the least
// recently used first): the file must still grow without a hole, which
// reads as zeros. A write that starts past the bytes written first puts the
// dirty pages below it on disk, lowest first, and 0xFF over any stretch
// that no page holds.
TEST_F(PageCacheTest, WritesPastTheEndNeverLeaveAHole) {
    struct Case {
        const char *what;
        bool direct;     // the high write goes straight to the file (else a victim's write-back)
        bool skip_page;  // page 2 is never written: its stretch is filled
    } cases[] = {{"victim", false, false}, {"victim over an unwritten page", false, true},
                 {"direct write", true, false}, {"direct write over an unwritten page", true, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        start(c.skip_page ? 3 : 4);  // one buffer free after pages 1 (2) and 3
        write_file("d.dat", std::string(kPage, 'h'));
        FCB *f = bind_file(1, "d.dat");
        f->hdr.base.numrec = 8 * kPage - 1;  // the records handed out reach page 7
        std::string shadow(kPage, 'h');
        shadow.resize(8 * kPage, '\xFF');
        auto put = [&](int page, char mark, int op = 1) {
            std::string rec(kPage, mark);
            ASSERT_EQ(zvio81(op, f, 0, uint32_t(page * kPage), rec.data(), kPage), 0);
            memcpy(shadow.data() + page * kPage, rec.data(), kPage);
        };
        put(1, '1');
        if (!c.skip_page) put(2, '2');
        put(3, '3');
        // Pages 1 and 2 are used again: page 3 is the next victim.
        char b = 'u';
        ASSERT_EQ(zvio81(1, f, 0, kPage + 5, &b, 1), 0);
        shadow[kPage + 5] = b;
        if (!c.skip_page) {
            ASSERT_EQ(zvio81(1, f, 0, 2 * kPage + 5, &b, 1), 0);
            shadow[2 * kPage + 5] = b;
        }
        size_t end = 4 * kPage;
        if (c.direct) {
            put(5, '5', 17);
            end = 6 * kPage;
        } else {
            put(4, '4');
            put(5, '5');  // takes page 3's buffer
        }
        // The write-back may take page 3's dirty neighbours above it along.
        std::string disk = read_file("d.dat");
        ASSERT_GE(disk.size(), end);
        EXPECT_EQ(disk.find('\0'), std::string::npos) << "a hole at " << disk.find('\0');
        EXPECT_EQ(disk, shadow.substr(0, disk.size()));
        ASSERT_EQ(zvflushd(f, 0), 0);
        EXPECT_EQ(read_file("d.dat"), shadow.substr(0, read_file("d.dat").size()));
        EXPECT_EQ(check(), 0);
        unbind_file(1);
        unlink("d.dat");
        zvtest::stop_engine();
    }
}

// ---- Page runs ---------------------------------------------------------------

// A dirty page goes to the file with the dirty pages next to it: one write
// per stage of pages, lowest first, so that a record crossing from one of
// them into the next never reaches the file half at a time. Pages apart
// are written apart.
TEST_F(PageCacheTest, WriteBackTakesNeighbouringDirtyPagesInOneWrite) {
    start(32);
    const int stage = g()->pc.stagepages;
    ASSERT_EQ(stage, zv::kStageBytes / kPage);
    const int run = stage + 4;  // one stage and a part
    std::string shadow = pattern((run + 3) * kPage);
    write_file("d.dat", shadow);
    FCB *f = bind_file(1, "d.dat");
    // Records crossing every page boundary of pages 0 .. run - 1, and one
    // byte in page run + 2 (page run + 1 stays clean).
    for (int p = 1; p < run; p++) {
        std::string rec(16, char('a' + p % 26));
        ASSERT_EQ(zvio81(1, f, 0, uint32_t(p * kPage - 8), rec.data(), 16), 0);
        memcpy(shadow.data() + p * kPage - 8, rec.data(), 16);
    }
    char b = 'x';
    ASSERT_EQ(zvio81(1, f, 0, uint32_t((run + 2) * kPage), &b, 1), 0);
    shadow[size_t(run + 2) * kPage] = b;
    long before = writes();
    ASSERT_EQ(zvflushd(f, 0), 0);
    EXPECT_EQ(writes() - before, 3) << "a stage, the rest of the run, the page apart";
    EXPECT_EQ(read_file("d.dat"), shadow);
    EXPECT_EQ(check(), 0);
}

// The page cipher of an enciphered file left as it is (what the hook is
// given is stored as it stands), so that the file reads plainly.
void *plain_cipher(void *buf, uint32_t, uint32_t, int32_t, int, uint32_t, void *, int32_t, int) { return buf; }

// Between two calls the file holds every record whole. Each case rewrites a
// record A across a page boundary (both its pages dirty afterwards), then
// does what writes one of those pages back; the file as it then lies (what
// a kill between calls leaves) must hold A wholly old or wholly new, and the
// write-back costs no more writes than the case names.
TEST_F(PageCacheTest, NoRecordTornBetweenCalls) {
    struct Case {
        const char *what;
        int sect;       // pages of sect * 128 bytes
        int dbufs;      // cached pages
        bool cipher;    // an enciphered file
        int cross;      // A crosses into this page from the one below
        int act;        // what follows A's write (below)
        long writes;    // platform writes from A's write on
    } cases[] = {
        {"a write over several pages that ends in A's first page", 32, 8, false, 5, 1, 1},
        {"a write over several pages that starts in A's last page", 32, 8, false, 2, 2, 1},
        {"a victim when the stage holds fewer than two pages", 512, 3, false, 1, 3, 2},
        {"a cache of one page", 32, 1, false, 2, 0, 2},
        {"a write-back nested in a staged run", 32, 8, false, 2, 4, 2},
        {"a victim of an enciphered file whose pages are smaller than a cipher unit", 4, 3, true, 2, 3, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        start(c.dbufs, c.sect);
        if (c.cipher) g()->pagehook = plain_cipher;
        const int ps = c.sect * 128;
        std::string shadow = pattern(size_t(8) * size_t(ps));
        write_file("d.dat", shadow);
        FCB *f = bind_file(1, "d.dat");
        if (c.cipher) f->cipherclass = 2;
        auto put = [&](uint64_t at, size_t len, char mark) {
            std::string bytes(len, mark);
            ASSERT_EQ(zvio81(1, f, 0, uint32_t(at), bytes.data(), int32_t(len)), 0);
            memcpy(shadow.data() + at, bytes.data(), len);
        };
        const uint64_t a_at = uint64_t(c.cross) * uint64_t(ps) - 40;
        const std::string a_old = shadow.substr(a_at, 100);
        long before = writes();
        put(a_at, 100, 'A');
        switch (c.act) {
        case 1:  // its first and last pages and the whole pages between them in one write
            put(uint64_t(ps) + 100, size_t(3 * ps - 50), 'C');
            break;
        case 2:
            put(uint64_t(c.cross) * uint64_t(ps) + 100, size_t(3 * ps - 50), 'C');
            break;
        case 3:  // pages of other records read in: A's least recently used page is the victim
            for (int p : {5, 6}) {
                char b = 0;
                ASSERT_EQ(zvio81(0, f, 0, uint32_t(p * ps), &b, 1), 0);
            }
            break;
        case 4: {
            PAGEBUF *b = zvgetpag81(1, 0, uint32_t((c.cross - 1) * ps), kPageLookup, nullptr);
            ASSERT_NE(b, nullptr);
            g()->pc.staging = 1;
            EXPECT_EQ(zvwrtbuf(b, 1), 0);
            g()->pc.staging = 0;
            break;
        }
        default:
            break;
        }
        EXPECT_EQ(writes() - before, c.writes);
        const std::string a_disk = read_file("d.dat").substr(a_at, 100);
        size_t fresh = 0;  // bytes of A that are new in the file
        for (size_t i = 0; i < a_disk.size(); i++) fresh += a_disk[i] == 'A' && a_old[i] != 'A';
        EXPECT_TRUE(a_disk == a_old || a_disk == std::string(100, 'A'))
            << "A lies torn: " << fresh << " of its 100 bytes new";
        ASSERT_EQ(zvflushd(f, 0), 0);
        EXPECT_EQ(read_file("d.dat"), shadow);
        EXPECT_EQ(check(), 0);
        unbind_file(1);
        unlink("d.dat");
        zvtest::stop_engine();
    }
}

TEST_F(PageCacheTest, RunReadTakesMiddlePagesDirectlyOrFromCache) {
    start();
    std::string data = pattern(5 * kPage);
    write_file("d.dat", data);
    FCB *f = bind_file(1, "d.dat");
    std::string buf(3 * kPage + 10, '\0');
    long before = reads();
    ASSERT_EQ(zvio81(0, f, 0, 100, buf.data(), int32_t(buf.size())), 0);
    EXPECT_EQ(buf, data.substr(100, buf.size()));
    // First piece page, one read for both middle pages, last piece page.
    EXPECT_EQ(reads(), before + 3);
    EXPECT_EQ(g()->pc.usedbufs, 2);

    // A cached middle page, here made dirty, is taken from the cache.
    char mark[4] = {'D', 'I', 'R', 'T'};
    ASSERT_EQ(zvio81(1, f, 0, 2 * kPage + 8, mark, 4), 0);
    memcpy(data.data() + 2 * kPage + 8, mark, 4);
    before = reads();
    ASSERT_EQ(zvio81(0, f, 0, 100, buf.data(), int32_t(buf.size())), 0);
    EXPECT_EQ(buf, data.substr(100, buf.size()));
    // Pages 0 and 3 hit; page 1 read alone; page 2 from the cache.
    EXPECT_EQ(reads(), before + 1);
    EXPECT_EQ(check(), 0);
}

TEST_F(PageCacheTest, RunWriteIsOneCallAndDropsCachedCopies) {
    start();
    std::string data = pattern(6 * kPage);
    write_file("d.dat", data);
    FCB *f = bind_file(1, "d.dat");
    char b[8];
    ASSERT_EQ(zvio81(0, f, 0, 2 * kPage, b, 8), 0);  // cache page 2
    ASSERT_EQ(g()->pc.usedbufs, 1);
    std::string w(4 * kPage, 'R');
    long before = writes();
    ASSERT_EQ(zvio81(1, f, 0, kPage, w.data(), int32_t(w.size())), 0);
    // Page 1 is the first piece (cached), pages 2..4 bypass the cache; the
    // three go in one platform write, so that a process ended at any write
    // leaves the bytes of the call all in the file or none.
    EXPECT_EQ(writes(), before + 1);
    EXPECT_EQ(read_file("d.dat").substr(kPage, w.size()), w);
    memcpy(data.data() + kPage, w.data(), w.size());
    ASSERT_EQ(zvio81(0, f, 0, 2 * kPage, b, 8), 0);
    EXPECT_EQ(std::string(b, 8), std::string(8, 'R'));
    ASSERT_EQ(zvflushd(f, 0), 0);
    EXPECT_EQ(read_file("d.dat"), data);
    EXPECT_EQ(check(), 0);
}

// ---- Short pages and 4 GB -----------------------------------------------------

TEST_F(PageCacheTest, ReadPastValidBytesGives36) {
    start();
    write_file("d.dat", pattern(kPage + 100));
    FCB *f = bind_file(1, "d.dat");
    char buf[40];
    int32_t count = -1;
    EXPECT_EQ(izvio81(0, f, 0, kPage + 80, buf, 40, &count), 36);
    EXPECT_EQ(count, 20);
    EXPECT_EQ(memcmp(buf, pattern(kPage + 100).data() + kPage + 80, 20), 0);
}

TEST_F(PageCacheTest, NarrowFileRefusesOffsetsPast4GB) {
    start();
    write_file("d.dat", pattern(kPage));
    FCB *f = bind_file(1, "d.dat");
    char buf[16] = {};
    EXPECT_EQ(zvio81(1, f, 1, 0, buf, 16), 39);
    EXPECT_EQ(zvio81(0, f, 1, 0, buf, 16), 36);
    EXPECT_EQ(zvio81(1, f, 0, 0xFFFFFFF8u, buf, 16), 39);
    EXPECT_EQ(zvio81(0, f, 0, 0xFFFFFFF8u, buf, 16), 36);
    EXPECT_EQ(g()->pc.usedbufs, 0);
}

TEST_F(PageCacheTest, WideFileRoundTripsAbove4GB) {
    start();
    write_file("w.dat", pattern(kPage));
    FCB *f = bind_file(1, "w.dat", kKindFixed, 100, true);
    char out[32], in[32];
    for (int i = 0; i < 32; i++) out[i] = char('a' + i % 26);
    ASSERT_EQ(zvio81(1, f, 1, 8192, out, 32), 0);
    ASSERT_EQ(zvio81(0, f, 1, 8192, in, 32), 0);
    EXPECT_EQ(memcmp(in, out, 32), 0);
    f->hdr.ext.numrech = 1;
    f->hdr.base.numrec = 8192 + 31;
    ASSERT_EQ(zvflushd(f, 1), 0);
    memset(in, 0, sizeof in);
    ASSERT_EQ(zvio81(0, f, 1, 8192, in, 32), 0);
    EXPECT_EQ(memcmp(in, out, 32), 0);
}

// ---- Purge ----------------------------------------------------------------------

TEST_F(PageCacheTest, PurgedNumberServesTheNextFileFromDisk) {
    start();
    write_file("a.dat", std::string(kPage, 'A'));
    write_file("b.dat", std::string(kPage, 'B'));
    FCB *a = bind_file(5, "a.dat");
    char buf[16];
    ASSERT_EQ(zvio81(0, a, 0, 0, buf, 16), 0);
    unbind_file(5);
    EXPECT_EQ(g()->pc.usedbufs, 0);
    FCB *b = bind_file(5, "b.dat");
    ASSERT_EQ(zvio81(0, b, 0, 0, buf, 16), 0);
    EXPECT_EQ(std::string(buf, 16), std::string(16, 'B'));
}

TEST_F(PageCacheTest, PurgingAMemberDropsEveryPageOfItsHost) {
    start();
    write_file("host.dat", pattern(4 * kPage));
    FCB *host = bind_file(1, "host.dat");
    FCB *m = bind_member(2, host);
    char buf[8];
    ASSERT_EQ(zvio81(0, host, 0, 0, buf, 8), 0);
    ASSERT_EQ(zvio81(0, m, 0, 3 * kPage, buf, 8), 0);  // cached under the host's number
    EXPECT_EQ(g()->pc.usedbufs, 2);
    ASSERT_EQ(zvflushd(m, 1), 0);
    EXPECT_EQ(g()->pc.usedbufs, 0);
    unbind_member(2);
}

TEST_F(PageCacheTest, VirtuallyClosedFileIsServedFromCacheAndReopenedOnMiss) {
    start();
    write_file("d.dat", pattern(3 * kPage));
    FCB *f = bind_file(1, "d.dat");
    char buf[8];
    ASSERT_EQ(zvio81(0, f, 0, 0, buf, 8), 0);
    mbclosx(f, f->fd);
    f->state = 'v';
    long opens = zv::io_calls(IoKind::Open);
    ASSERT_EQ(zvio81(0, f, 0, 16, buf, 8), 0);
    EXPECT_EQ(zv::io_calls(IoKind::Open), opens);
    EXPECT_EQ(f->state, 'v');
    ASSERT_EQ(zvio81(0, f, 0, kPage, buf, 8), 0);  // a miss reopens it
    EXPECT_EQ(f->state, 'y');
    EXPECT_GE(f->fd, 0);
    EXPECT_EQ(memcmp(buf, pattern(kPage + 8).data() + kPage, 8), 0);

    mbclosx(f, f->fd);
    f->state = 'v';
    zv::fault_set(IoKind::Open, 1, EMFILE, true);
    EXPECT_EQ(zvio81(0, f, 0, 2 * kPage, buf, 8), 38);
    zv::fault_reset();
    EXPECT_EQ(check(), 0);
}

// ---- Coherence ----------------------------------------------------------------

TEST_F(PageCacheTest, DirectHeaderWriteAndCachedRecordsBothReachDisk) {
    start();
    std::string shadow = pattern(2 * kPage);
    write_file("d.dat", shadow);
    FCB *f = bind_file(1, "d.dat");
    std::string rec(100, 'r');
    ASSERT_EQ(zvio81(1, f, 0, 200, rec.data(), 100), 0);  // page 0 dirty
    memcpy(shadow.data() + 200, rec.data(), 100);
    std::string hdr(128, 'h');
    ASSERT_EQ(zvio81(17, f, 0, 0, hdr.data(), 128), 0);  // header written directly
    memcpy(shadow.data(), hdr.data(), 128);
    ASSERT_EQ(zvflushd(f, 0), 0);
    EXPECT_EQ(read_file("d.dat"), shadow);
}

TEST_F(PageCacheTest, DirectReadSeesDirtyCachedBytes) {
    start();
    write_file("d.dat", pattern(kPage));
    FCB *f = bind_file(1, "d.dat");
    std::string rec(50, 'n');
    ASSERT_EQ(zvio81(1, f, 0, 1000, rec.data(), 50), 0);
    char buf[100];
    ASSERT_EQ(zvio81(16, f, 0, 980, buf, 100), 0);
    EXPECT_EQ(memcmp(buf, pattern(1000).data() + 980, 20), 0);
    EXPECT_EQ(std::string(buf + 20, 50), rec);
    // Bytes that exist only in the cache, past the disk's end, are delivered.
    ASSERT_EQ(zvio81(1, f, 0, kPage + 10, rec.data(), 50), 0);
    int32_t count = 0;
    EXPECT_EQ(izvio81(16, f, 0, kPage + 10, buf, 50, &count), 0);
    EXPECT_EQ(count, 50);
    EXPECT_EQ(std::string(buf, 50), rec);
}

TEST_F(PageCacheTest, ForceToDiskWritesEveryPageAtOnceButMemberFlagDoesNot) {
    start();
    write_file("d.dat", pattern(2 * kPage));
    FCB *f = bind_file(1, "d.dat");
    char b[4] = {9, 9, 9, 9};
    f->opflags |= kOpMember;
    long before = writes();
    ASSERT_EQ(zvio81(1, f, 0, 10, b, 4), 0);
    EXPECT_EQ(writes(), before);
    f->opflags &= ~kOpMember;
    f->stflags |= kStForceDisk;
    ASSERT_EQ(zvio81(1, f, 0, 20, b, 4), 0);
    EXPECT_EQ(writes(), before + 1);
    EXPECT_EQ(read_file("d.dat").substr(10, 14), std::string("\t\t\t\t", 4) + pattern(20).substr(14, 6) + "\t\t\t\t");
}

// ---- Dedicated pages ------------------------------------------------------------

TEST_F(PageCacheTest, QuotaKeepsMostRecentlyDedicatedPages) {
    start(16);
    g()->pc.dedtotal = 4;
    write_file("q.dat", pattern(4 * kPage));
    write_file("o.dat", pattern(48 * kPage));
    FCB *q = bind_file(1, "q.dat");
    FCB *o = bind_file(2, "o.dat");
    q->dedquota = 2;
    char buf[8];
    for (int p = 0; p < 4; p++) ASSERT_EQ(zvio81(0, q, 0, uint32_t(p * kPage), buf, 8), 0);
    EXPECT_EQ(q->dedcount, 2);
    for (int p = 0; p < 48; p++) ASSERT_EQ(zvio81(0, o, 0, uint32_t(p * kPage), buf, 8), 0);
    long before = reads();
    ASSERT_EQ(zvio81(0, q, 0, 0, buf, 8), 0);
    ASSERT_EQ(zvio81(0, q, 0, kPage, buf, 8), 0);
    EXPECT_EQ(reads(), before);  // both dedicated pages stayed
    EXPECT_EQ(check(), 0);
    ASSERT_EQ(zvsplflush(q, 35), 0);
    EXPECT_EQ(q->dedquota, 0);
    EXPECT_EQ(q->dedcount, 0);
    EXPECT_EQ(g()->pc.dedused, 0);
    EXPECT_EQ(check(), 0);
}

TEST_F(PageCacheTest, DedicatedCountsStayExactAfterFailedWriteBackAndHits) {
    start(4);
    g()->pc.dedtotal = 2;
    write_file("q.dat", pattern(8 * kPage));
    write_file("o.dat", pattern(8 * kPage));
    FCB *q = bind_file(1, "q.dat");
    FCB *o = bind_file(2, "o.dat");
    char buf[8] = {1};
    for (int p = 0; p < 4; p++) ASSERT_EQ(zvio81(1, o, 0, uint32_t(p * kPage), buf, 8), 0);
    q->dedquota = 2;
    zv::fault_set(IoKind::Write, 1, EIO, true);
    EXPECT_NE(zvio81(0, q, 0, 0, buf, 8), 0);  // the dirty victim cannot be written
    EXPECT_EQ(q->dedcount, 0);
    EXPECT_EQ(check(), 0);
    zv::fault_reset();
    q->dedquota = 0;
    ASSERT_EQ(zvio81(0, q, 0, 0, buf, 8), 0);
    q->dedquota = 1;
    for (int i = 0; i < 3; i++) ASSERT_EQ(zvio81(0, q, 0, 0, buf, 8), 0);  // hits
    q->dedquota = 0;
    ASSERT_EQ(zvio81(0, q, 0, 0, buf, 8), 0);
    EXPECT_EQ(check(), 0);
}

// ---- Write-back failures -------------------------------------------------------

TEST_F(PageCacheTest, FailedVictimWriteBackKeepsPageAndLogs) {
    start(2);
    write_file("d.dat", pattern(4 * kPage));
    FCB *f = bind_file(1, "d.dat");
    char b[4] = {5, 5, 5, 5};
    ASSERT_EQ(zvio81(1, f, 0, 0, b, 4), 0);
    ASSERT_EQ(zvio81(1, f, 0, kPage, b, 4), 0);
    zv::fault_set(IoKind::Write, 1, ENOSPC, true);
    char r[4];
    EXPECT_EQ(zvio81(0, f, 0, 2 * kPage, r, 4), 37);
    EXPECT_EQ(g()->pc.usedbufs, 2);
    zv::fault_reset();
    std::string log = read_file("ZVSTATUS.QVS");
    EXPECT_NE(log.find("FAILED IO: zvwrtbuf...: 37"), std::string::npos);
    EXPECT_NE(log.find("d.dat: 37"), std::string::npos);
    ASSERT_EQ(zvflushd(f, 0), 0);
    std::string disk = read_file("d.dat");
    EXPECT_EQ(disk.substr(0, 4), std::string(4, '\5'));
    EXPECT_EQ(disk.substr(kPage, 4), std::string(4, '\5'));
}

TEST_F(PageCacheTest, FlushSurvivesEveryFailedWrite) {
    start(32);
    for (long n = 1;; n++) {
        std::string shadow = pattern(20 * kPage);
        write_file("d.dat", shadow);
        FCB *f = bind_file(1, "d.dat");
        for (int p = 0; p < 20; p++) {
            char b[3] = {char(n), char(p), 'x'};
            ASSERT_EQ(zvio81(1, f, 0, uint32_t(p * kPage + 7), b, 3), 0);
            memcpy(shadow.data() + p * kPage + 7, b, 3);
        }
        zv::fault_set(IoKind::Write, n, EIO);
        int rc = zvflushd(f, 0);
        bool hit = zv::io_calls(IoKind::Write) >= n;
        zv::fault_reset();
        EXPECT_TRUE(rc == 0 || rc == 37) << rc;
        ASSERT_EQ(zvflushd(f, 0), 0);
        EXPECT_EQ(read_file("d.dat"), shadow) << "failed write " << n;
        unbind_file(1);
        unlink("d.dat");
        if (!hit) break;
    }
}

// ---- Hot path -------------------------------------------------------------------

TEST_F(PageCacheTest, CachedReadMakesNoCallAndNoAllocation) {
    start();
    write_file("d.dat", pattern(kPage));
    FCB *f = bind_file(1, "d.dat");
    char buf[64];
    ASSERT_EQ(zvio81(0, f, 0, 0, buf, 64), 0);
    long calls = reads() + writes();
    uint64_t allocs = zv::platform_alloc_count();
    int32_t pooled = g()->lists[2].free;
    for (int i = 0; i < 10000; i++) {
        ASSERT_EQ(zvio81(0, f, 0, uint32_t(i % 4000), buf, 64), 0);
        ASSERT_EQ(zvio81(1, f, 0, uint32_t(i % 4000), buf, 64), 0);
    }
    EXPECT_EQ(reads() + writes(), calls);
    EXPECT_EQ(zv::platform_alloc_count(), allocs);
    EXPECT_EQ(g()->lists[2].free, pooled);
}

// A prefetch only looks: a cached page keeps its place in the LRU order, an
// uncached one is not read, no count moves, and bytes past the page's end
// or a request of nothing are passed by.
TEST_F(PageCacheTest, PrefetchLeavesTheCacheAsItIs) {
    start(4);
    write_file("d.dat", pattern(8 * kPage));
    FCB *f = bind_file(1, "d.dat");
    char buf[8];
    for (uint32_t p = 0; p < 3; p++) ASSERT_EQ(zvio81(0, f, 0, p * kPage, buf, 8), 0);
    auto lru = [&] {
        std::vector<const PAGEBUF *> order;
        for (PAGELINK *l = g()->datlru.next; l != &g()->datlru; l = l->next) order.push_back(l->owner);
        return order;
    };
    const std::vector<const PAGEBUF *> before = lru();
    const uint32_t req = g()->pc.requests, hits = g()->pc.hits;
    const long calls = reads() + writes();
    zv::pagecache_prefetch(f, 10, 64);                 // the least recent page
    zv::pagecache_prefetch(f, 2 * kPage - 8, 64);      // the tail of a page
    zv::pagecache_prefetch(f, 5 * kPage, 64);          // not cached
    zv::pagecache_prefetch(f, kPage, 0);
    EXPECT_EQ(lru(), before);
    EXPECT_EQ(g()->pc.requests, req);
    EXPECT_EQ(g()->pc.hits, hits);
    EXPECT_EQ(reads() + writes(), calls);
    EXPECT_EQ(g()->pc.usedbufs, 3);
    EXPECT_EQ(check(), 0);
}

// The lookaside in front of the hash chains is a hint: with every slot
// pointing at one page (the same offset of another file, or a free page),
// reads still get their own bytes, and every request that is no hit reads
// its page once.
TEST_F(PageCacheTest, MisleadingLookasideSlotsAreCheckedBeforeUse) {
    start(4);
    const std::string bytes = pattern(40 * kPage);
    write_file("d.dat", bytes);
    write_file("e.dat", std::string(2 * kPage, 'e'));
    FCB *f = bind_file(1, "d.dat");
    FCB *e = bind_file(2, "e.dat");
    char buf[64];
    for (int pass = 0; pass < 2; pass++) {
        const long before = reads();
        const uint32_t req = g()->pc.requests, hits = g()->pc.hits;
        for (int i = 0; i < 400; i++) {
            // The decoy: the page of e.dat at offset 0, then freed in pass 1.
            ASSERT_EQ(zvio81(0, e, 0, 0, buf, 8), 0);
            PAGEBUF *decoy = zvgetpag81(2, 0, 0, kPageLookup, nullptr);
            ASSERT_NE(decoy, nullptr);
            if (pass == 1) clrpag(decoy);
            for (uint32_t j = 0; j <= g()->datlookmask; j++) g()->datlook[j] = decoy;
            const uint32_t at = uint32_t((i * 7919) % (40 * kPage - 64)) % (i % 2 ? 40 * kPage : kPage - 64);
            ASSERT_EQ(zvio81(0, f, 0, at, buf, 64), 0) << i;
            ASSERT_EQ(memcmp(buf, bytes.data() + at, 64), 0) << pass << " " << i;
        }
        EXPECT_GT(g()->pc.requests - req, g()->pc.hits - hits) << "the small cache misses";
        EXPECT_EQ(reads() - before, long(g()->pc.requests - req - (g()->pc.hits - hits))) << pass;
        EXPECT_EQ(check(), 0);
    }
}

TEST_F(PageCacheTest, LookupCostStaysFlatAsTheCacheGrows) {
    // Small pages so that 100,000 of them fit in memory.
    auto time_hits = [&](int pages) {
        zvtest::start_engine(8, 4, 1, pages);
        zv::fault_reset();
        write_file("big.dat", pattern(size_t(pages) * 128));
        FCB *f = bind_file(1, "big.dat");
        char b[8];
        for (int p = 0; p < pages; p++) zvio81(0, f, 0, uint32_t(p * 128), b, 8);
        EXPECT_EQ(g()->pc.usedbufs, pages);
        EXPECT_EQ(g()->dathashsize, uint32_t((pages + 3) / 4));
        // Every bucket holds about four pages.
        uint32_t longest = 0;
        for (uint32_t i = 0; i < g()->dathashsize; i++) {
            uint32_t n = 0;
            for (PAGELINK *l = g()->dathash[i].next; l != &g()->dathash[i]; l = l->next) n++;
            longest = n > longest ? n : longest;
        }
        EXPECT_LE(longest, 8u);
        // The fastest of several rounds: a busy machine slows some rounds
        // down, never speeds one up, so the minimum measures the lookup.
        double ns = 1e18;
        for (int round = 0; round < 5; round++) {
            auto t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < 40000; i++) zvio81(0, f, 0, uint32_t(((i + round * 40000) * 7919) % pages) * 128, b, 8);
            ns = std::min(ns, std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / 40000);
        }
        zvtest::stop_engine();
        unlink("big.dat");
        return ns;
    };
    double small = time_hits(1000);
    double large = time_hits(100000);
    RecordProperty("ns_per_hit_1000", std::to_string(small));
    RecordProperty("ns_per_hit_100000", std::to_string(large));
    // Generous: cache misses of a larger table cost something, a list scan
    // would cost a hundred times more.
    EXPECT_LT(large, small * 10 + 2000);
}

// ---- Mutexes and utilities -------------------------------------------------------

TEST_F(PageCacheTest, NamedMutexCountsAndRefusals) {
    start();
    EXPECT_EQ(zvFILMTX("m.lck", 1 | 4 | 8), 0);
    EXPECT_EQ(zvFILMTX("m.lck", 1 | 4), 0);
    EXPECT_EQ(zvFILMTX("m.lck", 2 | 4), 0);
    EXPECT_EQ(zvFILMTX("m.lck", 1), 2);  // still held after one release
    EXPECT_EQ(zvFILMTX("m.lck", 2 | 4), 0);
    EXPECT_EQ(zvFILMTX("m.lck", 2), 101);
    EXPECT_EQ(zvFILMTX("m.lck", 1 | 4 | 32), 0);
    EXPECT_EQ(zvFILMTX("m.lck", 1 | 4), 2);  // exclusive: no counted re-entry
    EXPECT_EQ(zvFILMTX("m.lck", 2), 0);
    EXPECT_EQ(zvFILMTX("n.lck", 1 | 8), 0);
    EXPECT_EQ(zvFILMTX("n.lck", 1), 2);
    EXPECT_EQ(zvFILMTX("n.lck", 2 | 16), 0);
    EXPECT_NE(access("n.lck", F_OK), 0);
    EXPECT_EQ(zvFILMTX("x.lck", 1), 12);
    EXPECT_EQ(zvFILMTX("x.lck", 0), 446);
    EXPECT_EQ(zvFILMTX("x.lck", 3), 446);
    EXPECT_EQ(zvFILMTX(nullptr, 1), 130);
    EXPECT_EQ(zvFILMTX("", 1), 130);
    EXPECT_EQ(zvFILMTX(std::string(300, 'n').c_str(), 1 | 8), 139);
}

TEST_F(PageCacheTest, NamedMutexHeldByAnotherProcess) {
    start();
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t pid = fork();
    if (pid == 0) {
        int rc = zvFILMTX("p.lck", 1 | 8);
        char c = char(rc);
        (void)!write(ready[1], &c, 1);
        (void)!read(done[0], &c, 1);
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 0);
    EXPECT_EQ(zvFILMTX("p.lck", 1), 156);
    (void)!write(done[1], &c, 1);
    int status;
    waitpid(pid, &status, 0);
    EXPECT_EQ(zvFILMTX("p.lck", 1), 0);
    EXPECT_EQ(zvFILMTX("p.lck", 2), 0);
}

TEST_F(PageCacheTest, FillWritesFFInPieces) {
    start();
    write_file("i.idx", pattern(2 * kPage));
    FCB *f = bind_file(1, "i.idx", kKindIndex);
    long before = writes();
    EXPECT_EQ(zvfillff81(f, 0, 100, 0), 0);
    EXPECT_EQ(writes(), before);
    EXPECT_EQ(zvfillff81(f, 0, 100, 5000), 0);
    EXPECT_EQ(writes(), before + 3);  // 2048 + 2048 + 904
    std::string disk = read_file("i.idx");
    EXPECT_EQ(disk.substr(100, 5000), std::string(5000, '\xFF'));
    EXPECT_EQ(disk.substr(0, 100), pattern(100));
    EXPECT_EQ(disk.substr(5100), pattern(2 * kPage).substr(5100));
}

TEST_F(PageCacheTest, CorruptIndexIsReportedAndMarked) {
    start();
    write_file("i.idx", pattern(kPage));
    FCB *f = bind_file(1, "i.idx", kKindIndex);
    uerr(0);
    EXPECT_EQ(setidxcorrupt(f, "bad node", 0, 527), 527);
    EXPECT_EQ(f->hdr.base.updflg, 'R');
    auto lines = zvtest::lines_of(read_file("ZVSTATUS.QVS"));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], " - User# 00001\tbad node");
    EXPECT_EQ(lines[3], " - User# 00001\ti.idx [0]: 527");
}

}  // namespace
