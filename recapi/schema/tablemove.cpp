// Moving and renaming tables: a file set renamed as a whole by the engine
// (_zvdbRenameTable), the swap of a new set into a table's place, and the
// move or rename of a closed table with its dependent index files and its
// dictionary entry.
//
// Invariants:
//  1. The engine renames a set all or nothing and never over an existing
//     file; every routine here keeps that
//     property for its whole work: a step that fails undoes the steps
//     before it, in reverse order.
//  2. No file is deleted while the records it holds exist nowhere else: the
//     swap deletes the old set only after the new one carries its names.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/bytes.h"
#include "engine/core/platform.h"
#include "recapi/base/making.h"
#include "recapi/base/paths.h"
#include "recapi/base/session.h"
#include "recapi/base/wrappers.h"
#include "recapi/catalog/dict_calls.h"
#include "recapi/schema/alter.h"
#include "recapi/schema/icon.h"
#include "recapi/schema/index.h"
#include "recapi/schema/rebuild.h"
#include "recapi/schema/table.h"
#include "recapi/schema/tablefile.h"
#include "recapi/schema/tablemove.h"

namespace zv {

namespace {

// Whether two file names name the same file: equal once the session's
// prefix is applied, or (both existing) the same file on disk.
bool same_file(tagZVDBTABLE *t, const char *a, const char *b) {
    if (!a || !b) return false;
    char *pa = nullptr, *pb = nullptr;
    bool same = false;
    if (prefixed_name(t, a, &pa) == 0 && prefixed_name(t, b, &pb) == 0) {
        same = std::strcmp(pa, pb) == 0 || zv_uniqfile(pa, pb) == 0;
    }
    _zvdb_free(pa);
    _zvdb_free(pb);
    return same;
}

// The directory part of a file name ("" when it has none).
std::string directory_of(tagZVDBTABLE *t, const char *name) {
    const int32_t size = int32_t(std::strlen(name)) + 1;
    std::string dir(size_t(size), '\0');
    if (_zvdb_GetFilePath(name, dir.data(), size, _zvdbGetPathSeparator(t)) != 0) return "";
    dir.resize(std::strlen(dir.c_str()));
    return dir;
}

// The names a set is renamed aside to: a working data file name in the
// table's directory and, per index file of its own, the working name with
// "_" and the index's position in the directory of that file.
struct AsideNames {
    std::string data;
    std::vector<std::string> own;      // the index files of the stored definition
    std::vector<std::string> aside;    // their working names
    std::vector<const char *> ownp, asidep;
};

// A working name for t's files (_zvdbTemporaryName) into *out: 0, the
// table's last code, or 4001.
ZVDBRET working_name(tagZVDBTABLE *t, std::string *out) {
    char *base = _zvdbTemporaryName(t);
    if (!base) {
        const ZVDBRET rc = zvdbGetError(t);
        return rc ? rc : ZVDB_NO_MEMORY;
    }
    *out = base;
    _zvdb_free(base);
    return 0;
}

ZVDBRET aside_names(tagZVDBTABLE *t, AsideNames *out) {
    std::string work;
    if (ZVDBRET rc = working_name(t, &work)) return rc;
    out->data = file_path(t, t->path, work.c_str());
    const IFIL *ifil = t->ifil;
    for (int k = 0; k < ifil->dnumidx; k++) {
        const char *a = ifil->iidxarr[k].aidxnam;
        if (!a) continue;
        const std::string name = work + "_" + std::to_string(k) + (t->indexext ? t->indexext : ".idx");
        out->own.emplace_back(a);
        out->aside.push_back(file_path(t, directory_of(t, a).c_str(), name.c_str()));
    }
    for (size_t i = 0; i < out->own.size(); i++) {
        out->ownp.push_back(out->own[i].c_str());
        out->asidep.push_back(out->aside[i].c_str());
    }
    return 0;
}

// After a swap: the fresh handle names the files it now holds.
ZVDBRET take_place(tagZVDBTABLE *t, tagZVDBTABLE *fresh, const char *const *oldnames,
                   const char *const *newnames, int32_t count) {
    if (replace_text(&fresh->path, t->path) || replace_text(&fresh->physname, t->physname)) return ZVDB_NO_MEMORY;
    for (int32_t i = 0; i < _zvdbListCount(fresh->indexes); i++) {
        auto *ix = static_cast<tagZVDBINDEX *>(fresh->indexes->items[i]);
        for (int32_t n = 0; ix->filename && n < count; n++) {
            if (!newnames[n] || std::strcmp(ix->filename, newnames[n]) != 0) continue;
            if (replace_text(&ix->filename, oldnames[n])) return ZVDB_NO_MEMORY;
            break;
        }
    }
    return 0;
}

// A table's definition with the data file newname and, for each of count
// pairs, the index file named oldnames[n] (the same file) named
// newnames[n]: the index array is the object's own, every other pointer
// shared with the table's (the engine only reads them).
struct RenamedSet {
    IFIL def{};
    std::vector<IIDX> iidx;
};

void renamed_set(tagZVDBTABLE *t, const char *newname, const char *const *oldnames, const char *const *newnames,
                 int32_t count, RenamedSet *out) {
    out->def = *t->ifil;
    out->iidx.assign(out->def.iidxarr, out->def.iidxarr + (out->def.dnumidx > 0 ? out->def.dnumidx : 0));
    out->def.iidxarr = out->iidx.empty() ? nullptr : out->iidx.data();
    out->def.pfilnam = newname;
    out->def.tfilno = t->datno;
    for (IIDX &x : out->iidx) {
        for (int32_t n = 0; x.aidxnam && n < count; n++) {
            if (!oldnames[n] || !newnames[n] || !same_file(t, x.aidxnam, oldnames[n])) continue;
            x.aidxnam = newnames[n];
            break;
        }
    }
}

// The engine's code of a service it does not give.
constexpr int kUnsupported = 454;

// A set whose files are members of a superfile host: the table names its
// host, or its path ends with the host's name and '!'.
bool in_host(const tagZVDBTABLE *t) {
    const size_t n = t->path ? std::strlen(t->path) : 0;
    return t->superfile || (n > 0 && t->path[n - 1] == '!');
}

// The status log's note of a swap by two renames of whole sets: a process
// ended between them leaves the table's names missing, and these lines say
// where its old set and its new one are.
void log_swap(const std::string &home, const std::string &aside, const std::string &fresh) {
    zvStatusLogWrite(("Alter: the old files of " + home + " go aside as " + aside).c_str(), 0);
    zvStatusLogWrite(("Alter: the new files of " + home + " are under " + fresh).c_str(), 0);
}

// The swap of two sets of partitioned files: each set renamed by the engine
// as a whole, its members with it (the table's names are missing between
// the two renames).
ZVDBRET swap_sets_renamed(tagZVDBTABLE *t, tagZVDBTABLE *fresh, const char *const *oldnames,
                          const char *const *newnames, int32_t count) {
    AsideNames aside;
    if (ZVDBRET rc = aside_names(t, &aside)) return rc;
    const std::string home = file_path(t, t->path, t->physname);
    if (home.empty()) return ZVDB_NO_MEMORY;
    _zvdbIconReset(t);
    _zvdbIconReset(fresh);
    const auto n = int32_t(aside.own.size());
    log_swap(home, aside.data, file_path(fresh, fresh->path, fresh->physname));
    if (ZVDBRET rc = _zvdbRenameTable(t, aside.data.c_str(), aside.ownp.data(), aside.asidep.data(), n)) return rc;
    if (ZVDBRET rc = _zvdbRenameTable(fresh, home.c_str(), newnames, oldnames, count)) {
        // t's definition still holds its own names: renaming to them puts
        // the set back. Should that fail too, both sets stay whole under
        // the names they have.
        _zvdbRenameTable(t, home.c_str(), nullptr, nullptr, 0);
        return rc;
    }
    return 0;
}

// An open partitioned set.
bool partitioned(const tagZVDBTABLE *t) { return _zvdbPartKeyNo(t->datno) >= 0; }

// Lets go of what the table keeps on its open files besides the files
// themselves (contexts, record locks, pages), as its close does, before the
// engine's swap takes them over.
void hand_over(tagZVDBTABLE *t) {
    _zvdbIconReset(t);
    zvdbUnlockTable(t);
}

// After the engine's swap: a table whose files it closed has none open.
void handed_over(tagZVDBTABLE *t) {
    if (t->datno >= 0 && _zvdbGETFIL(t->datno, 0, nullptr) != 0) t->datno = -1;
}

// The swap of two sets of files by the engine's swap (SWPIFILX): every
// name of the table holds at every moment its old file or the new one, and
// the set answers 14 while they are mixed (a partitioned set: an open
// finishes the swap once it has begun), so that a kill leaves a table that
// opens, or opens after its rebuild, under the old definition or the new
// one with every record. Both sets go to the swap open: it holds their
// files from its first check to its end and closes the opens before its
// first change, so that no other open comes between the table's exclusive
// open and the new set's names. The new data file holds the new definition
// with the table's names before the first rename. A failure puts the old
// set back and leaves fresh open under its working names again; t's set is
// open again too (a refusal before the first change leaves both open as
// they were). *placed tells whether the new set has the table's names
// (then a later failure leaves it there). On success t's set is closed
// (datno -1), its files that the new set does not replace deleted, and
// fresh open on the table's names.
ZVDBRET swap_sets(tagZVDBTABLE *t, tagZVDBTABLE *fresh, const char *const *oldnames, const char *const *newnames,
                  int32_t count, bool *placed) {
    const std::string home = file_path(t, t->path, t->physname);
    const std::string work = file_path(fresh, fresh->path, fresh->physname);
    if (home.empty() || work.empty()) return ZVDB_NO_MEMORY;
    RenamedSet from, to;
    renamed_set(fresh, work.c_str(), nullptr, nullptr, 0, &from);
    renamed_set(fresh, home.c_str(), newnames, oldnames, count, &to);
    _zvdbIconReset(t);
    _zvdbIconReset(fresh);
    std::vector<std::string> olds;
    for (const auto &f : set_files(t->datno, t->ifil)) olds.push_back(f.second);
    // The swap takes both sets exclusively, and a failure gives them back
    // so.
    const uint32_t tmode = t->openmode | kOpenExclusive, fmode = fresh->openmode | kOpenExclusive;
    // Puts both sets back open (a set whose close failed rebuilt from its
    // definition). The engine's swap stores the table's names in the new
    // data file before its first rename and fresh's own again when it
    // fails.
    auto back = [&](ZVDBRET rc) {
        if (fresh->datno < 0) open_set(fresh, fmode, &from.def, false);
        if (t->datno < 0) open_set(t, tmode, t->ifil, false);
        return rc;
    };
    // Every page of both sets on disk before the swap looks at the files.
    if (int rc = ZVFLUSH(-1)) return rc;
    hand_over(fresh);
    hand_over(t);
    const ZVDBRET swapped = _zvdbSWPIFILX(t, &from.def, &to.def);
    handed_over(fresh);
    handed_over(t);
    if (swapped) return back(swapped);
    *placed = true;
    // fresh reopens on the table's names.
    if (ZVDBRET rc = take_place(t, fresh, oldnames, newnames, count)) return rc;
    if (ZVDBRET rc = open_set(fresh, fmode, &to.def, false)) return rc;
    // The old files the new set did not replace (index files the new
    // definition has no more).
    std::vector<std::string> gone;
    const auto now = set_files(fresh->datno, fresh->ifil);
    for (const std::string &o : olds) {
        bool kept = false;
        for (const auto &f : now) kept = kept || f.second == o;
        if (!kept) gone.push_back(o);
    }
    return delete_closed_files(gone, 1);
}

}  // namespace

ZVDBRET swap_table_files(tagZVDBTABLE *t, tagZVDBTABLE *fresh, const char *const *oldnames,
                         const char *const *newnames, int32_t count, bool *placed) {
    if (placed) *placed = false;
    if (!t || !fresh) return ZVDB_NO_TABLE;
    if (t->datno < 0 || fresh->datno < 0 || !t->ifil || !fresh->ifil) return ZVDB_NOT_ACTIVE;
    if (count > 0 && (!oldnames || !newnames)) return ZVDB_NULL_ARGUMENT;
    bool done = false;
    ZVDBRET rc = swap_sets(t, fresh, oldnames, newnames, count, &done);
    if (placed) *placed = done;
    // A partitioned set the engine's swap does not take (a file outside the
    // data file's directory tree, segment files) is renamed set by set.
    if (rc != kUnsupported || done || in_host(t) || !(partitioned(t) || partitioned(fresh))) return rc;
    if (t->datno < 0 || fresh->datno < 0) return rc;
    if ((rc = swap_sets_renamed(t, fresh, oldnames, newnames, count))) return rc;
    if (placed) *placed = true;
    rc = take_place(t, fresh, oldnames, newnames, count);
    const int gone = delete_set_files(t->datno, t->ifil);
    if (gone == 0 || _zvdbGETFIL(t->datno, 0, nullptr) != 0) t->datno = -1;
    return rc ? rc : gone;
}

namespace {

// Longest names the files and the dictionary take.
constexpr size_t kFileNameMax = 255;
constexpr size_t kEntryNameMax = 128;
// The engine's codes: a new name that another file has (or a rename that
// failed), a file another open holds (or one that is missing, system
// error 2), files not closed cleanly, a stored definition that matches
// neither side of a move.
constexpr int kNameTaken = 67;
constexpr int kHeld = 12;
constexpr int kNotClosed = 14;
constexpr int kDefinitionDiffers = 608;
// Table open bit: files not closed cleanly opened as they stand.
constexpr uint32_t kOpenAsTheyStand = 4;
// Header flag (GETFIL 26) of a file with segment files.
constexpr int64_t kSegmented = 0x08;

// What a move changes in a table's names, and the rule that gives the
// indexes of a definition their new names: an index file of its own named
// after the table (_zvdbIsNameTableDep) takes the new name with the rest of
// its name, in the new directory (a rename keeps the file's own), and with
// a new name its index takes that file name cut before the index
// extension.
struct MoveRule {
    std::string oldphys, newphys;
    bool haspath = false;  // a new directory
    std::string newpath;
    bool newname = false;  // a new name given
    std::string indexext;
};

// Per index of a definition: its new file of its own and its new name
// ("" where it keeps its own).
struct MovedNames {
    std::vector<std::string> files, names;
};

// The new names the rule gives the indexes of def: 0, 4006 a name that
// does not fit, 4001.
ZVDBRET moved_names(tagZVDBTABLE *t, const IFIL &def, const MoveRule &rule, MovedNames *out) {
    const int sep = _zvdbGetPathSeparator(t);
    const size_t n = def.dnumidx > 0 && def.iidxarr ? size_t(def.dnumidx) : 0;
    out->files.assign(n, "");
    out->names.assign(n, "");
    for (size_t k = 0; k < n; k++) {
        const char *a = def.iidxarr[k].aidxnam;
        const char *start = nullptr, *end = nullptr;
        if (!a || !_zvdbIsNameTableDep(rule.oldphys.c_str(), a, sep, &start, &end)) continue;
        const std::string base = rule.newphys + end;
        const std::string where = rule.haspath ? rule.newpath : directory_of(t, a);
        out->files[k] = file_path(t, where.c_str(), base.c_str());
        if (out->files[k].empty()) return ZVDB_NO_MEMORY;
        if (out->files[k].size() > kFileNameMax) return ZVDB_BUFFER_SMALL;
        if (!rule.newname) continue;
        const size_t cut = base.find(rule.indexext);
        out->names[k] = cut == std::string::npos ? base : base.substr(0, cut);
        if (out->names[k].size() > kEntryNameMax) return ZVDB_BUFFER_SMALL;
    }
    return 0;
}

// A definition with other names: the data file `data` and, per index, the
// file and name given where there is one (an index without a name keeps
// none); every other pointer is shared with the definition it was built
// from (the engine only reads them), so it lives no longer than that one.
struct NamedDef {
    IFIL def{};
    std::vector<IIDX> iidx;
    std::string data;
    std::vector<std::string> files, names;
    void build(const IFIL &from, const std::string &datafile) {
        data = datafile;
        def = from;
        const size_t n = from.dnumidx > 0 && from.iidxarr ? size_t(from.dnumidx) : 0;
        iidx.assign(from.iidxarr, from.iidxarr + n);
        def.iidxarr = iidx.empty() ? nullptr : iidx.data();
        def.pfilnam = data.c_str();
        for (size_t k = 0; k < n && k < files.size(); k++) {
            if (!files[k].empty()) iidx[k].aidxnam = files[k].c_str();
            if (!names[k].empty() && iidx[k].ridxnam) iidx[k].ridxnam = names[k].c_str();
        }
    }
};

// A print of a definition's index names and index file names (FNV-1a),
// which tells a stored definition before a move from the one after it.
uint64_t names_print(const IFIL &def) {
    uint64_t h = 14695981039346656037ull;
    auto add = [&h](const char *s) {
        for (; s && *s; s++) h = (h ^ uint8_t(*s)) * 1099511628211ull;
        h = (h ^ 0xFFu) * 1099511628211ull;
    };
    for (int k = 0; k < def.dnumidx && def.iidxarr; k++) {
        add(def.iidxarr[k].aidxnam);
        add(def.iidxarr[k].ridxnam);
    }
    return h;
}

// The files of a set that a move gives another name: (old name, new name),
// the data file first, as the definitions before and after name them.
using FilePairs = std::vector<std::pair<std::string, std::string>>;

// The pairs of the definitions before and after a move (the same indexes,
// their data files by pfilnam): false when their files do not pair off one
// to one or the data file keeps its name.
bool file_pairs(const IFIL &before, const IFIL &after, const char *dext, const char *iext, FilePairs *out) {
    const std::vector<SetFile> olds = definition_files(before, dext, iext);
    const std::vector<SetFile> news = definition_files(after, dext, iext);
    if (olds.size() != news.size() || olds.empty() || olds[0].name == news[0].name) return false;
    for (size_t i = 0; i < olds.size(); i++) {
        if (olds[i].k != news[i].k) return false;
        if (olds[i].name != news[i].name) out->emplace_back(olds[i].name, news[i].name);
    }
    return true;
}

// A name as the engine opens it: with the session's prefix ("" when it
// cannot be made).
std::string engine_name(ZVHANDLE handle, const std::string &name) {
    char *p = nullptr;
    std::string out;
    if (prefixed_name(handle, name.c_str(), &p) == 0) out = p;
    _zvdb_free(p);
    return out;
}

// The pairs with the session's prefix: false when a name cannot be made.
bool engine_pairs(ZVHANDLE handle, const FilePairs &names, FilePairs *out) {
    for (const auto &[from, to] : names) {
        out->emplace_back(engine_name(handle, from), engine_name(handle, to));
        if (out->back().first.empty() || out->back().second.empty()) return false;
    }
    return true;
}

// dir joined with name by the separator of the handle's session ("" on no
// memory).
std::string joined(ZVHANDLE handle, const std::string &dir, const std::string &name) {
    char *p = _zvdb_MakeFilePath(dir.c_str(), name.c_str(), _zvdbGetPathSeparator(handle));
    std::string out = p ? p : "";
    _zvdb_free(p);
    return out;
}

// Whether the files of a move are those of one table moving whole: the
// first pair the data file (olddata, newdata, each with the data
// extension dext), every pair (olddata + rest, newdata + rest) with a rest
// that names no directory ("_nm.idx" of an index file named after the
// table). A move under a mark keeps to this, so that a mark read back (from
// a dictionary that may be damaged) renames and deletes no other file than
// the table's own entry names.
bool pairs_follow(const FilePairs &files, const std::string &olddata, const std::string &newdata,
                  const std::string &dext, int sep) {
    if (files.empty() || olddata.empty() || newdata.empty() || files[0].first != olddata + dext ||
        files[0].second != newdata + dext) {
        return false;
    }
    for (const auto &[from, to] : files) {
        if (from.compare(0, olddata.size(), olddata) != 0) return false;
        const std::string rest = from.substr(olddata.size());
        if (rest.find('/') != std::string::npos || rest.find(char(sep)) != std::string::npos) return false;
        if (to != newdata + rest) return false;
    }
    return true;
}

// Whether a physical name stays in its directory: not empty, no
// separator, not "." or "..".
bool plain_name(const std::string &name, int sep) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find(char(sep)) == std::string::npos;
}

// The mark a move leaves in its table's entry until the move is whole
// (the entry's RESERVED field, kMoveMarkSize bytes; integers little-endian):
//
//   OFFSET SIZE
//        0    4 kMoveMagic
//        4    1 layout (1)
//        5    1 flags: 1 a new directory, 2 a new name
//        6    2 number of file pairs
//        8    8 print of the stored definition's names before the move
//       16    8 print after it
//       24    . texts, each ending with a zero byte: the old physical
//               name, the old directory, the index extension, then per
//               file pair its old name and its new name (as definitions
//               name them: without the session's prefix), the data file
//               first
//
// The new names of the table are the entry's own.
struct MoveMark {
    static constexpr uint8_t kLayout = 1;
    std::string oldphys, oldpath, indexext;
    bool haspath = false, newname = false;
    uint64_t before = 0, after = 0;
    FilePairs files;

