// Colour choices: their stored form, the camera names cameras write, baking (and
// every way a LUT file or a config can be wrong), and what a clip's own files say
// it was shot in.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "core/colour.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
namespace colour = tavlo_core::colour;
using colour::Choice;

namespace {

// $OCIO set for one scope, restored after.
class OcioVariable {
 public:
  // An empty value stands for no $OCIO at all: the variable is removed, not set to an empty
  // string.
  explicit OcioVariable(const std::string& value) {
    // The old value is copied into a string before the environment changes, because setenv and
    // unsetenv may invalidate the pointer getenv returned.
    if (const char* old = std::getenv("OCIO")) old_ = old;
    if (value.empty())
      unsetenv("OCIO");
    else
      setenv("OCIO", value.c_str(), 1);
  }
  // The environment belongs to the whole process, so two of these alive together must end in
  // reverse order, as nested scopes do, for the first value to come back.
  ~OcioVariable() {
    if (old_)
      setenv("OCIO", old_->c_str(), 1);
    else
      unsetenv("OCIO");
  }

 private:
  // Empty when $OCIO was not set before. A variable that was set to an empty string is held as an
  // empty string, so the destructor sets it again and does not remove it.
  std::optional<std::string> old_;
};


// The first `n` entries of a baked .cube file, rounded to 1e-4.
std::vector<float> first_entries(const std::string& file, int n) {
  std::vector<float> out;
  std::istringstream in(vistrel_test::read_file(file));
  std::string line;
  // Three floats make one entry. A file that ends early gives a shorter vector, which then fails
  // the caller's comparison.
  while (static_cast<int>(out.size()) < n * 3 && std::getline(in, line)) {
    float r, g, b;
    // Lines that do not begin with three numbers, such as a LUT_3D_SIZE header, are skipped
    // without knowing the header's length.
    if (std::sscanf(line.c_str(), "%f %f %f", &r, &g, &b) == 3)
      for (float v : {r, g, b}) out.push_back(std::round(v * 1e4f) / 1e4f);
  }
  return out;
}

}  // namespace

TEST(ColourChoice, KeysGoBackToTheSameChoiceAndMalformedOnesAreOff) {
  // Spaces, both kinds of quote, shell characters and two bytes that are not valid UTF-8 must all
  // survive the trip through the key. The dot also ends the \xfe escape; a hex digit there would
  // be read as part of it.
  const std::string odd_path = "/media/card 1/it's \"[graded]\" $x;\xff\xfe.cube";
  Choice config;
  config.kind = Choice::Kind::config_view;
  config.space = "ARRI LogC";
  config.display = "sRGB";
  config.view = "Film";
  for (const Choice& c : {Choice{}, Choice::of_camera("slog3-sgamut3cine"), Choice::of_lut(odd_path), config})
    EXPECT_EQ(Choice::from_key(c.key()), c) << c.key();
  // A prefix with no value, a camera that is not known, a config choice with fewer than its three
  // names, and a word with no prefix each fall back to off.
  for (const char* bad : {"camera:", "camera:no-such-camera", "lut:", "ocio:one", "ocio:one\ntwo", "whatever"})
    EXPECT_TRUE(Choice::from_key(bad).is_off()) << bad;

  EXPECT_EQ(Choice::of_camera("slog3-sgamut3cine").label(), "S-Log3/S-Gamut3.Cine \u2192 Rec.709");
  EXPECT_EQ(config.label(), "ARRI LogC \u2192 sRGB / Film");
  // A LUT's label shows the file name without its folder.
  EXPECT_EQ(Choice::of_lut("/x/look.cube").label(), "LUT: look.cube");
  EXPECT_EQ(Choice{}.label(), "");
}

TEST(ColourChoice, CameraNamesAsCamerasWriteThem) {
  struct Case {
    const char* curve;
    const char* gamut;
    const char* camera;  // "" for none
  };
  // An empty gamut leaves the curve to decide: S-Log3 alone gives slog3-sgamut3. The gamut can
  // also change the answer for one curve, as the Venice row shows. LogC4 must find nothing, so a
  // match on "LogC" alone would be too loose.
  for (const Case& c : std::vector<Case>{{"s-log3-cine", "S-Gamut3Cine", "slog3-sgamut3cine"},
                                         {"S-Log3", "S-Gamut3", "slog3-sgamut3"},
                                         {"s-log3", "", "slog3-sgamut3"},
                                         {"S-Log3", "Venice S-Gamut3.Cine", "slog3-venice-sgamut3cine"},
                                         {"V-Log", "V-Gamut", "vlog-vgamut"},
                                         {"VLOG", "", "vlog-vgamut"},
                                         {"LogC3", "ALEXA Wide Gamut", "logc3-awg"},
                                         {"Log C", "", "logc3-awg"},
                                         {"LogC4", "AWG4", ""},
                                         {"Canon Log 2", "Cinema Gamut", "clog2-cgamut"},
                                         {"C-Log3", "", "clog3-cgamut"},
                                         {"Log3G10", "REDWideGamutRGB", "log3g10-rwg"},
                                         {"rec709", "rec709", ""},
                                         {"", "", ""}}) {
    // No match comes back as an empty optional, which value_or turns into the table's "".
    const auto found = colour::camera_from_names(c.curve, c.gamut);
    EXPECT_EQ(found.value_or(""), c.camera) << c.curve << " / " << c.gamut;
  }
}

