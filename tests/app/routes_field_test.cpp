// The field view and the deinterlaced copy on real interlaced material: which field
// F1 and F2 show for both orders (read from the screen), refusals of PsF,
// inconclusive and unmeasurable clips, the engine's field against ffmpeg's still of
// the same frame, fast stepping, playing, changing clips, a viewing copy's source,
// and the deinterlaced copy's filter, frame rate and frame count.
#include <array>
#include <cmath>
#include <cstdlib>

#include "core/fs_util.h"
#include "tests/app/routes_support.h"
#include "vistrel/routes/field_view.h"
#include "vistrel/base/feld_messungen.h"

// Last: X's macros (None, Status, ...) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace routes_test {
namespace {

using Farbe = std::array<int, 3>;  // red, green, blue
using vistrel::FieldMode;

// The clip's picture as it is on the screen: RGB rows of the part of the picture
// window the clip fills (the black bars left out).
struct Schirmbild {
  int b = 0, h = 0;
  std::vector<Farbe> px;
  // The mean colour of the 12 x 12 pixels around a point: lines of both fields mix.
  Farbe mittel(double fx, double fy) const {
    Farbe m{0, 0, 0};
    int n = 0;
    const int cx = static_cast<int>(fx * b), cy = static_cast<int>(fy * h);
    for (int y = std::max(0, cy - 6); y < std::min(h, cy + 6); ++y)
      for (int x = std::max(0, cx - 6); x < std::min(b, cx + 6); ++x, ++n)
        for (int c = 0; c < 3; ++c) m[c] += px[static_cast<std::size_t>(y) * b + x][c];
    for (int c = 0; c < 3 && n > 0; ++c) m[c] /= n;
    return m;
  }
  Farbe at(double fx, double fy) const {
    const int x = std::clamp(static_cast<int>(fx * b), 0, b - 1), y = std::clamp(static_cast<int>(fy * h), 0, h - 1);
    return px[static_cast<std::size_t>(y) * b + x];
  }
};

std::optional<Schirmbild> schirm_lesen(const tavlo_player::Rect& r, int quelle_b, int quelle_h) {
  if (r.w <= 0 || r.h <= 0 || quelle_b <= 0 || quelle_h <= 0) return std::nullopt;
  // The picture fitted into the window with its aspect, centred.
  int b = r.w, h = r.h;
  if (static_cast<long long>(quelle_b) * r.h > static_cast<long long>(r.w) * quelle_h)
    h = static_cast<int>(static_cast<long long>(r.w) * quelle_h / quelle_b);
  else
    b = static_cast<int>(static_cast<long long>(r.h) * quelle_b / quelle_h);
  const int x0 = r.x + (r.w - b) / 2 + 2, y0 = r.y + (r.h - h) / 2 + 2;
  b -= 4;
  h -= 4;
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return std::nullopt;
  std::optional<Schirmbild> out;
  if (XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), x0, y0, b, h, AllPlanes, ZPixmap)) {
    Schirmbild s{b, h, std::vector<Farbe>(static_cast<std::size_t>(b) * h)};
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

bool rot(const Farbe& f) { return f[0] > 170 && f[1] < 90; }
bool gruen(const Farbe& f) { return f[1] > 170 && f[0] < 90; }

// Block means of a picture (`n` x `n` blocks): small differences of scaling vanish,
// a different frame or field does not.
std::vector<double> bloecke(const Schirmbild& s, int n) {
  std::vector<double> m(static_cast<std::size_t>(n) * n * 3, 0.0);
  std::vector<int> zahl(static_cast<std::size_t>(n) * n, 0);
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.b; ++x) {
      const std::size_t k = static_cast<std::size_t>(y * n / s.h) * n + static_cast<std::size_t>(x * n / s.b);
      for (int c = 0; c < 3; ++c) m[k * 3 + c] += s.px[static_cast<std::size_t>(y) * s.b + x][c];
      ++zahl[k];
    }
  for (std::size_t k = 0; k < zahl.size(); ++k)
    for (int c = 0; c < 3; ++c) m[k * 3 + c] /= std::max(1, zahl[k]);
  return m;
}

// Mean and largest difference of the block means, each colour channel first brought
// to mean 0 and spread 1: a player and ffmpeg may turn the same YUV into slightly
// different RGB (matrix, range), which this evens out; where the pictures differ
// in content (another field, another frame) the blocks still differ.
std::pair<double, double> abstand(const Schirmbild& a, const Schirmbild& b) {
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
  const auto x = norm(bloecke(a, 24)), y = norm(bloecke(b, 24));
  double summe = 0, groesste = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double d = std::fabs(x[i] - y[i]);
    summe += d;
    groesste = std::max(groesste, d);
  }
  return {summe / static_cast<double>(x.size()), groesste};
}

