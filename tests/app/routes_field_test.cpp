// The field view and the deinterlaced copy on real interlaced material: which field
// F1 and F2 show for both orders (read from the screen), refusals of PsF,
// inconclusive and unmeasurable clips, the engine's field against ffmpeg's still of
// the same frame, fast stepping, playing, changing clips, a viewing copy's source,
// and the deinterlaced copy's filter, frame rate and frame count; a piece of a
// recording split over several files, measured once and shown from the piece that
// holds the frame.
#include <array>
#include <cmath>
#include <cstdlib>

#include "core/fs_util.h"
#include "tests/app/routes_support.h"
#include "tests/support/recording_media.h"
#include "vistrel/routes/field_view.h"
#include "vistrel/base/field_measurements.h"
#include "tests/app/test_views/routes_test_view.h"
#include "tests/app/test_views/field_view_test_view.h"

// Last: X's macros (None, Status, ...) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using vistrel::FieldViewTestView;
using vistrel::RoutesTestView;

namespace routes_test {
namespace {

using Colour = std::array<int, 3>;  // red, green, blue
using vistrel::FieldMode;

// The clip's picture as it is on the screen: RGB rows of the part of the picture
// window the clip fills (the black bars left out).
struct ScreenImage {
  int b = 0, h = 0;
  std::vector<Colour> px;
  // The mean colour of the 12 x 12 pixels around a point: lines of both fields mix.
  Colour middle(double fx, double fy) const {
    Colour m{0, 0, 0};
    int n = 0;
    const int cx = static_cast<int>(fx * b), cy = static_cast<int>(fy * h);
    for (int y = std::max(0, cy - 6); y < std::min(h, cy + 6); ++y)
      for (int x = std::max(0, cx - 6); x < std::min(b, cx + 6); ++x, ++n)
        for (int c = 0; c < 3; ++c) m[c] += px[static_cast<std::size_t>(y) * b + x][c];
    for (int c = 0; c < 3 && n > 0; ++c) m[c] /= n;
    return m;
  }
  Colour at(double fx, double fy) const {
    const int x = std::clamp(static_cast<int>(fx * b), 0, b - 1), y = std::clamp(static_cast<int>(fy * h), 0, h - 1);
    return px[static_cast<std::size_t>(y) * b + x];
  }
};

std::optional<ScreenImage> read_screen(const tavlo_player::Rect& r, int source_b, int source_h) {
  if (r.w <= 0 || r.h <= 0 || source_b <= 0 || source_h <= 0) return std::nullopt;
  // The picture fitted into the window with its aspect, centred.
  int b = r.w, h = r.h;
  if (static_cast<long long>(source_b) * r.h > static_cast<long long>(r.w) * source_h)
    h = static_cast<int>(static_cast<long long>(r.w) * source_h / source_b);
  else
    b = static_cast<int>(static_cast<long long>(r.h) * source_b / source_h);
  const int x0 = r.x + (r.w - b) / 2 + 2, y0 = r.y + (r.h - h) / 2 + 2;
  b -= 4;
  h -= 4;
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return std::nullopt;
  std::optional<ScreenImage> out;
  if (XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), x0, y0, b, h, AllPlanes, ZPixmap)) {
    ScreenImage s{b, h, std::vector<Colour>(static_cast<std::size_t>(b) * h)};
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < b; ++x) {
        const unsigned long p = XGetPixel(img, x, y);
        s.px[static_cast<std::size_t>(y) * b + x] = {static_cast<int>((p >> 16) & 0xff),
                                                     static_cast<int>((p >> 8) & 0xff), static_cast<int>(p & 0xff)};
      }
    XDestroyImage(img);
    out = std::move(s);
  }
  XCloseDisplay(dpy);
  return out;
}

bool rot(const Colour& f) { return f[0] > 170 && f[1] < 90; }
bool green(const Colour& f) { return f[1] > 170 && f[0] < 90; }

