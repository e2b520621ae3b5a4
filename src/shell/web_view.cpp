/*
 * Builds the web view and keeps it to the application's own pages. Requests under the app scheme
 * are answered from the embedded assets; a script injected at document start gives the page an
 * invoke function, whose messages reach on_bridge_message, are checked there and go on to the
 * dispatcher. Answers may come from another thread and return through reply_with, which hands them
 * to the main loop. Navigation is filtered by on_decide_policy, and a probe script, if set, runs
 * after a load finishes. The handlers use the setup by pointer, so it must stay alive with the
 * view.
 */
#include "shell/web_view.h"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>

#include "base/json_text.h"
#include "platform/process.h"

namespace vellarin {

namespace {

// Defines the bridge object before any script of the page runs: frozen,
// `invoke(cmd, args)` resolving with the answer or rejecting with the bare
// message text. The handler is taken now, so later changes to
// window.webkit by the page do not reach it.
constexpr const char* kBridgeScript = R"JS((() => {
  const handler = window.webkit.messageHandlers.vellarin;
  const post = handler.postMessage.bind(handler);
  // Binary arguments would arrive as plain objects; they are marked so the
  // back end refuses them as arguments that are not an object.
  const isBinary = (value) => value instanceof ArrayBuffer || ArrayBuffer.isView(value);
  const invoke = async (cmd, args) => {
    const message = isBinary(args) ? { cmd, args, binary: true } : { cmd, args };
    const envelope = JSON.parse(await post(message));
    if (Object.prototype.hasOwnProperty.call(envelope, "ok")) return envelope.ok;
    throw envelope.error;
  };
  Object.defineProperty(window, "__vellarinBridge", {
    value: Object.freeze({ invoke }),
    writable: false,
    configurable: false,
  });
})();)JS";

// Has to match the handler name in the bridge script and the detail after the double colon of the
// signal connected in create_web_view; otherwise the page's messages are not received.
constexpr const char* kBridgeHandler = "vellarin";

const char* kOutsideMessage = "the bridge answers only the application's own page";

// ---- the embedded files ------------------------------------------------------

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  const auto* setup = static_cast<const WebViewSetup*>(data);
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<std::string> bytes;
  std::string type;
  // An address outside our origin ends like a missing file: bytes stays empty and the request gets
  // the not-found error.
  if (is_app_uri(uri) && path != nullptr) {
    bytes = setup->context->assets.read(path);
    if (bytes) type = asset_content_type(path, *bytes);
  }
  if (!bytes) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  gsize size = bytes->size();
  // The stream gets its own copy of the file, freed with the last reference to body, because
  // WebKit may still be reading after this function and its local bytes are gone.
  GBytes* body = g_bytes_new_take(g_memdup2(bytes->data(), size), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

// ---- the bridge ----------------------------------------------------------------

struct PendingReply {
  // Both pointers are owned references, taken in reply_with and dropped in free_reply.
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::string envelope;
  bool ascii;
};

gboolean deliver_reply(gpointer data) {
  auto* pending = static_cast<PendingReply*>(data);
  JSCValue* value;
  if (pending->ascii) {
    // ASCII text becomes a one-byte script string by a plain copy; UTF-8
    // text with Japanese in it is converted character by character into a
    // two-byte string, which then crosses to the page's process at twice the
    // size and is parsed there more slowly.
    GBytes* bytes = g_bytes_new_static(pending->envelope.data(), pending->envelope.size());
    value = jsc_value_new_string_from_bytes(pending->context, bytes);
    g_bytes_unref(bytes);
  } else {
    value = jsc_value_new_string(pending->context, pending->envelope.c_str());
  }
  webkit_script_message_reply_return_value(pending->reply, value);
  g_object_unref(value);
  // Ends the source after one run; GLib then calls free_reply, which is why pending is not
  // released here.
  return G_SOURCE_REMOVE;
}

void free_reply(gpointer data) {
  auto* pending = static_cast<PendingReply*>(data);
  webkit_script_message_reply_unref(pending->reply);
  g_object_unref(pending->context);
  delete pending;
}

// Answers on the main loop whatever thread the answer comes from; the text
// is made ASCII on the answering thread.
void reply_with(WebKitScriptMessageReply* reply, JSCContext* context, std::string envelope) {
  bool ascii = make_json_text_ascii(envelope);
  auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                   JSC_CONTEXT(g_object_ref(context)), std::move(envelope), ascii};
  // On the thread that owns the main context this delivers at once; from another thread it is
  // queued while the loop runs. Either way free_reply may already have run on return, so pending
  // must not be touched afterwards.
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, deliver_reply, pending, free_reply);
}

