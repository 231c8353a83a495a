// Truncation found from a container's structure: see truncation.h. Three small
// readers, one per container family, over one way of reading bytes (a file
// descriptor or bytes in memory). Every count and offset taken from the file is
// checked against what the file can hold before it is used.
#include "core/truncation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace tavlo_core {

namespace {

using State = Truncation::State;

// ---------------------------------------------------------------- bytes

class Source {
 public:
  virtual ~Source() = default;
  virtual long long size() const = 0;
  // Up to `n` bytes at `offset` (fewer at the end of the file); nothing when the
  // read fails.
  virtual std::optional<std::string> read(long long offset, std::size_t n) const = 0;
};

class MemorySource final : public Source {
 public:
  explicit MemorySource(std::string_view bytes) : _bytes(bytes) {}
  long long size() const override { return static_cast<long long>(_bytes.size()); }
  std::optional<std::string> read(long long offset, std::size_t n) const override {
    if (offset < 0 || offset > size()) return std::string();
    return std::string(_bytes.substr(static_cast<std::size_t>(offset), n));
  }

 private:
  std::string_view _bytes;
};

class FileSource final : public Source {
 public:
  FileSource(int fd, long long size) : _fd(fd), _size(size) {}
  ~FileSource() override { ::close(_fd); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  long long size() const override { return _size; }
  std::optional<std::string> read(long long offset, std::size_t n) const override {
    std::string out(n, '\0');
    std::size_t got = 0;
    while (got < n) {
      const ssize_t r =
          ::pread(_fd, out.data() + got, n - got, static_cast<off_t>(offset + static_cast<long long>(got)));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return std::nullopt;
      if (r == 0) break;
      got += static_cast<std::size_t>(r);
    }
    out.resize(got);
    return out;
  }

 private:
  const int _fd;  // owned
  const long long _size;
};

// A read that failed under way (the file vanished from a removed card, an I/O error).
struct ReadFailed {
  int err;
};

std::string must_read(const Source& src, long long offset, std::size_t n) {
  errno = 0;
  auto r = src.read(offset, n);
  if (!r) throw ReadFailed{errno ? errno : EIO};
  return std::move(*r);
}

std::uint64_t be(std::string_view b, std::size_t pos, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(b[pos + i]);
  return v;
}

Truncation answer(State state, std::string container, std::string reason = {}) {
  Truncation t;
  t.state = state;
  t.container = std::move(container);
  t.reason = std::move(reason);
  return t;
}

// ---------------------------------------------------------------- QuickTime / MP4

// The index of a long clip is a few megabytes; beyond this it is not read.
constexpr long long kMaxMoov = 256LL << 20;

struct Atom {
  long long offset = 0;  // of the atom within its parent's bytes
  long long header = 0;
  long long size = 0;  // whole atom
  std::string type;
};

bool printable_type(std::string_view t) {
  return std::all_of(t.begin(), t.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

// The atoms in `bytes` (one level); nothing when one of them does not fit.
std::optional<std::vector<Atom>> children(std::string_view bytes) {
  std::vector<Atom> out;
  std::size_t pos = 0;
  while (pos + 8 <= bytes.size()) {
    Atom a;
    a.offset = static_cast<long long>(pos);
    a.size = static_cast<long long>(be(bytes, pos, 4));
    a.type = std::string(bytes.substr(pos + 4, 4));
    a.header = 8;
    if (a.size == 1) {
      if (pos + 16 > bytes.size()) return std::nullopt;
      const std::uint64_t big = be(bytes, pos + 8, 8);
      if (big > static_cast<std::uint64_t>(bytes.size())) return std::nullopt;
      a.size = static_cast<long long>(big);
      a.header = 16;
    } else if (a.size == 0) {
      a.size = static_cast<long long>(bytes.size() - pos);
    }
    if (a.size < a.header || static_cast<std::size_t>(a.size) > bytes.size() - pos) return std::nullopt;
    out.push_back(a);
    pos += static_cast<std::size_t>(a.size);
  }
  return out;
}

std::string_view body(std::string_view parent, const Atom& a) {
  return parent.substr(static_cast<std::size_t>(a.offset + a.header), static_cast<std::size_t>(a.size - a.header));
}

std::optional<std::string_view> child(std::string_view parent, std::string_view type) {
  const auto kids = children(parent);
  if (!kids) return std::nullopt;
  for (const Atom& a : *kids)
    if (a.type == type) return body(parent, a);
  return std::nullopt;
}

struct Damaged {};

// One track's sample tables, checked for what they claim.
struct Track {
  std::string handler;
  std::uint64_t timescale = 0;
  std::uint64_t sample_count = 0;
  std::uint64_t uniform_size = 0;
  std::string_view sizes;  // 4 bytes a sample when not uniform
  std::vector<std::uint64_t> chunk_offsets;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> stsc;  // (first chunk, samples per chunk)
  std::vector<std::pair<std::uint64_t, std::uint64_t>> stts;  // (count, delta)
};

// `n` fixed-size entries after the version/flags word and the count; Damaged when
// the count claims more than the atom holds.
std::string_view table(std::string_view atom, std::size_t skip, std::size_t entry, std::uint64_t& count) {
  if (atom.size() < skip + 4) throw Damaged{};
  count = be(atom, skip, 4);
  const std::string_view rest = atom.substr(skip + 4);
  if (count > rest.size() / entry) throw Damaged{};
  return rest.substr(0, static_cast<std::size_t>(count) * entry);
}

std::optional<Track> read_track(std::string_view trak) {
  const auto mdia = child(trak, "mdia");
  if (!mdia) return std::nullopt;
  Track t;
  if (const auto hdlr = child(*mdia, "hdlr"); hdlr && hdlr->size() >= 12) t.handler = std::string(hdlr->substr(8, 4));
  if (const auto mdhd = child(*mdia, "mdhd"); mdhd && !mdhd->empty())
    t.timescale =
        (*mdhd)[0] == 1 ? (mdhd->size() >= 24 ? be(*mdhd, 20, 4) : 0) : (mdhd->size() >= 16 ? be(*mdhd, 12, 4) : 0);
  const auto minf = child(*mdia, "minf");
  const auto stbl = minf ? child(*minf, "stbl") : std::nullopt;
  if (!stbl) return std::nullopt;
  const auto stsz = child(*stbl, "stsz");
  if (!stsz) return t;  // no samples
  if (stsz->size() < 12) throw Damaged{};
  t.uniform_size = be(*stsz, 4, 4);
  t.sample_count = be(*stsz, 8, 4);
  if (t.uniform_size == 0) {
    if (t.sample_count > (stsz->size() - 12) / 4) throw Damaged{};
    t.sizes = stsz->substr(12, static_cast<std::size_t>(t.sample_count) * 4);
  }
  if (t.sample_count == 0) return t;
  std::uint64_t n = 0;
  if (const auto stco = child(*stbl, "stco")) {
    const auto v = table(*stco, 4, 4, n);
    for (std::uint64_t i = 0; i < n; ++i) t.chunk_offsets.push_back(be(v, static_cast<std::size_t>(i) * 4, 4));
  } else if (const auto co64 = child(*stbl, "co64")) {
    const auto v = table(*co64, 4, 8, n);
    for (std::uint64_t i = 0; i < n; ++i) t.chunk_offsets.push_back(be(v, static_cast<std::size_t>(i) * 8, 8));
  } else {
    throw Damaged{};
  }
  const auto stsc = child(*stbl, "stsc");
  if (!stsc) throw Damaged{};
  auto v = table(*stsc, 4, 12, n);
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t first = be(v, static_cast<std::size_t>(i) * 12, 4);
    const std::uint64_t per = be(v, static_cast<std::size_t>(i) * 12 + 4, 4);
    if (first == 0 || (!t.stsc.empty() && first <= t.stsc.back().first)) throw Damaged{};
    t.stsc.emplace_back(first, per);
  }
  if (t.stsc.empty() || t.timescale == 0) throw Damaged{};
  if (const auto stts = child(*stbl, "stts")) {
    v = table(*stts, 4, 8, n);
    for (std::uint64_t i = 0; i < n; ++i)
      t.stts.emplace_back(be(v, static_cast<std::size_t>(i) * 8, 4), be(v, static_cast<std::size_t>(i) * 8 + 4, 4));
  }
  return t;
}

// The samples of `t` in decode order that lie wholly within the file, up to the
// first that does not. Damaged when the chunks do not account for the samples.
std::uint64_t samples_present(const Track& t, long long file_size) {
  const auto end_of_file = static_cast<std::uint64_t>(file_size);
  std::uint64_t sample = 0;
  std::size_t entry = 0;
  for (std::size_t c = 0; c < t.chunk_offsets.size() && sample < t.sample_count; ++c) {
    while (entry + 1 < t.stsc.size() && t.stsc[entry + 1].first <= c + 1) ++entry;
    if (t.stsc[entry].first > c + 1) throw Damaged{};
    const std::uint64_t in_chunk = std::min(t.stsc[entry].second, t.sample_count - sample);
    std::uint64_t pos = t.chunk_offsets[c];
    if (t.uniform_size) {
      const std::uint64_t fit = pos >= end_of_file ? 0 : (end_of_file - pos) / t.uniform_size;
      if (fit < in_chunk) return sample + fit;
      sample += in_chunk;
      continue;
    }
    for (std::uint64_t k = 0; k < in_chunk; ++k, ++sample) {
      const std::uint64_t size = be(t.sizes, static_cast<std::size_t>(sample) * 4, 4);
      if (__builtin_add_overflow(pos, size, &pos)) throw Damaged{};
      if (pos > end_of_file) return sample;
    }
  }
  if (sample < t.sample_count) throw Damaged{};
  return sample;
}

// Seconds of the first `n` samples by the time-to-sample table (-1 without one).
double seconds_of(const Track& t, std::uint64_t n) {
  if (t.stts.empty() || t.timescale == 0) return -1;
  long double ticks = 0;
  for (const auto& [count, delta] : t.stts) {
    const std::uint64_t k = std::min(count, n);
    ticks += static_cast<long double>(k) * delta;
    n -= k;
    if (n == 0) break;
  }
  return static_cast<double>(ticks / t.timescale);
}

bool is_quicktime_start(std::string_view type) {
  for (const char* known : {"ftyp", "moov", "mdat", "wide", "free", "skip", "pnot", "uuid"})
    if (type == known) return true;
  return false;
}

Truncation check_quicktime(const Source& src) {
  const long long size = src.size();
  std::optional<Atom> moov;
  bool mdat = false;
  std::string overrun;  // the top-level atom that runs past the end of the file
  long long pos = 0;
  for (int n = 0; pos < size && n < 100000; ++n) {
    const std::string h = must_read(src, pos, 16);
    if (h.size() < 8) {
      if (n == 0) return answer(State::NotChecked, "");
      overrun = "(an atom header)";
      break;
    }
    Atom a;
    a.offset = pos;
    a.type = h.substr(4, 4);
    a.size = static_cast<long long>(be(h, 0, 4));
    a.header = 8;
    if (n == 0 && !is_quicktime_start(a.type)) return answer(State::NotChecked, "");
    if (!printable_type(a.type)) return answer(State::Damaged, "mov", "the file's top-level structure is damaged");
    if (a.size == 1) {
      if (h.size() < 16) {
        overrun = a.type;
        break;
      }
      const std::uint64_t big = be(h, 8, 8);
      a.size = big > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<long long>(big);
      a.header = 16;
    } else if (a.size == 0) {
      a.size = size - pos;
    }
    if (a.size < a.header) return answer(State::Damaged, "mov", "the file's top-level structure is damaged");
    if (a.type == "mdat") mdat = true;
    if (a.type == "moov") moov = a;
    if (a.size > size - pos) {
      overrun = a.type;
      break;
    }
    pos += a.size;
  }
  if (!moov) {
    if (!mdat && overrun.empty()) return answer(State::NotChecked, "mov");
    return answer(State::Truncated, "mov",
                  "the index (moov atom) is missing: the recording or the copy was not finished");
  }
  if (overrun == "moov")
    return answer(State::Truncated, "mov", "the index (moov atom) is cut short at the end of the file");
  if (moov->size > kMaxMoov) return answer(State::NotChecked, "mov");
  const std::string bytes = must_read(src, moov->offset, static_cast<std::size_t>(moov->size));
  const std::string_view moov_body = std::string_view(bytes).substr(static_cast<std::size_t>(moov->header));
  const auto kids = children(moov_body);
  if (!kids) return answer(State::Damaged, "mov", "the index (moov atom) is damaged");
  std::vector<Track> tracks;
  try {
    for (const Atom& a : *kids) {
      // Fragmented files keep their samples outside the index.
      if (a.type == "mvex")
        return answer(overrun.empty() ? State::Whole : State::Truncated, "mov",
                      overrun.empty() ? "" : "the media data runs past the end of the file");
      if (a.type != "trak") continue;
      if (auto t = read_track(body(moov_body, a))) tracks.push_back(std::move(*t));
    }
    Truncation r = answer(State::Whole, "mov");
    const Track* primary = nullptr;
    for (const Track& t : tracks)
      if (t.sample_count && t.handler == "vide" && !primary) primary = &t;
    for (const Track& t : tracks)
      if (t.sample_count && !primary) primary = &t;
    const Track* cut = nullptr;
    std::uint64_t cut_present = 0;
    for (const Track& t : tracks) {
      if (!t.sample_count) continue;
      const std::uint64_t present = samples_present(t, size);
      if (present < t.sample_count && (!cut || &t == primary)) {
        cut = &t;
        cut_present = present;
      }
    }
    const Track* shown = cut ? cut : primary;
    if (shown) {
      const std::uint64_t present = cut ? cut_present : shown->sample_count;
      r.units_present = static_cast<long long>(present);
      r.units_total = static_cast<long long>(shown->sample_count);
      r.units_are_frames = shown->handler == "vide";
      r.seconds_present = seconds_of(*shown, present);
      r.seconds_total = seconds_of(*shown, shown->sample_count);
    }
    if (cut) {
      r.state = State::Truncated;
      r.reason = "its sample tables reach beyond the end of the file";
    }
    return r;
  } catch (const Damaged&) {
    return answer(State::Damaged, "mov", "its sample tables are damaged");
  }
}

// ---------------------------------------------------------------- MXF

using Key = std::string;  // 16 bytes

constexpr unsigned char kUlPrefix[4] = {0x06, 0x0e, 0x2b, 0x34};

bool ul(std::string_view k) { return k.size() == 16 && std::memcmp(k.data(), kUlPrefix, 4) == 0; }

// A partition pack: 06.0e.2b.34.02.05.01.01.0d.01.02.01.01.kk.ss.00, kk 02 header, 03 body, 04 footer.
int partition_kind(std::string_view k) {
  static const unsigned char p[] = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0d, 0x01, 0x02, 0x01, 0x01};
  if (k.size() != 16 || std::memcmp(k.data(), p, sizeof p) != 0) return 0;
  const int kind = static_cast<unsigned char>(k[13]);
  return kind >= 2 && kind <= 4 ? kind : (kind == 0x11 ? 0x11 : 0);
}

bool is_fill(std::string_view k) {
  return ul(k) && static_cast<unsigned char>(k[4]) == 0x01 &&
         k.substr(8, 6) == std::string_view("\x03\x01\x02\x10\x01\x00", 6);
}

bool is_index_segment(std::string_view k) {
  return ul(k) && static_cast<unsigned char>(k[4]) == 0x02 && static_cast<unsigned char>(k[5]) == 0x53 &&
         k.substr(8, 8) == std::string_view("\x0d\x01\x02\x01\x01\x10\x01\x00", 8);
}

bool is_local_set(std::string_view k) {
  return ul(k) && static_cast<unsigned char>(k[4]) == 0x02 && static_cast<unsigned char>(k[5]) == 0x53;
}

// An essence element of the generic container: item type 05-07 (content package)
// or 15-18 (generic container).
bool is_essence(std::string_view k) {
  if (!ul(k) || static_cast<unsigned char>(k[4]) != 0x01 || static_cast<unsigned char>(k[5]) != 0x02) return false;
  if (k.substr(8, 4) != std::string_view("\x0d\x01\x03\x01", 4)) return false;
  const int item = static_cast<unsigned char>(k[12]);
  return (item >= 0x05 && item <= 0x07) || (item >= 0x15 && item <= 0x18);
}

bool is_picture(std::string_view k) {
  const int item = static_cast<unsigned char>(k[12]);
  return item == 0x05 || item == 0x15;
}

struct Klv {
  long long offset = 0;
  Key key;
  long long header = 0;  // key and length
  long long length = 0;  // of the value
  long long end() const { return offset + header + length; }
};

// The KLV at `offset`; nothing when its key and length are not all in the file.
// Damaged when the length's coding is impossible.
std::optional<Klv> read_klv(const Source& src, long long offset) {
  const std::string h = must_read(src, offset, 25);
  if (h.size() < 17) return std::nullopt;
  Klv k;
  k.offset = offset;
  k.key = h.substr(0, 16);
  const auto first = static_cast<unsigned char>(h[16]);
  if (first < 0x80) {
    k.length = first;
    k.header = 17;
  } else {
    const std::size_t n = first & 0x7f;
    if (n == 0 || n > 8) throw Damaged{};
    if (h.size() < 17 + n) return std::nullopt;
    const std::uint64_t len = be(h, 17, n);
    if (len > static_cast<std::uint64_t>(INT64_MAX / 2)) throw Damaged{};
    k.length = static_cast<long long>(len);
    k.header = static_cast<long long>(17 + n);
  }
  return k;
}

struct Partition {
  long long offset = 0;  // in the file
  int kind = 0;
  long long pack_end = 0;
  std::uint64_t footer = 0;  // relative to the header partition
  std::uint64_t header_bytes = 0, index_bytes = 0;
  std::uint32_t body_sid = 0;
};

std::optional<Partition> read_partition(const Source& src, long long offset) {
  const auto k = read_klv(src, offset);
  if (!k || !partition_kind(k->key) || partition_kind(k->key) == 0x11 || k->length < 88) return std::nullopt;
  const std::string v = must_read(src, offset + k->header, 88);
  if (v.size() < 88) return std::nullopt;
  Partition p;
  p.offset = offset;
  p.kind = partition_kind(k->key);
  p.pack_end = k->end();
  // major, minor, KAG size, this, previous, footer, header bytes, index bytes,
  // index SID, body offset, body SID, …
  p.footer = be(v, 24, 8);
  p.header_bytes = be(v, 32, 8);
  p.index_bytes = be(v, 40, 8);
  p.body_sid = static_cast<std::uint32_t>(be(v, 60, 4));
  return p;
}

struct Rate {
  std::uint64_t num = 0, den = 0;
  double value() const { return den ? static_cast<double>(num) / static_cast<double>(den) : 0.0; }
  bool operator==(const Rate&) const = default;
};

// What the header metadata says: each track's edit rate and length, the
// essence's edit rate and the bytes of one audio edit unit.
struct MxfHeader {
  std::vector<std::pair<Rate, std::uint64_t>> tracks;  // (edit rate, duration)
  Rate essence_rate;
  std::uint64_t container_duration = 0;
  std::uint64_t block_align = 0;
  Rate sampling_rate;
};

// Calls `each(key, value)` for every KLV packet in `bytes`, in order, up to the
// first whose key or length does not fit.
template <typename Each>
void for_each_klv(std::string_view bytes, Each each) {
  std::size_t pos = 0;
  while (pos + 17 <= bytes.size()) {
    const std::string_view key = bytes.substr(pos, 16);
    const auto first = static_cast<unsigned char>(bytes[pos + 16]);
    std::size_t header = 17;
    std::uint64_t len = first;
    if (first >= 0x80) {
      const std::size_t n = first & 0x7f;
      if (n == 0 || n > 8 || pos + 17 + n > bytes.size()) return;
      len = be(bytes, pos + 17, n);
      header += n;
    }
    if (len > bytes.size() - pos - header) return;
    const std::string_view value = bytes.substr(pos + header, static_cast<std::size_t>(len));
    pos += header + static_cast<std::size_t>(len);
    each(key, value);
  }
}

// Calls `each(tag, value)` for every item of a local set (2-byte tags and
// lengths), up to the first whose length does not fit.
template <typename Each>
void for_each_local_item(std::string_view set, Each each) {
  for (std::size_t q = 0; q + 4 <= set.size();) {
    const auto tag = static_cast<unsigned>(be(set, q, 2));
    const auto l = static_cast<std::size_t>(be(set, q + 2, 2));
    if (l > set.size() - q - 4) return;
    each(tag, set.substr(q + 4, l));
    q += 4 + l;
  }
}

// The local sets in `bytes` (tags 2 bytes, lengths 2 bytes).
MxfHeader read_header_metadata(std::string_view bytes) {
  MxfHeader h;
  std::map<std::string, std::uint64_t> sequence_durations;    // instance UID -> Duration
  std::vector<std::pair<Rate, std::string>> track_sequences;  // (edit rate, sequence UID)
  for_each_klv(bytes, [&](std::string_view key, std::string_view value) {
    if (!is_local_set(key)) return;
    std::string uid, sequence;
    std::optional<Rate> edit_rate, sample_rate, sampling;
    std::optional<std::uint64_t> duration, container_duration, block_align;
    for_each_local_item(value, [&](unsigned tag, std::string_view v) {
      const std::size_t l = v.size();
      auto rate = [&] { return Rate{be(v, 0, 4), be(v, 4, 4)}; };
      if (tag == 0x3C0A && l == 16)
        uid = std::string(v);
      else if (tag == 0x4803 && l == 16)
        sequence = std::string(v);
      else if (tag == 0x4B01 && l == 8)
        edit_rate = rate();
      else if (tag == 0x0202 && l == 8)
        duration = be(v, 0, 8);
      else if (tag == 0x3001 && l == 8)
        sample_rate = rate();
      else if (tag == 0x3002 && l == 8)
        container_duration = be(v, 0, 8);
      else if (tag == 0x3D0A && l == 2)
        block_align = be(v, 0, 2);
      else if (tag == 0x3D03 && l == 8)
        sampling = rate();
    });
    // A Sequence (…01.01.0f.00) carries the length of its track.
    if (static_cast<unsigned char>(key[14]) == 0x0f && duration && !uid.empty()) sequence_durations[uid] = *duration;
    if (edit_rate && !sequence.empty()) track_sequences.emplace_back(*edit_rate, sequence);
    if (sample_rate && !h.essence_rate.num) h.essence_rate = *sample_rate;
    if (container_duration && !h.container_duration) h.container_duration = *container_duration;
    if (block_align && !h.block_align) h.block_align = *block_align;
    if (sampling && !h.sampling_rate.num) h.sampling_rate = *sampling;
  });
  for (const auto& [rate, seq] : track_sequences)
    if (const auto it = sequence_durations.find(seq); it != sequence_durations.end() && rate.num && rate.den)
      h.tracks.emplace_back(rate, it->second);
  return h;
}

// The length the header promises at `rate` (the longest track at that rate, else
// the descriptor's container duration); 0 when unknown.
std::uint64_t promised_units(const MxfHeader& h, const Rate& rate) {
  std::uint64_t best = 0;
  for (const auto& [r, d] : h.tracks)
    if (r.value() == rate.value() && d < (1ULL << 48)) best = std::max(best, d);
  return best ? best : h.container_duration;
}

// The index tables: the edit units they cover, the bytes of one edit unit when
// constant, and the stream offset of the last edit unit they place.
struct MxfIndex {
  bool any = false;
  Rate rate;
  std::uint64_t units = 0;
  std::uint64_t unit_bytes = 0;
  std::uint64_t last_offset = 0;
};

void read_index_segments(std::string_view bytes, MxfIndex& ix) {
  for_each_klv(bytes, [&](std::string_view key, std::string_view value) {
    if (!is_index_segment(key)) return;
    std::uint64_t start = 0, duration = 0;
    for_each_local_item(value, [&](unsigned tag, std::string_view v) {
      const std::size_t l = v.size();
      if (tag == 0x3F0B && l == 8)
        ix.rate = Rate{be(v, 0, 4), be(v, 4, 4)};
      else if (tag == 0x3F0C && l == 8)
        start = be(v, 0, 8);
      else if (tag == 0x3F0D && l == 8)
        duration = be(v, 0, 8);
      else if (tag == 0x3F05 && l == 4)
        ix.unit_bytes = be(v, 0, 4);
      else if (tag == 0x3F0A && l >= 8) {
        const std::uint64_t n = be(v, 0, 4), size = be(v, 4, 4);
        if (n && size >= 11 && n <= (l - 8) / size)
          ix.last_offset = std::max(ix.last_offset, be(v, 8 + static_cast<std::size_t>((n - 1) * size) + 3, 8));
      }
    });
    ix.any = true;
    if (start < (1ULL << 48) && duration < (1ULL << 48)) ix.units = std::max(ix.units, start + duration);
  });
}

// The `n` bytes of header metadata or index that follow a partition pack, up to
// `cap`; nothing when larger. Writers differ in whether the count includes the
// fill after the pack, so the region starts after that fill and may run on past
// what it holds (its readers skip what is not theirs), but never past the file.
std::optional<std::string> region(const Source& src, long long offset, std::uint64_t n, std::uint64_t cap) {
  if (n == 0 || n > cap || offset < 0 || offset >= src.size()) return std::nullopt;
  for (int k = 0; k < 8; ++k) {
    const auto klv = read_klv(src, offset);
    if (!klv || !is_fill(klv->key)) break;
    offset = klv->end();
  }
  if (offset >= src.size()) return std::nullopt;
  n = std::min<std::uint64_t>(n, static_cast<std::uint64_t>(src.size() - offset));
  return must_read(src, offset, static_cast<std::size_t>(n));
}

constexpr std::uint64_t kMaxMetadata = 64ULL << 20;

// The first essence element after the partition's header metadata and index
// (fill skipped); nothing when the partition has none.
std::optional<Klv> first_element(const Source& src, const Partition& p, long long end) {
  long long pos =
      p.pack_end + static_cast<long long>(std::min<std::uint64_t>(p.header_bytes + p.index_bytes, 1ULL << 40));
  for (int n = 0; pos < end && n < 64; ++n) {
    const auto k = read_klv(src, pos);
    if (!k || partition_kind(k->key)) return std::nullopt;
    // Fill, and header metadata or index a writer did not count.
    if (!is_fill(k->key) && static_cast<unsigned char>(k->key[4]) != 0x02) return k;
    pos = k->end();
  }
  return std::nullopt;
}

void set_figures(Truncation& t, std::uint64_t present, std::uint64_t total, const Rate& rate, bool frames) {
  t.units_present = static_cast<long long>(present);
  t.units_total = total ? static_cast<long long>(total) : -1;
  t.units_are_frames = frames;
  if (rate.num && rate.den) {
    t.seconds_present = static_cast<double>(present) / rate.value();
    if (total) t.seconds_total = static_cast<double>(total) / rate.value();
  }
}

// Walks every KLV from `start` to the end of the file (a file already known to be
// cut): counts the complete elements of the picture (else the first) essence and,
// for a clip-wrapped element cut short, the edit units its surviving bytes hold.
Truncation measure_cut_mxf(const Source& src, long long start, const MxfHeader& h, std::string reason) {
  Truncation t = answer(State::Truncated, "mxf", std::move(reason));
  std::vector<std::pair<Key, std::uint64_t>> counts;  // complete elements per essence key, first seen first
  std::optional<Klv> cut;                             // the element the file ends in
  bool footer = false;
  long long pos = start;
  for (long long n = 0; pos < src.size() && n < 20'000'000; ++n) {
    const auto k = read_klv(src, pos);
    if (!k) break;
    if (partition_kind(k->key) == 4) footer = true;
    if (k->end() > src.size()) {
      if (is_essence(k->key)) cut = k;
      break;
    }
    if (is_essence(k->key)) {
      auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == k->key; });
      if (it == counts.end() && counts.size() < 64)
        counts.emplace_back(k->key, 1);
      else if (it != counts.end())
        ++it->second;
    }
    pos = k->end();
  }
  if (footer && !cut && pos >= src.size()) {
    t.state = State::Whole;  // a footer without a random index pack: complete all the same
    t.reason.clear();
  }
  auto counted = std::find_if(counts.begin(), counts.end(), [](const auto& c) { return is_picture(c.first); });
  if (counted == counts.end() && !counts.empty()) counted = counts.begin();
  const Rate rate = h.essence_rate;
  const std::uint64_t total = promised_units(h, rate);
  std::uint64_t present = counted != counts.end() ? counted->second : 0;
  bool frames = counted != counts.end() && is_picture(counted->first);
  if (counted == counts.end() && cut) {
    // Clip-wrapped: one element holds every edit unit.
    frames = is_picture(cut->key);
    std::uint64_t unit = 0;
    if (total && cut->length > 0 && static_cast<std::uint64_t>(cut->length) % total == 0)
      unit = static_cast<std::uint64_t>(cut->length) / total;
    else if (h.block_align && h.sampling_rate == rate)
      unit = h.block_align;
    if (unit)
      present = static_cast<std::uint64_t>(std::max(0LL, src.size() - cut->offset - cut->header)) / unit;
    else
      return t;
  }
  if (t.state == State::Whole && total && present < total) {
    t.state = State::Truncated;
    t.reason = "its essence is shorter than the header's duration";
  }
  set_figures(t, present, total, rate, frames);
  return t;
}