// Block means of a picture (`n` x `n` blocks): small differences of scaling vanish,
// a different frame or field does not.
std::vector<double> blocks(const ScreenImage& s, int n) {
  std::vector<double> m(static_cast<std::size_t>(n) * n * 3, 0.0);
  std::vector<int> number(static_cast<std::size_t>(n) * n, 0);
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.b; ++x) {
      const std::size_t k = static_cast<std::size_t>(y * n / s.h) * n + static_cast<std::size_t>(x * n / s.b);
      for (int c = 0; c < 3; ++c) m[k * 3 + c] += s.px[static_cast<std::size_t>(y) * s.b + x][c];
      ++number[k];
    }
  for (std::size_t k = 0; k < number.size(); ++k)
    for (int c = 0; c < 3; ++c) m[k * 3 + c] /= std::max(1, number[k]);
  return m;
}

// Mean and largest difference of the block means, each colour channel first brought
// to mean 0 and spread 1: a player and ffmpeg may turn the same YUV into slightly
// different RGB (matrix, range), which this evens out; where the pictures differ
// in content (another field, another frame) the blocks still differ.
std::pair<double, double> gap(const ScreenImage& a, const ScreenImage& b) {
  auto norm = [](std::vector<double> v) {
    for (int c = 0; c < 3; ++c) {
      double m = 0, q = 0;
      const std::size_t n = v.size() / 3;
      for (std::size_t i = 0; i < n; ++i) m += v[i * 3 + c];
      m /= static_cast<double>(n);
      for (std::size_t i = 0; i < n; ++i) q += (v[i * 3 + c] - m) * (v[i * 3 + c] - m);
      const double s = std::sqrt(q / static_cast<double>(n)) + 1e-9;
      for (std::size_t i = 0; i < n; ++i) v[i * 3 + c] = (v[i * 3 + c] - m) / s;
    }
    return v;
  };
  const auto x = norm(blocks(a, 24)), y = norm(blocks(b, 24));
  double sum = 0, largest = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double d = std::fabs(x[i] - y[i]);
    sum += d;
    largest = std::max(largest, d);
  }
  return {sum / static_cast<double>(x.size()), largest};
}

class Field : public RoutesApp {
 protected:
  vistrel::FieldView& field() { return RoutesTestView::field_view(routes()); }
  vistrel::FieldMeasurements& measurements() { return app().field_measurements(); }
  tavlo_player::Player& player() { return *app().player_view().player(); }

  // `wider`: how much wider than its pixel count the picture is shown (the pixel
  // aspect; the ffmpeg still is shown with square pixels).
  std::optional<ScreenImage> picture(double wider = 1.0) {
    const auto r = player().frame_rect();
    const auto info = player().info();
    if (!r) return std::nullopt;
    return read_screen(*r, static_cast<int>(std::lround(info.width * wider)), info.height);
  }
  // The colour of the left third (the coloured fields of the two-colour material).
  std::optional<Colour> links() {
    const auto s = picture();
    if (!s) return std::nullopt;
    return s->at(0.15, 0.5);
  }
  bool left_is(bool (*art)(const Colour&), std::chrono::milliseconds limit = 20s) {
    return pump_until(
        [&] {
          const auto f = links();
          return f && art(*f);
        },
        limit);
  }
  // Sets the mode and waits until the measurement has been reported.
  void set(FieldMode mode) {
    routes().set_field_view(mode);
    ASSERT_TRUE(pump_until([&] { return status().find("Measuring") == std::string::npos; }, 120s)) << status();
  }
  void await_shown() {
    ASSERT_TRUE(pump_until(
        [&] {
          const auto& g = FieldViewTestView::shown(field());
          return g && std::get<1>(*g) == app().player_view().current_frame() &&
                 !FieldViewTestView::still_running(field());
        },
        30s))
        << status();
  }
  void pause_middle(int picture = 30) {
    app().player_view().player()->seek_frame(picture);
    player().wait_settled(20s);
  }
};

