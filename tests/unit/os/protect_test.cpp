#include "os/protect.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;
using tlv::os::protect;
using tlv::os::unprotect;

// A fresh folder for the key file, so no test touches the user's own key.
class Protect : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ =
        fs::temp_directory_path() / ("tlv-protect-" + std::to_string(rd()) + std::to_string(rd()));
    tlv::os::set_protect_key_dir_for_tests(dir_ / "tolvana");
  }
  void TearDown() override {
    tlv::os::set_protect_key_dir_for_tests({});
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST_F(Protect, RoundTrip) {
  for (std::string plain :
       {std::string("1//0gRefreshToken-abc_XYZ"), std::string(5000, 'r'), std::string("a\0b", 3)}) {
    auto sealed = protect(plain);
    ASSERT_TRUE(sealed) << sealed.error();
    EXPECT_EQ(sealed->find(plain), std::string::npos) << "stored in the clear";
    auto back = unprotect(*sealed);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, plain);
  }
}

TEST_F(Protect, SameTextSealsDifferentlyEachTime) {
  auto a = protect("token");
  auto b = protect("token");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
}

TEST_F(Protect, TamperedBytesAreRefused) {
  const std::string plain = "1//0gRefreshToken";
  auto sealed = protect(plain);
  ASSERT_TRUE(sealed);
  // The system's sealed form carries header fields that it does not need to
  // authenticate; a change there may still give back the same text, but no
  // change ever gives a different one, and a change in the sealed payload
  // and its check value at the end is always refused.
  for (std::size_t i = 0; i < sealed->size(); ++i) {
    std::string bad = *sealed;
    bad[i] = static_cast<char>(bad[i] ^ 0x5A);
    auto r = unprotect(bad);
    if (r) EXPECT_EQ(*r, plain) << "byte " << i;
#ifndef _WIN32
    EXPECT_FALSE(r) << "byte " << i;
#endif
    if (i + 32 >= sealed->size()) EXPECT_FALSE(r) << "byte " << i;
  }
  EXPECT_FALSE(unprotect(sealed->substr(0, sealed->size() - 1)));
  EXPECT_FALSE(unprotect(""));
  EXPECT_FALSE(unprotect("not protected at all"));
}

#ifndef _WIN32
TEST_F(Protect, WrongKeyIsRefused) {
  auto sealed = protect("secreto");
  ASSERT_TRUE(sealed);
  tlv::os::set_protect_key_dir_for_tests(dir_ / "otro");
  ASSERT_TRUE(protect("x"));  // makes the other user's key
  EXPECT_FALSE(unprotect(*sealed));
}

TEST_F(Protect, KeyFileIsPrivateAndCreatedOnce) {
  ASSERT_TRUE(protect("x"));
  const fs::path key = dir_ / "tolvana" / "clave_datos.key";
  ASSERT_TRUE(fs::is_regular_file(key));
  EXPECT_EQ(fs::file_size(key), 32u);
  EXPECT_EQ(fs::status(key).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(
      fs::status(dir_ / "tolvana").permissions() & (fs::perms::group_all | fs::perms::others_all),
      fs::perms::none);
  auto sealed = protect("y");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "tolvana"), fs::directory_iterator()), 1);
  EXPECT_TRUE(unprotect(*sealed));
}

TEST_F(Protect, KeyReadableByOthersIsRefused) {
  auto sealed = protect("secreto");
  ASSERT_TRUE(sealed);
  const fs::path key = dir_ / "tolvana" / "clave_datos.key";
  fs::permissions(key, fs::perms::group_read, fs::perm_options::add);
  EXPECT_FALSE(unprotect(*sealed));
  EXPECT_FALSE(protect("otro"));
}

TEST_F(Protect, UnprotectNeverCreatesAKey) {
  auto sealed = protect("secreto");
  ASSERT_TRUE(sealed);
  tlv::os::set_protect_key_dir_for_tests(dir_ / "vacio");
  EXPECT_FALSE(unprotect(*sealed));
  EXPECT_FALSE(fs::exists(dir_ / "vacio"));
}
#endif

}  // namespace
