// The modes' names where they leave the program as text: the field view's in the
// status line and in the core's field functions, the screen modes' in the keys of
// the floating windows' stored places in prefs.json.
#include <gtest/gtest.h>

#include <string>

#include "core/tavlo_core.h"
#include "vistrel/routes/field_mode.h"
#include "vistrel/screen_modes/screen_mode.h"

namespace {

using vistrel::FieldMode;
using vistrel::ScreenMode;

TEST(ModeNames, FieldModesNameTheFieldTheCoreCuts) {
  struct Case {
    FieldMode mode;
    const char* name;
    const char* side_tt;  // the field shown for upper field first
    const char* side_bb;  // and for lower field first
  };
  const Case cases[] = {
      {FieldMode::Full, "full", "", ""},
      {FieldMode::First, "F1", "top", "bottom"},
      {FieldMode::Second, "F2", "bottom", "top"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vistrel::field_mode_name(c.mode), c.name);
    EXPECT_EQ(tavlo_core::field_page(vistrel::field_mode_name(c.mode), "tt"), c.side_tt);
    EXPECT_EQ(tavlo_core::field_page(vistrel::field_mode_name(c.mode), "bb"), c.side_bb);
  }
}

TEST(ModeNames, ScreenModesGiveTheStoredPlaceKeys) {
  struct Case {
    ScreenMode mode;
    const char* float_name;
    const char* name;
    const char* key;
  };
  const Case cases[] = {
      {ScreenMode::Full, "controls", "full", "fs_pos_controls_full"},
      {ScreenMode::Full, "tc", "full", "fs_pos_tc_full"},
      {ScreenMode::Free, "controls", "free", "fs_pos_controls_free"},
      {ScreenMode::Free, "tc", "free", "fs_pos_tc_free"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(vistrel::screen_mode_name(c.mode), c.name);
    EXPECT_EQ(vistrel::float_place_key(c.float_name, c.mode), c.key);
  }
  EXPECT_EQ(vistrel::screen_mode_name(ScreenMode::Off), "");
}

}  // namespace
