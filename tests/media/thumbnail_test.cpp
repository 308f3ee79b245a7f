/*
 * Checks that an image thumbnail is read through a symbolic link and that a missing path gives
 * none.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "media/image.hpp"
#include "storage/storage_fixture.hpp"

namespace vexlo {
namespace {

TEST(ImageThumbnail, FollowsLinksToImageFiles) {
  test::TempDir dir;
  auto svg = dir.path() / "real.svg";
  std::ofstream(svg) << "<svg xmlns='http://www.w3.org/2000/svg'/>";
  auto link = dir.path() / "link.svg";
  std::filesystem::create_symlink(svg, link);
  auto thumb = read_image_thumbnail_data_url(link);
  ASSERT_TRUE(thumb);
  EXPECT_TRUE(thumb->starts_with("data:image/svg+xml;base64,"));
  // Nothing was created under this name, so there is no file to read and the result is empty.
  EXPECT_FALSE(read_image_thumbnail_data_url(dir.path() / "dangling.svg"));
}

}  // namespace
}  // namespace vexlo
