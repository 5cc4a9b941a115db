// Calls from the session, table and index layers up into the dictionaries
// and the databases.
//
// A session owns one dictionary object for its session dictionary; logon
// opens it, session creation creates it, logout and detach close it. The
// session also reads the database entries of that dictionary and
// disconnects its databases at logout. Tables of a database are found,
// entered and deleted through its dictionary, and kept in its list of open
// tables while open; index names of a database are checked against it, and
// an alteration rewrites a table's index entries (_zvdbDictUpdateIndex).
// The public routines of the catalogue are declared in zarvo/zvdb.h; these
// are the ones the layers below call that applications do not.
#pragma once

#include <cstdint>

#include "recapi/base/handles.h"

namespace zv {

// A table entry being moved (zvdbMoveTable, zvdbRenameTable) carries a
// mark until the move is whole: the entry names the table's new place,
// its LINK holds the table's old name (a table entry's LINK is otherwise
// empty) and its RESERVED field (kMoveMarkSize bytes, zero otherwise)
// the move's mark, beginning with kMoveMagic; its content is the move's
// (recapi/schema/tablemove.cpp). The mark check of an open costs nothing:
// the entry it reads anyway has an empty LINK.
constexpr int32_t kMoveMarkSize = 3257;
constexpr unsigned char kMoveMagic[4] = {'Z', 'V', 'M', 'V'};

}  // namespace zv

extern "C" {

// 1 when the open dictionary is a member of a superfile host, else 0.
int _zvdbDictInSuperfile(ZVDBDICT *dict);
// Before a file named "host!member" is opened or made through a handle of
// a connected database: when the host is that database's dictionary host,
// the dictionary's files stay open from then on until the database is
// disconnected (they are otherwise open only inside each of its
// operations), so that the member and the dictionary share the host's one
// open in the instance. 0, or the code of the dictionary's open.
int _zvdbDictPinHost(ZVHANDLE handle, const char *name);
// Gives the object a new record handle on its (newly created) table: 0,
// 4001.
ZVDBRET _zvdbDictRenewRecord(ZVDBDICT *dict);
// The database's list of its open tables: a table opened through it is
// added, a closed one removed (nothing when it is not listed). 0 or the
// list's code.
ZVDBRET _zvdbAddActiveTable(ZVHANDLE database, ZVHANDLE table);
ZVDBRET _zvdbRemoveActiveTable(ZVHANDLE database, ZVHANDLE table);
// 1 when the dictionary of the connected database the handle leads to
// holds an index entry of that name (any letter case) whose table has its
// entry, else 0 (an entry left without its table is taken over by the next
// table that names the index); nothing is kept as the last code.
int _zvdbDictHoldsIndex(ZVHANDLE handle, const char *name);

// The first step of a move, in one write of the dictionary: the entry
// (2, 0, oldname) takes its new name, physical name and (when given) path,
// the mark (kMoveMarkSize bytes) and the old name in LINK; the index and
// virtual-table entries linked to it follow its name, and the index
// entries of oldix[i] take the names newix[i] (count pairs). Everything is
// checked before the first change: 4022 the new name is in the dictionary,
// 4051 a new index name another table's, 4023 no such entry, 4137 a
// dictionary of the older structure (no RESERVED field), 4011 the entry
// carries a mark already. 0 or the code (a failing write puts back what
// the step wrote).
ZVDBRET _zvdbDictBeginMove(ZVHANDLE handle, const char *oldname, const char *newpath, const char *newname,
                           const char *newphysname, const unsigned char *mark, int32_t count,
                           const char *const *oldix, const char *const *newix);
// The mark of the table entry of that UID into mark (kMoveMarkSize bytes)
// and its entry into *entry: 0, 101 when the entry carries none.
ZVDBRET _zvdbDictGetMoveMark(ZVHANDLE handle, uint32_t uid, ZVDBDICTENTRY *entry, unsigned char *mark);
// The last step of a move, in one write: the entry of that UID, when it
// carries the mark of a move from oldname, loses it; index and
// virtual-table entries of the table still linked to the old name follow
// its name, and the index entries of oldix[i] that are still there take
// the names newix[i] when these are free (count pairs). 0 (also when no
// such mark is there any more) or the code.
ZVDBRET _zvdbDictEndMove(ZVHANDLE handle, uint32_t uid, const char *oldname, int32_t count,
                         const char *const *oldix, const char *const *newix);
// A failed move taken back, in one write: the entry of that UID, when it
// carries the mark of a move from oldname, takes back that name, oldphys
// and oldpath and loses the mark; its index and virtual-table entries
// follow, and the index entries of newix[i] take back the names oldix[i].
// 0 (also when no such mark is there) or the code.
ZVDBRET _zvdbDictUndoMove(ZVHANDLE handle, uint32_t uid, const char *oldname, const char *oldphys,
                          const char *oldpath, int32_t count, const char *const *oldix,
                          const char *const *newix);
// The entry of a table whose move from the name `oldname` is not whole
// (its mark is there): 0 with *entry, 101 when there is none.
ZVDBRET _zvdbDictFindMoved(ZVHANDLE handle, const char *oldname, ZVDBDICTENTRY *entry);

}  // extern "C"
