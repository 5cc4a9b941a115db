// Files whose nodes the instance's node buffers cannot hold: a set made by
// an instance with 2048-byte nodes and handled by one with 512-byte nodes,
// a superfile host handled by an instance of another node size, and data
// files whose header holds a damaged node-size field. The rebuild, the
// compaction and the verification answer as the ordinary open of the file
// answers (40 nodes larger than the node buffers, 13 a field that is no
// size, 812 no node size, 417 a host of another node size) and change no
// file; an instance of the node size the files were made with repairs
// them.
#include <set>
#include <string>
#include <vector>

#include "tests/engine/maint/cmpfix.h"
#include "tests/support/damage.h"

namespace {

using namespace cmptest;

class RblNodeSizeTest : public CmpTest {
protected:
    // Stops the instance and starts it again with nodes of sectors x 128
    // bytes.
    static void restart(int sectors) {
        ASSERT_EQ(CLISAM(), 0);
        ASSERT_EQ(INTISAMX(16, 60, sectors, 32, rbltest::kProfile), 0);
    }
    // The ordinary open of a file on a spare number: its code (the file
    // closed again when it opens).
    static int open_code(const std::string &name) {
        int rc = OPNFIL(50, name.c_str(), 0);
        if (rc == 0) CLSFIL(50, 0);
        return rc;
    }
    // A variable-length set with 8-byte offsets (its index with duplicates
    // ends with a position of 8 bytes).
    static void widen(RblSet &s) {
        for (XCREblk &b : s.x) b.mode = 0x42;
        s.idx[1].ikeylen = 20 + 8;
    }
    static int verify(RblSet &s) {
        const std::string dat = s.dat();
        VERIFYFILEOPT o{};
        o.flags = 2 | 8;
        o.filename = dat.c_str();
        o.output = [](const char *) { return 0; };
        o.error = [](VERIFYERR *, const char *) { return 0; };
        return zvVerifyFile(&o);
    }
    // The rebuild, the compaction and the verification of s answer `code`
    // and leave every file as it was.
    void refused_unchanged(RblSet &s, int code) {
        const Files before = files();
        EXPECT_EQ(s.rebuild(), code) << status_log();
        EXPECT_TRUE(files() == before) << "the rebuild changed a file";
        EXPECT_EQ(compact(s), code) << status_log();
        EXPECT_TRUE(files() == before) << "the compaction changed a file";
        EXPECT_EQ(verify(s), code);
        EXPECT_TRUE(files() == before) << "the verification changed a file";
    }
};

// A variable-length data file made with 2048-byte nodes keeps its free
// space in an index of such nodes: the set is refused by an instance with
// 512-byte nodes as the data file's open refuses it, and repaired by one
// with 2048. (A fixed-length data file holds no nodes.)
TEST_F(RblNodeSizeTest, ASetMadeWithLargerNodesIsRefusedAsItsOpenRefusesIt) {
    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "8-byte offsets" : "4-byte offsets");
        restart(16);
        RblSet s(wide ? "bigwide" : "big", Kind::Variable);
        if (wide) widen(s);
        const std::vector<std::string> live = fill(s, 80, 7);
        restart(4);
        EXPECT_EQ(open_code(s.dat()), 40);
        refused_unchanged(s, 40);
        restart(16);
        ASSERT_EQ(s.rebuild(), 0) << status_log();
        std::string verdict;
        EXPECT_EQ(in_order(s, &verdict), live);
        EXPECT_EQ(verdict, "");
        restart(4);
        if (HasFailure()) break;
    }
}

// A data file header whose node-size field (+42) took damage: every
// maintenance call answers what the ordinary open answers, before it
// writes a byte.
TEST_F(RblNodeSizeTest, ADamagedNodeSizeFieldIsAnsweredAsTheOpenAnswersIt) {
    struct Case {
        const char *what;
        Kind kind;     // Kind::Wide: fixed length with 8-byte offsets
        bool widevar;  // variable length with 8-byte offsets
        uint16_t nodsiz;
        int code;
    };
    const Case cases[] = {
        {"variable length, 2048 bytes", Kind::Variable, false, 2048, 40},
        {"variable length, 65408 bytes", Kind::Variable, false, 65408, 40},
        {"variable length, one unit of 16384 bytes", Kind::Variable, false, 1, 40},
        {"variable length, 127 units of 16384 bytes", Kind::Variable, false, 127, 40},
        {"variable length, not a whole number of units", Kind::Variable, false, 1000, 13},
        {"variable length, none", Kind::Variable, false, 0, 812},
        {"variable length, 8-byte offsets, 4096 bytes", Kind::Variable, true, 4096, 40},
        {"variable length, 8-byte offsets, not a whole number of units", Kind::Variable, true, 600, 13},
        {"variable length, 8-byte offsets, none", Kind::Variable, true, 0, 812},
        {"fixed length, 2048 bytes", Kind::Fixed, false, 2048, 40},
        {"fixed length, one unit of 16384 bytes", Kind::Fixed, false, 1, 40},
        {"fixed length, not a whole number of units", Kind::Fixed, false, 513, 13},
        {"fixed length, 8-byte offsets, 1024 bytes", Kind::Wide, false, 1024, 40},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RblSet s(("dmg" + std::to_string(n++)).c_str(), c.kind);
        if (c.widevar) widen(s);
        fill(s, 60, 7);
        zvtest::write_bytes(s.dat(), 42, std::string{char(c.nodsiz & 0xFF), char(c.nodsiz >> 8)});
        EXPECT_EQ(open_code(s.dat()), c.code);
        refused_unchanged(s, c.code);
        if (HasFailure()) break;
    }
}

// A superfile host is opened only by an instance of its own node size: its
// rebuild elsewhere answers as its open does, before it writes a byte.
TEST_F(RblNodeSizeTest, AHostOfAnotherNodeSizeIsRefusedAsItsOpenRefusesIt) {
    struct Case {
        const char *what;
        int made, handled;  // sector counts of the two instances
        int code;
    };
    const Case cases[] = {
        {"2048-byte nodes in a 512-byte instance", 16, 4, 40},
        {"512-byte nodes in a 2048-byte instance", 4, 16, 417},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        restart(c.made);
        ASSERT_EQ(CREDAT(1, "h", 0, 0, 0x200), 0);
        RblSet s("h!cust", Kind::Fixed);
        const std::multiset<std::string> live = build(s, 40);
        ASSERT_EQ(CLSFIL(1, 0), 0);
        restart(c.handled);
        EXPECT_EQ(open_code("h"), c.code);
        const Files before = files();
        EXPECT_EQ(ZVSBLDX("h", nullptr), c.code) << status_log();
        EXPECT_TRUE(files() == before) << "the host's rebuild changed it";
        EXPECT_EQ(s.rebuild(), c.code) << status_log();
        EXPECT_TRUE(files() == before) << "the member set's rebuild changed the host";
        restart(c.made);
        ASSERT_EQ(ZVSBLDX("h", nullptr), 0) << status_log();
        ASSERT_EQ(s.rebuild(), 0) << status_log();
        EXPECT_EQ(records_of(s), live);
        zvtest::delete_file("h");
        restart(4);
        if (HasFailure()) break;
    }
}

}  // namespace
