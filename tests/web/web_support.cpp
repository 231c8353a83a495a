/*
 * Runs the web tests' local HTTP server as a Python child process and looks up child processes in
 * /proc. The constructor writes the script and an empty log into a temporary folder, starts
 * python3 and reads the port from its output, which url() then builds on. The script appends each
 * request to the log file, and log() and clear_log() work on that same file, so it is the only
 * state the two processes share. The /proc functions let a test wait until a child it caused has
 * ended.
 */
#include "tests/web/web_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <unistd.h>
#include <cctype>

namespace web_test {

namespace {

// Routes: /page?ch=<channel> (a tools page that uses one channel), /head405 (HEAD
// refused, GET fine), /refuse (fine without the marker, 403 with it), anything
// else 404. Every request is logged.
constexpr const char* SERVER_PY = R"PY(
import http.server, socketserver, sys, urllib.parse
LOG = sys.argv[1]
PAGES = {
  "none": "",
  "message": "setTimeout(function(){ window.webkit.messageHandlers.vistrel.postMessage('shop'); }, 300);",
  "ende": "setTimeout(function(){ window.webkit.messageHandlers.vistrel.postMessage('ende'); }, 300);",
  "variable": "setTimeout(function(){ window.__vistrelZustand = 'laden'; }, 300);",
  "title": "setTimeout(function(){ document.title = 'VISTREL-PROMO-SHOP'; }, 300);",
  "away": "setTimeout(function(){ location.href = '/elsewhere?to=https://attacker.invalid/'; }, 300);",
  "shapes": "var h = window.webkit.messageHandlers.vistrel; setTimeout(function(){ h.postMessage({url: 'https://attacker.invalid/'}); h.postMessage('https://attacker.invalid/'); h.postMessage('click'); h.postMessage(['shop']); }, 300); setTimeout(function(){ document.title = 'VISTREL-PROMO-ENDE'; }, 1500);",
  "window": "setTimeout(function(){ window.open('https://attacker.invalid/', '_blank'); }, 300); setTimeout(function(){ document.title = 'VISTREL-PROMO-ENDE'; }, 1500);",
}
def page(ch):
  return ("<!DOCTYPE html><html><head><meta charset='utf-8'><title>Tools</title></head><body>"
          "<div class='blatt'>Tools</div><button id='laden'>Shop</button><p id='app'></p>"
          "<script>document.getElementById('app').textContent = location.search;" + PAGES.get(ch, "") +
          "</script></body></html>").encode()
class H(http.server.BaseHTTPRequestHandler):
  def log_message(self, *a): pass
  def answer(self, head):
    with open(LOG, "a") as f: f.write(self.command + " " + self.path + "\n")
    u = urllib.parse.urlparse(self.path); q = urllib.parse.parse_qs(u.query)
    marker = "app=vistrel" in u.query
    status, body = 404, b"no"
    if u.path == "/page": status, body = 200, page(q.get("ch", ["none"])[0])
    elif u.path == "/head405": status, body = (405, b"") if head else (200, page("none"))
    elif u.path == "/refuse": status, body = (403, b"refused") if marker else (200, page("none"))
    self.send_response(status)
    self.send_header("Content-Type", "text/html; charset=utf-8")
    self.send_header("Content-Length", str(len(body)))
    self.send_header("Cache-Control", "no-store")
    self.end_headers()
    if not head: self.wfile.write(body)
  def do_GET(self): self.answer(False)
  def do_HEAD(self): self.answer(True)
class S(socketserver.ThreadingMixIn, http.server.HTTPServer):
  daemon_threads = True
s = S(("127.0.0.1", 0), H)
print(s.server_address[1], flush=True)
s.serve_forever()
)PY";

}  // namespace

Server::Server() {
  dir_ = vistrel_test::temp_dir("web-http");
  vistrel_test::write_file(dir_ / "server.py", SERVER_PY);
  // Created before the start, so log() finds a file even when no request has come yet.
  vistrel_test::write_file(dir_ / "log", "");
  tavlo_core::Child::Options o;
  o.out = tavlo_core::Child::Output::Pipe;
  std::string error;
  child_ = tavlo_core::Child::start({"python3", (dir_ / "server.py").string(), (dir_ / "log").string()}, o, &error);
  // A constructor can't return a failure, so the test is marked as failed here. port_ stays 0 and
  // later requests find no server.
  if (!child_) {
    ADD_FAILURE() << "cannot start the test server: " << error;
    return;
  }
  std::string line;
  // The script binds port 0, so the system picks a free one, and it listens before it prints the
  // number. The flush matters: into a pipe Python would hold the line back. atoi gives 0 for text
  // that is no number, which the test for <= 0 catches.
  if (!child_->read_line(line, std::chrono::milliseconds(10000)) || (port_ = std::atoi(line.c_str())) <= 0)
    ADD_FAILURE() << "the test server gave no port";
}

Server::~Server() {
  // The child is stopped before its folder goes, because the script opens the log there for each
  // request.
  if (child_) child_->terminate();
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string Server::log() const { return vistrel_test::read_file(dir_ / "log"); }

// Can be called while the server runs: the script opens the log anew in append mode per request
// and keeps no position in it.
void Server::clear_log() const { vistrel_test::write_file(dir_ / "log", ""); }

}  // namespace web_test

namespace web_test {

std::vector<pid_t> kinder(const std::string& name) {
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string n = e.path().filename().string();
    if (n.empty() || !std::isdigit(static_cast<unsigned char>(n[0]))) continue;
    // The process may end between the listing and this read. The line is then empty, has no
    // brackets and is skipped.
    std::ifstream f(e.path() / "stat");
    std::string stat;
    std::getline(f, stat);
    // The name stands in brackets and may itself hold spaces or ")", so it reaches to the last
    // closing bracket.
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string comm = stat.substr(open + 1, close - open - 1);
    // After ") " come the state and the parent: "812 (sh) S 700" gives 'S' and 700.
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    // The kernel cuts this name to 15 characters, so the wanted name only has to begin with it.
    // Zombies count as ended.
    if (ppid == ::getpid() && name.rfind(comm, 0) == 0 && state != 'Z') out.push_back(std::atoi(n.c_str()));
  }
  return out;
}

bool ended(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(f, stat)) return true;
  const auto close = stat.rfind(')');
  // The state letter stands two characters after the last ")"; the size test keeps the index
  // inside the line.
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

}  // namespace web_test