class Field : public RoutesApp {
 protected:
  vistrel::FieldView& feld() { return routes().field_view(); }
  vistrel::FeldMessungen& messungen() { return app().feld_messungen(); }
  tavlo_player::Player& player() { return *app().player_view().player(); }

  // `breiter`: how much wider than its pixel count the picture is shown (the pixel
  // aspect; the ffmpeg still is shown with square pixels).
  std::optional<Schirmbild> bild(double breiter = 1.0) {
    const auto r = player().frame_rect();
    const auto info = player().info();
    if (!r) return std::nullopt;
    return schirm_lesen(*r, static_cast<int>(std::lround(info.width * breiter)), info.height);
  }
  // The colour of the left third (the coloured fields of the two-colour material).
  std::optional<Farbe> links() {
    const auto s = bild();
    if (!s) return std::nullopt;
    return s->at(0.15, 0.5);
  }
  bool links_ist(bool (*art)(const Farbe&), std::chrono::milliseconds limit = 20s) {
    return pump_until([&] {
      const auto f = links();
      return f && art(*f);
    }, limit);
  }
  // Sets the mode and waits until the measurement has been reported.
  void setzen(FieldMode modus) {
    routes()._feld_setzen(modus);
    ASSERT_TRUE(pump_until([&] { return status().find("Measuring") == std::string::npos; }, 120s)) << status();
  }
  void gezeigt_abwarten() {
    ASSERT_TRUE(pump_until([&] {
      const auto& g = feld().gezeigt();
      return g && std::get<1>(*g) == app().player_view().current_frame() && !feld().still_laeuft();
    }, 30s)) << status();
  }
  void pause_mitte(int bild = 30) {
    app().player_view().player()->seek_frame(bild);
    player().wait_settled(20s);
  }
};

TEST_F(Field, FirstAndSecondFieldShowTheirColourForBothOrdersThroughEngineAndFfmpeg) {
  struct Fall {
    const char* lage;
    FieldMode modus;
    const char* name;   // as the status line names the mode
    const char* seite;  // the field that is the first or second in time
    bool erst;          // F1: red
  };
  const Fall faelle[] = {{"tt", FieldMode::First, "F1", "top", true},
                         {"tt", FieldMode::Second, "F2", "bottom", false},
                         {"bb", FieldMode::First, "F1", "bottom", true},
                         {"bb", FieldMode::Second, "F2", "top", false}};
  for (const bool mit_engine : {true, false}) {
    feld().engine_erlauben(mit_engine);
    for (const auto& f : faelle) {
      SCOPED_TRACE(std::string(f.lage) + " " + f.name + (mit_engine ? " (engine)" : " (ffmpeg)"));
      load(vistrel_test::fields_two_colours(f.lage));
      pause_mitte();
      ASSERT_NO_FATAL_FAILURE(setzen(FieldMode::Full));
      ASSERT_NO_FATAL_FAILURE(setzen(f.modus));
      EXPECT_EQ(status(), std::string("Field view: ") + f.name + " \u2014 the " + f.seite + " field (" +
                              tavlo_core::fmt_fields(f.lage) + ").");
      ASSERT_NO_FATAL_FAILURE(gezeigt_abwarten());
      EXPECT_EQ(feld().engine_feld_an(), mit_engine);
      EXPECT_EQ(feld().still_an(), !mit_engine);
      EXPECT_TRUE(links_ist(f.erst ? rot : gruen)) << "left half: " << (*links())[0] << "," << (*links())[1];
    }
    // The same mode again does nothing; full frame takes the field away.
    const std::string vorher = status();
    routes()._feld_setzen(FieldMode::Second);
    EXPECT_EQ(status(), vorher);
    routes()._feld_setzen(FieldMode::Full);
    EXPECT_EQ(status(), "Field view: full frame.");
    EXPECT_FALSE(feld().engine_feld_an() || feld().still_an());
    EXPECT_TRUE(pump_until([&] {
      const auto s = bild();
      if (!s) return false;
      const Farbe f = s->mittel(0.15, 0.5);
      return f[0] > 60 && f[1] > 60;  // both fields' lines woven together
    }));
  }
  // Each clip was measured once, although its mode was set four times.
  EXPECT_EQ(messungen().gestartet(), 2u);
}

