// The lock file beside a dictionary's host (see repairlock.h).
//
// "<host>.repair" is a name the record layer makes up beside the host: it is
// opened as such names are (no symbolic link followed, never blocking, a
// regular file only, close-on-exec) and must hold 0 or 8 bytes. Anything
// else under the name is left as it is: nothing is read from it or written
// through it, and no repair runs beside it.
#include "recapi/catalog/repairlock.h"

#include <cerrno>
#include <string>

#include "engine/core/bytes.h"
#include "engine/core/platform.h"
#include "zarvo/zarvo.h"

namespace zv::dict {

namespace {

constexpr char kSuffix[] = ".repair";
constexpr uint64_t kCountSize = 8;

constexpr const char *kRefusedOpen = "Repair: the dictionary is not repaired, its repair lock does not open:";
constexpr const char *kRefusedKind = "Repair: the dictionary is not repaired, its repair lock is a link or no lock file:";

void log_refusal(const char *why, const std::string &name, int err) {
    zvStatusLogWrite(why, err);
    zvStatusLogWrite(name.c_str(), 0);
}

// The lock file opened as `how` says: a descriptor of a regular file of 0
// or 8 bytes, or -1 with errno (EINVAL for a file of another size).
int open_lock(const std::string &name, zv::OpenHow how, int perm = 0) {
    const int fd = zv::plat_open(name.c_str(), how, perm);
    if (fd < 0) return -1;
    zv::PlatStat st{};
    if (zv::plat_fstat(fd, &st) != 0 || (st.size != 0 && st.size != kCountSize)) {
        const int err = st.size != 0 && st.size != kCountSize ? EINVAL : errno;
        zv::plat_close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

// The permission bits of the dictionary's host beside the lock (read and
// write bits only), or -1 with errno.
int host_mode(const std::string &lockname) {
    const size_t n = sizeof kSuffix - 1;
    if (lockname.size() <= n || lockname.compare(lockname.size() - n, n, kSuffix) != 0) {
        errno = EINVAL;
        return -1;
    }
    zv::PlatStat st{};
    if (zv::plat_stat(lockname.substr(0, lockname.size() - n).c_str(), &st) != 0) return -1;
    return int(st.mode & 0666);
}

}  // namespace

namespace lockfile {

int open(const std::string &name, int *err) {
    int fd = open_lock(name, zv::OpenHow::FoundReadWrite);
    if (fd < 0 && errno == ENOENT) {
        // Made with the dictionary's permissions (the umask may narrow them).
        const int mode = host_mode(name);
        if (mode >= 0) {
            fd = open_lock(name, zv::OpenHow::FoundCreateExclusive, mode);
            // Another process made it meanwhile.
            if (fd < 0 && errno == EEXIST) fd = open_lock(name, zv::OpenHow::FoundReadWrite);
        }
    }
    *err = fd < 0 ? (errno ? errno : EINVAL) : 0;
    return fd;
}

std::string name_of(const char *host) { return std::string(host ? host : "") + kSuffix; }

bool not_a_lock_file(int err) { return err == ELOOP || err == EINVAL || err == EISDIR || err == ENXIO; }

bool take(int fd, int byte, bool exclusive) {
    const auto type = exclusive ? zv::LockType::Exclusive : zv::LockType::Shared;
    return fd >= 0 && zv::plat_lock(fd, zv::LockCmd::Try, type, byte, 1, nullptr, true) == 0;
}

void drop(int fd, int byte) {
    if (fd >= 0) zv::plat_lock(fd, zv::LockCmd::Try, zv::LockType::Unlock, byte, 1, nullptr, true);
}

bool kept_out(int fd, int byte, bool exclusive) {
    if (fd < 0) return false;
    int holder = 0;
    const auto type = exclusive ? zv::LockType::Exclusive : zv::LockType::Shared;
    return zv::plat_lock(fd, zv::LockCmd::Test, type, byte, 1, &holder, true) == 0 && holder != 0;
}

uint64_t repairs(int fd) {
    if (fd < 0) return 0;
    unsigned char n[kCountSize];
    bool failed = false;
    return zv::plat_pread(fd, n, sizeof n, 0, &failed) == int64_t(sizeof n) ? zv::le::get64(n) : 0;
}

void count_repair(int fd) {
    unsigned char next[kCountSize];
    zv::le::put64(next, repairs(fd) + 1);
    bool failed = false;
    zv::plat_pwrite(fd, next, sizeof next, 0, &failed);
}

}  // namespace lockfile

bool RepairLock::take() {
    if (taken_) return true;
    error_ = 0;
    if (fd_ < 0) {
        error_ = openerror_ ? openerror_ : EINVAL;
        log_refusal(lockfile::not_a_lock_file(error_) ? kRefusedKind : kRefusedOpen, lockfile::name_of(host_), error_);
        usys(error_);
        return false;
    }
    if (!lockfile::take(fd_, kRepairByte, true)) return false;
    lockfile::count_repair(fd_);
    taken_ = true;
    return true;
}

bool RepairLock::busy() const { return !taken_ && lockfile::kept_out(fd_, kRepairByte, false); }

uint64_t RepairLock::repairs() const { return lockfile::repairs(fd_); }

void RepairLock::release() {
    if (taken_) lockfile::drop(fd_, kRepairByte);
    taken_ = false;
}

}  // namespace zv::dict
