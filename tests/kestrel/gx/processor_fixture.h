#pragma once
// Fixture of the command-stream tests: fresh GXState, the recording double in
// place of the neighbours, and log lines captured (errors and fatals also go
// to standard error, where death tests look for them).
#include "gx_state_fixture.h"
#include "kestrel/gx/command_processor.h"
#include "tests/support/gx_recording_services.h"
#include "tests/support/gx_stream_builder.h"

namespace gxtest {

class ProcessorTest : public GxStateTest {
 protected:
  RecordingServices recorder;

  void SetUp() override {
    GxStateTest::SetUp();
    kestrel::log_config().logCallback = capture_and_echo;
    kestrel::gx::set_processor_services(&recorder);
  }
  void TearDown() override {
    kestrel::gx::set_processor_services(nullptr);
    GxStateTest::TearDown();
  }

  static uint64_t run(const std::vector<uint8_t>& bytes) {
    return kestrel::gx::command_processor(bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  static uint64_t run(const StreamBuilder& b) { return run(b.bytes); }
};

}  // namespace gxtest