TEST_F(Field, MenuEntriesAndKeysSwitchTheView) {
  load(vistrel_test::fields_two_colours("tt"));
  pause_mitte();
  const std::string menue = app().menu_keys().menubar().path + ".view.sub0";
  ip().call(menue, "invoke", "First field (F1)");
  EXPECT_EQ(feld().modus(), FieldMode::First);
  ASSERT_TRUE(pump_until([&] { return feld().gezeigt().has_value(); }, 120s)) << status();
  EXPECT_TRUE(links_ist(rot));
  ip().call("focus", "-force", ".");
  ip().call("event", "generate", ".", "<KeyPress-2>", "-when", "now");
  EXPECT_EQ(feld().modus(), FieldMode::Second);
  EXPECT_TRUE(links_ist(gruen));
  ip().call("event", "generate", ".", "<KeyPress-0>", "-when", "now");
  EXPECT_EQ(feld().modus(), FieldMode::Full);
}

TEST_F(Field, PsfInconclusiveAndUnmeasurableClipsAreRefusedWithTheirTexts) {
  struct Fall {
    fs::path clip;
    const char* feld;
    const char* deint;
  };
  const Fall faelle[] = {
      {vistrel_test::fields_two_colours("psf"), "This clip is progressive \u2014 it has no fields to show.",
       "This clip is progressive \u2014 deinterlacing would only soften it."},
      // The small, sharp test picture leaves ffmpeg's interlace detection undecided.
      {clip_mit_ton(3.0),
       "The field order is inconclusive \u2014 no field view, because a field shown here would be a guess.",
       "Cannot confirm this clip is interlaced \u2014 not deinterlacing it on a guess."},
      // Shorter than the second the measurement starts at: nothing to measure.
      {clip_mit_ton(0.6), "Cannot measure the field order of this clip \u2014 no field view.",
       "Cannot confirm this clip is interlaced \u2014 not deinterlacing it on a guess."},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.clip.filename().string());
    load(f.clip);
    routes()._feld_setzen(FieldMode::First);
    EXPECT_EQ(status(), "Measuring the field order\u2026");
    ASSERT_TRUE(pump_until([&] { return status() != "Measuring the field order\u2026"; }, 120s));
    EXPECT_EQ(status(), f.feld);
    EXPECT_EQ(feld().modus(), FieldMode::Full);
    pump(300ms);
    EXPECT_FALSE(feld().engine_feld_an() || feld().still_an() || feld().still_laeuft());
    // The deinterlaced copy takes the stored measurement and refuses at once.
    routes().nach_deinterlaced();
    EXPECT_EQ(status(), f.deint);
    EXPECT_FALSE(kopie().laeuft());
  }
  EXPECT_EQ(messungen().gestartet(), 3u) << "refusals are remembered, not measured again";
}

TEST_F(Field, EnginesFieldMatchesFfmpegsStillOfTheSameFrame) {
  for (const auto& clip : {vistrel_test::h264_1080i(), vistrel_test::dv_pal()}) {
    SCOPED_TRACE(clip.filename().string());
    feld().engine_erlauben(true);
    load(clip);
    pause_mitte(37);  // between two key frames of the long GOP
    const std::string sar = probe(clip, "v:0", "sample_aspect_ratio");
    const auto doppelpunkt = sar.find(':');
    ASSERT_NE(doppelpunkt, std::string::npos) << sar;
    const double pixel = std::stod(sar.substr(0, doppelpunkt)) / std::stod(sar.substr(doppelpunkt + 1));
    ASSERT_NO_FATAL_FAILURE(setzen(FieldMode::Full));
    ASSERT_NO_FATAL_FAILURE(setzen(FieldMode::Second));
    ASSERT_NO_FATAL_FAILURE(gezeigt_abwarten());
    ASSERT_TRUE(feld().engine_feld_an());
    player().wait_settled(20s);
    pump(300ms);
    const auto engine = bild(pixel);
    ASSERT_TRUE(engine);

    // The same field made by ffmpeg, laid over the picture as the still.
    feld().engine_erlauben(false);
    routes()._feld_setzen(FieldMode::Full);
    routes()._feld_setzen(FieldMode::Second);
    ASSERT_NO_FATAL_FAILURE(gezeigt_abwarten());
    ASSERT_TRUE(feld().still_an());
    pump(300ms);
    const auto still = bild();
    ASSERT_TRUE(still);
    const auto [mittel, groesste] = abstand(*engine, *still);
    EXPECT_LT(mittel, 0.1);
    EXPECT_LT(groesste, 0.45);

    // In the standard-definition picture the other field of the same frame differs
    // beyond that tolerance, so the comparison can tell the fields apart. (Shrunk
    // to the window, the 1080 lines' two fields are too alike for that; which
    // field is shown is proven by the two-colour material.)
    if (clip == vistrel_test::dv_pal()) {
      routes()._feld_setzen(FieldMode::First);
      ASSERT_NO_FATAL_FAILURE(gezeigt_abwarten());
      pump(300ms);
      const auto anderes = bild();
      ASSERT_TRUE(anderes);
      EXPECT_GT(abstand(*engine, *anderes).second, 0.45);
    }
    routes()._feld_setzen(FieldMode::Full);
  }
}

