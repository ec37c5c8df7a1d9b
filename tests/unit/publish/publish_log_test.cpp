// The publish log: appended records, reading back past damaged lines, and
// the "publicado" member of the exported-videos route.
#include "publish_fixture.h"

using namespace tlv;
using namespace tlv::publish;
using pubtest::PublishFixture;
namespace fs = std::filesystem;

namespace {

class PublishLog : public PublishFixture {
 protected:
  // The log sits in the output folder that SetUp names through TLV_OUT.
  fs::path log_path() const { return root_ / "salida" / "publicados.jsonl"; }
};

TEST_F(PublishLog, AppendsCompactRecordsInOrder) {
  fs::path video = root_ / "salida" / "video ñ.mp4";
  published_log_append(video, "youtube", "https://youtu.be/abc123");
  published_log_append(video, "tiktok", "bandeja");
  std::string text = pubtest::file_text(log_path());
  auto first = text.substr(0, text.find('\n'));
  // The date comes from the clock, so it is read back from the record and placed in the expected
  // line; just its length is checked on its own.
  std::string fecha = json_parse(first).value()["fecha"];
  EXPECT_EQ(fecha.size(), 19u);
  // A byte for byte comparison that fixes the order of the members and the absence of spaces.
  EXPECT_EQ(first, "{\"fecha\":\"" + fecha + "\",\"archivo\":" +
                       json_compact(Json(path_to_utf8(video))) +
                       ",\"red\":\"youtube\",\"enlace\":\"https://youtu.be/abc123\"}");
  auto index = published_log_index();
  // The index is keyed by the video's UTF-8 path, so two publications of one video share a key and
  // keep the order in which they were appended.
  ASSERT_EQ(index.size(), 1u);
  const auto& records = index[path_to_utf8(video)];
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["red"], "youtube");
  EXPECT_EQ(records[1]["enlace"], "bandeja");
}

TEST_F(PublishLog, DamagedLinesAreSkipped) {
  // Runs before the file exists: a missing log gives an empty index, not an error.
  EXPECT_TRUE(published_log_index().empty());
  // Two good records surround the damage: broken JSON, an empty line, an "archivo" that is a
  // number, and an array. The first good one ends in CRLF and the last has no line ending; both
  // must still be read.
  std::ofstream(log_path(), std::ios::binary)
      << R"({"fecha":"f","archivo":"a.mp4","red":"youtube","enlace":"1"})" << "\r\n"
      << "{esto no es json\n"
      << "\n"
      << R"({"archivo":7,"red":"tiktok"})" << "\n"
      << R"([1,2])" << "\n"
      << R"({"fecha":"g","archivo":"a.mp4","red":"tiktok","enlace":"bandeja"})";
  auto index = published_log_index();
  ASSERT_EQ(index.size(), 1u);
  ASSERT_EQ(index["a.mp4"].size(), 2u);
  EXPECT_EQ(index["a.mp4"][0]["enlace"], "1");
  EXPECT_EQ(index["a.mp4"][1]["red"], "tiktok");
}

// A record cut inside a character by a crash: the next publication starts
// on a line of its own and both whole records are read.
TEST_F(PublishLog, TornLineCostsOnlyItself) {
  const std::string whole = R"({"fecha":"f","archivo":"a.mp4","red":"youtube","enlace":"1"})";
  // C3 is the first byte of a two-byte UTF-8 character such as "ñ", and no newline follows it.
  std::ofstream(log_path(), std::ios::binary)
      << whole << "\n" << R"({"fecha":"g","archivo":"a.mp4","red":"tiktok","enlace":"ba)"
      << "\xC3";
  published_log_append(path_from_utf8("a.mp4"), "tiktok", "bandeja");
  auto index = published_log_index();
  ASSERT_EQ(index["a.mp4"].size(), 2u);
  EXPECT_EQ(index["a.mp4"][0]["enlace"], "1");
  EXPECT_EQ(index["a.mp4"][1]["enlace"], "bandeja");
  const std::string text = pubtest::file_text(log_path());
  // The append has to end the torn line first. Joined to it, the new record would be lost along
  // with the damaged one.
  EXPECT_NE(text.find("\xC3\n{\"fecha\":"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("\"enlace\":\"bandeja\"}\n")) << text;
}

// A record that cannot be written (here the log's name is taken by a
// folder) leaves the publication a success that says it is not listed.
TEST_F(PublishLog, ARecordThatCannotBeWrittenIsSaidOnTheSuccess) {
  // The fourth argument comes back as salida, and stays unset when it is left out, as in the
  // second call.
  const jobs::JobOutcome listed =
      published_log_append(path_from_utf8("a.mp4"), "youtube", "https://youtu.be/a", "studio");
  EXPECT_TRUE(listed.ok);
  EXPECT_EQ(listed.salida, "studio");
  EXPECT_EQ(listed.notice, std::nullopt);
  // The file must go first, since a folder cannot be created under a name that a file holds.
  fs::remove(log_path());
  fs::create_directories(log_path());
  const jobs::JobOutcome lost = published_log_append(path_from_utf8("a.mp4"), "tiktok", "bandeja");
  // The video is already published by then, so a lost record adds a notice and does not turn the
  // job into a failure.
  EXPECT_TRUE(lost.ok);
  EXPECT_EQ(lost.salida, std::nullopt);
  EXPECT_EQ(lost.notice, std::string(kNotListed));
}

TEST_F(PublishLog, ExportedVideosCarryTheirPublications) {
  fs::path one = root_ / "salida" / "uno.mp4", two = root_ / "salida" / "dos.mp4";
  std::ofstream(one) << "x";
  std::ofstream(two) << "x";
  // The exports list is written by hand, with just the path in each record.
  std::ofstream(root_ / "salida" / "exportados.jsonl")
      << Json{{"archivo", path_to_utf8(one)}}.dump() << "\n"
      << Json{{"archivo", path_to_utf8(two)}}.dump() << "\n";
  published_log_append(one, "youtube", "https://youtu.be/x");
  published_log_append(one, "tiktok", "bandeja");
  serve();
  Json list = get_json("/api/exportados");
  ASSERT_TRUE(list.is_array());
  ASSERT_EQ(list.size(), 2u);
  // Entries are matched by path, so the test does not depend on the order of the list.
  for (const auto& entry : list) {
    if (entry["archivo"] == path_to_utf8(one)) {
      ASSERT_EQ(entry["publicado"].size(), 2u);
      EXPECT_EQ(entry["publicado"][0]["red"], "youtube");
      EXPECT_EQ(entry["publicado"][1]["red"], "tiktok");
    } else {
      // An unpublished video carries an empty array; a missing or null member would not compare
      // equal.
      EXPECT_EQ(entry["publicado"], Json::array());
    }
  }
}

}  // namespace
