/*
 * Builds a throwaway certificate authority and runs a small Python script twice, once as a plain
 * HTTP server and once with TLS, so that tests can fetch over real connections. The constructor
 * writes the script, has openssl make the certificates and then starts the children, the plain one
 * first because the other needs its port. Each child reports the port it got on its first output
 * line. Failures go to the running test through ADD_FAILURE and leave a port at 0. A socket that
 * never answers and a thread counter complete the helpers.
 */
#include "tests/updates/test_servers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/fixtures.h"

namespace vistrel_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The script binds port 0, so the system picks a free one, and prints it with a flush because
// output to a pipe would otherwise sit in a buffer. A "-" as certificate means plain HTTP.
// Content-Length is sent with every reply since HTTP/1.1 keeps the connection open and the client
// could not tell where the body ends. Names are cut to their last part, so files come from root
// alone, and a file that cannot be opened ends in the 404. Each request has its own thread, so
// /slow does not hold up others.
constexpr const char* SERVER_PY = R"PY(
import http.server, json, os, ssl, sys, time
root, http_port, cert, key = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def reply(self, code, body, headers=()):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def file(self, name):
        with open(os.path.join(root, os.path.basename(name)), "rb") as f:
            return f.read()
    def do_GET(self):
        parts = self.path.split("/")
        kind, name = parts[1], parts[-1]
        try:
            if kind == "files":
                return self.reply(200, self.file(name))
            if kind == "status":
                return self.reply(int(parts[2]), self.file(name))
            if kind == "to-http":
                return self.reply(302, b"", [("Location", "http://127.0.0.1:%s/files/%s" % (http_port, name))])
            if kind == "to-https":
                return self.reply(302, b"", [("Location", "/files/" + name)])
            if kind == "ua":
                ua = self.headers.get("User-Agent", "")
                return self.reply(200, json.dumps({"version": "9.9.9", "notes": ua}).encode())
            if kind == "slow":
                time.sleep(120)
                return
        except OSError:
            pass
        self.reply(404, b"not here")

class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

server = Server(("127.0.0.1", 0), Handler)
if cert != "-":
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
print("PORT", server.server_address[1], flush=True)
server.serve_forever()
)PY";

// Runs one openssl command with a limit of 60 seconds. ADD_FAILURE does not stop the caller, so
// the result has to be checked. args must not be empty, as its first entry names the command in
// the failure text.
bool openssl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  tavlo_core::RunOptions o;
  o.limit = 60s;
  const auto r = tavlo_core::run(argv, o);
  if (!r.ok()) ADD_FAILURE() << "openssl " << args.front() << " failed: " << r.error << r.err;
  return r.ok();
}

}  // namespace

TestServers::TestServers(const fs::path& dir) : dir_(dir), files_(dir / "files") {
  fs::create_directories(files_);
  write_file(dir_ / "server.py", SERVER_PY);
  write_file(dir_ / "ext.cnf",
             "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
             "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n");
  const std::string d = dir_.string() + "/";
  // -nodes leaves the private keys without a passphrase, so neither openssl nor the server stops
  // to ask for one.
  const std::vector<std::string> ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  auto with_ec = [&](std::vector<std::string> head, std::vector<std::string> tail) {
    head.insert(head.end(), ec.begin(), ec.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // The order matters: the authority comes first, then the server's key and request, then the
  // signature that needs both. The || chain stops at the first failure, and the early return
  // leaves both ports at 0.
  if (!openssl(with_ec({"req", "-x509"}, {"-keyout", d + "ca.key", "-out", d + "ca.pem", "-days", "2", "-subj",
                                          "/CN=Vistrel test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                                          "-addext", "keyUsage=critical,keyCertSign,cRLSign"})) ||
      !openssl(with_ec({"req"}, {"-keyout", d + "server.key", "-out", d + "server.csr", "-subj", "/CN=127.0.0.1"})) ||
      !openssl({"x509", "-req", "-in", d + "server.csr", "-CA", d + "ca.pem", "-CAkey", d + "ca.key", "-CAcreateserial",
                "-out", d + "server.pem", "-days", "2", "-extfile", d + "ext.cnf"}))
    return;
  // The plain server's port must be known before the TLS server starts, because the script
  // receives it as an argument for its /to-http redirects.
  http_server_ = start(false, http_port_);
  if (http_server_) https_server_ = start(true, https_port_);
}

// port may refer to http_port_ itself; the arguments are built before it is assigned.
std::optional<tavlo_core::Child> TestServers::start(bool tls, int& port) {
  const std::string d = dir_.string() + "/";
  std::vector<std::string> argv{"python3",
                                d + "server.py",
                                files_.string(),
                                std::to_string(http_port_),
                                tls ? d + "server.pem" : "-",
                                tls ? d + "server.key" : "-"};
  tavlo_core::Child::Options o;
  o.out = tavlo_core::Child::Output::Pipe;
  o.err = tavlo_core::Child::Output::Discard;
  std::string error;
  auto child = tavlo_core::Child::start(argv, o, &error);
  if (!child) {
    ADD_FAILURE() << "cannot start python3: " << error;
    return std::nullopt;
  }
  std::string line;
  // rfind with position 0 tests whether the line starts with "PORT ". Waiting for it also means
  // the socket is listening by the time the constructor returns.
  if (!child->read_line(line, 30s) || line.rfind("PORT ", 0) != 0) {
    ADD_FAILURE() << "the test server did not start: '" << line << "'";
    return std::nullopt;
  }
  // The prefix is five characters long, so "PORT 40123" gives 40123.
  port = std::stoi(line.substr(5));
  return child;
}

std::string TestServers::https(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(https_port_) + path;
}
std::string TestServers::http(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(http_port_) + path;
}
void TestServers::put(const std::string& name, const std::string& bytes) const { write_file(files_ / name, bytes); }

// Binds port 0 on the loopback address and asks the system which port it chose. accept is never
// called: the backlog alone lets clients connect, and then they wait.
SilentPort::SilentPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The steps run in order and stop at the first failure. port_ then stays 0, and a descriptor
  // that was opened is still closed by the destructor.
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ADD_FAILURE() << "cannot open a listening port";
    return;
  }
  port_ = ntohs(a.sin_port);
}

SilentPort::~SilentPort() {
  if (fd_ >= 0) ::close(fd_);
}

// Linux keeps one folder per thread there, and the iterator leaves out "." and "..".
int thread_count() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

}  // namespace vistrel_test
