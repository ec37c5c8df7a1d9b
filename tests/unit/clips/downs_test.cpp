/*
 * Checks how a kill is tied to the down before it. down_events_with_flashes merges recorded downs
 * with flash times, kill_down_event_in picks the down that belongs to a kill,
 * kill_event_names_match decides whether the two can be one enemy, and kill_window turns the
 * result into start and end seconds. The time limits are tried from both sides, so a changed
 * constant or a swapped < and <= shows up here. The last window case also needs a flash cache on
 * disk.
 */
#include <gtest/gtest.h>

#include "base/files.h"
#include "clips/clips.h"
#include "support.h"

namespace tlv::clips {
namespace {

DownEvent down(double t, std::optional<std::string> name = std::nullopt, bool confirmed = false) {
  return DownEvent{std::move(name), t, confirmed};
}

// Keeps time and confirmation only, so a whole list, order included, can be compared in one
// expectation; names are checked apart.
std::vector<std::pair<double, bool>> times(const std::vector<DownEvent>& events) {
  std::vector<std::pair<double, bool>> out;
  for (const auto& e : events) out.emplace_back(e.segundo, e.confirmed);
  return out;
}

using Flashes = std::optional<std::vector<double>>;

TEST(DownEvents, WithoutFlashes) {
  // The times run backwards on purpose: without flashes the list comes back as given, not sorted,
  // and nothing is confirmed.
  std::vector<DownEvent> downs = {down(5, "a"), down(3, "b")};
  EXPECT_EQ(times(down_events_with_flashes(downs, std::nullopt)),
            (std::vector<std::pair<double, bool>>{{5, false}, {3, false}}));
  EXPECT_EQ(down_events_with_flashes(downs, Flashes(std::vector<double>{})).size(), 2u);
}

TEST(DownEvents, FlashesAlone) {
  auto out = down_events_with_flashes({}, Flashes(std::vector<double>{10.0, 20.0}));
  EXPECT_EQ(times(out), (std::vector<std::pair<double, bool>>{{10, true}, {20, true}}));
  // A flash that matches no recorded down still becomes a confirmed event, but has no name to
  // offer.
  EXPECT_FALSE(out[0].enemigo);
}

TEST(DownEvents, Windows) {
  // A down 0.3 s before the flash belongs to it. The merged event takes the flash's time, 10.0,
  // and the down's name.
  auto out = down_events_with_flashes({down(9.7, "a")}, Flashes(std::vector<double>{10.0}));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].segundo, 10.0);
  EXPECT_EQ(out[0].enemigo, "a");
  EXPECT_TRUE(out[0].confirmed);
  // The window after a flash is longer and includes its end: 12.5 is 2.5 s late and still merges,
  // 12.6 stays an event of its own.
  out = down_events_with_flashes({down(12.5, "a")}, Flashes(std::vector<double>{10.0}));
  EXPECT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].enemigo, "a");
  out = down_events_with_flashes({down(12.6, "a")}, Flashes(std::vector<double>{10.0}));
  EXPECT_EQ(times(out), (std::vector<std::pair<double, bool>>{{10, true}, {12.6, false}}));
  EXPECT_FALSE(out[0].enemigo);
}

TEST(DownEvents, CoveredAndTies) {
  // Both downs lie in the window of one flash. The nearer one, 0.5 s against 1.0 s, gives its
  // name, and the other is absorbed instead of staying as a second event.
  auto out = down_events_with_flashes({down(10.5, "a"), down(11.0, "b")},
                                      Flashes(std::vector<double>{10.0}));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].enemigo, "a");
  // Both are 0.2 s away from the flash, so the first in the list wins.
  out = down_events_with_flashes({down(9.8, "a"), down(10.2, "b")},
                                 Flashes(std::vector<double>{10.0}));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].enemigo, "a");
  // Neither down is near the flash. Once flashes are merged the output is in time order, although
  // the input was not.
  out = down_events_with_flashes({down(30.0, "far"), down(5.0, "early")},
                                 Flashes(std::vector<double>{10.0}));
  EXPECT_EQ(times(out),
            (std::vector<std::pair<double, bool>>{{5, false}, {10, true}, {30, false}}));
}

KillRecord kill_at(double t, std::optional<std::string> name = std::nullopt) {
  KillRecord k;
  k.segundo = t;
  k.enemigo = std::move(name);
  k.fuente = "mrv";
  return k;
}

