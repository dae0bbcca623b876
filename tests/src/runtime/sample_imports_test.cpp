// The sample game imports SDK functions of services this test program does
// not link (the CARD, PAD and DVD services live in qv_hle): stand-ins are
// registered before any test runs.
#include "tests/support/card_standins.h"
#include "tests/support/pad_standins.h"

namespace {

[[maybe_unused]] const bool g_registered = qvtest::registerCardStandIns() && qvtest::registerPadStandIns();

}  // namespace
