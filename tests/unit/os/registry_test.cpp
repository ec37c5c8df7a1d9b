/*
 * Checks how a browser's path is found in the Windows registry: the key name is built from the
 * program name, the value is read, and its raw UTF-16 units are turned into a UTF-8 path. The key
 * name and the conversion are pure and tested on every system. Reading is tested on Windows
 * against real keys of the current user, which the fixture removes afterwards, and elsewhere the
 * lookups must simply find nothing.
 */
#include "os/registry.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace tlv::os;

TEST(Registry, AppPathsKey) {
  EXPECT_EQ(app_paths_key("msedge.exe"),
            "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe");
}

// The lengths are given because the literals hold NULs. In the first case 38 units go in; the text
// is cut at the first NUL, which leaves 30, and without the quotes 28 remain. Quotes with nothing
// between them give an empty path, and half of a surrogate pair becomes the replacement character
// U+FFFD.
TEST(Registry, AppPathFromUnits) {
  struct Case {
    std::u16string units;
    std::string path;
  } cases[] = {
      {std::u16string(u"\"C:\\Program Files\\B\\brave.exe\"\0basura", 38),
       "C:\\Program Files\\B\\brave.exe"},
      {std::u16string(u"C:\\x.exe\0", 9), "C:\\x.exe"},
      {std::u16string(u"\"\"\"\0", 4), ""},
      {std::u16string(u"\0", 1), ""},
      {u"sin fin", ""},  // no NUL in the whole buffer
      {std::u16string{u'C', u':', 0xD800, u'\0'}, "C:\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(app_path_from_units(c.units), c.path);
}

#ifdef _WIN32
// Writes its own keys under HKEY_CURRENT_USER of the test prefix and removes
// them again.
class RegistryWine : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // A random name, so that the test does not meet a program that is really registered.
    exe_ = "tlvprueba" + std::to_string(rd()) + ".exe";
  }
  // Each test writes just one of these two keys, so the other removal may find nothing and both
  // results are ignored.
  void TearDown() override {
    (void)registry_delete_tree_for_tests(app_paths_key(exe_));
    (void)registry_delete_tree_for_tests("Software\\TolvanaPruebas");
  }
  std::string exe_;
};

TEST_F(RegistryWine, ReadsAppPathsOfTheUser) {
  EXPECT_FALSE(app_path_from_registry(RegistryRoot::CurrentUser, exe_));
  // The empty value name stands for the key's default value, which is where App Paths keeps the
  // program's path.
  ASSERT_TRUE(registry_write_string_for_tests(app_paths_key(exe_), "",
                                              "\"C:\\Navegadores\\Ñandú\\nav.exe\""));
  EXPECT_EQ(app_path_from_registry(RegistryRoot::CurrentUser, exe_),
            "C:\\Navegadores\\Ñandú\\nav.exe");
  // The two roots are looked up separately: an entry of the user does not show under the local
  // machine.
  EXPECT_FALSE(app_path_from_registry(RegistryRoot::LocalMachine, exe_));
}

TEST_F(RegistryWine, NamedValuesTypesAndSizes) {
  const std::string key = "Software\\TolvanaPruebas";
  ASSERT_TRUE(registry_write_string_for_tests(key, "corto", "valor"));
  ASSERT_TRUE(registry_write_string_for_tests(key, "vacio", ""));
  // With its closing NUL this value takes 1024 units, the next one 1025. The pair marks the exact
  // edge of what can be read.
  ASSERT_TRUE(registry_write_string_for_tests(key, "justo", std::string(1023, 'a')));
  ASSERT_TRUE(registry_write_string_for_tests(key, "largo", std::string(1024, 'a')));
  EXPECT_EQ(registry_read_string(RegistryRoot::CurrentUser, key, "corto"), "valor");
  // An empty value is found and gives empty text, unlike a missing one, which gives no result.
  EXPECT_EQ(registry_read_string(RegistryRoot::CurrentUser, key, "vacio"), "");
  EXPECT_EQ(registry_read_string(RegistryRoot::CurrentUser, key, "justo"), std::string(1023, 'a'));
  EXPECT_FALSE(registry_read_string(RegistryRoot::CurrentUser, key, "largo"));  // does not fit
  EXPECT_FALSE(registry_read_string(RegistryRoot::CurrentUser, key, "falta"));
  EXPECT_FALSE(registry_read_string(RegistryRoot::CurrentUser, key + "\\falta", ""));
}
#else
TEST(Registry, AbsentOffWindows) {
  EXPECT_FALSE(app_path_from_registry(RegistryRoot::LocalMachine, "chrome.exe"));
  EXPECT_FALSE(registry_read_string(RegistryRoot::CurrentUser, "Software"));
}
#endif

}  // namespace
