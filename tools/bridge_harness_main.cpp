// vellarin-bridge-harness --root DIR --port N
//
// Serves a folder of built page files on 127.0.0.1 and answers POST /invoke
// with the command dispatcher, so browser tests drive the page against the
// real back end. The page reaches it through the same global bridge object
// the desktop shell defines: /__vellarin_bridge.js is put into index.html
// before any of the page's own scripts. With --port 0 a free port is chosen;
// the port in use is printed as "listening on http://127.0.0.1:PORT".
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "app/commands/command_table.h"
#include "app/commands/dispatcher.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kBridgeScript =
    R"JS(// Defines the bridge the page talks to, over POST /invoke.
(() => {
  const invoke = async (cmd, args) => {
    const response = await fetch("/invoke", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ cmd, args: args ?? {} }),
    });
    const envelope = await response.json();
    if (Object.prototype.hasOwnProperty.call(envelope, "ok")) return envelope.ok;
    throw envelope.error;
  };
  Object.defineProperty(window, "__vellarinBridge", {
    value: Object.freeze({ invoke }),
    writable: false,
    configurable: false,
  });
})();
)JS";

constexpr const char* kBridgeTag = "<script src=\"/__vellarin_bridge.js\"></script>";

std::string content_type(const fs::path& p) {
  static const std::pair<const char*, const char*> types[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".mp3", "audio/mpeg"},
      {".wav", "audio/wav"},
      {".ogg", "audio/ogg"},
      {".mid", "audio/midi"},
      {".pdf", "application/pdf"},
      {".map", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
  };
  std::string ext = p.extension().string();
  for (auto [e, t] : types)
    if (ext == e) return t;
  return "application/octet-stream";
}

// The bridge must exist before the page's first script runs: put its tag at
// the start of <head>, or before the first <script> when there is no head.
std::string with_bridge(std::string html) {
  auto head = html.find("<head");
  if (head != std::string::npos) {
    auto close = html.find('>', head);
    if (close != std::string::npos) return html.insert(close + 1, kBridgeTag);
  }
  auto script = html.find("<script");
  return html.insert(script == std::string::npos ? 0 : script, kBridgeTag);
}

bool read_file(const fs::path& p, std::string& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = std::move(s).str();
  return true;
}

// The requested file inside the root, or nothing when the path leaves it.
std::optional<fs::path> file_under(const fs::path& root, const std::string& url_path) {
  fs::path rel = fs::path(url_path).relative_path();
  for (const auto& part : rel)
    if (part == "..") return std::nullopt;
  std::error_code ec;
  fs::path full = fs::weakly_canonical(root / rel, ec);
  if (ec) return std::nullopt;
  auto [r, f] = std::mismatch(root.begin(), root.end(), full.begin(), full.end());
  if (r != root.end()) return std::nullopt;
  if (fs::is_directory(full, ec)) full /= "index.html";
  if (!fs::is_regular_file(full, ec)) return std::nullopt;
  return full;
}

// Sends the body as it is. The library would compress text and JSON with brotli at
// its slowest setting whenever the browser accepts it, which takes seconds for a large
// calendar answer; the window this harness stands in for serves everything unpacked.
void set_uncompressed(httplib::Response& res, std::string body, const std::string& type) {
  auto shared = std::make_shared<std::string>(std::move(body));
  res.set_content_provider(shared->size(), type,
                           [shared](size_t offset, size_t length, httplib::DataSink& sink) {
                             sink.write(shared->data() + offset, length);
                             return true;
                           });
}

int usage() {
  std::cerr << "usage: vellarin-bridge-harness --root DIR --port N\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string root_arg;
  int port = -1;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--root") {
      root_arg = argv[i + 1];
    } else if (flag == "--port") {
      try {
        port = std::stoi(argv[i + 1]);
      } catch (...) {
        return usage();
      }
    } else {
      return usage();
    }
  }
  if (argc % 2 == 0 || root_arg.empty() || port < 0 || port > 65535) return usage();
  std::error_code ec;
  fs::path root = fs::canonical(root_arg, ec);
  if (ec || !fs::is_directory(root)) {
    std::cerr << "vellarin-bridge-harness: not a folder: " << root_arg << '\n';
    return 2;
  }

  vellarin::Dispatcher dispatcher;
  vellarin::register_commands(dispatcher);
  httplib::Server server;
  int bound = 0;

  // Only our own page may drive the back end: a request from another origin
  // (any other site open in the same browser) or through a rebound host name
  // is refused.
  auto own_origin = [&](const httplib::Request& req) {
    std::string host = req.get_header_value("Host");
    std::string p = std::to_string(bound);
    if (host != "127.0.0.1:" + p && host != "localhost:" + p) return false;
    if (!req.has_header("Origin")) return true;
    std::string origin = req.get_header_value("Origin");
    return origin == "http://" + host;
  };

  server.Post("/invoke", [&](const httplib::Request& req, httplib::Response& res) {
    if (!own_origin(req) ||
        req.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
      res.status = 403;
      return;
    }
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    std::string envelope;
    if (!body.is_object() || !body.contains("cmd") || !body["cmd"].is_string()) {
      envelope = vellarin::error_envelope("request body must be {\"cmd\": NAME, \"args\": {...}}");
    } else {
      std::string args = body.contains("args") ? body["args"].dump() : "{}";
      std::promise<std::string> answer;
      auto done = answer.get_future();
      dispatcher.dispatch(body["cmd"].get<std::string>(), std::move(args),
                          [&answer](std::string e) { answer.set_value(std::move(e)); });
      envelope = done.get();
    }
    set_uncompressed(res, std::move(envelope), "application/json");
  });

  server.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    if (!own_origin(req)) {
      res.status = 403;
      return;
    }
    if (req.path == "/__vellarin_bridge.js") {
      set_uncompressed(res, kBridgeScript, "text/javascript; charset=utf-8");
      return;
    }
    auto file = file_under(root, req.path);
    std::string bytes;
    if (!file || !read_file(*file, bytes)) {
      res.status = 404;
      return;
    }
    if (file->filename() == "index.html") bytes = with_bridge(std::move(bytes));
    res.set_header("Cache-Control", "no-store");
    set_uncompressed(res, std::move(bytes), content_type(*file));
  });

  if (port == 0) {
    bound = server.bind_to_any_port("127.0.0.1");
  } else {
    bound = server.bind_to_port("127.0.0.1", port) ? port : -1;
  }
  if (bound <= 0) {
    std::cerr << "vellarin-bridge-harness: cannot listen on 127.0.0.1:" << port << '\n';
    return 1;
  }
  std::cout << "listening on http://127.0.0.1:" << bound << std::endl;
  server.listen_after_bind();
  return 0;
}