Truncation check_mxf(const Source& src) {
  // The header partition, after a run-in of up to 64 KiB.
  long long base = 0;
  const std::string head = must_read(src, 0, 65536 + 16);
  static const std::string_view pack_prefix("\x06\x0e\x2b\x34\x02\x05\x01\x01\x0d\x01\x02\x01\x01\x02", 14);
  const std::size_t at = head.find(pack_prefix);
  if (at == std::string::npos || at > 65536) return answer(State::NotChecked, "");
  base = static_cast<long long>(at);
  const auto header = read_partition(src, base);
  if (!header) return answer(State::Truncated, "mxf", "the header partition is cut short");
  MxfHeader meta;
  if (auto bytes = region(src, header->pack_end, header->header_bytes, kMaxMetadata))
    meta = read_header_metadata(*bytes);
  const long long size = src.size();

  // The random index pack at the very end names every partition, the footer last.
  std::vector<long long> partitions;
  const std::string tail = size >= 4 ? must_read(src, size - 4, 4) : std::string();
  if (tail.size() == 4) {
    const auto rip_len = static_cast<long long>(be(tail, 0, 4));
    if (rip_len >= 20 && rip_len <= size - base) {
      // The last bytes of a cut file are essence: any length coding may turn up.
      std::optional<Klv> k;
      try {
        k = read_klv(src, size - rip_len);
      } catch (const Damaged&) {
      }
      if (k && partition_kind(k->key) == 0x11 && k->end() == size && (k->length - 4) % 12 == 0 &&
          k->length <= 12 * 100000 + 4) {
        const std::string v = must_read(src, k->offset + k->header, static_cast<std::size_t>(k->length - 4));
        for (std::size_t i = 0; i + 12 <= v.size(); i += 12) {
          const std::uint64_t off = be(v, i + 4, 8);
          if (off >= static_cast<std::uint64_t>(size))
            return measure_cut_mxf(src, base, meta, "a partition the random index pack names is missing");
          partitions.push_back(base + static_cast<long long>(off));
        }
      }
    }
  }
  if (partitions.empty())
    return measure_cut_mxf(src, base, meta, "the footer partition and the random index pack are missing");
  std::vector<Partition> packs;
  for (long long off : partitions) {
    auto p = read_partition(src, off);
    if (!p) return answer(State::Damaged, "mxf", "a partition the random index pack names is not where it says");
    packs.push_back(*p);
  }
  std::sort(packs.begin(), packs.end(), [](const Partition& a, const Partition& b) { return a.offset < b.offset; });
  if (packs.back().kind != 4 ||
      (header->footer && base + static_cast<long long>(header->footer) != packs.back().offset))
    return measure_cut_mxf(src, base, meta, "the footer partition is missing");

  // The index against the essence present. Each partition's essence runs from its
  // first element to the next partition.
  MxfIndex ix;
  std::uint64_t essence = 0;
  std::optional<Klv> clip;  // a single element that holds all the essence
  int elements = 0;
  for (std::size_t i = 0; i < packs.size(); ++i) {
    const Partition& p = packs[i];
    if (p.index_bytes)
      if (auto bytes = region(src, p.pack_end + static_cast<long long>(p.header_bytes), p.index_bytes, kMaxMetadata))
        read_index_segments(*bytes, ix);
    if (!p.body_sid || i + 1 == packs.size()) continue;
    const long long end = packs[i + 1].offset;
    const auto first = first_element(src, p, end);
    if (!first) continue;
    if (first->end() > end) {
      Truncation t = answer(State::Truncated, "mxf", "an essence element runs past the end of its partition");
      return t;
    }
    essence += static_cast<std::uint64_t>(end - first->offset);
    if (is_essence(first->key) && ++elements == 1) clip = first;
  }
  Truncation t = answer(State::Whole, "mxf");
  const Rate rate = ix.rate.num ? ix.rate : meta.essence_rate;
  const std::uint64_t total = promised_units(meta, rate);
  std::uint64_t present = ix.units;
  bool frames = clip && is_picture(clip->key);
  if (ix.unit_bytes) {
    // Constant bytes per edit unit: the essence present says how many there are
    // (clip-wrapped essence counts from its element's value).
    const std::uint64_t bytes = clip && elements == 1 ? static_cast<std::uint64_t>(clip->length) : essence;
    const std::uint64_t in_essence = bytes / ix.unit_bytes;
    if (ix.units && in_essence < ix.units) {
      t.state = State::Truncated;
      t.reason = "its essence is shorter than its index";
    }
    present = ix.units ? std::min(ix.units, in_essence) : in_essence;
  } else if (ix.any && ix.units && ix.last_offset >= essence) {
    t.state = State::Truncated;
    t.reason = "its essence is shorter than its index";
  }
  if (!clip || elements != 1) frames = meta.essence_rate.value() < 1000;  // frame rates, not audio sample rates
  if (t.state == State::Whole && ix.any && total && present < total) {
    t.state = State::Truncated;
    t.reason = "its essence is shorter than the header's duration";
  }
  if (ix.any) set_figures(t, present, total, rate, frames);
  return t;
}

