// Host motion sensors on a machine without any, and the turn to the display.
#include "kestrel/input/sensors.h"

#include <SDL3/SDL_init.h>
#include <gtest/gtest.h>

namespace {

using namespace kestrel::input;

// Catches a read that touches the buffer or reports success without a sensor,
// and a failed search that is remembered.
TEST(HostSensors, AbsentSensorsAnswerFalseEveryTime) {
  ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_SENSOR)) << SDL_GetError();
  int count = 0;
  SDL_free(SDL_GetSensors(&count));
  if (count != 0) GTEST_SKIP() << "this machine has motion sensors";
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(accelerometer_available());
    EXPECT_FALSE(gyroscope_available());
    float data[3] = {7, 8, 9};
    EXPECT_FALSE(read_sensor(SDL_SENSOR_GYRO, host_sensor(SDL_SENSOR_GYRO), data, 3));
    EXPECT_EQ(data[0], 7);
    EXPECT_EQ(host_sensor(SDL_SENSOR_ACCEL), nullptr);
  }
  float one = 1;
  EXPECT_FALSE(read_sensor(SDL_SENSOR_ACCEL, host_sensor(SDL_SENSOR_ACCEL), &one, 0));
  EXPECT_FALSE(read_sensor(SDL_SENSOR_ACCEL, host_sensor(SDL_SENSOR_ACCEL), nullptr, 3));
  close_sensors();
  SDL_QuitSubSystem(SDL_INIT_SENSOR);
}

struct TurnCase {
  int32_t natural, current;
  float x, y;
};

// Catches a turn in the wrong direction, a negative difference taken as is,
// z turned too, and a turn with an unknown orientation.
TEST(HostSensors, ValuesTurnWithTheDisplay) {
  EXPECT_EQ(display_quarter_turns(SDL_ORIENTATION_LANDSCAPE), 1);
  EXPECT_EQ(display_quarter_turns(SDL_ORIENTATION_LANDSCAPE_FLIPPED), 3);
  EXPECT_EQ(display_quarter_turns(SDL_ORIENTATION_PORTRAIT), 0);
  EXPECT_EQ(display_quarter_turns(SDL_ORIENTATION_PORTRAIT_FLIPPED), 2);
  EXPECT_EQ(display_quarter_turns(SDL_ORIENTATION_UNKNOWN), -1);
  const TurnCase cases[] = {{0, 0, 1, 2},  {0, 1, -2, 1}, {0, 2, -1, -2}, {0, 3, 2, -1},
                            {3, 0, -2, 1}, {2, 1, 2, -1}, {-1, 1, 1, 2},  {1, -1, 1, 2}};
  for (const TurnCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.natural) + "->" + std::to_string(c.current));
    float v[3] = {1, 2, 3};
    rotate_quarter_turns(v, 3, c.natural, c.current);
    EXPECT_EQ(v[0], c.x);
    EXPECT_EQ(v[1], c.y);
    EXPECT_EQ(v[2], 3);
  }
  float single[2] = {1, 2};
  rotate_quarter_turns(single, 1, 0, 1);
  EXPECT_EQ(single[0], 1);
  EXPECT_EQ(single[1], 2);
}

}  // namespace