TEST_F(Field, FirstAndSecondFieldShowTheirColourForBothOrdersThroughEngineAndFfmpeg) {
  struct Fall {
    const char* situation;
    FieldMode mode;
    const char* name;  // as the status line names the mode
    const char* page;  // the field that is the first or second in time
    bool first;        // F1: red
  };
  const Fall cases[] = {{"tt", FieldMode::First, "F1", "top", true},
                        {"tt", FieldMode::Second, "F2", "bottom", false},
                        {"bb", FieldMode::First, "F1", "bottom", true},
                        {"bb", FieldMode::Second, "F2", "top", false}};
  for (const bool with_engine : {true, false}) {
    FieldViewTestView::allow_engine(field(), with_engine);
    for (const auto& f : cases) {
      SCOPED_TRACE(std::string(f.situation) + " " + f.name + (with_engine ? " (engine)" : " (ffmpeg)"));
      load(vistrel_test::fields_two_colours(f.situation));
      pause_middle();
      ASSERT_NO_FATAL_FAILURE(set(FieldMode::Full));
      ASSERT_NO_FATAL_FAILURE(set(f.mode));
      EXPECT_EQ(status(), std::string("Field view: ") + f.name + " \u2014 the " + f.page + " field (" +
                              tavlo_core::fmt_fields(f.situation) + ").");
      ASSERT_NO_FATAL_FAILURE(await_shown());
      EXPECT_EQ(FieldViewTestView::engine_field_on(field()), with_engine);
      EXPECT_EQ(FieldViewTestView::still_shown(field()), !with_engine);
      EXPECT_TRUE(left_is(f.first ? rot : green)) << "left half: " << (*links())[0] << "," << (*links())[1];
    }
    // The same mode again does nothing; full frame takes the field away.
    const std::string before = status();
    routes().set_field_view(FieldMode::Second);
    EXPECT_EQ(status(), before);
    routes().set_field_view(FieldMode::Full);
    EXPECT_EQ(status(), "Field view: full frame.");
    EXPECT_FALSE(FieldViewTestView::engine_field_on(field()) || FieldViewTestView::still_shown(field()));
    EXPECT_TRUE(pump_until([&] {
      const auto s = picture();
      if (!s) return false;
      const Colour f = s->middle(0.15, 0.5);
      return f[0] > 60 && f[1] > 60;  // both fields' lines woven together
    }));
  }
  // Each clip was measured once, although its mode was set four times.
  EXPECT_EQ(vistrel::FieldMeasurementsTestView::started(measurements()), 2u);
}

TEST_F(Field, MenuEntriesAndKeysSwitchTheView) {
  load(vistrel_test::fields_two_colours("tt"));
  pause_middle();
  const std::string menu = vistrel::MenuKeysTestView::menubar(app().menu_keys()).path + ".view.sub0";
  ip().call(menu, "invoke", "First field (F1)");
  EXPECT_EQ(FieldViewTestView::mode(field()), FieldMode::First);
  ASSERT_TRUE(pump_until([&] { return FieldViewTestView::shown(field()).has_value(); }, 120s)) << status();
  EXPECT_TRUE(left_is(rot));
  ip().call("focus", "-force", ".");
  ip().call("event", "generate", ".", "<KeyPress-2>", "-when", "now");
  EXPECT_EQ(FieldViewTestView::mode(field()), FieldMode::Second);
  EXPECT_TRUE(left_is(green));
  ip().call("event", "generate", ".", "<KeyPress-0>", "-when", "now");
  EXPECT_EQ(FieldViewTestView::mode(field()), FieldMode::Full);
}