TEST_F(Field, FastSteppingMakesOneStillForTheLastFrameAndPlayingRemovesIt) {
  feld().engine_erlauben(false);
  load(vistrel_test::fields_two_colours("tt"));
  pause_mitte(10);
  ASSERT_NO_FATAL_FAILURE(setzen(FieldMode::Second));
  ASSERT_NO_FATAL_FAILURE(gezeigt_abwarten());
  const auto messungen_vorher = messungen().gestartet();
  const auto stills_vorher = feld().stills_gestartet();
  // Ten steps before the loop gets a turn: one still, for the frame reached.
  for (int i = 0; i < 10; ++i) app().player_view().step(1);
  ASSERT_NO_FATAL_FAILURE(gezeigt_abwarten());
  EXPECT_EQ(std::get<1>(*feld().gezeigt()), 20);
  EXPECT_EQ(feld().stills_gestartet(), stills_vorher + 1);
  EXPECT_EQ(messungen().gestartet(), messungen_vorher);
  EXPECT_TRUE(links_ist(gruen));

  for (const bool mit_engine : {false, true}) {
    SCOPED_TRACE(mit_engine ? "engine" : "ffmpeg");
    feld().engine_erlauben(mit_engine);
    routes()._feld_setzen(FieldMode::Full);
    routes()._feld_setzen(FieldMode::Second);
    ASSERT_NO_FATAL_FAILURE(gezeigt_abwarten());
    app().player_view().toggle_play();
    ASSERT_TRUE(pump_until([&] { return !feld().still_an() && !feld().engine_feld_an(); }, 10s));
    EXPECT_FALSE(feld().gezeigt());
    app().player_view().toggle_play();
    ASSERT_FALSE(player().is_playing());
    player().wait_settled(20s);
    ASSERT_NO_FATAL_FAILURE(gezeigt_abwarten());
    EXPECT_TRUE(links_ist(gruen)) << "pausing again brings the field back";
  }
}

TEST_F(Field, AStillIsShownAsSoonAsItIsMadeWithoutWaitingForTheTick) {
  feld().engine_erlauben(false);
  load(vistrel_test::fields_two_colours("tt"));
  pause_mitte(10);
  ASSERT_NO_FATAL_FAILURE(setzen("F1"));
  ASSERT_NO_FATAL_FAILURE(gezeigt_abwarten());
  // The main tick stops: only its one pass below starts the still of the next frame.
  app().tk().after_cancel(app().poll_job());
  app().player_view().step(1);
  routes()._feld_nachfuehren();
  ASSERT_TRUE(feld().still_laeuft());
  const bool shown = pump_until([&] {
    const auto& g = feld().gezeigt();
    return g && std::get<1>(*g) == 11 && feld().still_an() && !feld().still_laeuft();
  }, 30s);
  app()._tick();  // the tick again, for what follows
  EXPECT_TRUE(shown) << "the finished still waited for a tick";
  EXPECT_TRUE(links_ist(rot));
  routes()._feld_setzen("full");
}

