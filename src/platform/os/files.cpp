/*
 * Reads, writes, locks and maps files through Linux system calls directly, opening paths with
 * O_NOFOLLOW and close-on-exec and creating files and folders with owner-only modes. Reads go
 * through open_regular, which refuses anything but a regular file, and then through read_limited,
 * which enforces the size cap. The lock helpers work together: try_acquire opens the file through
 * open_lock_file, takes a non-blocking flock and checks with still_at_path that the locked file is
 * still the one the path names. held_lock_content probes the same file from another process's side
 * with a shared lock. Each error carries errno_text's wording for the call that failed.
 */
#include "platform/os/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <utility>
#include <vector>

#include "platform/os/fd.h"
#include "platform/os/system_call.h"
#include "platform/text/utf8.h"

namespace korvalent::os {
namespace {

// Modes passed to open and mkdir, which the umask can only narrow further.
constexpr mode_t kPrivateFile = 0600;
constexpr mode_t kPrivateDir = 0700;

// Opens for reading without following a link or waiting for a writer, and
// only a regular file.
Result<UniqueFd> open_regular(const std::filesystem::path& path) {
  // O_NONBLOCK keeps open from waiting on a FIFO that has no writer; the fstat that follows then
  // rejects a FIFO, a socket or a device by its type.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return fail(errno_text(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(errno_text(errno));
  if (!S_ISREG(info.st_mode)) return fail("Not a regular file");
  return fd;
}

// Reads in 8 KiB chunks until end of file and fails once the total passes limit. A file of exactly
// limit bytes is accepted; with limit 65536, a 65537-byte file fails when the chunk that takes it
// past the limit is appended.
Result<std::string> read_limited(int fd, size_t limit) {
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = retry_eintr([&] { return ::read(fd, buf, sizeof buf); });
    if (n < 0) return fail(errno_text(errno));
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > limit) return fail("File too large");
  }
}

// Opens the lock file at path: a link or a FIFO planted at the name is
// replaced, never opened through.
Result<UniqueFd> open_lock_file(const std::filesystem::path& path) {
  // At most two rounds: the first may find a link (ELOOP under O_NOFOLLOW) or a non-regular file
  // and unlink it, and the second creates a fresh regular file in its place. A name replaced again
  // between the rounds ends in "Not a regular file".
  UniqueFd fd;
  for (int attempt = 0; attempt < 2 && !fd.valid(); ++attempt) {
    fd.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kPrivateFile));
    if (!fd.valid() && errno != ELOOP) return fail(errno_text(errno));
    struct stat info {};
    if (fd.valid() && ::fstat(fd.get(), &info) == 0 && !S_ISREG(info.st_mode)) fd.reset();
    // A name that is already gone counts as removed.
    if (!fd.valid() && ::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(errno_text(errno));
  }
  if (!fd.valid()) return fail("Not a regular file");
  return fd;
}

// Whether the open file is still the one the path names: a holder may have
// removed it (and another copy made a new one) since it was opened.
bool still_at_path(const UniqueFd& fd, const std::filesystem::path& path) {
  struct stat opened {}, named {};
  // lstat, not stat, so a link now standing at the path never matches the opened file; a missing
  // path or a failed fstat also answers false.
  if (::fstat(fd.get(), &opened) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
  return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// A lock file that changes under every attempt is not one this copy can hold.
constexpr int kLockAttempts = 16;

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path, size_t limit) {
  auto fd = open_regular(path);
  if (!fd) return fail(fd.error());
  return read_limited(fd->get(), limit);
}

Status write_file(const std::filesystem::path& path, std::string_view content) {
  UniqueFd fd(::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, kPrivateFile));
  if (!fd.valid()) return fail(errno_text(errno));
  // A file an earlier version left readable to others is narrowed too.
  if (::fchmod(fd.get(), kPrivateFile) != 0) return fail(errno_text(errno));
  Status written = write_all(fd.get(), content);
  // A close error is returned only when the write succeeded; otherwise the write's own error is
  // the one reported.
  if (auto closed = fd.close(); !closed && written) return closed;
  return written;
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view content) {
  std::random_device rd;
  auto temp = path;
  // The pid and a random number make it unlikely that the name exists already; O_EXCL below fails
  // rather than reuse one that does.
  temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(rd());
  UniqueFd fd(::open(temp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, kPrivateFile));
  if (!fd.valid()) return fail(errno_text(errno));
  Status written = write_all(fd.get(), content);
  // fsync before rename, so once the new name is visible its bytes are on disk and not only in the
  // cache. Each step runs only while the earlier ones succeeded, so the first error is the one
  // kept.
  if (written && ::fsync(fd.get()) != 0) written = fail(errno_text(errno));
  if (auto closed = fd.close(); !closed && written) written = closed;
  if (written && ::rename(temp.c_str(), path.c_str()) != 0) written = fail(errno_text(errno));
  // On any failure the temporary file is removed; the rename has not happened, so the target keeps
  // its old content.
  if (!written) ::unlink(temp.c_str());
  return written;
}

