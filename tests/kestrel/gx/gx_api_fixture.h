#pragma once
// Fixture of the host GX API tests: a running FIFO whose written bytes the test
// takes before anything is published, a fresh GXState and the recording double
// for decoding those bytes back, and GXInit's defaults in the shadow.
#include <cstdint>
#include <vector>

#include "kestrel/gx/api_shadow.h"
#include "kestrel/gx/fifo.h"
#include "kestrel/gx/gx_api.h"
#include "processor_fixture.h"

namespace gxtest {

class GxApiTest : public ProcessorTest {
 protected:
  kestrel::gx::GXRegisterShadow& shadow = kestrel::gx::g_gxShadow;

  void SetUp() override {
    ProcessorTest::SetUp();
    kestrel::gx::fifo::init();
    GXInit(nullptr, 0);
    take();
  }
  void TearDown() override {
    kestrel::gx::fifo::shutdown();
    kestrel::gx::fifo::set_draw_done_callback(nullptr);
    ProcessorTest::TearDown();
  }

  // The bytes written since the last take; nothing may have been published.
  static std::vector<uint8_t> take() {
    namespace fifo = kestrel::gx::fifo;
    std::vector<uint8_t> bytes(fifo::buffer(), fifo::buffer() + fifo::size());
    fifo::clear_buffer();
    return bytes;
  }

  // Takes the written bytes and decodes them into GXState.
  std::vector<uint8_t> take_and_decode() {
    std::vector<uint8_t> bytes = take();
    if (!bytes.empty()) run(bytes);
    return bytes;
  }
};

}  // namespace gxtest