TEST_F(Field, PsfInconclusiveAndUnmeasurableClipsAreRefusedWithTheirTexts) {
  struct Fall {
    fs::path clip;
    const char* field;
    const char* deint;
  };
  const Fall cases[] = {
      {vistrel_test::fields_two_colours("psf"), "This clip is progressive \u2014 it has no fields to show.",
       "This clip is progressive \u2014 deinterlacing would only soften it."},
      // The small, sharp test picture leaves ffmpeg's interlace detection undecided.
      {clip_with_sound(3.0),
       "The field order is inconclusive \u2014 no field view, because a field shown here would be a guess.",
       "Cannot confirm this clip is interlaced \u2014 not deinterlacing it on a guess."},
      // Shorter than the second the measurement starts at: nothing to measure.
      {clip_with_sound(0.6), "Cannot measure the field order of this clip \u2014 no field view.",
       "Cannot confirm this clip is interlaced \u2014 not deinterlacing it on a guess."},
  };
  for (const auto& f : cases) {
    SCOPED_TRACE(f.clip.filename().string());
    load(f.clip);
    routes().set_field_view(FieldMode::First);
    EXPECT_EQ(status(), "Measuring the field order\u2026");
    ASSERT_TRUE(pump_until([&] { return status() != "Measuring the field order\u2026"; }, 120s));
    EXPECT_EQ(status(), f.field);
    EXPECT_EQ(FieldViewTestView::mode(field()), FieldMode::Full);
    pump(300ms);
    EXPECT_FALSE(FieldViewTestView::engine_field_on(field()) || FieldViewTestView::still_shown(field()) ||
                 FieldViewTestView::still_running(field()));
    // The deinterlaced copy takes the stored measurement and refuses at once.
    routes().to_deinterlaced();
    EXPECT_EQ(status(), f.deint);
    EXPECT_FALSE(copy().running());
  }
  EXPECT_EQ(vistrel::FieldMeasurementsTestView::started(measurements()), 3u)
      << "refusals are remembered, not measured again";
}

TEST_F(Field, EnginesFieldMatchesFfmpegsStillOfTheSameFrame) {
  for (const auto& clip : {vistrel_test::h264_1080i(), vistrel_test::dv_pal()}) {
    SCOPED_TRACE(clip.filename().string());
    FieldViewTestView::allow_engine(field(), true);
    load(clip);
    pause_middle(37);  // between two key frames of the long GOP
    const std::string sar = probe(clip, "v:0", "sample_aspect_ratio");
    const auto colon = sar.find(':');
    ASSERT_NE(colon, std::string::npos) << sar;
    const double pixel = std::stod(sar.substr(0, colon)) / std::stod(sar.substr(colon + 1));
    ASSERT_NO_FATAL_FAILURE(set(FieldMode::Full));
    ASSERT_NO_FATAL_FAILURE(set(FieldMode::Second));
    ASSERT_NO_FATAL_FAILURE(await_shown());
    ASSERT_TRUE(FieldViewTestView::engine_field_on(field()));
    player().wait_settled(20s);
    pump(300ms);
    const auto engine = picture(pixel);
    ASSERT_TRUE(engine);

    // The same field made by ffmpeg, laid over the picture as the still.
    FieldViewTestView::allow_engine(field(), false);
    routes().set_field_view(FieldMode::Full);
    routes().set_field_view(FieldMode::Second);
    ASSERT_NO_FATAL_FAILURE(await_shown());
    ASSERT_TRUE(FieldViewTestView::still_shown(field()));
    pump(300ms);
    const auto still = picture();
    ASSERT_TRUE(still);
    const auto [middle, largest] = gap(*engine, *still);
    EXPECT_LT(middle, 0.1);
    EXPECT_LT(largest, 0.45);

    // In the standard-definition picture the other field of the same frame differs
    // beyond that tolerance, so the comparison can tell the fields apart. (Shrunk
    // to the window, the 1080 lines' two fields are too alike for that; which
    // field is shown is proven by the two-colour material.)
    if (clip == vistrel_test::dv_pal()) {
      routes().set_field_view(FieldMode::First);
      ASSERT_NO_FATAL_FAILURE(await_shown());
      pump(300ms);
      const auto other = picture();
      ASSERT_TRUE(other);
      EXPECT_GT(gap(*engine, *other).second, 0.45);
    }
    routes().set_field_view(FieldMode::Full);
  }
}

