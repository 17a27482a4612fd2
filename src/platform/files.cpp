/*
 * Handles the app's file access on POSIX with private permissions: 0600 for files and 0700 for
 * folders. Reads go through open_regular, which refuses links and non-regular files, and
 * read_limited, which stops past a size cap. Writes go through write_all, either in place,
 * atomically through a temporary file and a rename, or streamed with FileWriter. ExclusiveFileLock
 * holds an flock on a lock file whose content other copies read with held_lock_content, and
 * MappedFile maps a file read-only. Descriptors are owned by Fd or by the move-only types, whose
 * destructors close them.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "platform/utf8.h"

namespace korvalent::files {
namespace {

constexpr mode_t kPrivateFile = 0600;
constexpr mode_t kPrivateDir = 0700;

std::string errno_text(int err) { return std::strerror(err); }

// Closes the descriptor on every way out.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // The close's own error, which a writer must not miss.
  int release_and_close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

Status write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    // write may take only part of the content; the rest is written on the next pass, and EINTR
    // repeats the call.
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    content.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Opens for reading without following a link or waiting for a writer, and
// only a regular file.
Result<int> open_regular(const std::filesystem::path& path) {
  // O_NONBLOCK keeps a FIFO at the path from blocking the open, and O_NOFOLLOW makes the open fail
  // on a symlink.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(errno_text(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    // errno is saved before close can overwrite it.
    int err = errno;
    ::close(fd);
    return fail(errno_text(err));
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return fail("Not a regular file");
  }
  return fd;
}

Result<std::string> read_limited(int fd, size_t limit) {
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
    // Checked after each append, so exactly limit bytes pass. For example, with limit 10, a
    // 12-byte file fails.
    if (out.size() > limit) return fail("File too large");
  }
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path, size_t limit) {
  auto fd = open_regular(path);
  if (!fd) return fail(fd.error());
  Fd owned(*fd);
  return read_limited(owned.get(), limit);
}

Status write_file(const std::filesystem::path& path, std::string_view content) {
  // O_TRUNC replaces any old content, and O_NOFOLLOW refuses a symlink at the path.
  Fd fd(::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, kPrivateFile));
  if (fd.get() < 0) return fail(errno_text(errno));
  // A file an earlier version left readable to others is narrowed too.
  if (::fchmod(fd.get(), kPrivateFile) != 0) return fail(errno_text(errno));
  Status written = write_all(fd.get(), content);
  // A close error is reported only when the writes succeeded, so the first error wins.
  if (fd.release_and_close() != 0 && written) return fail(errno_text(errno));
  return written;
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view content) {
  std::random_device rd;
  auto temp = path;
  // The temporary name sits beside the target, so the rename stays within one folder. The pid and
  // a random number keep concurrent writers apart, and O_EXCL refuses a name that already exists.
  temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(rd());
  int fd = ::open(temp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, kPrivateFile);
  if (fd < 0) return fail(errno_text(errno));
  Status written = write_all(fd, content);
  // The data is flushed before the rename, so the target's name never points at data that has not
  // reached the disk.
  if (written && ::fsync(fd) != 0) written = fail(errno_text(errno));
  if (::close(fd) != 0 && written) written = fail(errno_text(errno));
  if (written && ::rename(temp.c_str(), path.c_str()) != 0) written = fail(errno_text(errno));
  // On any failure the temporary file is removed, and the target keeps its old content.
  if (!written) ::unlink(temp.c_str());
  return written;
}

Status exchange(const std::filesystem::path& a, const std::filesystem::path& b) {
  // RENAME_EXCHANGE swaps the two names in one step, and both must already exist.
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) return fail(errno_text(errno));
  return {};
}

std::string display(const std::filesystem::path& path) { return text::decode_lossy(path.native()); }
Status create_private_directories(const std::filesystem::path& dir) {
  // Missing folders from the outermost in, each made 0700 as it is created:
  // never a moment in which another user could reach into it.
  std::vector<std::filesystem::path> missing;
  // Walks up until an entry exists; lstat counts a link as existing. For /a/b/c where only /a
  // exists, missing holds /a/b/c then /a/b, and the loop below creates /a/b first.
  for (auto at = dir; !at.empty(); at = at.parent_path()) {
    struct stat info {};
    if (::lstat(at.c_str(), &info) == 0) break;
    missing.push_back(at);
    // The root is its own parent, so the walk stops there.
    if (at == at.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST is accepted, so a folder that appeared meanwhile is no error.
    if (::mkdir(it->c_str(), kPrivateDir) != 0 && errno != EEXIST) return fail(errno_text(errno));
  }
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0) return fail(errno_text(errno));
  if (!S_ISDIR(info.st_mode)) return fail(errno_text(ENOTDIR));
  // A folder owned by this user with any other mode is narrowed to 0700; a folder owned by anyone
  // else is left as it is.
  if (info.st_uid == ::geteuid() && (info.st_mode & 07777) != kPrivateDir && ::chmod(dir.c_str(), kPrivateDir) != 0)
    return fail(errno_text(errno));
  return {};
}

std::optional<std::string> held_lock_content(const std::filesystem::path& path) {
  auto fd = open_regular(path);
  if (!fd) return std::nullopt;
  Fd owned(*fd);
  int rc;
  // A shared lock that succeeds means nobody holds the lock, so it is released at once and nothing
  // is returned.
  do rc = ::flock(owned.get(), LOCK_SH | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    ::flock(owned.get(), LOCK_UN);
    return std::nullopt;
  }
  // Only a lock held elsewhere (EWOULDBLOCK) leads to reading the content; other errors count as
  // not held.
  if (errno != EWOULDBLOCK) return std::nullopt;
  auto content = read_limited(owned.get(), kReadLimit);
  // A held lock whose content cannot be read still reports as held, with empty text.
  return content ? std::move(*content) : std::string();
}

Result<std::optional<ExclusiveFileLock>> ExclusiveFileLock::try_acquire(const std::filesystem::path& path) {
  int fd = -1;
  // A link or a FIFO planted at the name is replaced, never opened through.
  for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kPrivateFile);
    if (fd < 0 && errno != ELOOP) return fail(errno_text(errno));
    struct stat info {};
    if (fd >= 0 && ::fstat(fd, &info) == 0 && !S_ISREG(info.st_mode)) {
      ::close(fd);
      fd = -1;
    }
    if (fd < 0 && ::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(errno_text(errno));
  }
  if (fd < 0) return fail("Not a regular file");
  // The lock owns fd from here, so the early returns below close it.
  ExclusiveFileLock lock(path, fd);
  int rc;
  do rc = ::flock(fd, LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Another process holds the lock, which is an empty optional rather than an error.
    if (errno == EWOULDBLOCK) return std::optional<ExclusiveFileLock>();
    return fail(errno_text(errno));
  }
  return std::optional<ExclusiveFileLock>(std::move(lock));
}

ExclusiveFileLock::ExclusiveFileLock(ExclusiveFileLock&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

ExclusiveFileLock& ExclusiveFileLock::operator=(ExclusiveFileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ExclusiveFileLock::~ExclusiveFileLock() {
  if (fd_ >= 0) ::close(fd_);
}

Status ExclusiveFileLock::replace_content(std::string_view content) {
  // Truncates and rewinds before writing, so shorter content leaves no old tail.
  if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) return fail(errno_text(errno));
  if (::fchmod(fd_, kPrivateFile) != 0) return fail(errno_text(errno));
  return write_all(fd_, content);
}

Result<std::filesystem::path> create_unique_directory(const std::filesystem::path& parent, const std::string& prefix) {
  // mkdtemp replaces the six X characters and creates the folder with mode 0700.
  std::string pattern = (parent / (prefix + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return fail(errno_text(errno));
  return std::filesystem::path(pattern);
}

Status sync_file_system(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(errno_text(errno));
  // syncfs flushes the whole file system that holds path, not just one file.
  if (::syncfs(fd.get()) != 0) return fail(errno_text(errno));
  return {};
}

Result<FileWriter> FileWriter::create(const std::filesystem::path& path) {
  // O_EXCL means the writer only ever creates a new file.
  int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, kPrivateFile);
  if (fd < 0) return fail(errno_text(errno));
  return FileWriter(fd);
}

FileWriter::FileWriter(FileWriter&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileWriter& FileWriter::operator=(FileWriter&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileWriter::~FileWriter() {
  if (fd_ >= 0) ::close(fd_);
}

Status FileWriter::write(std::string_view piece) {
  if (fd_ < 0) return fail(errno_text(EBADF));
  return write_all(fd_, piece);
}

Status FileWriter::close() {
  if (fd_ < 0) return fail(errno_text(EBADF));
  // The descriptor is given up before the close result is known, so a failed close is never
  // retried and the destructor does not close it again.
  if (::close(std::exchange(fd_, -1)) != 0) return fail(errno_text(errno));
  return {};
}

Result<MappedFile> MappedFile::open(const std::filesystem::path& path) {
  auto fd = open_regular(path);
  if (!fd) return fail(fd.error());
  Fd owned(*fd);
  struct stat info {};
  if (::fstat(owned.get(), &info) != 0) return fail(errno_text(errno));
  auto size = static_cast<size_t>(info.st_size);
  // mmap refuses a zero length, so an empty file becomes a mapping with no pointer.
  if (size == 0) return MappedFile(nullptr, 0);
  // The mapping stays valid after owned closes the descriptor on return.
  void* at = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, owned.get(), 0);
  if (at == MAP_FAILED) return fail(errno_text(errno));
  return MappedFile(static_cast<const std::uint8_t*>(at), size);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    // The old mapping is unmapped before this object takes over the other's.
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

}  // namespace korvalent::files
