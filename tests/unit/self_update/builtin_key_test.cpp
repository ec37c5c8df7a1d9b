// A program built with its update key: that key is used, and key files beside
// the program are never read.
#include <gtest/gtest.h>

#include "../base/fixture.h"
#include "self_update/check.h"

namespace tlv::self_update {
namespace {

class BuiltinKeyTest : public test::ProgramFolderTest {};

TEST_F(BuiltinKeyTest, TheBuiltInKeyWinsAndFilesAreIgnored) {
  const std::string builtin(32, '\x11');
  EXPECT_EQ(builtin_public_key(), std::string(64, '1') + "\n");
  EXPECT_EQ(update_public_key(root()), builtin);
  write(root() / "clave_actualizaciones.pub", std::string(64, 'a'));
  write(root() / "kalto" / "clave_actualizaciones.pub", std::string(64, 'b'));
  EXPECT_EQ(update_public_key(root()), builtin);
}

}  // namespace
}  // namespace tlv::self_update