TEST_F(Field, FastSteppingMakesOneStillForTheLastFrameAndPlayingRemovesIt) {
  FieldViewTestView::allow_engine(field(), false);
  load(vistrel_test::fields_two_colours("tt"));
  pause_middle(10);
  ASSERT_NO_FATAL_FAILURE(set(FieldMode::Second));
  ASSERT_NO_FATAL_FAILURE(await_shown());
  const auto measurements_before = vistrel::FieldMeasurementsTestView::started(measurements());
  const auto stills_before = FieldViewTestView::stills_started(field());
  // Ten steps before the loop gets a turn: one still, for the frame reached.
  for (int i = 0; i < 10; ++i) app().player_view().step(1);
  ASSERT_NO_FATAL_FAILURE(await_shown());
  EXPECT_EQ(std::get<1>(*FieldViewTestView::shown(field())), 20);
  EXPECT_EQ(FieldViewTestView::stills_started(field()), stills_before + 1);
  EXPECT_EQ(vistrel::FieldMeasurementsTestView::started(measurements()), measurements_before);
  EXPECT_TRUE(left_is(green));

  for (const bool with_engine : {false, true}) {
    SCOPED_TRACE(with_engine ? "engine" : "ffmpeg");
    FieldViewTestView::allow_engine(field(), with_engine);
    routes().set_field_view(FieldMode::Full);
    routes().set_field_view(FieldMode::Second);
    ASSERT_NO_FATAL_FAILURE(await_shown());
    app().player_view().toggle_play();
    ASSERT_TRUE(pump_until(
        [&] { return !FieldViewTestView::still_shown(field()) && !FieldViewTestView::engine_field_on(field()); }, 10s));
    EXPECT_FALSE(FieldViewTestView::shown(field()));
    app().player_view().toggle_play();
    ASSERT_FALSE(player().is_playing());
    player().wait_settled(20s);
    ASSERT_NO_FATAL_FAILURE(await_shown());
    EXPECT_TRUE(left_is(green)) << "pausing again brings the field back";
  }
}

TEST_F(Field, AStillIsShownAsSoonAsItIsMadeWithoutWaitingForTheTick) {
  FieldViewTestView::allow_engine(field(), false);
  load(vistrel_test::fields_two_colours("tt"));
  pause_middle(10);
  ASSERT_NO_FATAL_FAILURE(set(FieldMode::First));
  ASSERT_NO_FATAL_FAILURE(await_shown());
  // The main tick stops: only its one pass below starts the still of the next frame.
  app().tk().after_cancel(vistrel::AppTestView::poll_job(app()));
  app().player_view().step(1);
  routes().follow_field();
  ASSERT_TRUE(FieldViewTestView::still_running(field()));
  const bool shown = pump_until(
      [&] {
        const auto& g = FieldViewTestView::shown(field());
        return g && std::get<1>(*g) == 11 && FieldViewTestView::still_shown(field()) &&
               !FieldViewTestView::still_running(field());
      },
      30s);
  vistrel::AppTestView::tick(app());  // the tick again, for what follows
  EXPECT_TRUE(shown) << "the finished still waited for a tick";
  EXPECT_TRUE(left_is(rot));
  routes().set_field_view(FieldMode::Full);
}

