/*
 * Unpacks a gzip-compressed tar into dest with libarchive, one entry at a time. Each header is
 * checked before anything is written: its path is rewritten under dest, its permission bits are
 * masked, and then a disk writer with libarchive's own symlink and ".." guards writes it. inside
 * and link_stays_inside check names and link targets by their text alone; copy_data streams an
 * entry's data. Once every entry is written, check_links walks the unpacked tree and resolves
 * every symbolic link on disk. Any failure returns at once with a text naming the entry, and
 * entries already written stay on disk.
 */
#include "platform/os/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/types.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/files.h"

namespace korvalent::os {
namespace {

using Reader = std::unique_ptr<struct archive, decltype(&archive_read_free)>;
using Writer = std::unique_ptr<struct archive, decltype(&archive_write_free)>;

// Read from disk in blocks of this size: the archive is never in memory whole.
constexpr size_t kReadBlockBytes = 256 * 1024;

// PERM restores mode bits, which are masked later, and TIME restores times. SECURE_SYMLINKS stops
// writes through an existing link, and SECURE_NODOTDOT refuses ".." as a second guard behind
// inside. EXTRACT_OWNER is not set, so owners are not restored.
constexpr int kExtractFlags = ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                              ARCHIVE_EXTRACT_SECURE_NODOTDOT;

// Read, write and execute for the owner; read and execute for the rest.
constexpr mode_t kKeptModeBits = 0755;

// libarchive can have no error text set, and it then gives null.
std::string error_of(struct archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "unknown archive error";
}

// The entry's path inside dest, without "." parts; none when it would leave
// dest (absolute, "..") or is empty.
std::optional<std::filesystem::path> inside(std::string_view name) {
  // For example, "./bin//app" becomes "bin/app" and "./" cleans to empty, so it is refused.
  // "a/../b" is refused outright, even though it would end inside dest.
  std::filesystem::path relative(name);
  if (relative.is_absolute()) return std::nullopt;
  std::filesystem::path clean;
  for (const auto& part : relative) {
    if (part == "..") return std::nullopt;
    if (part.empty() || part == ".") continue;
    clean /= part;
  }
  if (clean.empty()) return std::nullopt;
  return clean;
}

// Whether a symbolic link at `entry` with `target` stays inside dest, read
// without following anything.
bool link_stays_inside(const std::filesystem::path& entry, std::string_view target) {
  // Starts from the folder that holds the link and walks the target's components as a stack, where
  // each ".." pops one. For entry "a/b/l", target "../c" ends at [a, c], which is inside. Target
  // "../../../x" empties the stack at its second ".." and the third fails. Links that pass through
  // other links are left to check_links.
  std::filesystem::path t(target);
  if (t.empty() || t.is_absolute()) return false;
  // entry comes from inside, which never returns an empty path, so removing its last component is
  // always possible.
  std::vector<std::filesystem::path> at(entry.begin(), entry.end());
  at.pop_back();
  for (const auto& part : t) {
    if (part == "..") {
      if (at.empty()) return false;
      at.pop_back();
    } else if (!part.empty() && part != ".") {
      at.push_back(part);
    }
  }
  return true;
}

// After unpacking: every link, followed through any chain of links, still
// resolves inside dest.
Status check_links(const std::filesystem::path& dest) {
  // The recursive iterator does not descend into linked folders, so each link is met once, as a
  // link.
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dest, ec); !ec && it != std::filesystem::end(it);
       it.increment(ec)) {
    if (!it->is_symlink(ec)) continue;
    // weakly_canonical follows the whole chain of links through the parts that exist and keeps any
    // missing tail as written.
    auto resolved = std::filesystem::weakly_canonical(it->path(), ec);
    if (ec) return fail("cannot resolve the archive link " + os::display(it->path()) + ": " + ec.message());
    // The comparison is component by component, so a sibling such as "/opt/app2" is not taken as
    // inside "/opt/app". It lines up only because dest has no link on its path, which makes it
    // already spelled the way weakly_canonical spells paths.
    auto [end, rest] = std::mismatch(dest.begin(), dest.end(), resolved.begin(), resolved.end());
    if (end != dest.end())
      return fail("the archive link \"" + os::display(it->path().lexically_relative(dest)) +
                  "\" points outside the app folder");
  }
  if (ec) return fail("cannot read the unpacked archive: " + ec.message());
  return {};
}