// ---------------------------------------------------------------- MPEG transport streams

// Enough packets at either end to meet several pictures, little enough for a
// card of long clips.
constexpr std::size_t kTsScan = 256u << 10;

std::size_t ts_packet_size(std::string_view b) {
  for (std::size_t size : {188u, 192u}) {
    const std::size_t lead = size - 188;
    int seen = 0;
    for (std::size_t k = 0; k < 5 && lead + k * size < b.size(); ++k) {
      if (b[lead + k * size] != 0x47) {
        seen = -1;
        break;
      }
      ++seen;
    }
    if (seen >= 2 || (seen == 1 && b.size() < lead + size + 1)) return size;
  }
  return 0;
}

// The presentation times (90 kHz) of the video PES headers in `b`, packets at
// `lead` + k × `size`.
std::vector<std::uint64_t> video_pts(std::string_view b, std::size_t size, std::size_t first) {
  std::vector<std::uint64_t> out;
  const std::size_t lead = size - 188;
  for (std::size_t p = first; p + size <= b.size(); p += size) {
    const std::string_view pkt = b.substr(p + lead, 188);
    if (pkt[0] != 0x47 || !(pkt[1] & 0x40)) continue;  // no payload start
    std::size_t q = 4;
    const int afc = (static_cast<unsigned char>(pkt[3]) >> 4) & 3;
    if (!(afc & 1)) continue;
    if (afc == 3) q += 1 + static_cast<unsigned char>(pkt[4]);
    if (q + 14 > 188) continue;
    if (pkt[q] != 0 || pkt[q + 1] != 0 || pkt[q + 2] != 1) continue;
    const int sid = static_cast<unsigned char>(pkt[q + 3]);
    if (sid < 0xE0 || sid > 0xEF) continue;
    if (!(static_cast<unsigned char>(pkt[q + 7]) & 0x80)) continue;  // no PTS
    const std::string_view t = pkt.substr(q + 9, 5);
    const auto c = [&](int i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(t[i])); };
    out.push_back(((c(0) >> 1) & 7) << 30 | c(1) << 22 | (c(2) >> 1) << 15 | c(3) << 7 | c(4) >> 1);
  }
  return out;
}

