// The error list.
#include <gtest/gtest.h>

#include <vector>

#include "link/errors.h"
#include "tests/support/test_support.h"

namespace varno::test {
namespace {

std::vector<int> listed(const Works& w) {
  std::vector<int> codes;
  for (int i = 0; i < w.errCount; ++i) codes.push_back(w.errList[i]);
  return codes;
}

class ErrorList : public ::testing::Test {
 protected:
  ErrorList() { w.errorsMasked = 0; }
  SimStation station;
  Works& w = station.works();
};

TEST_F(ErrorList, NothingIsRecordedWhileMasked) {
  w.errorsMasked = 1;
  AddErrore(w, 1);
  EXPECT_EQ(w.errCount, 0);
  EXPECT_EQ(ExistAnError(w), -1);
}

TEST_F(ErrorList, CodesAreUniqueInOrderOfArrival) {
  for (int code : {4, 1, 4, 16, 1}) AddErrore(w, code);
  EXPECT_EQ(listed(w), (std::vector<int>{4, 1, 16}));
  EXPECT_TRUE(ExistError(w, 16));
  EXPECT_EQ(ExistAnError(w), 4);
  DeleteErrore(w, 1);
  EXPECT_EQ(listed(w), (std::vector<int>{4, 16}));
  EXPECT_EQ(w.errList[2], 0);  // the freed slot
  DeleteErrore(w, 9);          // not listed: nothing changes
  EXPECT_EQ(listed(w), (std::vector<int>{4, 16}));
}

TEST_F(ErrorList, ProtectionsAndWarningsSetTheirFlags) {
  AddErrore(w, 0);  // flags 2: protection
  EXPECT_EQ(w.errFlags, 0x01);
  AddErrore(w, 4);  // flags 4: temporary warning
  EXPECT_EQ(w.errFlags, 0x05);
}

TEST_F(ErrorList, EveryCodeFitsAndTheExtIoPortErrorStays) {
  for (int code = -1; code <= kErrorCodes; ++code) AddErrore(w, code);  // out-of-range codes are ignored
  EXPECT_EQ(w.errCount, kErrorCodes);
  for (int code = 0; code < kErrorCodes; ++code) DeleteErrore(w, code);
  EXPECT_EQ(listed(w), std::vector<int>{25});
}

TEST_F(ErrorList, TableHoldsTheTexts) {
  fillErrorTable(w);
  EXPECT_STREQ(w.errTab[4].line1, "Comm");
  EXPECT_STREQ(w.errTab[4].line2, "warn ");
  EXPECT_EQ(w.errTab[19].flags, 6);
  EXPECT_STREQ(w.errTab[25].line2, "/dev/ttyUSB1");  // the EXT IO port
  EXPECT_STREQ(w.errTab[26].line2, "Soket Close");
}

}  // namespace
}  // namespace varno::test
