// The picture clipboard's owner on a real X server, read by xclip and by readers
// of the test's own: pictures whole and in pieces (the piece arithmetic at its
// edges, a 4K picture above what one request carries), several readers at once,
// a reader that vanishes or stalls mid-transfer, TARGETS/TIMESTAMP/MULTIPLE and
// requests stamped with a time, and the hand-over to a clipboard manager at the
// program's end.
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <random>
#include <set>
#include <thread>
#include <tuple>

#include "core/process.h"
#include "tests/app/clipboard_support.h"
#include "tests/support/fixtures.h"
#include "tests/support/xvfb.h"
#include "vistrel/grabs/image_clipboard.h"

namespace {

using namespace std::chrono_literals;
using clipboard_test::Reader;
using vistrel::ImageClipboard;
using HandOver = vistrel::ImageClipboard::HandOver;

// Bytes that no piece boundary can hide a fault in: none repeats a neighbour's pattern.
std::string noise(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

tavlo_core::RunResult xclip(const std::string& target) {
  return tavlo_core::run({"xclip", "-selection", "clipboard", "-t", target, "-o"}, {.limit = 60s});
}

bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

ImageClipboard::Settings small_pieces(std::chrono::milliseconds stall = 60s) {
  ImageClipboard::Settings s;
  s.large_bytes = 4096;
  s.chunk_bytes = 4096;
  s.stall = stall;
  return s;
}

class ImageClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override { vistrel_test::ensure_display(); }

  // Offers `bytes` and waits until the owner serves them (it takes the clipboard on its thread).
  void offer(ImageClipboard& clipboard, const std::string& bytes) {
    ASSERT_TRUE(clipboard.offer(bytes));
    Reader probe;
    ASSERT_TRUE(probe);
    ASSERT_TRUE(wait_until([&] {
      auto r = probe.ask("TIMESTAMP");
      return r && !r->refused;
    }));
  }
};

TEST_F(ImageClipboardTest, ReadersGetTheBytesWholeOrInPieces) {
  // One piece is 4096 bytes; larger pictures go in pieces, the last one short,
  // full, or followed only by the empty end.
  for (std::size_t size : {100u, 4096u, 4097u, 3u * 4096u, 3u * 4096u + 7u}) {
    SCOPED_TRACE(size);
    const std::string bytes = noise(size, static_cast<unsigned>(size));
    ImageClipboard clipboard(small_pieces());
    offer(clipboard, bytes);
    Reader reader;
    auto reply = reader.ask("image/png");
    ASSERT_TRUE(reply && !reply->refused);
    EXPECT_EQ(reply->in_pieces, size > 4096);
    if (reply->in_pieces) {
      EXPECT_EQ(reply->announced, size);
      EXPECT_EQ(reader.rest_of_pieces(), bytes);
    } else {
      EXPECT_EQ(reply->data, bytes);
    }
    const auto r = xclip("image/png");
    ASSERT_TRUE(r.ok()) << r.err << r.error;
    EXPECT_TRUE(r.out == bytes) << r.out.size() << " bytes read";
    EXPECT_TRUE(wait_until([&] { return clipboard.transfers_under_way() == 0; }));
  }
}

TEST_F(ImageClipboardTest, AFourKPictureAboveWhatOneRequestCarriesArrivesWhole) {
  // Noise does not compress: the PNG is larger than the raw 24.9 MB picture.
  const auto file = vistrel_test::make_fixture(
      "clipboard_noise_4k.png",
      {"-f", "rawvideo", "-pix_fmt", "rgb24", "-s", "3840x2160", "-i", "/dev/urandom", "-frames:v", "1"});
  const std::string png = vistrel_test::read_file(file);
  Reader reader;
  long units = XExtendedMaxRequestSize(reader.display());
  if (units == 0) units = XMaxRequestSize(reader.display());
  ASSERT_GT(png.size(), static_cast<std::size_t>(units) * 4);
  ImageClipboard clipboard;
  offer(clipboard, png);
  const auto r = xclip("image/png");
  ASSERT_TRUE(r.ok()) << r.err << r.error;
  EXPECT_TRUE(r.out == png) << r.out.size() << " of " << png.size() << " bytes";
}

TEST_F(ImageClipboardTest, TwoReadersAtOnceGetTheSameBytes) {
  const std::string bytes = noise(100'000, 7);
  ImageClipboard clipboard(small_pieces());
  offer(clipboard, bytes);
  // Step by step: both transfers are open together, their pieces interleaved.
  Reader a, b;
  auto ra = a.ask("image/png");
  auto rb = b.ask("image/png");
  ASSERT_TRUE(ra && ra->in_pieces && rb && rb->in_pieces);
  EXPECT_EQ(clipboard.transfers_under_way(), 2);
  std::string got_a, got_b;
  for (bool a_open = true, b_open = true; a_open || b_open;) {
    for (auto [reader, got, open] : {std::tuple{&a, &got_a, &a_open}, std::tuple{&b, &got_b, &b_open}}) {
      if (!*open) continue;
      auto piece = reader->next_piece();
      ASSERT_TRUE(piece);
      *open = !piece->empty();
      *got += *piece;
    }
  }
  EXPECT_TRUE(got_a == bytes);
  EXPECT_TRUE(got_b == bytes);
  // And two programs at once.
  auto first = std::async(std::launch::async, [] { return xclip("image/png"); });
  auto second = std::async(std::launch::async, [] { return xclip("image/png"); });
  for (auto* f : {&first, &second}) {
    const auto r = f->get();
    ASSERT_TRUE(r.ok()) << r.err << r.error;
    EXPECT_TRUE(r.out == bytes) << r.out.size() << " bytes read";
  }
  EXPECT_TRUE(wait_until([&] { return clipboard.transfers_under_way() == 0; }));
}

TEST_F(ImageClipboardTest, AReaderThatVanishesOrStallsMidTransferDoesNotHoldUpTheNext) {
  struct Case {
    const char* what;
    bool vanishes;
    std::chrono::milliseconds stall;
  };
  // A vanished reader is let go when its window goes, long before the stall time;
  // a silent one after it (long enough that the next reader, on a busy machine, is
  // never taken for stalled between two pieces).
  for (const Case& c : {Case{"vanishes", true, 600s}, Case{"stalls", false, 2s}}) {
    SCOPED_TRACE(c.what);
    const std::string bytes = noise(50'000, 11);
    ImageClipboard clipboard(small_pieces(c.stall));
    offer(clipboard, bytes);
    Reader gone;
    auto reply = gone.ask("image/png");
    ASSERT_TRUE(reply && reply->in_pieces);
    auto piece = gone.next_piece();
    ASSERT_TRUE(piece && piece->size() == 4096);
    EXPECT_EQ(clipboard.transfers_under_way(), 1);
    if (c.vanishes) gone.vanish();
    EXPECT_TRUE(wait_until([&] { return clipboard.transfers_under_way() == 0; }, 20s));
    const auto r = xclip("image/png");
    ASSERT_TRUE(r.ok()) << r.err << r.error;
    EXPECT_TRUE(r.out == bytes) << r.out.size() << " bytes read";
  }
  {  // Readers that ask and are gone before the answer: every call on their windows fails.
    const std::string bytes = noise(50'000, 13);
    ImageClipboard clipboard(small_pieces());
    offer(clipboard, bytes);
    for (const char* target : {"image/png", "TARGETS", "image/png"}) {
      Reader gone;
      XConvertSelection(gone.display(), gone.atom("CLIPBOARD"), gone.atom(target), gone.atom("VISTREL_TEST_GONE"),
                        gone.window(), CurrentTime);
      gone.vanish();
    }
    const auto r = xclip("image/png");
    ASSERT_TRUE(r.ok()) << r.err << r.error;
    EXPECT_TRUE(r.out == bytes) << r.out.size() << " bytes read";
    EXPECT_TRUE(wait_until([&] { return clipboard.transfers_under_way() == 0; }));
  }
}

TEST_F(ImageClipboardTest, ANewPictureDoesNotMixIntoATransferUnderWay) {
  const std::string first = noise(20'000, 21), second = noise(1'000, 22);
  ImageClipboard clipboard(small_pieces());
  offer(clipboard, first);
  Reader early;
  auto reply = early.ask("image/png");
  ASSERT_TRUE(reply && reply->in_pieces);
  auto piece = early.next_piece();
  ASSERT_TRUE(piece);
  ASSERT_TRUE(clipboard.offer(second));
  Reader late;
  EXPECT_TRUE(wait_until([&] { return late.read("image/png") == second; }));
  EXPECT_TRUE(*piece + early.rest_of_pieces().value_or("") == first);
}

TEST_F(ImageClipboardTest, TargetsTimestampAndMultipleAreAnswered) {
  const std::string bytes = noise(20'000, 3);
  ImageClipboard clipboard(small_pieces());
  offer(clipboard, bytes);
  Reader reader;
  auto longs = [](const std::string& data) {
    std::vector<unsigned long> v(data.size() / sizeof(long));
    std::memcpy(v.data(), data.data(), v.size() * sizeof(long));
    return v;
  };

  auto targets = reader.ask("TARGETS");
  ASSERT_TRUE(targets && !targets->refused);
  std::set<std::string> names;
  for (unsigned long a : longs(targets->data)) names.insert(reader.name(a));
  EXPECT_EQ(names, (std::set<std::string>{"TARGETS", "MULTIPLE", "TIMESTAMP", "image/png"}));

  auto stamp = reader.ask("TIMESTAMP");
  ASSERT_TRUE(stamp && !stamp->refused);
  EXPECT_EQ(stamp->type, XA_INTEGER);
  ASSERT_EQ(longs(stamp->data).size(), 1u);
  EXPECT_NE(longs(stamp->data)[0], 0u);

  // A request stamped with a time is answered from the moment the clipboard became ours.
  const Time owned = longs(stamp->data)[0];
  struct Stamped {
    Time time;
    bool answered;
  };
  for (const Stamped& c : {Stamped{owned - 1000, false}, Stamped{owned, true}, Stamped{owned + 1000, true}}) {
    auto r = reader.ask("image/png", None, c.time);
    ASSERT_TRUE(r);
    EXPECT_EQ(!r->refused, c.answered) << static_cast<long>(c.time - owned);
    if (r->in_pieces) reader.rest_of_pieces();
  }

  auto unknown = reader.ask("text/plain");
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(unknown->refused);

  // MULTIPLE: the picture (in pieces), the time, and a target not offered.
  const Atom png_at = reader.atom("VISTREL_TEST_PNG"), stamp_at = reader.atom("VISTREL_TEST_STAMP"),
             text_at = reader.atom("VISTREL_TEST_TEXT"), pairs_at = reader.atom("VISTREL_TEST_PAIRS");
  const Atom pairs[] = {reader.atom("image/png"),  png_at, reader.atom("TIMESTAMP"), stamp_at,
                        reader.atom("text/plain"), text_at};
  XChangeProperty(reader.display(), reader.window(), pairs_at, reader.atom("ATOM_PAIR"), 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(pairs), 6);
  auto multiple = reader.ask("MULTIPLE", pairs_at);
  ASSERT_TRUE(multiple && !multiple->refused);
  const auto answered = longs(multiple->data);
  ASSERT_EQ(answered.size(), 6u);
  EXPECT_EQ(answered[1], png_at);
  EXPECT_EQ(answered[3], stamp_at);
  EXPECT_EQ(answered[5], static_cast<unsigned long>(None));  // not offered
  Atom type = None;
  EXPECT_EQ(longs(reader.read_property(stamp_at, &type)), longs(stamp->data));
  auto png = reader.take(png_at);
  ASSERT_TRUE(png.in_pieces);
  EXPECT_EQ(reader.rest_of_pieces(), bytes);
}

TEST_F(ImageClipboardTest, TheEndHandsThePictureToAClipboardManager) {
  const std::string bytes = noise(30'000, 5);
  {  // Without a manager the picture goes with the program, at once.
    ImageClipboard clipboard(small_pieces());
    offer(clipboard, bytes);
    EXPECT_EQ(clipboard.hand_over(60s), HandOver::no_manager);
  }
  {  // Nothing offered: nothing to keep.
    ImageClipboard clipboard;
    EXPECT_EQ(clipboard.hand_over(60s), HandOver::nothing_held);
  }
  {  // A manager keeps it, read in pieces.
    clipboard_test::Manager manager;
    ASSERT_TRUE(manager.owns());
    ImageClipboard clipboard(small_pieces());
    offer(clipboard, bytes);
    EXPECT_EQ(clipboard.hand_over(60s), HandOver::saved);
    const auto kept = manager.kept();
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->count("image/png"), 1u);
    EXPECT_TRUE(kept->at("image/png") == bytes) << kept->at("image/png").size() << " bytes kept";
  }
  {  // Another program took the clipboard meanwhile: the manager is not bothered.
    clipboard_test::Manager manager;
    ImageClipboard clipboard(small_pieces());
    offer(clipboard, bytes);
    Reader other;
    XSetSelectionOwner(other.display(), other.atom("CLIPBOARD"), other.window(), CurrentTime);
    XSync(other.display(), False);
    EXPECT_EQ(clipboard.hand_over(60s), HandOver::nothing_held);
    EXPECT_FALSE(manager.kept(0ms));
  }
  {  // A manager that never answers: the end waits no longer than asked.
    Reader silent;
    XSetSelectionOwner(silent.display(), silent.atom("CLIPBOARD_MANAGER"), silent.window(), CurrentTime);
    XSync(silent.display(), False);
    ImageClipboard clipboard(small_pieces());
    offer(clipboard, bytes);
    EXPECT_EQ(clipboard.hand_over(300ms), HandOver::timed_out);
  }
}

}  // namespace