TEST(ColourBake, WritesOneFileForAChoiceAndANewOneWhenTheLutChanges) {
  const auto folder = vistrel_test::temp_dir("colour_bake");
  const auto lut = folder / "my look 'v1' \xe9.cube";
  vistrel_test::write_file(lut, "LUT_1D_SIZE 2\n0 0 0\n1 1 1\n");
  std::string error;
  // The test does not create the "baked" folder, so bake has to.
  const auto first = colour::bake(Choice::of_lut(lut.string()), (folder / "baked").string(), &error);
  ASSERT_TRUE(first) << error;
  EXPECT_EQ(first->size, colour::BAKE_SIZE);
  // The baked file's name is only hex digits: any user path stays out of filter chains.
  EXPECT_EQ(fs::path(first->file).parent_path(), folder / "baked");
  EXPECT_EQ(fs::path(first->file).stem().string().find_first_not_of("0123456789abcdef"), std::string::npos);
  // Identity LUT: the table is its own grid (red fastest).
  EXPECT_EQ(first_entries(first->file, 2), (std::vector<float>{0, 0, 0, std::round(1e4f / (colour::BAKE_SIZE - 1)) / 1e4f, 0, 0}));

  const auto again = colour::bake(Choice::of_lut(lut.string()), (folder / "baked").string(), &error);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->file, first->file);

  vistrel_test::write_file(lut, "LUT_1D_SIZE 2\n1 1 1\n0 0 0\n");  // now a negative: same size, a newer time
  const auto changed = colour::bake(Choice::of_lut(lut.string()), (folder / "baked").string(), &error);
  ASSERT_TRUE(changed) << error;
  // Path and byte count are the same as before, so a name made from those two alone would hand
  // back the old table.
  EXPECT_NE(changed->file, first->file);
  EXPECT_EQ(first_entries(changed->file, 1), (std::vector<float>{1, 1, 1}));
}

TEST(ColourBake, ALutThatCannotBeUsedGivesItsTextAndNoFile) {
  const auto folder = vistrel_test::temp_dir("colour_bad_lut");
  const auto broken = folder / "broken \"one\".cube";
  // A 3D size of 2 promises 2 x 2 x 2 = 8 entries; this file has one, then text.
  vistrel_test::write_file(broken, "LUT_3D_SIZE 2\n0 0 0\nnot a number\n");
  const auto empty = folder / "empty.cube";
  vistrel_test::write_file(empty, "");
  struct Case {
    fs::path lut;
    std::string starts;
  };
  // A folder given as the LUT counts as missing, though the path exists. For unreadable files only
  // the start is compared, up to the bracket that opens the reason.
  for (const Case& c : {Case{folder / "gone.cube", "The LUT file is missing: "},
                        Case{broken, "The LUT file cannot be read: broken \"one\".cube ("},
                        Case{empty, "The LUT file cannot be read: empty.cube ("}, Case{folder, "The LUT file is missing: "}}) {
    std::string error;
    EXPECT_FALSE(colour::bake(Choice::of_lut(c.lut.string()), (folder / "baked").string(), &error));
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(error.rfind(c.starts, 0), 0u) << error;
  }
  // The folder may be absent or empty. Existence is tested first because is_empty throws on a
  // missing path.
  EXPECT_FALSE(fs::exists(folder / "baked") && !fs::is_empty(folder / "baked"));
}

