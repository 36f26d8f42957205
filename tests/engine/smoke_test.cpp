/*
 * Runs one uniform 4 x 3 grey frame through EnhanceFrame, expects it unchanged, and prints the
 * engine path selected.
 */
#include "EdgeEnhance.h"
#include <gtest/gtest.h>
#include <vector>
TEST(Smoke, UniformFrame) {
  pxv::LineWindow w; ASSERT_EQ(w.Allocate(4, 8), pxv::kEngineOk);
  std::vector<uint8_t> s(12, 7), d(12, 0);
  EXPECT_TRUE(pxv::EnhanceFrame(w, s.data(), d.data(), 4, 3, 8, 100));
  EXPECT_EQ(s, d);
  printf("path %s\n", pxv::EnginePathName(pxv::SelectedEnginePath()));
}
