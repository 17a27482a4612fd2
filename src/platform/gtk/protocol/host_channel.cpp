#include "platform/gtk/protocol/host_channel.h"

#include "platform/glib/gobject_ptr.h"

namespace korvalent::platform::gtk {

namespace {

// Far above any message the two sides send (the assets are the largest); a
// longer line is a broken peer, not a message.
constexpr size_t kLongestMessage = 64 * 1024 * 1024;
// What may wait for a peer that stopped reading before it counts as stuck.
constexpr size_t kLongestQueue = 64 * 1024 * 1024;

// The other side has gone: it closed its end, which resets the connection
// when it leaves something unread (the assets of a host that failed to start).
bool peer_gone(GError* error) {
  if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED)) return false;
  g_error_free(error);
  return true;
}

GSource* watch(GSocket* socket, GIOCondition condition, GSocketSourceFunc fn, gpointer self) {
  GSource* source = g_socket_create_source(socket, condition, nullptr);
  g_source_set_callback(source, G_SOURCE_FUNC(fn), self, nullptr);
  g_source_attach(source, nullptr);
  return source;
}

void drop(GSource*& source) {
  if (!source) return;
  g_source_destroy(source);
  g_source_unref(source);
  source = nullptr;
}

}  // namespace

Result<std::unique_ptr<HostChannel>> HostChannel::open(os::UniqueFd socket, Handlers handlers) {
  GError* error = nullptr;
  GSocket* gsocket = g_socket_new_from_fd(socket.get(), &error);
  if (!gsocket) return fail(glib::error_text(error));
  socket.release();  // the GSocket closes it now
  g_socket_set_blocking(gsocket, FALSE);
  return std::unique_ptr<HostChannel>(new HostChannel(gsocket, std::move(handlers)));
}

HostChannel::HostChannel(GSocket* socket, Handlers handlers) : socket_(socket), handlers_(std::move(handlers)) {
  read_source_ = watch(socket_.get(), GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_readable, this);
}

HostChannel::~HostChannel() {
  *alive_ = false;
  drop(read_source_);
  drop(write_source_);
}

void HostChannel::send(const Json& message) {
  if (closed_) return;
  // One line: the compact form escapes every line break inside strings.
  out_ += message.dump(-1, ' ', false, Json::error_handler_t::replace);
  out_ += '\n';
  if (out_.size() > kLongestQueue) {
    out_.clear();
    close_later("it stopped taking messages");
    return;
  }
  if (!write_source_) flush();
}

void HostChannel::abandon() {
  stop();
  in_.clear();
  out_.clear();
  g_socket_close(socket_.get(), nullptr);
}

HostChannel::Received HostChannel::receive_waiting() {
  char buffer[64 * 1024];
  for (;;) {
    GError* error = nullptr;
    gssize got = g_socket_receive(socket_.get(), buffer, sizeof buffer, nullptr, &error);
    if (got > 0) {
      in_.append(buffer, static_cast<size_t>(got));
      if (in_.size() > kLongestMessage) return {};  // next_message refuses it
      continue;
    }
    if (got == 0 || peer_gone(error)) return {.ended = true};
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
      g_error_free(error);
      return {};
    }
    return {.error = glib::error_text(error)};
  }
}

std::optional<Result<Json>> HostChannel::next_message() {
  auto end = in_.find('\n');
  if (end == std::string::npos) {
    if (in_.size() > kLongestMessage) return fail("it sent a message longer than any it may send");
    return std::nullopt;
  }
  std::string line = in_.substr(0, end);
  in_.erase(0, end + 1);
  auto parsed = parse_json_strict(line);
  if (!parsed) return fail("it sent a message that cannot be read: " + parsed.error());
  auto type = parsed->is_object() ? parsed->find("type") : parsed->end();
  if (!parsed->is_object() || type == parsed->end() || !type->is_string())
    return fail("it sent a message without a type");
  return *parsed;
}

gboolean HostChannel::on_readable(GSocket*, GIOCondition, gpointer data) {
  auto* self = static_cast<HostChannel*>(data);
  auto alive = self->alive_;
  Received received = self->receive_waiting();
  self->deliver_buffered();
  if (!*alive || self->closed_) return G_SOURCE_REMOVE;
  if (received.ended) {
    self->close("");
    return G_SOURCE_REMOVE;
  }
  if (!received.error.empty()) {
    self->close(received.error);
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

gboolean HostChannel::on_writable(GSocket*, GIOCondition, gpointer data) {
  auto* self = static_cast<HostChannel*>(data);
  self->flush();
  return G_SOURCE_CONTINUE;  // flush removes the watch once the queue is empty
}

void HostChannel::deliver_buffered() {
  auto alive = alive_;
  while (!closed_) {
    auto next = next_message();
    if (!next) return;
    if (!*next) return close(next->error());
    auto handler = handlers_.on_message;  // a copy: the handler may end the channel
    handler(**next);
    if (!*alive) return;
  }
}

void HostChannel::flush() {
  while (!out_.empty()) {
    GError* error = nullptr;
    gssize sent = g_socket_send(socket_.get(), out_.data(), out_.size(), nullptr, &error);
    if (sent > 0) {
      out_.erase(0, static_cast<size_t>(sent));
      continue;
    }
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
      g_error_free(error);
      if (!write_source_) write_source_ = watch(socket_.get(), G_IO_OUT, on_writable, this);
      return;
    }
    out_.clear();
    close_later(peer_gone(error) ? "" : glib::error_text(error));
    return;
  }
  drop(write_source_);
}

void HostChannel::close_later(const std::string& why) {
  struct Pending {
    std::weak_ptr<bool> alive;
    HostChannel* channel;
    std::string why;
  };
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* pending = static_cast<Pending*>(data);
        auto alive = pending->alive.lock();
        if (alive && *alive) pending->channel->close(pending->why);
        return G_SOURCE_REMOVE;
      },
      new Pending{alive_, this, why}, [](gpointer data) { delete static_cast<Pending*>(data); });
}

void HostChannel::stop() {
  closed_ = true;
  drop(read_source_);
  drop(write_source_);
}

void HostChannel::close(const std::string& why) {
  if (closed_) return;
  stop();
  auto handler = handlers_.on_closed;  // a copy: the handler may destroy this channel
  if (handler) handler(why);
}

}  // namespace korvalent::platform::gtk