TEST(KillDown, TimeLimits) {
  // A down may come up to 0.3 s after its kill, that limit included: 40.3 passes for a kill at 40,
  // 40.31 does not.
  std::vector<DownEvent> events = {down(40.3, "x", true)};
  EXPECT_TRUE(kill_down_event_in(events, kill_at(40, "x")));
  events = {down(40.31, "x", true)};
  EXPECT_FALSE(kill_down_event_in(events, kill_at(40, "x")));
  // Looking back, the limit itself is excluded: exactly 30 s before the kill is too old, 29.99 s
  // is not.
  events = {down(10.0, "x", true)};
  EXPECT_FALSE(kill_down_event_in(events, kill_at(40, "x")));
  events = {down(10.01, "x", true)};
  EXPECT_TRUE(kill_down_event_in(events, kill_at(40, "x")));
  // Among downs that fit, the latest wins, so 30 loses to the two at 35. Only the last one is
  // confirmed, which shows which of the pair was chosen.
  events = {down(30, "x"), down(35, "x"), down(35, "x", true)};
  auto best = kill_down_event_in(events, kill_at(40, "x"));
  ASSERT_TRUE(best);
  EXPECT_TRUE(best->confirmed);  // equal times: the later one in the list
}

TEST(KillDown, Names) {
  // The named pairs are 50 s apart, so only the names can make them match. Case is ignored, and
  // one name inside the other is enough.
  EXPECT_TRUE(kill_event_names_match(kill_at(0, "xXSniperXx"), down(50, "sniper")));
  // Different endings still match when the first five letters agree; the next pair shares only
  // three.
  EXPECT_TRUE(kill_event_names_match(kill_at(0, "Abcdefgh"), down(50, "abcdexyz")));
  EXPECT_FALSE(kill_event_names_match(kill_at(0, "Abcd"), down(50, "abce")));
  EXPECT_TRUE(kill_event_names_match(kill_at(0, "Enemy_07"), down(50, "enemy-07")));
  // Without a name on both sides the match rests on time and confirmation: 2.5 s before the kill
  // is accepted, 3.1 s is not, and an unconfirmed down fails even at 1 s.
  EXPECT_TRUE(kill_event_names_match(kill_at(41.0), down(38.5, std::nullopt, true)));
  EXPECT_FALSE(kill_event_names_match(kill_at(41.0), down(37.9, std::nullopt, true)));
  EXPECT_FALSE(kill_event_names_match(kill_at(41.0), down(40.0)));
  // A name of punctuation alone counts as no name. The down is 4 s after the kill and still
  // matches, since the 0.3 s limit belongs to kill_down_event_in, not to this check.
  EXPECT_TRUE(kill_event_names_match(kill_at(41.0, "a"), down(45.0, "!!!", true)));
}

TEST(KillWindow, Shapes) {
  testing::TempFolder tmp;
  ClipRecord clip;
  clip.id = "2026-12-04/Bajas/x.mp4";
  // Down and kill are 1 s apart, so one window spans both: 39.0 - 1.6 to 40.0 + 0.35.
  clip.downs = {down(39.0, "Rival")};
  auto w = kill_window(clip, kill_at(40.0, "rival"));
  EXPECT_DOUBLE_EQ(w.first, 37.4);
  EXPECT_DOUBLE_EQ(w.second, 40.35);
  // At 2 s apart the kill only finishes a downed enemy, so the window stays with the down: 38.0 -
  // 1.6 to 38.0 + 0.1.
  clip.downs = {down(38.0, "Rival")};
  w = kill_window(clip, kill_at(40.0, "rival"));
  EXPECT_DOUBLE_EQ(w.first, 36.4);
  EXPECT_DOUBLE_EQ(w.second, 38.1);
  // A nameless, unconfirmed down cannot be tied to the kill, and the window falls back to the kill
  // alone: 40.0 - 1.0 to 40.0 + 0.35.
  clip.downs = {down(39.0)};
  w = kill_window(clip, kill_at(40.0, "rival"));
  EXPECT_DOUBLE_EQ(w.first, 39.0);
  EXPECT_DOUBLE_EQ(w.second, 40.35);
  // A valid flash cache confirms the down: the window follows the flash.
  clip.size = 5;
  ASSERT_TRUE(json_write_atomic(flash_cache_path(clip.id),
                                Json::parse(R"({"v":1,"bytes":5,"destellos":[38.9]})")));
  w = kill_window(clip, kill_at(40.0, "rival"));
  EXPECT_DOUBLE_EQ(w.first, 38.9 - 1.2);
  EXPECT_DOUBLE_EQ(w.second, 38.9 + 0.35);
}

}  // namespace
}  // namespace tlv::clips