Status exchange(const std::filesystem::path& a, const std::filesystem::path& b) {
  // RENAME_EXCHANGE is Linux-only; AT_FDCWD resolves relative paths against the working directory.
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) return fail(errno_text(errno));
  return {};
}

std::string display(const std::filesystem::path& path) { return text::decode_lossy(path.native()); }
Status create_private_directories(const std::filesystem::path& dir) {
  // Missing folders from the outermost in, each made 0700 as it is created:
  // never a moment in which another user could reach into it.
  std::vector<std::filesystem::path> missing;
  // Walks up from dir until lstat finds something, collecting each missing level; the root check
  // ends the walk at "/". Example: with only /home/u present, /home/u/.local/share/app collects
  // app, share and .local.
  for (auto at = dir; !at.empty(); at = at.parent_path()) {
    struct stat info {};
    if (::lstat(at.c_str(), &info) == 0) break;
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  // Creates them in reverse order, outermost first. EEXIST is accepted, since another process may
  // create the same folder at the same moment.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), kPrivateDir) != 0 && errno != EEXIST) return fail(errno_text(errno));
  }
  struct stat info {};
  // stat follows links, so dir may be a link to a folder; anything that is not a folder gets
  // ENOTDIR's text.
  if (::stat(dir.c_str(), &info) != 0) return fail(errno_text(errno));
  if (!S_ISDIR(info.st_mode)) return fail(errno_text(ENOTDIR));
  // The 07777 mask includes the setuid, setgid and sticky bits, so 01700 or 0750 is narrowed to
  // exactly 0700; a folder owned by another user is left as it is.
  if (info.st_uid == ::geteuid() && (info.st_mode & 07777) != kPrivateDir && ::chmod(dir.c_str(), kPrivateDir) != 0)
    return fail(errno_text(errno));
  return {};
}

std::optional<std::string> held_lock_content(const std::filesystem::path& path) {
  auto fd = open_regular(path);
  if (!fd) return std::nullopt;
  // A shared lock succeeds only while no process holds an exclusive one, so success means the file
  // is free and the probe releases it straight away.
  if (retry_eintr([&] { return ::flock(fd->get(), LOCK_SH | LOCK_NB); }) == 0) {
    ::flock(fd->get(), LOCK_UN);
    return std::nullopt;
  }
  // Only EWOULDBLOCK means another process holds the lock; any other flock error answers nothing.
  // A held file whose content cannot be read still counts as held and answers an empty string.
  if (errno != EWOULDBLOCK) return std::nullopt;
  auto content = read_limited(fd->get(), kReadLimit);
  return content ? std::move(*content) : std::string();
}

Result<std::optional<ExclusiveFileLock>> ExclusiveFileLock::try_acquire(const std::filesystem::path& path) {
  // When an attempt locks a file that is no longer at the path, fd goes out of scope, which closes
  // the descriptor and drops the lock, and the next attempt opens the name afresh.
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    auto fd = open_lock_file(path);
    if (!fd) return fail(fd.error());
    if (retry_eintr([&] { return ::flock(fd->get(), LOCK_EX | LOCK_NB); }) != 0) {
      // Another holder is an empty optional, not an error, so the caller can tell a held lock from
      // a failure.
      if (errno == EWOULDBLOCK) return std::optional<ExclusiveFileLock>();
      return fail(errno_text(errno));
    }
    // A lock on a file no longer at the path locks nothing anyone finds.
    if (still_at_path(*fd, path)) return std::optional<ExclusiveFileLock>(ExclusiveFileLock(path, std::move(*fd)));
  }
  return fail("The lock file kept being replaced");
}

