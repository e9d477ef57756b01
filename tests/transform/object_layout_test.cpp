#include "transform/object_layout.h"

#include <gtest/gtest.h>

#include <string>

namespace docseal {
namespace {

// The stream's end keyword is the last "endstream" of the object, wherever it stands: at every
// distance from the object's end, with a decoy earlier in the data and near misses ("endstreax",
// "xndstream") around it.
TEST(ObjectLayout, EndKeywordIsTheLastOneWhereverItStands) {
  const std::string head = "7 0 obj\n<< /Length 12 >>\nstream\n";
  for (std::size_t filler = 0; filler < 70; ++filler) {
    for (const bool decoy : {false, true}) {
      SCOPED_TRACE(std::to_string(filler) + (decoy ? " with a decoy" : ""));
      std::string data = "endstreax xndstream" + std::string(filler, 'e');
      if (decoy) data = "endstream" + data;
      const std::string object =
          head + data + "\nendstream" + std::string(filler % 23, 'm') + " endstreax\nendobj\n";
      const ObjectLayout layout = examineObject(asBytes(object));
      ASSERT_EQ(layout.shape, ObjectShape::stream);
      EXPECT_EQ(layout.stream.endKeyword, head.size() + data.size() + 1);
      EXPECT_EQ(layout.stream.dataStart, head.size());
    }
  }
  // No keyword at all, at every size around the sixteen-place blocks: a text object.
  for (std::size_t size = 0; size < 60; ++size) {
    const std::string object = "3 0 obj\n(" + std::string(size, 'e') + "ndstrea)\nendobj\n";
    EXPECT_EQ(examineObject(asBytes(object)).shape, ObjectShape::text) << size;
  }
}

}  // namespace
}  // namespace docseal