// A signal handler gets a single data pointer, so the setup and the view whose address is checked
// travel together.
struct Bridge {
  const WebViewSetup* setup;
  WebKitWebView* view;
};

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* bridge = static_cast<Bridge*>(data);
  JSCContext* context = jsc_value_get_context(message);
  // The address is the one the view has at this moment; if it is missing or not ours, the message
  // is refused before its command name is even read.
  const char* current = webkit_web_view_get_uri(bridge->view);
  if (current == nullptr || !is_app_uri(current)) {
    reply_with(reply, context, error_envelope(kOutsideMessage));
    return TRUE;
  }
  std::string name;
  if (jsc_value_is_object(message)) {
    JSCValue* cmd = jsc_value_object_get_property(message, "cmd");
    char* text = jsc_value_to_string(cmd);
    name = text != nullptr ? text : "";
    g_free(text);
    g_object_unref(cmd);
  }
  // Omitted arguments count as an empty object. Null, a number, an array or binary data clears
  // args_ok instead, and the error is held back until the name has been looked up.
  std::string args = "{}";
  bool args_ok = true;
  if (jsc_value_is_object(message)) {
    JSCValue* value = jsc_value_object_get_property(message, "args");
    JSCValue* binary = jsc_value_object_get_property(message, "binary");
    if (jsc_value_is_boolean(binary) && jsc_value_to_boolean(binary)) args_ok = false;
    g_object_unref(binary);
    if (args_ok && !jsc_value_is_undefined(value)) {
      if (!jsc_value_is_object(value) || jsc_value_is_array_buffer(value) ||
          jsc_value_is_typed_array(value) || jsc_value_is_array(value)) {
        args_ok = false;
      } else {
        char* json = jsc_value_to_json(value, 0);
        if (json != nullptr)
          args = json;
        else
          args_ok = false;
        g_free(json);
      }
    }
    g_object_unref(value);
  }
  Dispatcher& dispatcher = *bridge->setup->dispatcher;
  // A call with both an unknown name and bad arguments gets the unknown-command message.
  if (!dispatcher.knows(name)) {
    reply_with(reply, context, error_envelope(unknown_command_message(name)));
  } else if (!args_ok) {
    reply_with(reply, context, error_envelope(arguments_not_object_message(name)));
  } else {
    // The answer may come after this handler has returned, so the callback holds references of its
    // own. It drops them when it runs, so the dispatcher has to call it exactly once.
    WebKitScriptMessageReply* held = webkit_script_message_reply_ref(reply);
    auto* ctx = JSC_CONTEXT(g_object_ref(context));
    dispatcher.dispatch(name, std::move(args), [held, ctx](std::string envelope) {
      reply_with(held, ctx, std::move(envelope));
      webkit_script_message_reply_unref(held);
      g_object_unref(ctx);
    });
  }
  return TRUE;
}

// ---- navigation --------------------------------------------------------------

