// Fetching the update file with libcurl, on the caller's thread or on a worker.
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include <curl/curl.h>

#include "core/fs_util.h"
#include "core/text_util.h"
#include "updates/norrick_updates.h"
#include "updates/trust.h"

namespace norrick_updates {

namespace {

struct EasyDeleter {
  void operator()(CURL* h) const noexcept { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* h) const noexcept { curl_multi_cleanup(h); }
};
struct UrlDeleter {
  void operator()(CURLU* h) const noexcept { curl_url_cleanup(h); }
};
struct CurlText {
  char* p = nullptr;
  ~CurlText() { curl_free(p); }
};

// libcurl's process-wide set-up, once, before the first handle.
void init_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && tavlo_core::iequals(s.substr(0, prefix.size()), prefix);
}

Fetched failed(const std::string& url, const std::string& reason) {
  return Fetched{std::nullopt, "fetching '" + url + "': " + reason};
}

Fetched from_body(const std::string& url, std::string_view body) {
  auto answer = parse_answer(body);
  if (!answer) return failed(url, "the answer is not a JSON object in UTF-8");
  return Fetched{std::move(answer), {}};
}

// A local file, read as a fetch would: at most BODY_MAX bytes, regular files only
// (a FIFO or a device could block for ever).
Fetched fetch_file(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  CurlText path;
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl_url_get(u.get(), CURLUPART_PATH, &path.p, CURLU_URLDECODE) != CURLUE_OK || path.p == nullptr)
    return failed(url, "not a usable file address");
  const auto body = tavlo_core::read_file_prefix(path.p, BODY_MAX);
  if (!body) return failed(url, "cannot read the file (missing, unreadable or not a regular file)");
  return from_body(url, *body);
}

struct Body {
  std::string data;
  bool full = false;  // BODY_MAX reached: the rest is not read
};

std::size_t on_body(char* p, std::size_t size, std::size_t n, void* user) {
  auto* b = static_cast<Body*>(user);
  const std::size_t len = size * n;
  const std::size_t room = BODY_MAX - b->data.size();
  if (len > room) {
    b->data.append(p, room);
    b->full = true;
    return 0;  // ends the transfer
  }
  b->data.append(p, len);
  return len;
}

Fetched fetch_https(const FetchRequest& r, std::stop_token stop) {
  init_curl();
  // Declared before the handles: they point here until they are cleaned up.
  Body body;
  char error_text[CURL_ERROR_SIZE] = {};
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return failed(r.url, "libcurl could not start");
  const std::string ua = user_agent(r.app_name, r.version);
  Trust trust = system_trust();
  if (!r.ca_file.empty()) trust = Trust{{}, r.ca_file};
  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");  // a redirect never leaves https
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, ua.c_str());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(r.limit_ms));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!trust.ca_path.empty()) {
    curl_easy_setopt(h, CURLOPT_CAPATH, trust.ca_path.c_str());  // beside libcurl's bundle in that folder
  } else if (!trust.ca_file.empty()) {
    curl_easy_setopt(h, CURLOPT_CAINFO, trust.ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);

  if (curl_multi_add_handle(multi.get(), h) != CURLM_OK) return failed(r.url, "libcurl could not start");
  CURLcode result = CURLE_OK;
  {
    // Whoever ends the check wakes the wait below, so a stop never waits for the network.
    std::stop_callback wake(stop, [m = multi.get()] { curl_multi_wakeup(m); });
    int running = 1;
    while (running > 0) {
      if (stop.stop_requested()) {
        curl_multi_remove_handle(multi.get(), h);
        return failed(r.url, "stopped");
      }
      if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
      if (running > 0) curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left))
      if (msg->msg == CURLMSG_DONE) result = msg->data.result;
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_multi_remove_handle(multi.get(), h);

  if (result == CURLE_WRITE_ERROR && body.full) result = CURLE_OK;  // read as far as allowed
  if (result != CURLE_OK)
    return failed(r.url, error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(result));
  if (status < 200 || status > 299) return failed(r.url, "HTTP status " + std::to_string(status));
  return from_body(r.url, body.data);
}

Fetched fetch_until(const FetchRequest& r, std::stop_token stop) {
  if (starts_with_nocase(r.url, "https://")) return fetch_https(r, std::move(stop));
  if (starts_with_nocase(r.url, "file://")) return fetch_file(r.url);
  return failed(r.url, "only https:// and file:// addresses are fetched");
}

class WorkerCheck final : public Check {
 public:
  explicit WorkerCheck(FetchRequest r)
      : worker_([this, r = std::move(r)](std::stop_token stop) {
          finish(fetch_until(r, stop));
          if (r.on_ready) {
            try {
              r.on_ready();
            } catch (...) {
              // Not told: the host takes the outcome at its next poll.
            }
          }
        }) {}

  std::optional<Fetched> take() override {
    std::lock_guard lock(mutex_);
    if (phase_ != Phase::Ready) return std::nullopt;
    phase_ = Phase::Taken;
    return std::move(outcome_);
  }

  bool wait_ready(std::chrono::milliseconds limit) override {
    std::unique_lock lock(mutex_);
    return ready_.wait_for(lock, limit, [this] { return phase_ != Phase::Running; });
  }

 private:
  enum class Phase { Running, Ready, Taken };

  void finish(Fetched f) {
    {
      std::lock_guard lock(mutex_);
      outcome_ = std::move(f);
      phase_ = Phase::Ready;
    }
    ready_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  Phase phase_ = Phase::Running;  // guarded by mutex_
  Fetched outcome_;               // guarded by mutex_
  // Last member: destroyed first, so the worker is stopped and joined while the
  // fields it writes still exist.
  std::jthread worker_;
};

}  // namespace

Trust system_trust(const std::string& certs_dir, const std::string& fallback) {
  const auto entries = tavlo_core::list_dir(certs_dir);
  if (entries && !entries->empty()) return Trust{certs_dir, {}};
  if (tavlo_core::exists(fallback)) return Trust{{}, fallback};
  return Trust{};
}

Fetched fetch(const FetchRequest& request) { return fetch_until(request, std::stop_token{}); }

std::unique_ptr<Check> start_check(const FetchRequest& request) {
  init_curl();  // on the caller's thread, before any worker uses libcurl
  return std::make_unique<WorkerCheck>(request);
}

}  // namespace norrick_updates