    // false when it does not fit.
    bool encode(unsigned char *out) const {
        std::memset(out, 0, size_t(kMoveMarkSize));
        std::memcpy(out, kMoveMagic, sizeof kMoveMagic);
        out[4] = kLayout;
        out[5] = uint8_t((haspath ? 1 : 0) | (newname ? 2 : 0));
        if (files.size() > 0xFFFF) return false;
        le::put16(out + 6, uint16_t(files.size()));
        le::put64(out + 8, before);
        le::put64(out + 16, after);
        size_t at = 24;
        auto put = [&](const std::string &s) {
            if (at + s.size() + 1 > size_t(kMoveMarkSize)) return false;
            std::memcpy(out + at, s.c_str(), s.size() + 1);
            at += s.size() + 1;
            return true;
        };
        if (!put(oldphys) || !put(oldpath) || !put(indexext)) return false;
        for (const auto &[from, to] : files) {
            if (!put(from) || !put(to)) return false;
        }
        return true;
    }
    // false when the bytes are no mark of this layout.
    bool decode(const unsigned char *in) {
        if (std::memcmp(in, kMoveMagic, sizeof kMoveMagic) != 0 || in[4] != kLayout) return false;
        haspath = in[5] & 1;
        newname = in[5] & 2;
        const size_t n = le::get16(in + 6);
        before = le::get64(in + 8);
        after = le::get64(in + 16);
        size_t at = 24;
        auto get = [&](std::string *s) {
            const void *zero = std::memchr(in + at, 0, size_t(kMoveMarkSize) - at);
            if (!zero) return false;
            const size_t len = size_t(static_cast<const unsigned char *>(zero) - (in + at));
            s->assign(reinterpret_cast<const char *>(in + at), len);
            at += len + 1;
            return at < size_t(kMoveMarkSize);
        };
        if (!get(&oldphys) || !get(&oldpath) || !get(&indexext)) return false;
        files.assign(n, {});
        for (auto &[from, to] : files) {
            if (!get(&from) || !get(&to) || from.empty() || to.empty()) return false;
        }
        return n > 0;
    }
};

// Holds of the engine on files, given back at the end.
class Holds {
public:
    Holds() = default;
    Holds(const Holds &) = delete;
    Holds &operator=(const Holds &) = delete;
    ~Holds() {
        for (const ZVFILEHOLD &h : holds_) zvReleaseFileHold(&h);
    }
    // The file of an open file number: 0 or the engine's code.
    int open_file(int filno) { return keep(zvHoldOpenFile(filno, &next_)); }
    // The file of a name (a regular file, no link followed, never
    // waiting): 0, or 12 with the system error (another open has it, or
    // the name is no such file).
    int name(const std::string &file) { return keep(zvHoldFileName(file.c_str(), &next_)); }

private:
    int keep(int rc) {
        if (rc == 0) holds_.push_back(next_);
        return rc;
    }
    ZVFILEHOLD next_{};
    std::vector<ZVFILEHOLD> holds_;
};

// A table of the session open alone on the files of `physname` in `path`
// (no dictionary between): a move's own open of a set it holds. Files not
// closed cleanly are opened as they stand, and keep their mark: their
// rebuild comes after the move.
struct FilesAt {
    tagZVDBTABLE *t = nullptr;
    bool asitstands = false;
    FilesAt() = default;
    FilesAt(const FilesAt &) = delete;
    FilesAt &operator=(const FilesAt &) = delete;
    ~FilesAt() {
        if (t) zvdbFreeTable(t);
    }
    ZVDBRET open(tagZVDBSESSION *s, const char *path, const char *physname, const char *dataext,
                 const char *indexext, const char *password) {
        t = static_cast<tagZVDBTABLE *>(zvdbAllocTable(s));
        if (!t) return ZVDB_NO_MEMORY;
        const std::string file = std::string(physname) + (dataext ? dataext : "");
        if (zvdbSetTablePath(t, path ? path : "") || zvdbSetTableExtension(t, dataext ? dataext : "") ||
            (indexext && *indexext && zvdbSetIndexExtension(t, indexext)) ||
            (password && zvdbSetTablePassword(t, password))) {
            return zvdbGetError(t);
        }
        ZVDBRET rc = zvdbOpenTable(t, file.c_str(), 1);
        if (rc == kNotClosed) {
            asitstands = true;
            rc = zvdbOpenTable(t, file.c_str(), 1 | kOpenAsTheyStand);
        }
        return rc;
    }
    // Stores def in the open set and writes the set out: 0 or the code.
    ZVDBRET put(IFIL *def) {
        ZVDBRET rc = _zvdbPUTIFILX(t, def);
        if (rc == 0 && !asitstands) rc = flush_set(t);
        return rc;
    }
    // Closes the set (a set opened as it stood keeps its mark, another is
    // closed cleanly, rebuilt under the names of its table when its close
    // fails). 0 or the code.
    ZVDBRET close() { return asitstands ? zvdbCloseTable(t) : close_clean(t); }
    // put, then close: 0 or the first code.
    ZVDBRET store(IFIL *def) {
        const ZVDBRET rc = put(def);
        const ZVDBRET closed = close();
        return rc ? rc : closed;
    }
};

// A definition read from a set with the old index names and files of a
// move put back: the data file `data`, and per index the file and name
// kept (`has` false: none).
struct OldNames {
    std::vector<std::string> files, names;
    std::vector<bool> hasfile, hasname;
    void keep(const IFIL &def) {
        const size_t n = def.dnumidx > 0 && def.iidxarr ? size_t(def.dnumidx) : 0;
        for (size_t k = 0; k < n; k++) {
            const IIDX &x = def.iidxarr[k];
            hasfile.push_back(x.aidxnam != nullptr);
            hasname.push_back(x.ridxnam != nullptr);
            files.emplace_back(x.aidxnam ? x.aidxnam : "");
            names.emplace_back(x.ridxnam ? x.ridxnam : "");
        }
    }
    void put_back(const IFIL &from, const std::string &data, NamedDef *out) const {
        out->data = data;
        out->def = from;
        const size_t n = from.dnumidx > 0 && from.iidxarr ? size_t(from.dnumidx) : 0;
        out->iidx.assign(from.iidxarr, from.iidxarr + n);
        out->def.iidxarr = out->iidx.empty() ? nullptr : out->iidx.data();
        out->def.pfilnam = out->data.c_str();
        for (size_t k = 0; k < n && k < files.size(); k++) {
            out->iidx[k].aidxnam = hasfile[k] ? files[k].c_str() : nullptr;
            out->iidx[k].ridxnam = hasname[k] ? names[k].c_str() : nullptr;
        }
    }
};

// A table's file set moved, with its dictionary entry, its index entries
// and its stored definition, on the work table that holds it open alone.
//
// A table of a database whose set is plain files (no segment files, no
// partition members, no superfile member, no mirror) is moved under a mark
// in its entry, so that a kill at any moment leaves the table opening, with
// every record, under its old name or its new one:
//   1. one write of the dictionary: the entry takes the new names with the
//      mark (the old names, the files' old and new names), the index
//      entries follow (_zvdbDictBeginMove); from here an open of the old
//      name finds no table, and one of the new name finishes the move;
//   2. each file takes its new name by a link, its old name kept;
//   3. the stored definition names the new files and indexes, and the set
//      is closed cleanly (held still);
//   4. the old names go, the data file's first, each while it is the
//      file of the new name;
//   5. one write of the dictionary takes the mark away.
// Every step can be done again: the open that finds the mark does what is
// missing (finish_move). A failure puts everything back by the same steps
// the other way, the mark last; a failure of that leaves the mark, and the
// next open finishes the move. Any other set (and a dictionary of the
// older structure, without the field the mark lives in) is renamed by the
// engine's rename of the open set, then entered under the new names: a
// kill between leaves the files under the new names beside the entry of
// the old one.
class Move {
public:
    Move(tagZVDBTABLE *work, tagZVDBDATABASE *db) : w_(work), db_(db) {}
    // The new names of the set: 0, 4006 a name that does not fit, 4001.
    ZVDBRET plan(const char *newpath, const char *newname);
    // Moves files, definition and entries; a failing step undoes the ones
    // before it. 0 or the first failing code.
    ZVDBRET run();
    // After run: the work table closed (a set renamed by the engine is
    // written out first: a failure there undoes the whole move). 0 or the
    // code.
    ZVDBRET finish();

private:
    enum Step { kNone, kMarked, kLinked, kStored, kUnlinked };
    bool markable();
    ZVDBRET run_marked();
    ZVDBRET take_back(ZVDBRET rc);
    ZVDBRET run_renamed();
    ZVDBRET undo(int done, ZVDBRET rc);