// Passes each block on at the offset the reader gave, so the writer places it where it lay in the
// archive. ARCHIVE_WARN is tolerated, and only worse codes stop the copy.
Status copy_data(struct archive* in, struct archive* out) {
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int r = archive_read_data_block(in, &block, &size, &offset);
    if (r == ARCHIVE_EOF) return {};
    if (r < ARCHIVE_WARN) return fail("invalid updater binary format: " + error_of(in));
    if (archive_write_data_block(out, block, size, offset) < ARCHIVE_WARN) return fail(error_of(out));
  }
}

}  // namespace

Status extract_tar_gz(const std::filesystem::path& archive, const std::filesystem::path& dest) {
  Reader in(archive_read_new(), &archive_read_free);
  Writer out(archive_write_disk_new(), &archive_write_free);
  if (!in || !out) return fail("could not start unpacking");
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  archive_write_disk_set_options(out.get(), kExtractFlags);
  // The archive is read from disk in kReadBlockBytes pieces.
  if (archive_read_open_filename(in.get(), archive.c_str(), kReadBlockBytes) != ARCHIVE_OK)
    return fail("invalid updater binary format: " + error_of(in.get()));

  // The compression filter is known only once a header has been read. The reader also accepts
  // plain tar, so the check is what refuses one.
  bool first = true;
  for (;;) {
    struct archive_entry* entry = nullptr;
    int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return fail("invalid updater binary format: " + error_of(in.get()));
    if (first && archive_filter_code(in.get(), 0) != ARCHIVE_FILTER_GZIP)
      return fail("invalid updater binary format: the archive is not gzip-compressed");
    first = false;

    // A missing pathname becomes "", which inside refuses.
    std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    auto path = inside(name);
    if (!path) return fail("the archive entry \"" + name + "\" would be written outside the app folder");
    const char* hardlink = archive_entry_hardlink(entry);
    const auto type = archive_entry_filetype(entry);
    // A hard link's target is a name in the archive, so it passes the same check and is rewritten
    // under dest like the entry's own path.
    if (hardlink) {
      auto target = inside(hardlink);
      if (!target) return fail("the archive link \"" + name + "\" points outside the app folder");
      archive_entry_set_hardlink(entry, (dest / *target).c_str());
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      // A symbolic link's target is written as stored, relative to the link's folder, so it is
      // only checked here and never rewritten.
      if (!target || !link_stays_inside(*path, target))
        return fail("the archive link \"" + name + "\" points outside the app folder");
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return fail("the archive entry \"" + name + "\" is neither a file, a folder nor a link");
    }
    archive_entry_set_pathname(entry, (dest / *path).c_str());
    // Whatever umask the release was made under, no one but the owner may
    // write into the installed bundle.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & kKeptModeBits);

    // The permission bits are masked by now, so 04775 becomes 0755 and 0666 becomes 0644.
    if (archive_write_header(out.get(), entry) < ARCHIVE_WARN)
      return fail("could not unpack \"" + name + "\": " + error_of(out.get()));
    // Data is copied only for an entry that has a size, and never for a hard link, whose contents
    // are those of its target.
    if (archive_entry_size(entry) > 0 && !hardlink)
      if (auto copied = copy_data(in.get(), out.get()); !copied) return copied;
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN)
      return fail("could not unpack \"" + name + "\": " + error_of(out.get()));
  }
  // An archive with no entries never reaches the check inside the loop, so an empty plain tar is
  // caught here.
  if (first && archive_filter_code(in.get(), 0) != ARCHIVE_FILTER_GZIP)
    return fail("invalid updater binary format: the archive is not gzip-compressed");
  if (archive_write_close(out.get()) != ARCHIVE_OK) return fail("could not finish unpacking: " + error_of(out.get()));
  // Links are resolved only after the writer is closed, once every entry is on disk.
  return check_links(dest);
}

}  // namespace korvalent::os