Status ExclusiveFileLock::replace_content(std::string_view content) {
  // ftruncate leaves the file offset where it was, so without the lseek to 0 the next write would
  // land past the end and leave a gap of zero bytes before it. lseek answers the new offset, so
  // any value other than 0 is a failure.
  if (::ftruncate(fd_.get(), 0) != 0 || ::lseek(fd_.get(), 0, SEEK_SET) != 0) return fail(errno_text(errno));
  if (::fchmod(fd_.get(), kPrivateFile) != 0) return fail(errno_text(errno));
  return write_all(fd_.get(), content);
}

Result<std::filesystem::path> create_unique_directory(const std::filesystem::path& parent, const std::string& prefix) {
  // mkdtemp replaces the six X characters in the buffer in place and creates the folder 0700, so
  // the resulting name is read back from pattern.
  std::string pattern = (parent / (prefix + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return fail(errno_text(errno));
  return std::filesystem::path(pattern);
}

Status remove_file(const std::filesystem::path& path) {
  // ENOENT counts as success.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return fail(errno_text(errno));
}

Status sync_file_system(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fail(errno_text(errno));
  // syncfs flushes the whole file system that holds the opened path, not only that one file.
  if (::syncfs(fd.get()) != 0) return fail(errno_text(errno));
  return {};
}

Result<FileWriter> FileWriter::create(const std::filesystem::path& path) {
  // O_EXCL together with O_NOFOLLOW fails on any existing name, a dangling link included.
  UniqueFd fd(::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, kPrivateFile));
  if (!fd.valid()) return fail(errno_text(errno));
  return FileWriter(std::move(fd));
}

Status FileWriter::write(std::string_view piece) {
  // After close, fd_ holds -1, so a later write or a second close fails with EBADF's text.
  if (!fd_.valid()) return fail(errno_text(EBADF));
  return write_all(fd_.get(), piece);
}

Status FileWriter::close() {
  if (!fd_.valid()) return fail(errno_text(EBADF));
  return fd_.close();
}

Result<MappedFile> MappedFile::open(const std::filesystem::path& path) {
  auto owned = open_regular(path);
  if (!owned) return fail(owned.error());
  struct stat info {};
  if (::fstat(owned->get(), &info) != 0) return fail(errno_text(errno));
  auto size = static_cast<size_t>(info.st_size);
  // mmap refuses a length of 0, so an empty file becomes an empty span with no mapping behind it.
  if (size == 0) return MappedFile(nullptr, 0);
  // The mapping outlives the descriptor, which closes when owned goes out of scope at return.
  // MAP_PRIVATE with PROT_READ means nothing is ever written back, and the size is the one fstat
  // gave at open time.
  void* at = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, owned->get(), 0);
  if (at == MAP_FAILED) return fail(errno_text(errno));
  return MappedFile(static_cast<const std::uint8_t*>(at), size);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

// Unmaps any region this object holds before taking over other's; other is left as null and 0, so
// its destructor unmaps nothing.
MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    if (data_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

MappedFile::~MappedFile() {
  if (data_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

std::string error_text(const std::error_code& ec) { return ec.message(); }

tl::expected<void, PrivateFolderError> make_own_private_folder(const std::filesystem::path& folder) {
  // EEXIST is accepted so that an existing folder is checked rather than refused.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return tl::unexpected(PrivateFolderError{PrivateFolderFault::Create, errno_text(errno)});
  struct stat info {};
  // lstat, so a link at the name reads as not a directory and is refused rather than followed.
  if (::lstat(folder.c_str(), &info) != 0)
    return tl::unexpected(PrivateFolderError{PrivateFolderFault::Read, errno_text(errno)});
  // Any group or other bit fails the check: 0750 & 077 is 050, so the answer is NotPrivate, with
  // empty text because no system call failed.
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0)
    return tl::unexpected(PrivateFolderError{PrivateFolderFault::NotPrivate, {}});
  return {};
}

}  // namespace korvalent::os
