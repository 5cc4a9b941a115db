// Names below a directory, reached without following a symbolic link: the
// rule for every name that a file the engine finds on disk (a swap's note,
// a key change's recovery log) gives it to act on. Such a name is a path
// below the file's own directory (no leading '/', no empty, "." or ".."
// part), and it is reached from that directory one component at a time, a
// symbolic link (as the name or on the way) refused rather than followed,
// however the names change meanwhile.
#pragma once

#include <string>

#include "engine/core/platform.h"

namespace zv {

// Whether rel is a path below a directory (no leading '/', no empty, "."
// or ".." part).
bool path_below(const std::string &rel);
// The path of `name` below the directory `dir` (a directory part with its
// '/'; "" or "./" the working directory) into *rel: false when it lies
// elsewhere.
bool name_below(const std::string &dir, const std::string &name, std::string *rel);
// Whether the path rel below the directory `dir` passes through no
// symbolic link: no directory on the way, nor the name itself when it is
// there, is one. False too when it cannot be told (the path to `dir`
// itself may hold links).
bool below_without_links(const std::string &dir, const std::string &rel);

// A directory reached once by a descriptor (the path to it may hold
// links): every name below it is reached from it one component at a time,
// and a symbolic link, or anything but a directory on the way, is refused
// rather than followed.
class BelowDir {
public:
    enum class Is { Missing, File, Other };
    explicit BelowDir(const std::string &dir);
    ~BelowDir();
    BelowDir(const BelowDir &) = delete;
    BelowDir &operator=(const BelowDir &) = delete;
    bool ok() const { return fd_ >= 0; }
    // What the name rel holds: nothing, a regular file (its status into
    // *st), or anything else (a link, a directory, a FIFO, a link on the
    // way, a name that is no path below the directory, a name that cannot
    // be looked at; its status into *st when it could be looked at).
    Is look(const std::string &rel, PlatStat *st = nullptr);
    // The regular file rel opened read-write without blocking: its
    // descriptor, or -1 with errno (ENOENT: missing; ELOOP or ENOTDIR: a
    // link; EINVAL: not a regular file or no path below the directory).
    int open(const std::string &rel);
    int rename(const std::string &from, const std::string &to);
    int unlink(const std::string &rel);

private:
    int reach(const std::string &rel, std::string *leaf);
    void let_go(int at);
    int fd_;
};

}  // namespace zv
