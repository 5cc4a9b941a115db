// The lock file beside a dictionary's host, "<host>.repair": an open
// dictionary object (a logged-on session's, a connected database's) keeps it
// open from its open to its close, and each of its first bytes is a lock of
// its own, taken on the object's open file description (so that no other
// descriptor's close lets it go):
//
//   byte 0  the repair lock: a process repairing the dictionary holds it
//           exclusively. Other opens of the dictionary that fail while it is
//           held (a repair's exclusive hold answers them 12, its files are
//           found not closed cleanly or half rebuilt) wait for it instead,
//           and one that fails after a repair came and went (the count
//           moved) tries again.
//   byte 1  a change that waits: a change whose exclusive open is kept out
//           by readers holds it while it waits, and a read waits while
//           another process holds it before it opens the files, so that the
//           change gets in at the next gap between reads.
//   byte 2  the connections: a connected database holds it shared, and the
//           delete of the database takes it alone, so that no database is
//           deleted under a process connected to it.
//
// The file's 8 bytes count the repairs (little-endian; an empty file counts
// none). It is made by the first open of the dictionary with the permissions
// of the dictionary's host, and opened as names the record layer makes up
// are: no symbolic link followed, never blocking, a regular file only,
// close-on-exec, of 0 or 8 bytes. Anything else under the name is left as it
// is: nothing is read from it or written through it, no repair runs beside
// it, and the status log names it once for each object that meets it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace zv::dict {

// How long an open waits for another process's repair of the dictionary
// (or its hold, or a change that waits), and how often it looks again.
constexpr auto kRepairWait = std::chrono::seconds(10);
constexpr int kRepairPollMs = 10;

// The bytes of the lock file.
enum LockByte : int { kRepairByte = 0, kChangeByte = 1, kConnectByte = 2 };

namespace lockfile {

// Opens the lock file `name` read-write, making it when it is missing: the
// descriptor, or -1 with *err the open's system error (EINVAL for a file of
// another size, ELOOP for a link).
int open(const std::string &name, int *err);
// Whether an open's error says that the name holds something else than a
// lock file (a link, a FIFO, a directory, a file of another size).
bool not_a_lock_file(int err);
// Takes the byte's lock (shared or exclusive) without waiting: true when
// taken.
bool take(int fd, int byte, bool exclusive);
// Lets the byte's lock go.
void drop(int fd, int byte);
// Whether another open file description holds a lock on the byte that
// keeps out one of that kind.
bool kept_out(int fd, int byte, bool exclusive);
// The repairs counted so far.
uint64_t repairs(int fd);
// The lock file's name beside a host (as the engine opens it).
std::string name_of(const char *host);
// Counts one more repair.
void count_repair(int fd);

}  // namespace lockfile

// The repair lock (byte 0) of a dictionary whose lock file the object keeps
// open as `fd` (-1 when it did not open: `error` its system error).
class RepairLock {
public:
    // `host`: the host's name as the engine opens it, which the lock file's
    // name (and a refusal's status-log entry) follows.
    RepairLock(int fd, int error, const char *host) : fd_(fd), openerror_(error), host_(host) {}
    RepairLock(const RepairLock &) = delete;
    RepairLock &operator=(const RepairLock &) = delete;
    ~RepairLock() { release(); }
    // Takes the lock and counts a repair: true when this process holds it
    // now; false when another open holds it, or when the lock file did not
    // open (refused() then, its system error kept as the instance's and the
    // refusal named in the status log).
    bool take();
    bool held() const { return taken_; }
    // The system error of take()'s last refusal for want of a lock file (0:
    // none).
    int refused() const { return error_; }
    // Whether another process (or another open of this one) repairs now.
    bool busy() const;
    // The repairs counted so far (0 without the file).
    uint64_t repairs() const;
    void release();

private:
    int fd_;
    int openerror_;
    const char *host_;
    bool taken_ = false;
    int error_ = 0;
};

}  // namespace zv::dict