    tagZVDBTABLE *w_;
    tagZVDBDATABASE *db_;
    std::string oldname_, oldphys_, oldpath_, newname_, newphys_, newdata_, olddata_;
    std::string newpath_;  // empty: the path stays
    bool haspath_ = false;
    std::string dext_, iext_, password_;  // kept past the work table's close
    MoveRule rule_;
    NamedDef def_;
    OldNames old_;
    std::vector<std::pair<std::string, std::string>> renamed_;  // index names: old, new
    std::vector<const char *> oldix_, newix_;
    // The move under a mark.
    bool marked_ = false;
    Step step_ = kNone;
    uint32_t uid_ = 0;
    std::vector<unsigned char> mark_;
    FilePairs files_;  // engine names
    Holds holds_;
};

ZVDBRET Move::plan(const char *newpath, const char *newname) {
    tagZVDBTABLE *t = w_;
    oldname_ = t->name;
    oldphys_ = t->physname;
    oldpath_ = t->path ? t->path : "";
    newname_ = newname ? newname : oldname_;
    newphys_ = newname ? newname : oldphys_;
    haspath_ = newpath != nullptr;
    newpath_ = newpath ? newpath : "";
    uid_ = t->uid;
    dext_ = t->dataext ? t->dataext : "";
    iext_ = t->indexext ? t->indexext : "";
    password_ = t->password ? t->password : "";
    const std::string dir = haspath_ ? newpath_ : oldpath_;
    newdata_ = file_path(t, dir.c_str(), newphys_.c_str());
    olddata_ = file_path(t, oldpath_.c_str(), oldphys_.c_str());
    if (newdata_.empty() || olddata_.empty()) return ZVDB_NO_MEMORY;
    if (newname_.size() > kEntryNameMax || newdata_.size() + std::strlen(t->dataext ? t->dataext : "") > kFileNameMax) {
        return ZVDB_BUFFER_SMALL;
    }
    rule_ = MoveRule{oldphys_, newphys_, haspath_, newpath_, newname != nullptr, t->indexext ? t->indexext : ".idx"};
    MovedNames names;
    if (ZVDBRET rc = moved_names(t, *t->ifil, rule_, &names)) return rc;
    def_.files = std::move(names.files);
    def_.names = std::move(names.names);
    def_.build(*t->ifil, newdata_);
    def_.def.tfilno = t->datno;
    old_.keep(*t->ifil);
    for (size_t k = 0; k < def_.names.size(); k++) {
        const char *ridx = t->ifil->iidxarr[k].ridxnam;
        if (!def_.names[k].empty() && ridx) renamed_.emplace_back(ridx, def_.names[k]);
    }
    for (const auto &[oldix, newix] : renamed_) {
        oldix_.push_back(oldix.c_str());
        newix_.push_back(newix.c_str());
    }
    return 0;
}

// Whether the set is moved under a mark, which is then made: a table of a
// database whose set is plain files that the definitions name as the
// engine does, and whose mark fits.
bool Move::markable() {
    tagZVDBTABLE *t = w_;
    if (!db_ || in_host(t) || partitioned(t) || (t->mirrorname && *t->mirrorname) ||
        (t->mirrorpath && *t->mirrorpath)) {
        return false;
    }
    const char *dext = t->dataext ? t->dataext : "", *iext = t->indexext ? t->indexext : "";
    IFIL before = *t->ifil;
    before.pfilnam = olddata_.c_str();
    FilePairs names;
    if (!file_pairs(before, def_.def, dext, iext, &names)) return false;
    // Every file of the open set is one the definition names, under the
    // name the engine gave it, with no segment files.
    const std::vector<SetFile> all = definition_files(before, dext, iext);
    const auto open = set_files(t->datno, t->ifil);
    if (all.size() != open.size()) return false;
    for (size_t i = 0; i < all.size(); i++) {
        int64_t flags = 0;
        if (engine_name(t, all[i].name) != open[i].second) return false;
        if (_zvdbGETFIL(open[i].first, 26, &flags) != 0 || (flags & kSegmented)) return false;
    }
    // Only a set whose moving files lie beside its data file, named after
    // the table, moves under a mark (pairs_follow).
    const int sep = _zvdbGetPathSeparator(t);
    if (!plain_name(oldphys_, sep) || !plain_name(newphys_, sep) ||
        !pairs_follow(names, olddata_, newdata_, dext, sep)) {
        return false;
    }
    files_.clear();
    if (!engine_pairs(t, names, &files_)) return false;
    MoveMark mark;
    mark.oldphys = oldphys_;
    mark.oldpath = oldpath_;
    mark.indexext = rule_.indexext;
    mark.haspath = haspath_;
    mark.newname = rule_.newname;
    mark.before = names_print(*t->ifil);
    mark.after = names_print(def_.def);
    mark.files = std::move(names);
    mark_.assign(size_t(kMoveMarkSize), 0);
    return mark.encode(mark_.data());
}

ZVDBRET Move::run() {
    if (markable()) {
        marked_ = true;
        const ZVDBRET rc = run_marked();
        // A dictionary of the older structure takes no mark, and nothing
        // changed.
        if (rc != ZVDB_DICT_STRUCTURE || step_ != kNone) return rc;
        marked_ = false;
    }
    return run_renamed();
}

ZVDBRET Move::run_marked() {
    // A new name that another file has refuses the move before any change.
    for (const auto &f : files_) {
        if (making::exists(f.second)) {
            usys(EEXIST);
            return kNameTaken;
        }
    }
    // The files held from here to the end, through the set's close below:
    // no other open reaches them, and so no open that finds the mark
    // finishes the move beside this one.
    for (const auto &f : set_files(w_->datno, w_->ifil)) {
        if (int rc = holds_.open_file(f.first)) return rc;
    }
    const auto count = int32_t(renamed_.size());
    if (ZVDBRET rc = _zvdbDictBeginMove(db_, oldname_.c_str(), haspath_ ? newpath_.c_str() : nullptr, newname_.c_str(),
                                        newphys_.c_str(), mark_.data(), count, oldix_.data(), newix_.data())) {
        return rc;
    }
    step_ = kMarked;
    for (const auto &[from, to] : files_) {
        if (plat_link(from.c_str(), to.c_str()) != 0) {
            usys(errno);
            return take_back(kNameTaken);
        }
    }
    step_ = kLinked;
    ZVDBRET rc = _zvdbPUTIFILX(w_, &def_.def);
    if (rc == 0) rc = flush_set(w_);
    if (rc) return take_back(rc);
    step_ = kStored;
    // The old names go while the set is open and written out, so that a
    // rebuild by the close below (when its write fails) makes its files
    // under the new names alone.
    for (const auto &[from, to] : files_) {
        if (making::same_file(from, to) && plat_unlink(from.c_str()) != 0) {
            usys(errno);
            return take_back(kNameTaken);
        }
    }
    step_ = kUnlinked;
    if (replace_text(&w_->physname, newphys_.c_str()) || (haspath_ && replace_text(&w_->path, newpath_.c_str()))) {
        zvdbCloseTable(w_);
        return take_back(ZVDB_NO_MEMORY);
    }
    if ((rc = close_clean(w_))) return take_back(rc);
    if ((rc = _zvdbDictEndMove(db_, uid_, oldname_.c_str(), count, oldix_.data(), newix_.data()))) {
        return take_back(rc);
    }
    return 0;
}

// Puts a move under a mark back: every old name, the old definition, no
// new name, then the entries (the mark goes with them). A step that fails
// leaves the mark (the next open finishes the move forwards, whatever of
// it is there). The failure's code and system error are returned.
ZVDBRET Move::take_back(ZVDBRET rc) {
    const int sys = zvGetSystemErrorCode();
    auto ends = [&] {
        usys(sys);
        return rc;
    };
    for (const auto &[from, to] : files_) {
        if (!making::exists(from) && making::exists(to) && plat_link(to.c_str(), from.c_str()) != 0) return ends();
    }
    // Each new name goes while it is the file of the old one (and, with
    // the set open, before its close: a rebuild there makes the old names
    // alone).
    auto unlink_new = [&] {
        for (const auto &[from, to] : files_) {
            if (making::same_file(to, from) && plat_unlink(to.c_str()) != 0) return false;
        }
        return true;
    };
    if (step_ < kLinked) {
        if (!unlink_new()) return ends();
    } else if (w_->datno >= 0) {
        // The stored definition may name the new files.
        NamedDef back;
        old_.put_back(*w_->ifil, olddata_, &back);
        back.def.tfilno = w_->datno;
        if (_zvdbPUTIFILX(w_, &back.def) || flush_set(w_) || !unlink_new()) return ends();
    } else {
        FilesAt set;
        if (set.open(w_->session, oldpath_.c_str(), oldphys_.c_str(), dext_.c_str(), iext_.c_str(),
                     password_.empty() ? nullptr : password_.c_str())) {
            return ends();
        }
        NamedDef back;
        old_.put_back(*set.t->ifil, olddata_, &back);
        back.def.tfilno = set.t->datno;
        const bool done = set.put(&back.def) == 0 && unlink_new();
        if (set.close() || !done) return ends();
    }
    _zvdbDictUndoMove(db_, uid_, oldname_.c_str(), oldphys_.c_str(), haspath_ ? oldpath_.c_str() : nullptr,
                      int32_t(renamed_.size()), oldix_.data(), newix_.data());
    return ends();
}

// Steps of a move by the engine's rename, in order; undo takes back those
// done.
enum RenameStep { kFiles = 1, kDefinition, kEntry, kIndexNames };

ZVDBRET Move::run_renamed() {
    if (ZVDBRET rc = _zvdbRENIFILX(w_, &def_.def)) return rc;
    // The rename stores the new file names; new index names need the whole
    // definition stored.
    if (!renamed_.empty()) {
        if (ZVDBRET rc = _zvdbPUTIFILX(w_, &def_.def)) return undo(kFiles, rc);
    }
    if (!db_) return 0;
    const char *path = haspath_ ? newpath_.c_str() : nullptr;
    // A move that fails may have rewritten some entries: it is taken back
    // as a whole.
    if (ZVDBRET rc = _zvdbDictMoveTable(db_, oldname_.c_str(), path, newname_.c_str(), newphys_.c_str())) {
        return undo(kEntry, rc);
    }
    for (const auto &[oldix, newix] : renamed_) {
        if (ZVDBRET rc = _zvdbDictUpdateIndexName(w_, newix.c_str(), oldix.c_str())) return undo(kIndexNames, rc);
    }
    return 0;
}

ZVDBRET Move::finish() {
    // Under a mark the set is closed already, its files in place.
    if (marked_) return 0;
    if (int rc = flush_set(w_)) {
        undo(kIndexNames, rc);
        zvdbCloseTable(w_);
        return rc;
    }
    // The handle names the files at their old place: the new one is what a
    // second open needs.
    if (replace_text(&w_->name, newname_.c_str()) || replace_text(&w_->physname, newphys_.c_str()) ||
        (haspath_ && replace_text(&w_->path, newpath_.c_str()))) {
        zvdbCloseTable(w_);
        return ZVDB_NO_MEMORY;
    }
    return close_clean(w_);
}

// The dictionary entry, the file names and the stored definition as they
// were. The failing step's code is returned.
ZVDBRET Move::undo(int done, ZVDBRET rc) {
    // Every step may have been done in part: each is taken back whole (a
    // name that was not changed is not found, which changes nothing).
    if (done >= kIndexNames) {
        for (const auto &[oldix, newix] : renamed_) _zvdbDictUpdateIndexName(w_, oldix.c_str(), newix.c_str());
    }
    if (done >= kEntry) {
        _zvdbDictMoveTable(db_, newname_.c_str(), haspath_ ? (w_->path ? w_->path : "") : nullptr, oldname_.c_str(),
                           oldphys_.c_str());
    }
    // The work table's definition holds the old names: renaming to them
    // puts the files back, and storing it puts the old index names back.
    const std::string old = file_path(w_, w_->path, oldphys_.c_str());
    if (_zvdbRenameTable(w_, old.c_str(), nullptr, nullptr, 0) == 0 && !renamed_.empty()) _zvdbPUTIFILX(w_, w_->ifil);
    return rc;
}

// The session, database and table the move starts from, checked: 0, 4003,
// 4012 a database not connected, 4011 an open table given.
ZVDBRET move_origin(ZVHANDLE handle, tagZVDBDATABASE **db, tagZVDBTABLE **given) {
    if (!session_of(handle)) return ZVDB_NO_SESSION;
    *db = static_cast<tagZVDBDATABASE *>(zvdbGetDatabaseHandle(handle));
    if (*db && !(*db)->connected) return ZVDB_NOT_ACTIVE;
    *given = handle && handle_kind(handle) == ZVDB_TABLE_HANDLE ? static_cast<tagZVDBTABLE *>(handle) : nullptr;
    if (*given && (*given)->active) return ZVDB_ACTIVE;
    return 0;
}

// Opens the table to move exclusively on the work table: a table of the
// database by name; a free table with the path and extensions of the table
// handle given, or else split from the name.
ZVDBRET open_work(tagZVDBTABLE *w, tagZVDBTABLE *given, const char *name) {
    if (w->database) return zvdbOpenTable(w, name, 1);
    std::string base = name;
    if (given) {
        if (zvdbSetTablePath(w, given->path ? given->path : "") || zvdbSetTableExtension(w, given->dataext) ||
            zvdbSetIndexExtension(w, given->indexext) || zvdbSetTablePassword(w, given->password)) {
            return zvdbGetError(w);
        }
    } else {
        const int sep = _zvdbGetPathSeparator(w);
        const auto size = int32_t(std::strlen(name) + 1);
        std::string dir(size_t(size), '\0'), ext(size_t(size), '\0'), file(size_t(size), '\0');
        if (ZVDBRET rc = _zvdb_GetFilePath(name, dir.data(), size, sep)) return rc;
        if (ZVDBRET rc = _zvdb_GetFileExt(name, ext.data(), size, sep)) return rc;
        if (ZVDBRET rc = _zvdb_GetFileName(name, file.data(), size, sep)) return rc;
        if (zvdbSetTablePath(w, dir.c_str())) return zvdbGetError(w);
        if (*ext.c_str() && zvdbSetTableExtension(w, ext.c_str())) return zvdbGetError(w);
        base = file.c_str();
    }
    return zvdbOpenTable(w, base.c_str(), 1);
}

ZVDBRET move_table(ZVHANDLE handle, const char *name, const char *newpath, const char *newname) {
    tagZVDBDATABASE *db = nullptr;
    tagZVDBTABLE *given = nullptr;
    if (ZVDBRET rc = move_origin(handle, &db, &given)) return rc;
    if (!name) return ZVDB_NULL_ARGUMENT;
    if (!newpath && !newname) return ZVDB_BAD_KIND;
    if (newname && std::strlen(newname) > kEntryNameMax) return ZVDB_BUFFER_SMALL;
    if (db && newname) {
        char found[256];
        if (zvdbFindTable(db, newname, found, int32_t(sizeof found)) == 0) return ZVDB_TABLE_EXISTS;
        // A table moved away from the new name whose move is not whole is
        // finished first: its files may still carry the name.
        ZVDBDICTENTRY moved;
        if (_zvdbDictFindMoved(db, newname, &moved) == 0) {
            if (ZVDBRET rc = finish_move(db, moved, given ? given->password : nullptr)) return rc;
        }
    }
    tagZVDBSESSION *s = session_of(handle);
    auto *w = static_cast<tagZVDBTABLE *>(zvdbAllocTable(handle));
    if (!w) return ZVDB_NO_MEMORY;
    const bool own = !s->tranactive;
    if (own) zvdbBegin(w);
    ZVDBRET rc = open_work(w, given, name);
    Move move(w, db);
    if (rc == 0) rc = move.plan(newpath, newname);
    if (rc == 0) rc = move.run();
    if (rc == 0) {
        rc = move.finish();
    } else if (w->active) {
        zvdbCloseTable(w);
    }
    if (own) {
        const ZVDBRET end = rc ? zvdbAbort(s) : zvdbCommit(s);
        if (rc == 0) rc = end;
    }
    zvdbFreeTable(w);
    return rc;
}

}  // namespace

