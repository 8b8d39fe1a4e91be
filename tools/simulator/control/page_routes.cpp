#include "tools/simulator/control/page_routes.h"

#include <string>

#include "tools/simulator/control/embedded_files.h"

namespace dmtevbus::simulator {

namespace {

// The page loads only its own files and talks only to this server: the
// browser refuses anything else, inline scripts included.
const char* const kContentPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
    "img-src 'self' data:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

std::string contentType(const std::string& name) {
  auto endsWith = [&name](const std::string& suffix) {
    return name.size() >= suffix.size() &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  if (endsWith(".html")) {
    return "text/html; charset=utf-8";
  }
  if (endsWith(".css")) {
    return "text/css; charset=utf-8";
  }
  if (endsWith(".js")) {
    return "text/javascript; charset=utf-8";
  }
  if (endsWith(".svg")) {
    return "image/svg+xml";
  }
  return "application/octet-stream";
}

const EmbeddedFile* findFile(const std::string& name) {
  for (size_t i = 0; i < kPageFilesCount; ++i) {
    if (name == kPageFiles[i].name) {
      return &kPageFiles[i];
    }
  }
  return nullptr;
}

// Leaves the reply empty for a name that is no file of the page, so that
// the control server's 404 answers it.
void replyFile(const std::string& name, httplib::Response& res) {
  const EmbeddedFile* file = findFile(name);
  if (file == nullptr) {
    res.status = 404;
    return;
  }
  res.set_content(reinterpret_cast<const char*>(file->bytes), file->size, contentType(name));
  // A newer simulator on the same address and port serves a newer page.
  res.set_header("Cache-Control", "no-cache");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Content-Security-Policy", kContentPolicy);
}

}  // namespace

void routePage(httplib::Server& server) {
  server.Get("/",
             [](const httplib::Request&, httplib::Response& res) { replyFile("index.html", res); });
  server.Get("/([^/]+)", [](const httplib::Request& req, httplib::Response& res) {
    replyFile(req.matches[1], res);
  });
}

}  // namespace dmtevbus::simulator
