#pragma once
// What the program's log printed (to standard error) while `body` ran.
#include <gtest/gtest.h>

#include <string>

namespace qvtest {

std::string captureLog(auto&& body) {
  testing::internal::CaptureStderr();
  body();
  return testing::internal::GetCapturedStderr();
}

}  // namespace qvtest
