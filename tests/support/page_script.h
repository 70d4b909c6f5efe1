#pragma once
// Runs page script in a WebKit web view for the window's tests and benchmarks.
#include <webkit2/webkit2.h>

#include <string>

namespace zentrova::testing {

struct PageScriptAnswer {
  bool done = false;
  std::string result;  // the value as JSON ("undefined" without one), or "error: " + the exception
};

// Starts `body` as an async function in the page; `answer` is filled on the main loop once it settled,
// so it must live until answer.done (the caller pumps the loop meanwhile).
inline void start_page_function(WebKitWebView* view, const std::string& body, PageScriptAnswer& answer) {
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* answer = static_cast<PageScriptAnswer*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          answer->result = std::string("error: ") + (error ? error->message : "none");
        } else {
          char* text = jsc_value_to_json(value, 0);
          answer->result = text ? text : "undefined";
          g_free(text);
          g_object_unref(value);
        }
        if (error) g_error_free(error);
        answer->done = true;
      },
      &answer);
}

}  // namespace zentrova::testing