TEST_F(Field, LoadingAnotherClipNeverShowsTheFieldOfTheClipBefore) {
  const auto a = vistrel_test::fields_two_colours("tt");
  // Plain blue: whatever lies over it shows.
  const auto b = vistrel_test::make_fixture(
      "fields_blue.mp4", {"-f", "lavfi", "-i", "color=c=blue:size=320x180:rate=25:duration=3", "-c:v", "libx264",
                          "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  for (const bool mit_engine : {true, false}) {
    SCOPED_TRACE(mit_engine ? "engine" : "ffmpeg");
    feld().engine_erlauben(mit_engine);
    load(a);
    pause_mitte();
    routes()._feld_setzen(FieldMode::Full);
    ASSERT_NO_FATAL_FAILURE(setzen(FieldMode::First));
    ASSERT_NO_FATAL_FAILURE(gezeigt_abwarten());
    // A step starts the still of the next frame (ffmpeg); B comes while it is made.
    app().player_view().step(1);
    app().tk().pump(0ms);
    app().player_view().load(b.string());
    bool a_ueber_b = false;
    ASSERT_TRUE(pump_until([&] {
      if (app().player_view().laedt()) return false;
      if (feld().still_an() || feld().engine_feld_an()) a_ueber_b = true;
      return !feld().still_laeuft();
    }, 30s));
    player().wait_settled(20s);
    pump(300ms);
    EXPECT_FALSE(a_ueber_b);
    EXPECT_FALSE(feld().still_an() || feld().engine_feld_an());
    const auto f = links();
    ASSERT_TRUE(f);
    EXPECT_TRUE((*f)[2] > 170 && (*f)[0] < 90 && (*f)[1] < 90) << "clip B shows its own picture";
    EXPECT_EQ(feld().modus(), FieldMode::First) << "the mode survives the change of clip";
  }
}

TEST_F(Field, ViewingCopyShowsTheFieldsOfItsSource) {
  const auto clip = vistrel_test::fields_two_colours("tt");
  load(clip);
  app().context().prefs().preview_quality = "view";
  routes()._sichtungskopie_starten(clip.string(), routes()._sichtungskopie_pfad(clip.string()));
  ASSERT_TRUE(pump_until([&] { return !kopie().laeuft() && !app().player_view().laedt(); }, 120s));
  ASSERT_TRUE(routes().ist_vorschau()) << status();
  player().wait_settled(20s);
  pause_mitte();
  EXPECT_EQ(feld().modus(), FieldMode::Full);
  ASSERT_NO_FATAL_FAILURE(setzen(FieldMode::First));
  EXPECT_EQ(feld()._feld_quelle(), tavlo_core::absolute_path(clip.string()));
  ASSERT_NO_FATAL_FAILURE(gezeigt_abwarten());
  EXPECT_TRUE(feld().still_an()) << "the engine shows the copy: the source's field comes from ffmpeg";
  EXPECT_FALSE(feld().engine_feld_an());
  EXPECT_TRUE(links_ist(rot));
  EXPECT_EQ(messungen().stand(player().path()), vistrel::FeldMessungen::Stand::Unbekannt)
      << "the copy itself is never measured";
}

TEST_F(Field, DeinterlacedCopyHasOneFrameForEachFieldWithTheMeasuredParity) {
  const auto clip = vistrel_test::fields_two_colours("bb");
  load(clip);
  testing::internal::CaptureStderr();
  routes().nach_deinterlaced();
  EXPECT_EQ(status(), "Measuring the field order\u2026");
  const bool gestartet = pump_until([&] { return kopie().laeuft(); }, 120s);
  const std::string meldungen = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(gestartet) << status();
  // The filter ffmpeg was given: one frame per field, lower field first as measured
  EXPECT_NE(meldungen.find("Deinterlace: yadif=mode=1:parity=1\n"), std::string::npos) << meldungen;
  EXPECT_EQ(status(), "Rendering deinterlaced (interlaced, lower field first, 50p)\u2026");
  EXPECT_EQ(app().context().prefs().preview_quality, "deint");
  const std::string ziel = routes()._sichtungskopie_pfad(clip.string());
  EXPECT_TRUE(ziel.ends_with(".deint.mov"));
  ASSERT_TRUE(pump_until([&] { return !kopie().laeuft() && !app().player_view().laedt(); }, 180s));
  ASSERT_TRUE(fs::exists(ziel)) << status();
  EXPECT_EQ(probe(ziel, "v:0", "r_frame_rate"), "50/1");
  EXPECT_EQ(probe(clip, "v:0", "nb_frames"), "100");
  EXPECT_EQ(probe(ziel, "v:0", "nb_frames"), "200");
  // Asked again for the source: the copy on disk is loaded, not rendered again.
  load(clip);
  routes().nach_deinterlaced();
  EXPECT_EQ(status(), "A deinterlaced version already exists \u2014 loading it.");
  EXPECT_FALSE(kopie().laeuft());
  ASSERT_TRUE(pump_until([&] { return !app().player_view().laedt(); }));
  EXPECT_EQ(player().path(), ziel);
  EXPECT_EQ(routes().vorschau_quelle(), tavlo_core::absolute_path(clip.string()));
  // A rendered clip is not rendered again.
  routes().nach_deinterlaced();
  EXPECT_EQ(status(), "This is already a rendered clip.");
}

}  // namespace
}  // namespace routes_test
