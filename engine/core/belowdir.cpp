// Names below a directory, reached without following a symbolic link (see
// belowdir.h).
#include "engine/core/belowdir.h"

#include <cerrno>

namespace zv {

bool path_below(const std::string &rel) {
    if (rel.empty() || rel[0] == '/' || rel.find('\0') != std::string::npos) return false;
    // Each part between slashes is checked, the one after the last slash too: the bound `at <=
    // rel.size()` makes "a/" yield a final empty part and fail, while "a/b" yields "a" then "b"
    // and passes.
    for (size_t at = 0; at <= rel.size();) {
        size_t slash = rel.find('/', at);
        if (slash == std::string::npos) slash = rel.size();
        const std::string part = rel.substr(at, slash - at);
        if (part.empty() || part == "." || part == "..") return false;
        at = slash + 1;
    }
    return true;
}

bool name_below(const std::string &dir, const std::string &name, std::string *rel) {
    // With no directory part only a leading "./" is cut, so "./x" gives "x"; otherwise the prefix
    // is cut, so dir "d/" and name "d/x/y" give "x/y".
    if (dir.empty() || dir == "./") {
        *rel = name.compare(0, 2, "./") == 0 ? name.substr(2) : name;
    } else if (name.compare(0, dir.size(), dir) == 0) {
        *rel = name.substr(dir.size());
    } else {
        return false;
    }
    // The remainder must itself be below, so "d/../x" leaves "../x" and is refused.
    return path_below(*rel);
}

bool below_without_links(const std::string &dir, const std::string &rel) {
    BelowDir b(dir);
    // A missing name passes, like a regular file; anything else, or a directory that did not open,
    // fails.
    return b.ok() && b.look(rel) != BelowDir::Is::Other;
}

BelowDir::BelowDir(const std::string &dir)
    : fd_(plat_openat(kAtWorkingDir, dir.empty() ? "." : dir.c_str(), AtHow::DirectoryFollowed)) {}

BelowDir::~BelowDir() {
    if (fd_ >= 0) plat_close(fd_);
}

BelowDir::Is BelowDir::look(const std::string &rel, PlatStat *st) {
    std::string leaf;
    const int at = reach(rel, &leaf);
    // ENOENT here means a directory on the way is missing; any other refusal (a link, a
    // non-directory) is Other.
    if (at < 0) return errno == ENOENT ? Is::Missing : Is::Other;
    PlatStat s{};
    const int rc = plat_fstatat(at, leaf.c_str(), &s);
    // errno is kept before let_go, whose close may overwrite it.
    const int err = errno;
    let_go(at);
    if (rc != 0) return err == ENOENT ? Is::Missing : Is::Other;
    if (st) *st = s;
    return s.is_regular ? Is::File : Is::Other;
}

int BelowDir::open(const std::string &rel) {
    std::string leaf;
    const int at = reach(rel, &leaf);
    if (at < 0) return -1;
    const int fd = plat_openat(at, leaf.c_str(), AtHow::Regular);
    const int err = errno;
    let_go(at);
    // The open's errno is restored so the caller sees its reason, not the close's.
    errno = err;
    return fd;
}

int BelowDir::rename(const std::string &from, const std::string &to) {
    std::string a, b;
    const int at = reach(from, &a);
    if (at < 0) return -1;
    const int bt = reach(to, &b);
    int rc = -1;
    if (bt >= 0) rc = plat_renameat(at, a.c_str(), bt, b.c_str());
    let_go(at);
    if (bt >= 0) let_go(bt);
    return rc;
}

int BelowDir::unlink(const std::string &rel) {
    std::string leaf;
    const int at = reach(rel, &leaf);
    if (at < 0) return -1;
    const int rc = plat_unlinkat(at, leaf.c_str());
    let_go(at);
    return rc;
}

// The directory that holds rel's last component, opened down from the
// directory without following a link, and that component: the descriptor
// (let go by let_go), or -1 with errno.
int BelowDir::reach(const std::string &rel, std::string *leaf) {
    if (fd_ < 0 || !path_below(rel)) {
        errno = EINVAL;
        return -1;
    }
    // The walk starts at fd_ and closes each directory once the next is open, so at most one
    // descriptor beyond fd_ is held. For "a/b/c", b is returned with leaf "c".
    int at = fd_;
    for (size_t from = 0;;) {
        const size_t slash = rel.find('/', from);
        if (slash == std::string::npos) {
            *leaf = rel.substr(from);
            return at;
        }
        const int next = plat_openat(at, rel.substr(from, slash - from).c_str(), AtHow::Directory);
        const int err = errno;
        let_go(at);
        if (next < 0) {
            errno = err;
            return -1;
        }
        at = next;
        from = slash + 1;
    }
}

void BelowDir::let_go(int at) {
    // fd_ belongs to the object and is closed only by the destructor.
    if (at != fd_) plat_close(at);
}

}  // namespace zv
