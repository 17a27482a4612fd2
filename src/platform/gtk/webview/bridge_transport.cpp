/*
 * Connects a page's JavaScript to the shell's Dispatch through a WebKit script-message handler
 * that can reply. The constructor registers the handler and injects a script that defines
 * __KORVALENT_SHELL__.invoke. The script is injected only into top frames whose address is under
 * the asset scheme, and it carries this transport's token. Each call arrives in handle. handle
 * checks the view's current address and the message, has read_command_message check the token, and
 * passes the command on. A shared Reply keeps WebKit's reply object alive until dispatch answers,
 * however late that is.
 */
#include "platform/gtk/webview/bridge_transport.h"

#include <memory>
#include <utility>

#include "platform/glib/gobject_ptr.h"
#include "platform/gtk/webview/assets.h"
#include "platform/gtk/webview/command_message.h"
#include "platform/text/utf8.h"

namespace korvalent::platform::gtk {

namespace {

// This name appears three times and must match in each: in the signal detail, in the handler
// registration and in the page script's window.webkit.messageHandlers.korvalentShell.
constexpr const char* kHandlerName = "korvalentShell";

// The page side. It keeps its own references to the handler and the token
// before any page script runs; invoke resolves with the command's JSON value
// or rejects with the command's error text itself, a plain string, as the
// bridge hands rejections on to the page unchanged.
constexpr std::string_view kPageScript = R"JS((function () {
  "use strict";
  var handler = window.webkit.messageHandlers.korvalentShell;
  var post = handler.postMessage.bind(handler);
  var parse = JSON.parse;
  var stringify = JSON.stringify;
  var token = "@TOKEN@";
  // WebKit rejects a reply's error message as an Error wrapping the text.
  function textOf(error) {
    return error !== null && typeof error === "object" && typeof error.message === "string" ? error.message : error;
  }
  function invoke(name, args) {
    try {
      var message = stringify({ token: token, name: name, args: args === undefined ? {} : args });
      return post(message).then(function (text) { return parse(text); },
                                function (error) { throw textOf(error); });
    } catch (error) {
      return Promise.reject(error);
    }
  }
  Object.defineProperty(window, "__KORVALENT_SHELL__", {
    value: Object.freeze({ invoke: invoke })
  });
})();
)JS";

// Replaces the first "@TOKEN@", seven characters long. The token is pasted as is between double
// quotes, so it must hold no quote or backslash.
std::string page_script(const std::string& token) {
  std::string script(kPageScript);
  script.replace(script.find("@TOKEN@"), 7, token);
  return script;
}

// One answer to one page call, possibly after the window is gone.
class Reply {
 public:
  // Both are referenced, so the reply and the JS context survive the call's return, and send can
  // still build a string value when dispatch answers later.
  Reply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~Reply() { webkit_script_message_reply_unref(reply_); }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  void send(const CommandResult& result) {
    // A failure reaches the page as a rejection, and the page script's textOf unwraps it back to
    // the plain text.
    if (!result) {
      webkit_script_message_reply_return_error_message(
          reply_, text::decode_lossy(result.error()).c_str());
      return;
    }
    // The value goes as compact JSON text for the page to parse. Invalid UTF-8 inside it is
    // replaced rather than making dump throw.
    std::string json = result->dump(-1, ' ', false, Json::error_handler_t::replace);
    glib::GObjectPtr<JSCValue> value(jsc_value_new_string(context_.get(), json.c_str()));
    webkit_script_message_reply_return_value(reply_, value.get());
  }

 private:
  WebKitScriptMessageReply* reply_;
  glib::GObjectPtr<JSCContext> context_;
};

}  // namespace

BridgeTransport::BridgeTransport(WebKitUserContentManager* manager, WebKitWebView* view,
                                 Dispatch dispatch)
    : manager_(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(manager))), view_(view), dispatch_(std::move(dispatch)), token_(make_page_token()) {
  // The signal is connected before the handler is registered, so no message can arrive unhandled.
  g_signal_connect(manager_.get(), (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
                   G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager_.get(), kHandlerName,
                                                                         nullptr);
  const std::string pages = asset_url("*");
  const char* const allow[] = {pages.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(
      page_script(token_).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(manager_.get(), script);
  webkit_user_script_unref(script);
}

BridgeTransport::~BridgeTransport() {
  // The manager is referenced and may outlive this transport, so its signals must stop reaching
  // this object.
  g_signal_handlers_disconnect_by_data(manager_.get(), this);
}

gboolean BridgeTransport::on_message(WebKitUserContentManager*, JSCValue* value,
                                     WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<BridgeTransport*>(self)->handle(value, reply);
  // Returning TRUE tells WebKit the reply is taken care of, which here may happen after this
  // returns.
  return TRUE;
}

void BridgeTransport::handle(JSCValue* value, WebKitScriptMessageReply* reply) {
  // The answer is made first so that every path below, refusals included, replies exactly through
  // it.
  auto answer = std::make_shared<Reply>(reply, jsc_value_get_context(value));
  // Only the window's own page, at the shell's own address, may call; a frame
  // of another origin cannot know the token.
  if (!asset_path_of(webkit_web_view_get_uri(view_)) || !jsc_value_is_string(value))
    return answer->send(fail(std::string(kForeignCaller)));
  glib::GCharPtr text(jsc_value_to_string(value));
  auto message = read_command_message(text.get(), token_);
  if (!message) return answer->send(fail(message.error()));
  // The callback holds its own shared reference, so the reply outlives this call until dispatch
  // answers.
  dispatch_(message->name, message->args, [answer](CommandResult result) { answer->send(result); });
}

}  // namespace korvalent::platform::gtk
