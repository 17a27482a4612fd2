#pragma once
// Whole-file reads and writes. Error texts are the operating system's own
// ("No such file or directory"), for callers to wrap in their sentence.
//
// The app's files lie in a folder other programs can reach, so they are read
// as outside input: never through a link, never blocking (a FIFO), only
// regular files, and only up to a size limit. Files are created 0600 and
// folders 0700, whatever the umask.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/os/fd.h"
#include "platform/result.h"

namespace korvalent::os {

// Far above any file the app keeps; a larger one reads as an error.
inline constexpr size_t kReadLimit = 64 * 1024;

// A regular file's content, read without following a link in its last
// component and without blocking; an error for anything else or for a file
// longer than `limit` bytes.
[[nodiscard]] Result<std::string> read_file(const std::filesystem::path& path, size_t limit = kReadLimit);

// Truncates and writes in place; a link at the path is refused, not followed.
[[nodiscard]] Status write_file(const std::filesystem::path& path, std::string_view content);

// Writes beside the target and renames it into place, so a reader (or a crash
// in the middle) never leaves a truncated file behind. A link at the path is
// replaced, never written through.
[[nodiscard]] Status write_file_atomic(const std::filesystem::path& path, std::string_view content);

// Swaps what the two paths name in one atomic step (both must exist, on one
// file system): at no instant is either name missing.
[[nodiscard]] Status exchange(const std::filesystem::path& a, const std::filesystem::path& b);

// Creates a new folder, 0700, named `prefix` and six random characters inside
// `parent`; answers its path.
[[nodiscard]] Result<std::filesystem::path> create_unique_directory(const std::filesystem::path& parent,
                                                                    const std::string& prefix);

// Removes a file or link (never what a link names); one already gone is
// removed too.
[[nodiscard]] Status remove_file(const std::filesystem::path& path);

// Writes out everything cached for the file system that holds `path`.
[[nodiscard]] Status sync_file_system(const std::filesystem::path& path);

// A new file written front to back in pieces as they arrive.
class FileWriter {
 public:
  // Creates the file 0600; an existing name (a link included) is refused.
  [[nodiscard]] static Result<FileWriter> create(const std::filesystem::path& path);

  [[nodiscard]] Status write(std::string_view piece);
  // Closes the file and answers the close's own error, which a writer must not miss.
  [[nodiscard]] Status close();

 private:
  explicit FileWriter(os::UniqueFd fd) : fd_(std::move(fd)) {}
  os::UniqueFd fd_;
};

// A regular file's bytes mapped read-only into memory (never through a link),
// for the few readers that need a whole large file at once: the kernel pages
// it in from disk and may drop clean pages again.
class MappedFile {
 public:
  [[nodiscard]] static Result<MappedFile> open(const std::filesystem::path& path);

  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  MappedFile(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// Creates the folder and any missing parents as 0700; an existing folder of
// this user's is narrowed to 0700.
[[nodiscard]] Status create_private_directories(const std::filesystem::path& dir);

// When another process holds an exclusive lock (flock) on the regular file at
// `path`: what it wrote there, up to the read limit. Nothing when no one holds
// it, or it is missing, a link or not a regular file. Probing takes a shared
// lock for an instant and drops it at once.
std::optional<std::string> held_lock_content(const std::filesystem::path& path);

// An exclusive lock (flock) on a regular file, held while the object lives;
// the operating system drops it when the process ends, however it ends.
class ExclusiveFileLock {
 public:
  // Opens the file (creating it 0600; a link or FIFO at the name is replaced,
  // never opened through) and locks it without waiting: nothing when another
  // process holds the lock.
  [[nodiscard]] static Result<std::optional<ExclusiveFileLock>> try_acquire(const std::filesystem::path& path);

  ExclusiveFileLock(ExclusiveFileLock&& other) noexcept = default;
  ExclusiveFileLock& operator=(ExclusiveFileLock&& other) noexcept = default;

  // Replaces the content through the locked descriptor; a rename would
  // leave the lock on a file nobody finds any more.
  [[nodiscard]] Status replace_content(std::string_view content);
  const std::filesystem::path& path() const { return path_; }

 private:
  ExclusiveFileLock(std::filesystem::path path, os::UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  std::filesystem::path path_;
  os::UniqueFd fd_;
};

// The path as a user would read it: bytes that are not UTF-8 become U+FFFD.
std::string display(const std::filesystem::path& path);

// The text of an std::error_code as the operating system words it.
std::string error_text(const std::error_code& ec);

// What keeps a folder from being this user's private one.
enum class PrivateFolderFault { Create, Read, NotPrivate };
struct PrivateFolderError {
  PrivateFolderFault fault;
  std::string text;  // the operating system's, for Create and Read
};

// Makes folder (its parent must exist) as 0700, or takes the one already
// there when it is a real folder (not a link) of this user's that no one else
// can reach: a shared temporary folder may hold a look-alike planted by
// someone else.
[[nodiscard]] tl::expected<void, PrivateFolderError> make_own_private_folder(const std::filesystem::path& folder);

}  // namespace korvalent::os