TEST(ColourConfig, ViewsOfTheConfigOcioNamesAndAConfigThatDoesNotLoad) {
  const auto folder = vistrel_test::temp_dir("colour_config");
  {
    OcioVariable none("");
    EXPECT_FALSE(colour::config_views().present);
  }
  {
    OcioVariable good(vistrel_test::small_ocio_config().string());
    const auto views = colour::config_views();
    EXPECT_TRUE(views.present);
    EXPECT_EQ(views.error, "");
    EXPECT_EQ(views.spaces, (std::vector<std::string>{"linear", "display"}));
    EXPECT_EQ(views.views, (std::vector<std::pair<std::string, std::string>>{{"Monitor", "Film"}, {"Monitor", "Raw"}}));
    Choice film;
    film.kind = Choice::Kind::config_view;
    film.space = "linear";
    film.display = "Monitor";
    film.view = "Film";
    // One pixel, changed in place by apply_exact. The square root of 0.25 is 0.5, far enough from
    // the input that a transform which did nothing would fail.
    std::vector<float> rgb = {0.25f, 0.25f, 0.25f};
    std::string error;
    ASSERT_TRUE(colour::apply_exact(film, rgb, &error)) << error;
    EXPECT_NEAR(rgb[0], 0.5f, 1e-4);  // the display's square root
    EXPECT_TRUE(colour::bake(film, (folder / "baked").string(), &error)) << error;
    // Only the view changes, so the failure below comes from the unknown name and not from the
    // config or the space.
    film.view = "No such view";
    EXPECT_FALSE(colour::bake(film, (folder / "baked").string(), &error));
    EXPECT_EQ(error.rfind("The colour transform cannot be made: ", 0), 0u) << error;
  }
  // The list opened by the bracket is never closed, so the file cannot be parsed.
  vistrel_test::write_file(folder / "broken.ocio", "ocio_profile_version: 2\ncolorspaces: [\n");
  {
    OcioVariable broken((folder / "broken.ocio").string());
    const auto views = colour::config_views();
    // A config that is named but unreadable still counts as present, with the reason in error;
    // that keeps it apart from an unset $OCIO.
    EXPECT_TRUE(views.present);
    EXPECT_EQ(views.error.rfind("The colour configuration named by $OCIO could not be read: ", 0), 0u) << views.error;
    EXPECT_TRUE(views.spaces.empty());
  }
}

TEST(ColourDetect, TheClipsOwnFilesSayHowItWasShot) {
  const auto folder = vistrel_test::temp_dir("colour_detect");
  // A Sony clip with its sidecar.
  vistrel_test::write_file(folder / "C0001.MP4", "not read");
  // The sidecar has the clip's stem plus M01. The clip itself holds only text, so the answer has
  // to come from this XML.
  vistrel_test::write_file(folder / "C0001M01.XML",
                           "<NonRealTimeMeta><AcquisitionRecord><Group name=\"CameraUnitMetadataSet\">"
                           "<Item name=\"CaptureGammaEquation\" value=\"s-log3-cine\"/>"
                           "<Item name=\"CaptureColorPrimaries\" value=\"S-Gamut3Cine\"/>"
                           "</Group></AcquisitionRecord></NonRealTimeMeta>");
  const auto sony = colour::detect_camera((folder / "C0001.MP4").string());
  ASSERT_TRUE(sony);
  EXPECT_EQ(sony->camera, "slog3-sgamut3cine");
  // The names are kept as the camera wrote them, curve first, beside the camera key they led to.
  EXPECT_EQ(sony->said, "s-log3-cine / S-Gamut3Cine");
  EXPECT_EQ(sony->where, "the clip's XML");

  // A P2 clip whose metadata names V-Log.
  const auto card = folder / "card";
  vistrel_test::write_file(card / "CONTENTS/VIDEO/0001AB.MXF", "not read");
  // On a P2 card the metadata sits in CLIP, a sibling of VIDEO, and is tied to the picture file by
  // the shared stem 0001AB.
  vistrel_test::write_file(card / "CONTENTS/CLIP/0001AB.XML",
                           "<P2Main><ClipContent><ClipMetadata><CameraUnitMetadata><Gamma><CaptureGamma>V-Log"
                           "</CaptureGamma></Gamma><Gamut><CaptureGamut>V-Gamut</CaptureGamut></Gamut>"
                           "</CameraUnitMetadata></ClipMetadata></ClipContent></P2Main>");
  const auto p2 = colour::detect_camera((card / "CONTENTS/VIDEO/0001AB.MXF").string());
  ASSERT_TRUE(p2);
  EXPECT_EQ(p2->camera, "vlog-vgamut");

  // A file whose tags name the curve; and one that names none.
  const auto tagged = vistrel_test::make_fixture(
      "colour_tagged_logc.mov", {"-f", "lavfi", "-i", "color=c=gray:s=64x36:r=25", "-frames:v", "2", "-c:v", "mpeg4",
                                 "-metadata", "comment=Shot in LogC3 / ALEXA Wide Gamut"});
  // The names stand inside a free-text comment tag, so they must be found within a longer
  // sentence.
  const auto tags = colour::detect_camera(tagged.string());
  ASSERT_TRUE(tags);
  EXPECT_EQ(tags->camera, "logc3-awg");
  EXPECT_EQ(tags->where, "the file's tags");
  const auto plain = vistrel_test::make_fixture(
      "colour_untagged.mov", {"-f", "lavfi", "-i", "color=c=gray:s=64x36:r=25", "-frames:v", "2", "-c:v", "mpeg4"});
  EXPECT_FALSE(colour::detect_camera(plain.string()));
  // A missing file gives the same empty result as an untagged one, with no exception.
  EXPECT_FALSE(colour::detect_camera((folder / "missing.mov").string()));
}