bool is_web_address(std::string_view uri) {
  return uri.starts_with("https://") || uri.starts_with("http://");
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  // Response decisions are left to WebKit's default handling. They are not navigation decisions,
  // so the cast below would be invalid for them.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* setup = static_cast<const WebViewSetup*>(data);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string target = uri != nullptr ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(target)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Nothing outside our own pages is shown here: a followed web link goes
  // to the browser, anything else (a dropped file, a script's redirect) is
  // refused.
  bool followed =
      type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
      webkit_navigation_action_is_user_gesture(action);
  if (followed && is_web_address(target) && setup->open_external) setup->open_external(target);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// ---- the probe -----------------------------------------------------------------

void print_line(const std::string& text) {
  // Line breaks become spaces so that one call prints exactly one line; the flush makes it visible
  // at once even when the output is a pipe.
  std::string line = text;
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void on_probe_done(GObject* object, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object),
                                                                          result, &error);
  if (value == nullptr) {
    print_line(std::string("probe failed: ") + (error != nullptr ? error->message : "?"));
    if (error != nullptr) g_error_free(error);
    return;
  }
  char* json = jsc_value_to_json(value, 0);
  // A result with no JSON form, such as undefined, is printed as null.
  print_line(json != nullptr ? json : "null");
  g_free(json);
  g_object_unref(value);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* setup = static_cast<const WebViewSetup*>(data);
  // The signal fires at several stages of one load; the probe waits for the last.
  if (event != WEBKIT_LOAD_FINISHED || !setup->probe_script) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (uri == nullptr || !is_app_uri(uri)) return;
  webkit_web_view_call_async_javascript_function(view, setup->probe_script->c_str(), -1, nullptr,
                                                 nullptr, nullptr, nullptr, on_probe_done, nullptr);
}

gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                   gpointer) {
  // Brings the page back after its process has died. The new load passes through on_load_changed
  // again, so a probe script runs once more when it finishes.
  webkit_web_view_reload(view);
  return FALSE;
}

WebKitWebsiteDataManager* website_data_manager() {
  auto base = local_app_data();
  // Without a base folder the view still gets a data manager, but one that keeps its data in
  // memory only.
  if (!base) return webkit_website_data_manager_new_ephemeral();
  std::string folder = (*base / kApplicationId).string();
  return webkit_website_data_manager_new("base-data-directory", folder.c_str(),
                                         "base-cache-directory", folder.c_str(), nullptr);
}

void keep_timers_when_hidden(WebKitSettings* settings) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    // Features are matched by identifier, so a WebKit that lacks one of them is simply left as it
    // is.
    std::string_view id = webkit_feature_get_identifier(feature);
    if (id == "HiddenPageDOMTimerThrottling" || id == "HiddenPageDOMTimerThrottlingAutoIncreases")
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
  }
  webkit_feature_list_unref(features);
}

}  // namespace

bool is_app_uri(std::string_view uri) {
  std::string_view origin = kAppOrigin;
  return uri.starts_with(origin) && uri.size() > origin.size() && uri[origin.size()] == '/';
}

GtkWidget* create_web_view(const WebViewSetup& setup) {
  WebKitWebsiteDataManager* data_manager = website_data_manager();
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data_manager);
  // The new context keeps its own reference, so ours can go. The objects released below follow the
  // same rule.
  g_object_unref(data_manager);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // Must be registered before the load at the end, since serve_asset answers the request for the
  // start page. The const_cast only fits the C signature; the callback reads the setup as const.
  webkit_web_context_register_uri_scheme(context, kAppScheme, serve_asset,
                                         const_cast<WebViewSetup*>(&setup), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure: crypto.randomUUID and storage need a secure context. CORS: the
  // page's scripts are modules, fetched in CORS mode.
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // This pattern has to follow kAppOrigin: pages that do not match it get no bridge object.
  const char* allow[] = {"vellarin://app/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandler,
                                                                         nullptr);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  // Standard output carries the probe's line, and console messages from the page would mix with
  // it.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Reminders are timed by the page, also while the window is hidden in the
  // notification area: hidden pages keep their timers' pace.
  keep_timers_when_hidden(settings);

  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);

  // The web context and the content manager can be set only at construction, hence g_object_new
  // with properties.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, "settings", settings,
                                            "website-policies", policies, nullptr));
  g_object_unref(policies);
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);

  auto* bridge = new Bridge{&setup, view};  // lives as long as the process
  g_signal_connect(webkit_web_view_get_user_content_manager(view),
                   "script-message-with-reply-received::vellarin", G_CALLBACK(on_bridge_message),
                   bridge);
  auto* data = const_cast<WebViewSetup*>(&setup);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), data);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), data);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), data);

  // Comes last, so that the scheme, the bridge script and the signal handlers are in place for the
  // very first page.
  webkit_web_view_load_uri(view, kAppStartUrl);
  return GTK_WIDGET(view);
}

}  // namespace vellarin
