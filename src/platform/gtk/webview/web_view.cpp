/*
 * Builds one WebKit view on a shared context, adds the bridge object and then the window's init
 * script, and loads the page from the asset scheme. Navigations and new-window requests go through
 * the decide-policy handler, which wraps each one in a PendingNavigation and asks the navigation
 * hook. The hook's answer comes back through a callback that may run later. retire disconnects the
 * signals, drops the bridge and expires the alive flag, so answers that arrive late become
 * refusals.
 */
#include "platform/gtk/webview/web_view.h"

#include <cstdio>
#include <utility>

#include "platform/glib/gobject_ptr.h"
#include "platform/gtk/guarded_call.h"
#include "platform/gtk/webview/assets.h"
#include "platform/gtk/webview/web_context.h"

namespace korvalent::platform::gtk {

namespace {

// Scripts go into the top frame only, at document start, so they run before any page script.
void add_init_script(WebKitUserContentManager* manager, const std::string& source) {
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

// label is the g_strdup copy made in eval; it is freed here on every path.
void on_eval_done(GObject* view, GAsyncResult* result, gpointer label) {
  glib::GCharPtr owned_label(static_cast<char*>(label));
  GError* error = nullptr;
  glib::GObjectPtr<JSCValue> value(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error));
  glib::GErrorPtr owned_error(error);
  // A result that cannot be handed back (a DOM node, a function) is no failure.
  if (g_error_matches(error, WEBKIT_JAVASCRIPT_ERROR, WEBKIT_JAVASCRIPT_ERROR_SCRIPT_FAILED))
    std::fprintf(stderr, "Korvalent script in window \"%s\" failed: %s\n", owned_label.get(), error->message);
}

// A navigation waiting for its answer; refused when none ever comes.
class PendingNavigation {
 public:
  PendingNavigation(WebKitWebView* view, WebKitPolicyDecision* decision, bool new_window, std::string url)
      : view_(WEBKIT_WEB_VIEW(g_object_ref(view))),
        decision_(WEBKIT_POLICY_DECISION(g_object_ref(decision))),
        new_window_(new_window),
        url_(std::move(url)) {}
  // A PendingNavigation dropped without an answer (the hook never calls back, or the callback is
  // destroyed) ignores the navigation, so WebKit is not left holding it.
  ~PendingNavigation() { decide(false); }
  PendingNavigation(const PendingNavigation&) = delete;
  PendingNavigation& operator=(const PendingNavigation&) = delete;

  void decide(bool allowed) {
    // Only the first decision counts; later calls, including the one from the destructor, do
    // nothing.
    if (decided_) return;
    decided_ = true;
    if (!allowed) return webkit_policy_decision_ignore(decision_.get());
    if (!new_window_) return webkit_policy_decision_use(decision_.get());
    // A window holds one page: an allowed new-window link opens in place.
    webkit_policy_decision_ignore(decision_.get());
    webkit_web_view_load_uri(view_.get(), url_.c_str());
  }
  const std::string& url() const { return url_; }

 private:
  glib::GObjectPtr<WebKitWebView> view_;
  glib::GObjectPtr<WebKitPolicyDecision> decision_;
  bool new_window_;
  std::string url_;
  bool decided_ = false;
};

}  // namespace

WebKitView::WebKitView(const WindowConfig& config, WebKitWebContext* context, Dispatch dispatch,
                       AskNavigation ask_navigation)
    : label_(config.label), ask_navigation_(std::move(ask_navigation)) {
  glib::GObjectPtr<WebKitUserContentManager> manager(webkit_user_content_manager_new());
  auto settings = make_web_settings();
  view_.reset(WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                               "user-content-manager", manager.get(), "settings",
                                                               settings.get(), nullptr))));
  // The shell's object first, so the window's own script can rely on it.
  transport_ = std::make_unique<BridgeTransport>(manager.get(), view_.get(), std::move(dispatch));
  if (!config.init_script.empty()) add_init_script(manager.get(), config.init_script);
  g_signal_connect(view_.get(), "decide-policy", G_CALLBACK(on_decide_policy), this);
  webkit_web_view_load_uri(view_.get(), asset_url(config.page).c_str());
}

WebKitView::~WebKitView() { retire(); }

// A second call does nothing, because the first call empties transport_ and this check returns
// early.
void WebKitView::retire() {
  if (!transport_) return;
  // Disconnecting by data removes on_decide_policy, so no new navigation reaches this object after
  // it retires.
  g_signal_handlers_disconnect_by_data(view_.get(), this);
  transport_.reset();
  alive_.reset();
}

void WebKitView::eval(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_.get(), script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, on_eval_done, g_strdup(label_.c_str()));
}

gboolean WebKitView::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer self) {
  // Other decisions, such as responses, are left to WebKit's default handling by returning FALSE.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* me = static_cast<WebKitView*>(self);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  // A missing URI becomes an empty string, so no null is used to build the std::string.
  auto pending = std::make_shared<PendingNavigation>(view, decision, new_window, uri ? uri : "");
  // With no hook, every navigation is allowed at once.
  if (!me->ask_navigation_) {
    pending->decide(true);
    return TRUE;
  }
  // The callback holds only a weak reference, so once retire resets alive_, any answer that still
  // arrives becomes a refusal.
  std::weak_ptr<bool> alive = me->alive_;
  // The answer comes later; WebKit holds the navigation until the decision
  // is used or ignored.
  call_guarded("navigation hook", [&] {
    me->ask_navigation_(pending->url(),
                        [pending, alive](bool allowed) { pending->decide(allowed && !alive.expired()); });
  });
  return TRUE;
}

}  // namespace korvalent::platform::gtk
