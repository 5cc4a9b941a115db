// Open of files and of engine system files.
#pragma once

#include <cstdint>

struct FCB;
struct FILEHDR;

// The open worker: every check of the header; on failure the block (and
// any member block it bound) is free again and its descriptor closed.
int iopnfilx(int filno, const char *name, uint16_t mode);
// Opens (or with a create mode makes) an engine system file named in the
// block: 0, 498 exists (create-only mode), 766 no descriptor, 96 failure.
int zvspcopn(int mode, FCB *fcb);

namespace zv {

// The node size of a header as every open of the file takes it, before any
// node is read. Every node is read into one of the instance's node
// buffers, which hold the instance's node size and no more, whatever the
// large-node option says; so an open, and every open of a maintenance
// utility that reads the header raw, refuses a file whose header asks for
// more.
//
// Whether a node-size field is a size: 1..127 units of 16384 bytes, else a
// byte count that is a whole number of 128-byte units (for a superfile
// member, once its area header is added). An open refuses another with 13.
bool node_field_ok(const FILEHDR &b);
// Whether the block's node size (already taken) fits the node buffers. An
// open refuses a file whose nodes do not fit with 40.
bool node_fits(const FCB *fcb);
// Takes the node size of a block whose header was just read and checks it
// as an open does: 0, 13 a field that is no size, 812 no node size in a
// file that keeps nodes (an index or a variable-length data file), 40
// nodes larger than the node buffers.
int take_node_size(FCB *fcb);

}  // namespace zv
