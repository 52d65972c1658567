// The update file of an update, loaded once and named by the SHA-256 of the bytes that were loaded:
// the hash must be the one `sha256sum` gives for the file, whatever ends its lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/GlobalsTest.h"
#include "tests/support/Sha256Sum.h"
#include "tests/support/UpdateFile.h"
#include "ui/uImageDigest.h"

namespace {

const TBl3FileHeader kHeader{26151, 1, 7, 16, 18, "01.02.2020 03:04:05", 3, 0};

class ImageDigestTest : public TGlobalsTest {
 protected:
  TTempDir FTemp;
};

// The line end of every line of the file.
class ImageDigestLineEnds : public ImageDigestTest,
                            public ::testing::WithParamInterface<const char*> {};

TEST_P(ImageDigestLineEnds, UpdateFileIsHashedAsSha256sumHashesIt) {
  const std::string path = (FTemp.Path() / "update.txt").string();
  WriteUpdateFile(path, kHeader, {EmbeddedImageLines[0], EmbeddedImageLines[1], ":00000001FF"},
                  GetParam());
  std::optional<TUpdateFile> file;
  std::string reason;
  ASSERT_TRUE(LoadUpdateImage(path, file, reason)) << reason;
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->sPath, path);
  EXPECT_EQ(file->sSha256, Sha256Sum(path));
  EXPECT_EQ(iSelectedImage, 0);
  EXPECT_EQ(FileImageHeader, kHeader);
}

INSTANTIATE_TEST_SUITE_P(
    LineEnds, ImageDigestLineEnds, ::testing::Values("\n", "\r\n", "\r"), [](const auto& info) {
      return std::string(info.index == 0 ? "lf" : info.index == 1 ? "crlf" : "cr");
    });

// No update file: the embedded images, and no file to name. A refused file: no update file
// either, not the one loaded before.
TEST_F(ImageDigestTest, NoFileOrARefusedOneGivesNoUpdateFile) {
  const std::string good = (FTemp.Path() / "good.txt").string();
  WriteUpdateFile(good, kHeader, {":00000001FF"});
  std::optional<TUpdateFile> file;
  std::string reason;
  ASSERT_TRUE(LoadUpdateImage(good, file, reason));

  EXPECT_FALSE(LoadUpdateImage((FTemp.Path() / "missing.txt").string(), file, reason));
  EXPECT_NE(reason.find("missing.txt"), std::string::npos) << reason;
  EXPECT_FALSE(file.has_value());

  ASSERT_TRUE(LoadUpdateImage(good, file, reason));
  EXPECT_TRUE(LoadUpdateImage(std::nullopt, file, reason));
  EXPECT_FALSE(file.has_value());
  EXPECT_EQ(iSelectedImage, -1);
}

// A job approves the built-in image by the hash an engineer takes of its HEX file; the program
// computes it from the lines it programs, which must give the same.
TEST(BuiltInImageDigest, IsTheHashOfTheHexFileItIsBuiltFrom) {
  const std::string expected = Sha256Sum(EmbeddedHexFile());
  ASSERT_EQ(expected.size(), 64U);
  EXPECT_EQ(BuiltInImageSha256(), expected);
  EXPECT_EQ(BuiltInImageSha256(), EmbeddedImageSha256);
}

}  // namespace