TEST_F(Field, LoadingAnotherClipNeverShowsTheFieldOfTheClipBefore) {
  const auto a = vistrel_test::fields_two_colours("tt");
  // Plain blue: whatever lies over it shows.
  const auto b = vistrel_test::make_fixture(
      "fields_blue.mp4", {"-f", "lavfi", "-i", "color=c=blue:size=320x180:rate=25:duration=3", "-c:v", "libx264",
                          "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  for (const bool with_engine : {true, false}) {
    SCOPED_TRACE(with_engine ? "engine" : "ffmpeg");
    FieldViewTestView::allow_engine(field(), with_engine);
    load(a);
    pause_middle();
    routes().set_field_view(FieldMode::Full);
    ASSERT_NO_FATAL_FAILURE(set(FieldMode::First));
    ASSERT_NO_FATAL_FAILURE(await_shown());
    // A step starts the still of the next frame (ffmpeg); B comes while it is made.
    app().player_view().step(1);
    app().tk().pump(0ms);
    app().player_view().load(b.string());
    bool a_over_b = false;
    ASSERT_TRUE(pump_until(
        [&] {
          if (app().player_view().loading()) return false;
          if (FieldViewTestView::still_shown(field()) || FieldViewTestView::engine_field_on(field())) a_over_b = true;
          return !FieldViewTestView::still_running(field());
        },
        30s));
    player().wait_settled(20s);
    pump(300ms);
    EXPECT_FALSE(a_over_b);
    EXPECT_FALSE(FieldViewTestView::still_shown(field()) || FieldViewTestView::engine_field_on(field()));
    const auto f = links();
    ASSERT_TRUE(f);
    EXPECT_TRUE((*f)[2] > 170 && (*f)[0] < 90 && (*f)[1] < 90) << "clip B shows its own picture";
    EXPECT_EQ(FieldViewTestView::mode(field()), FieldMode::First) << "the mode survives the change of clip";
  }
}

TEST_F(Field, ViewingCopyShowsTheFieldsOfItsSource) {
  const auto clip = vistrel_test::fields_two_colours("tt");
  load(clip);
  app().context().prefs().preview_quality = "view";
  routes().start_viewing_copy(clip.string(), routes().viewing_copy_path(clip.string()));
  ASSERT_TRUE(pump_until([&] { return !copy().running() && !app().player_view().loading(); }, 120s));
  ASSERT_TRUE(routes().is_preview()) << status();
  player().wait_settled(20s);
  pause_middle();
  EXPECT_EQ(FieldViewTestView::mode(field()), FieldMode::Full);
  ASSERT_NO_FATAL_FAILURE(set(FieldMode::First));
  EXPECT_EQ(FieldViewTestView::field_source(field()), tavlo_core::absolute_path(clip.string()));
  ASSERT_NO_FATAL_FAILURE(await_shown());
  EXPECT_TRUE(FieldViewTestView::still_shown(field()))
      << "the engine shows the copy: the source's field comes from ffmpeg";
  EXPECT_FALSE(FieldViewTestView::engine_field_on(field()));
  EXPECT_TRUE(left_is(rot));
  EXPECT_EQ(measurements().stand(player().path()), vistrel::FieldMeasurements::Stand::Unknown)
      << "the copy itself is never measured";
}

TEST_F(Field, DeinterlacedCopyHasOneFrameForEachFieldWithTheMeasuredParity) {
  const auto clip = vistrel_test::fields_two_colours("bb");
  load(clip);
  testing::internal::CaptureStderr();
  routes().to_deinterlaced();
  EXPECT_EQ(status(), "Measuring the field order\u2026");
  const bool started = pump_until([&] { return copy().running(); }, 120s);
  const std::string messages = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(started) << status();
  // The filter ffmpeg was given: one frame per field, lower field first as measured
  EXPECT_NE(messages.find("Deinterlace: yadif=mode=1:parity=1\n"), std::string::npos) << messages;
  EXPECT_EQ(status(), "Rendering deinterlaced (interlaced, lower field first, 50p)\u2026");
  EXPECT_EQ(app().context().prefs().preview_quality, "deint");
  const std::string target = routes().viewing_copy_path(clip.string());
  EXPECT_TRUE(target.ends_with(".deint.mov"));
  ASSERT_TRUE(pump_until([&] { return !copy().running() && !app().player_view().loading(); }, 180s));
  ASSERT_TRUE(fs::exists(target)) << status();
  EXPECT_EQ(probe(target, "v:0", "r_frame_rate"), "50/1");
  EXPECT_EQ(probe(clip, "v:0", "nb_frames"), "100");
  EXPECT_EQ(probe(target, "v:0", "nb_frames"), "200");
  // Asked again for the source: the copy on disk is loaded, not rendered again.
  load(clip);
  routes().to_deinterlaced();
  EXPECT_EQ(status(), "A deinterlaced version already exists \u2014 loading it.");
  EXPECT_FALSE(copy().running());
  ASSERT_TRUE(pump_until([&] { return !app().player_view().loading(); }));
  EXPECT_EQ(player().path(), target);
  EXPECT_EQ(routes().preview_source(), tavlo_core::absolute_path(clip.string()));
  // A rendered clip is not rendered again.
  routes().to_deinterlaced();
  EXPECT_EQ(status(), "This is already a rendered clip.");
}

// An interlaced H.264 chapter of three seconds (upper field first) whose first
// fields paint the left third `first` and whose second fields paint it `second`.
fs::path interlaced_chapter(const std::string& first, const std::string& second) {
  const std::string third = "drawbox=x=0:y=0:w=iw/3:h=ih:t=fill:color=";
  return vistrel_test::make_fixture(
      "field_chapter_" + first + "_" + second + ".mp4",
      {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=50", "-t", "3", "-vf",
       third + first + ":enable='eq(mod(n\\,2)\\,0)'," + third + second +
           ":enable='eq(mod(n\\,2)\\,1)',format=yuv420p,tinterlace=mode=interleave_top,setfield=tff",
       "-c:v", "libx264", "-preset", "veryfast", "-bf", "0", "-g", "25", "-flags", "+ilme+ildct", "-x264-params",
       "tff=1", "-field_order", "tt", "-an", "-f", "mp4"});
}

bool blue(const Colour& f) { return f[2] > 170 && f[0] < 90 && f[1] < 90; }

TEST_F(Field, APieceOfARecordingIsMeasuredOnceAndShowsTheFieldOfThePieceThatHoldsTheFrame) {
  const fs::path dir = vistrel_test::temp_dir("field-recording");
  const fs::path first = dir / "GH010123.MP4", second = dir / "GH020123.MP4";
  recording_media::place(interlaced_chapter("red", "lime"), first);
  recording_media::place(interlaced_chapter("blue", "yellow"), second);
  for (const bool with_engine : {false, true}) {
    SCOPED_TRACE(with_engine ? "engine" : "ffmpeg");
    FieldViewTestView::allow_engine(field(), with_engine);
    load(second);
    ASSERT_NE(status().find("one recording of 2 files"), std::string::npos) << status();
    pause_middle(100);  // the second piece's 26th frame
    ASSERT_NO_FATAL_FAILURE(set(FieldMode::Full));
    ASSERT_NO_FATAL_FAILURE(set(FieldMode::First));
    EXPECT_EQ(status(), "Field view: F1 \u2014 the top field (interlaced, upper field first).");
    ASSERT_NO_FATAL_FAILURE(await_shown());
    EXPECT_EQ(FieldViewTestView::engine_field_on(field()), with_engine);
    EXPECT_EQ(FieldViewTestView::still_shown(field()), !with_engine);
    EXPECT_TRUE(left_is(blue)) << "left third: " << (*links())[0] << "," << (*links())[1] << "," << (*links())[2];
    // Back over the seam: the first piece's field.
    pause_middle(30);
    ASSERT_NO_FATAL_FAILURE(await_shown());
    EXPECT_TRUE(left_is(rot)) << "left third: " << (*links())[0] << "," << (*links())[1] << "," << (*links())[2];
    routes().set_field_view(FieldMode::Full);
  }
  // One measurement for the recording, which every piece shares.
  EXPECT_EQ(vistrel::FieldMeasurementsTestView::started(measurements()), 1u);
  for (const auto& piece : {first, second})
    EXPECT_EQ(measurements().stand(tavlo_core::absolute_path(piece.string())),
              vistrel::FieldMeasurements::Stand::Done)
        << piece;
}

}  // namespace
}  // namespace routes_test
