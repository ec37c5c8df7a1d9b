// What a start clears under "trabajo" and in the output folder: only what no
// running copy owns. A copy that was too busy to answer the single-instance
// probe goes on rendering while a second copy starts.
#include "base/leftovers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <system_error>

#include "base/owner.h"
#include "fixture.h"

namespace fs = std::filesystem;
using tlv::test::ProgramFolderTest;

namespace {

const std::string kLive = tlv::owner_tag(tlv::this_copy());
const std::string kDead = tlv::owner_tag({0x7ffffffcu, 1});

// Sets the time of the entry and of everything in it; false where the
// system refuses (wine keeps a folder's own time).
bool age(const fs::path& path, std::chrono::hours by) {
  const auto then = fs::file_time_type::clock::now() - by;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    fs::last_write_time(it->path(), then, ec);
  }
  if (ec) return false;
  fs::last_write_time(path, then, ec);
  return !ec;
}

}  // namespace

class Leftovers : public ProgramFolderTest {
 protected:
  fs::path data() const { return root() / "app" / "data"; }
  fs::path work() const { return data() / "trabajo"; }
  fs::path out() const { return root() / "salida"; }
  // A work folder with a file inside and the marks of `owners`.
  fs::path work_folder(const std::string& name, std::initializer_list<std::string> owners) {
    const fs::path folder = work() / name;
    write(folder / "ffmpeg.log", "frame=1");
    for (const std::string& owner : owners) write(folder / (".copia." + owner), "");
    return folder;
  }
};

// A work folder goes when every copy that its marks name has ended, or, with
// no mark (an older build's, or one a copy is making right now), when
// nothing in it was written for an hour. The kept watermark animations go
// with the copy that drew them.
TEST_F(Leftovers, WorkFoldersAndKeptAnimationsOfRunningCopiesStay) {
  const fs::path live = work_folder("exp_vertical_vivo", {kLive});
  const fs::path dead = work_folder("exp_vertical_muerto", {kDead});
  const fs::path both = work_folder("exp_vertical_ambos", {kDead, kLive});
  const fs::path young = work_folder("exp_vertical_nuevo", {});
  const fs::path old = work_folder("exp_vertical_viejo", {});
  const fs::path live_old = work_folder("exp_vertical_vivo_viejo", {kLive});
  write(work() / ".marca" / kLive / "0123.nut", "animacion");
  write(work() / ".marca" / kDead / "4567.nut", "animacion");
  write(work() / ".marca" / "89ab.nut", "de una version vieja");
  const bool aged = age(old, std::chrono::hours(2)) && age(live_old, std::chrono::hours(2)) &&
                    age(work() / ".marca" / "89ab.nut", std::chrono::hours(2));

  const tlv::LeftoversSwept swept = tlv::leftovers_sweep(data(), out());
  EXPECT_TRUE(fs::exists(live / "ffmpeg.log"));
  EXPECT_TRUE(fs::exists(live_old / "ffmpeg.log"));
  EXPECT_TRUE(fs::exists(both / "ffmpeg.log"));
  EXPECT_TRUE(fs::exists(young / "ffmpeg.log"));
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(work() / ".marca" / kLive / "0123.nut"));
  EXPECT_FALSE(fs::exists(work() / ".marca" / kDead));
  if (aged) {
    EXPECT_FALSE(fs::exists(old));
    EXPECT_FALSE(fs::exists(work() / ".marca" / "89ab.nut"));
    EXPECT_EQ(swept.folders, 4u);
  }
  EXPECT_EQ(swept.temporaries, 0u);
}

// The day folder that a dead copy's render made goes when it is empty once
// that render's temporary is gone; a folder the render found, one with the
// user's files, one that a running copy's render writes into and one that
// no render made stay.
TEST_F(Leftovers, AnEmptyOutputFolderThatADeadRenderMadeGoes) {
  const fs::path made = out() / "2026-12-02";
  const fs::path found = out() / "2026-12-03";
  const fs::path full = out() / "2026-12-04";
  const fs::path shared = out() / "2026-12-05";
  const fs::path user = out() / "mis cosas";
  for (const fs::path& folder : {made, found, full, shared, user}) fs::create_directories(folder);
  write(made / ("TLV_a." + kDead + ".0123456789abcdef.tmp.mp4"), "a medias");
  write(full / "mio.mp4", "del usuario");
  tlv::work_folder_note_output(work_folder("a", {kDead}), made, true);
  tlv::work_folder_note_output(work_folder("b", {kDead}), found, false);
  tlv::work_folder_note_output(work_folder("c", {kDead}), full, true);
  tlv::work_folder_note_output(work_folder("d", {kDead}), shared, true);
  tlv::work_folder_note_output(work_folder("e", {kLive}), shared, false);

  const tlv::LeftoversSwept swept = tlv::leftovers_sweep(data(), out());
  EXPECT_FALSE(fs::exists(made));
  EXPECT_TRUE(fs::is_directory(found));
  EXPECT_EQ(read(full / "mio.mp4"), "del usuario");
  EXPECT_TRUE(fs::is_directory(shared));
  EXPECT_TRUE(fs::is_directory(user));
  EXPECT_TRUE(fs::exists(work() / "e"));
  EXPECT_EQ(swept.temporaries, 1u);
  EXPECT_EQ(swept.folders, 4u + 1u);  // the dead work folders and the empty day folder
}

// A job's work folder carries its owner from the moment it is made.
TEST_F(Leftovers, AClaimedWorkFolderIsThisCopys) {
  const fs::path folder = work() / "exportar_vertical_x";
  tlv::work_folder_claim(folder);
  tlv::work_folder_claim(folder);  // a second claim adds nothing
  const auto owners = tlv::work_folder_owners(folder);
  ASSERT_EQ(owners.size(), 1u);
  EXPECT_EQ(owners[0], tlv::this_copy());
  EXPECT_EQ(tlv::leftovers_sweep(data(), out()).folders, 0u);
  EXPECT_TRUE(fs::is_directory(folder));
}