ZVDBRET finish_move(tagZVDBDATABASE *db, const ZVDBDICTENTRY &found, const char *password) {
    ZVDBDICTENTRY e;
    std::vector<unsigned char> bytes(static_cast<size_t>(kMoveMarkSize));
    tagZVDBSESSION *s = db->session;
    const int32_t saved = s->lasterror;
    ZVDBRET rc = _zvdbDictGetMoveMark(db, found.uid, &e, bytes.data());
    if (rc == 101) {
        s->lasterror = saved;
        return 0;
    }
    if (rc) return rc;
    MoveMark mark;
    FilePairs files;
    if (!mark.decode(bytes.data())) return kDefinitionDiffers;
    // The mark names the files of the entry's table alone, as a move
    // writes it; any other is not acted on.
    const int sep = _zvdbGetPathSeparator(db);
    if (!plain_name(mark.oldphys, sep) || !plain_name(e.physname, sep) ||
        (!mark.haspath && mark.oldpath != e.path) ||
        !pairs_follow(mark.files, joined(db, mark.oldpath, mark.oldphys), joined(db, e.path, e.physname), e.datext,
                      sep)) {
        return kDefinitionDiffers;
    }
    if (!engine_pairs(db, mark.files, &files)) return ZVDB_NO_MEMORY;
    // Each file held alone by the name it has (the new one when it is
    // there): a move at work holds them, and another open, until its end.
    // A move at work gives each file its new name before it takes the old
    // one away (and a move taken back the old one before the new), so a
    // file found under neither name in one look is looked for again:
    // new, old, new.
    Holds holds;
    for (const auto &[from, to] : files) {
        int held = kHeld;
        for (const std::string *name : {&to, &from, &to}) {
            held = holds.name(*name);
            if (held != kHeld || zvGetSystemErrorCode() != ENOENT) break;
        }
        if (held) return held;
    }
    // 2. Every file under its new name.
    for (const auto &[from, to] : files) {
        if (!making::exists(to) && plat_link(from.c_str(), to.c_str()) != 0) {
            usys(errno);
            return kNameTaken;
        }
    }
    // 3. The stored definition as the move leaves it, told by its print:
    // before the move it is moved now, after it it is stored again.
    std::vector<std::pair<std::string, std::string>> renamed;
    {
        FilesAt set;
        if ((rc = set.open(s, e.path, e.physname, e.datext, e.idxext, password))) return rc;
        const IFIL &stored = *set.t->ifil;
        const uint64_t print = names_print(stored);
        const MoveRule rule{mark.oldphys, e.physname, mark.haspath, e.path, mark.newname,
                            mark.indexext};
        MovedNames names;
        NamedDef def;
        if (print == mark.before) {
            if ((rc = moved_names(set.t, stored, rule, &names))) return rc;
            def.files = std::move(names.files);
            def.names = std::move(names.names);
            for (size_t k = 0; k < def.names.size(); k++) {
                const char *ridx = stored.iidxarr[k].ridxnam;
                if (!def.names[k].empty() && ridx) renamed.emplace_back(ridx, def.names[k]);
            }
        } else if (print != mark.after) {
            return kDefinitionDiffers;
        }
        def.build(stored, file_path(set.t, e.path, e.physname));
        def.def.tfilno = set.t->datno;
        if ((rc = set.put(&def.def))) {
            set.close();
            return rc;
        }
        // 4. The old names go, each while it is the file of the new one,
        // before the close: a rebuild there makes the new names alone.
        for (const auto &[from, to] : files) {
            if (making::same_file(from, to) && plat_unlink(from.c_str()) != 0) {
                usys(errno);
                set.close();
                return kNameTaken;
            }
        }
        if ((rc = set.close())) return rc;
    }
    // 5. The mark goes.
    std::vector<const char *> oldix, newix;
    for (const auto &[oldname, newname] : renamed) {
        oldix.push_back(oldname.c_str());
        newix.push_back(newname.c_str());
    }
    return _zvdbDictEndMove(db, e.uid, e.link, int32_t(renamed.size()), oldix.data(), newix.data());
}

}  // namespace zv