Truncation check_ts(const Source& src) {
  const std::string head = must_read(src, 0, kTsScan);
  const std::size_t size = ts_packet_size(head);
  if (!size) return answer(State::NotChecked, "");
  const long long file = src.size();
  Truncation t = answer(State::Whole, "ts");
  if (file % static_cast<long long>(size) != 0) {
    t.state = State::Truncated;
    t.reason = "it ends inside a transport packet";
  }
  // How far the picture runs: the last presentation time against the first.
  const auto first = video_pts(head, size, 0);
  const long long tail_start = std::max(0LL, file - static_cast<long long>(kTsScan)) / static_cast<long long>(size) *
                               static_cast<long long>(size);
  const std::string tail = must_read(src, tail_start, kTsScan);
  const auto last = video_pts(tail, size, 0);
  if (!first.empty() && !last.empty()) {
    const std::uint64_t lo = *std::min_element(first.begin(), first.end());
    const std::uint64_t hi = *std::max_element(last.begin(), last.end());
    const std::uint64_t span = (hi - lo) & ((1ULL << 33) - 1);
    t.seconds_present = static_cast<double>(span) / 90000.0;
  }
  return t;
}

Truncation check(const Source& src) {
  try {
    if (src.size() == 0) return answer(State::Truncated, "", "the file is empty (0 bytes)");
    Truncation t = check_quicktime(src);
    if (t.container.empty()) t = check_mxf(src);
    if (t.container.empty()) t = check_ts(src);
    return t;
  } catch (const ReadFailed& e) {
    return answer(State::Unreadable, "", std::string("the file could not be read (") + std::strerror(e.err) + ")");
  } catch (const Damaged&) {
    return answer(State::Damaged, "", "its structure is damaged");
  }
}

}  // namespace

Truncation check_truncation(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return answer(State::Unreadable, "", std::string("the file is gone (") + std::strerror(errno) + ")");
  if (!S_ISREG(st.st_mode)) return answer(State::Unreadable, "", "it is not a regular file");
  // Non-blocking, so that a FIFO put in its place since the look above cannot hold the check.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return answer(State::Unreadable, "", std::string("it cannot be opened (") + std::strerror(errno) + ")");
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return answer(State::Unreadable, "", "it is not a regular file");
  }
  const FileSource src(fd, static_cast<long long>(st.st_size));
  return check(src);
}

Truncation check_truncation_of_bytes(std::string_view bytes) { return check(MemorySource(bytes)); }

}  // namespace tavlo_core
