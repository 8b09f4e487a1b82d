#include "bridge_script.h"

#include <nlohmann/json.hpp>

namespace corvantis::shell {

namespace {

constexpr std::string_view kTemplate = R"JS((function () {
  "use strict";
  var ORIGIN = @ORIGIN@;
  if (window.location.protocol + "//" + window.location.host !== ORIGIN) return;
@TRANSPORT@
  var KEY = @KEY@;
  var subscribers = new Map();

  function invoke(cmd, args) {
    if (args === undefined) args = {};
    return post({ key: KEY, cmd: cmd, args: args }).then(function (text) {
      var reply = typeof text === "string" ? JSON.parse(text) : null;
      if (reply && reply.ok === true) return reply.value;
      throw reply && typeof reply.error === "string" ? reply.error : "Invalid bridge reply";
    }, function (err) {
      throw err && err.message !== undefined ? String(err.message) : String(err);
    });
  }

  function listen(event, callback) {
    return invoke("plugin:event|listen", { event: event }).then(function (id) {
      subscribers.set(id, { event: event, callback: callback });
      return function unlisten() {
        subscribers.delete(id);
        return invoke("plugin:event|unlisten", { event: event, eventId: id });
      };
    });
  }

  Object.defineProperty(window, "@DELIVER@", {
    value: function (event, payload, ids) {
      ids.forEach(function (id) {
        var s = subscribers.get(id);
        if (!s || s.event !== event) return;
        try { s.callback({ event: event, id: id, payload: payload }); }
        catch (e) { setTimeout(function () { throw e; }); }
      });
    },
    writable: false, configurable: false, enumerable: false
  });

  Object.defineProperty(window, "__CORVANTIS_BRIDGE__", {
    value: Object.freeze({ invoke: invoke, listen: listen }),
    writable: false, configurable: false, enumerable: false
  });

  var EXTERNAL = ["http:", "https:", "mailto:", "tel:"];
  window.addEventListener("click", function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var el = e.target;
    while (el && !(el.tagName === "A" && el.href)) el = el.parentElement;
    if (!el) return;
    if (!(el.target === "_blank" || e.ctrlKey || e.shiftKey)) return;
    var url;
    try { url = new URL(el.href, document.baseURI); } catch (_) { return; }
    if (EXTERNAL.indexOf(url.protocol) < 0) return;
    e.preventDefault();
    invoke("plugin:opener|open_url", { url: url.href }).catch(function (err) {
      console.error(err);
    });
  });
})();
)JS";

// `post(message)` sends one call and resolves with the reply text.
#ifdef _WIN32
// WebView2's message channel has no replies: each call carries an id and the shell posts
// {id, reply} back. Only the shell posts to this channel.
constexpr std::string_view kTransport = R"JS(  var channel = window.chrome && window.chrome.webview;
  if (!channel) return;
  var send = channel.postMessage.bind(channel);
  var waiting = new Map();
  var nextId = 1;
  channel.addEventListener("message", function (e) {
    var d = e.data;
    if (!d || typeof d.id !== "number" || !waiting.has(d.id)) return;
    var resolve = waiting.get(d.id);
    waiting.delete(d.id);
    resolve(d.reply);
  });
  function post(message) {
    return new Promise(function (resolve) {
      var id = nextId++;
      waiting.set(id, resolve);
      send(JSON.stringify({ id: id, message: message }));
    });
  })JS";
#else
// WebKitGTK's reply handler answers each message's promise itself.
constexpr std::string_view kTransport =
    R"JS(  var handler = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.@HANDLER@;
  if (!handler) return;
  var post = handler.postMessage.bind(handler);)JS";
#endif

void replace_all(std::string& s, std::string_view what, const std::string& with) {
  for (auto pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos + with.size()))
    s.replace(pos, what.size(), with);
}

}  // namespace

std::string bridge_script(std::string_view call_key, std::string_view app_origin) {
  std::string js(kTemplate);
  replace_all(js, "@TRANSPORT@", std::string(kTransport));
  replace_all(js, "@ORIGIN@", nlohmann::json(std::string(app_origin)).dump());
  replace_all(js, "@KEY@", nlohmann::json(std::string(call_key)).dump());
  replace_all(js, "@HANDLER@", std::string(kMessageHandlerName));
  replace_all(js, "@DELIVER@", std::string(kDeliverFunction));
  return js;
}

std::string event_delivery_script(std::string_view event, const std::string& payload_json,
                                  const std::string& listener_ids_json) {
  return "window." + std::string(kDeliverFunction) + " && window." + std::string(kDeliverFunction) +
         "(" + nlohmann::json(std::string(event)).dump() + ", " + payload_json + ", " +
         listener_ids_json + ");";
}

}  // namespace corvantis::shell