using zv::keep_code;
using zv::table_of;

extern "C" {

ZV_API ZVDBRET _zvdbRenameTable(ZVHANDLE table, const char *newname, const char *const *oldnames,
                                const char *const *newnames, int32_t count) {
    tagZVDBTABLE *t = table_of(table);
    if (!t) return ZVDB_NO_TABLE;
    if (!newname || (count > 0 && (!oldnames || !newnames))) return ZVDB_NULL_ARGUMENT;
    if (!t->ifil || t->datno < 0) return ZVDB_NOT_ACTIVE;
    zv::RenamedSet def;
    zv::renamed_set(t, newname, oldnames, newnames, count, &def);
    return _zvdbRENIFILX(t, &def.def);
}

ZV_API ZVDBRET zvdbMoveTable(ZVHANDLE handle, const char *name, const char *newpath, const char *newname) {
    return keep_code(handle, zv::move_table(handle, name, newpath, newname));
}

ZV_API ZVDBRET zvdbRenameTable(ZVHANDLE handle, const char *name, const char *newname) {
    return zvdbMoveTable(handle, name, nullptr, newname);
}

ZV_API ZVDBRET _zvdbDefaultIndexName(ZVHANDLE table, char *buffer, int32_t size) {
    tagZVDBTABLE *t = table_of(table);
    if (!t) return ZVDB_NO_TABLE;
    if (!buffer) return ZVDB_NULL_ARGUMENT;
    const char *ext = t->indexext ? t->indexext : ".idx";
    const size_t n = std::strlen(ext);
    if (size < 2 || n + 2 > size_t(size)) return ZVDB_BUFFER_SMALL;
    buffer[0] = '?';
    std::memcpy(buffer + 1, ext, n + 1);
    return 0;
}

}  // extern "C"
