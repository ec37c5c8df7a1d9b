// Listings past 260 characters, what stands at a path without following a
// link, and where links end: the real backend, under wine for the Windows
// build (whose links are the host's), natively on Linux.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "os/entry_kind.h"
#include "os/final_path.h"
#include "os/folder_list.h"
#include "os/link_end.h"
#include "os/path_form.h"
#include "os/utf16.h"
#include "support/links.h"

namespace {

namespace fs = std::filesystem;
using namespace tlv::os;

// Each test works in its own folder under the temp folder, named after the test. TearDown removes
// it again, whatever the checks said.
class Links : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() /
           ("tlv_links_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // A run that was broken off may have left this folder behind, and its files would turn up in
    // the listings checked below.
    tlv::test::remove_tree(root);
    fs::create_directories(root);
    // The system's own name, so that names built here compare with its answers.
    root = *final_path(root);
  }
  void TearDown() override { tlv::test::remove_tree(root); }
  // Writes through the long form so that it also works below deep_folder. Binary mode keeps the
  // bytes as given on Windows. The stream is a temporary, so the file is closed when the statement
  // ends and can be read at once.
  static void put(const fs::path& path, const std::string& text) {
    std::ofstream(path_long_form(path), std::ios::binary) << text;
  }
  // A file that cannot be opened reads as empty text, so a comparison with non-empty text fails
  // for a missing file too.
  static std::string text_of(const fs::path& path) {
    std::ifstream in(path_long_form(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // The order of a folder listing is up to the system, so the names are sorted before they are
  // compared.
  static std::vector<std::string> names(const std::vector<FolderEntry>& entries) {
    std::vector<std::string> out;
    for (const FolderEntry& e : entries) out.push_back(path_to_utf8(e.path.filename()));
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path root;
};

// Folders made one by one in their long form: the standard library's own
// calls stop at 260 characters on Windows.
fs::path deep_folder(const fs::path& root, std::size_t length) {
  fs::path at = root;
  int n = 0;
  // The length counts UTF-8 bytes, and Ñ and ú take two each. A level with a one-digit number adds
  // 34 bytes but 32 characters with its separator. From a plain ASCII root of 60 characters, eight
  // levels give 332 bytes and 316 characters, so 300 leaves room above the limit of 260
  // characters.
  while (path_to_utf8(at).size() < length) {
    at /= "carpeta_" + std::to_string(n++) + "_Ñandú_de_nombre_largo";
    // This call makes one level at a time, so each folder has to exist before the next is added
    // below it.
    fs::create_directory(path_long_form(at));
  }
  return at;
}

TEST_F(Links, ListsAFolderPastTwoHundredSixtyCharacters) {
  const fs::path deep = deep_folder(root, 300);
  // Without this length the rest would pass on short paths and show nothing about the limit.
  ASSERT_GT(path_to_utf8(deep).size(), 260u);
  put(deep / "MRV_2026-12-04_10-00-00.mp4", "clip");
  fs::create_directory(path_long_form(deep / "sub"));
  const auto listed = folder_list(deep);
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(names(*listed), (std::vector<std::string>{"MRV_2026-12-04_10-00-00.mp4", "sub"}));
  for (const FolderEntry& e : *listed) {
    // The entries carry the path as the caller wrote it, not the long form used to reach it.
    EXPECT_EQ(e.path.parent_path(), deep);
    EXPECT_EQ(e.kind, e.path.filename() == "sub" ? EntryKind::folder : EntryKind::file);
    // The kind given by the listing and the one asked for by path must agree, past the limit too.
    EXPECT_EQ(entry_kind(e.path), e.kind);
  }
  EXPECT_EQ(text_of(deep / "MRV_2026-12-04_10-00-00.mp4"), "clip");
  EXPECT_TRUE(final_path(deep / "sub"));
}

TEST_F(Links, AFolderThatCannotBeListedIsNamedInTheError) {
  put(root / "archivo.txt", "x");
  // Two ways to fail: nothing is there, or what is there is a file and not a folder.
  for (const fs::path& wrong : {root / "no-existe", root / "archivo.txt"}) {
    const auto listed = folder_list(wrong);
    ASSERT_FALSE(listed) << path_to_utf8(wrong);
    EXPECT_TRUE(listed.error().starts_with(path_to_utf8(wrong) + ": ")) << listed.error();
  }
  const auto empty = folder_list(root);
  ASSERT_TRUE(empty);
  EXPECT_EQ(names(*empty), std::vector<std::string>{"archivo.txt"});
}

TEST_F(Links, KindsAreToldWithoutFollowingALink) {
  put(root / "archivo.txt", "x");
  fs::create_directory(root / "carpeta");
  EXPECT_EQ(entry_kind(root / "archivo.txt"), EntryKind::file);
  EXPECT_EQ(entry_kind(root / "carpeta"), EntryKind::folder);
  EXPECT_EQ(entry_kind(root / "no-existe"), EntryKind::missing);
  // A missing parent folder counts as missing as well, not as some other failure.
  EXPECT_EQ(entry_kind(root / "no-existe" / "x"), EntryKind::missing);
  EXPECT_EQ(entry_kind_followed(root / "carpeta"), EntryKind::folder);
  EXPECT_EQ(entry_kind_followed(root / "no-existe"), EntryKind::missing);

  // The target comes first and the link second. The checks that need no link stand above, so they
  // run even where the system refuses to make one.
  if (!tlv::test::make_link(root / "carpeta", root / "enlace")) GTEST_SKIP() << "no links here";
  EXPECT_EQ(entry_kind(root / "enlace"), EntryKind::link);
  EXPECT_EQ(entry_kind_followed(root / "enlace"), EntryKind::folder);
  const auto listed = folder_list(root);
  ASSERT_TRUE(listed);
  for (const FolderEntry& e : *listed) {
    if (e.path.filename() == "enlace") EXPECT_EQ(e.kind, EntryKind::link);
    if (e.path.filename() == "carpeta") EXPECT_EQ(e.kind, EntryKind::folder);
  }
  // Through the link, the folder's own name.
  put(root / "carpeta" / "dentro.txt", "d");
  EXPECT_EQ(final_path(root / "enlace" / "dentro.txt"), root / "carpeta" / "dentro.txt");
  // Neither "nuevo" nor "x.txt" exists. The part that does exist is resolved through the link, and
  // the rest is appended as written.
  EXPECT_EQ(final_path_partial(root / "enlace" / "nuevo" / "x.txt"),
            root / "carpeta" / "nuevo" / "x.txt");
}

TEST_F(Links, AWriteFindsTheFileAtTheEndOfItsLinks) {
  fs::create_directories(root / "otra" / "sitio");
  fs::create_directories(root / "datos");
  put(root / "otra" / "sitio" / "a.ini", "antes");
  put(root / "datos" / "propio.ini", "propio");
  // A file that is no link stays where it is, in its own spelling.
  EXPECT_EQ(link_end(root / "datos" / "propio.ini"), root / "datos" / "propio.ini");
  // A file that does not exist yet has no link to follow, so its path comes back unchanged and a
  // first write can use it.
  EXPECT_EQ(link_end(root / "datos" / "nuevo.ini"), root / "datos" / "nuevo.ini");

  if (!tlv::test::make_link(root / "otra" / "sitio" / "a.ini", root / "datos" / "a.ini")) {
    GTEST_SKIP() << "no links here";
  }
  EXPECT_EQ(link_end(root / "datos" / "a.ini"), root / "otra" / "sitio" / "a.ini");
  // A chain of links ends at the same file.
  ASSERT_TRUE(tlv::test::make_link(root / "datos" / "a.ini", root / "datos" / "b.ini"));
  // Two steps are followed here: b.ini leads to a.ini in "datos", which leads to a.ini in
  // "otra/sitio".
  EXPECT_EQ(link_end(root / "datos" / "b.ini"), root / "otra" / "sitio" / "a.ini");
}

}  // namespace
