/*
 * Reads the host's gyroscope and accelerometer through two cached SDL handles that are opened on
 * first use. A read opens the handle if needed, has SDL refresh its sensors, copies the values out
 * and turns x and y to the primary display's orientation. Asking whether a sensor is available
 * opens it too, and closing resets both handles so that a later request can open them again.
 */
#include "kestrel/input/sensors.h"

#include <SDL3/SDL_stdinc.h>

#include <initializer_list>


namespace kestrel::input {

namespace {
struct HostSensors {
  SDL_Sensor* gyroscope = nullptr;
  SDL_Sensor* accelerometer = nullptr;
};
HostSensors& sensors() {
  static HostSensors s;
  return s;
}
}  // namespace

// Returns the cache slot itself, so a caller that hands it to read_sensor fills the cache. A type
// other than SDL_SENSOR_GYRO gets the accelerometer's slot.
SDL_Sensor*& host_sensor(int32_t type) {
  return type == SDL_SENSOR_GYRO ? sensors().gyroscope : sensors().accelerometer;
}

bool accelerometer_available() { return open_sensor(SDL_SENSOR_ACCEL, sensors().accelerometer) != nullptr; }
bool gyroscope_available() { return open_sensor(SDL_SENSOR_GYRO, sensors().gyroscope) != nullptr; }

// A failed search is not remembered: the next request searches again.
SDL_Sensor* open_sensor(int32_t type, SDL_Sensor*& handle) {
  if (handle) return handle;
  int count = 0;
  SDL_SensorID* ids = SDL_GetSensors(&count);
  if (!ids) return nullptr;
  // SDL gives no sensor the id 0, so 0 stands for "not found" and the loop stops at the first
  // match.
  SDL_SensorID found = 0;
  for (int i = 0; i < count && found == 0; ++i)
    if (SDL_GetSensorTypeForID(ids[i]) == type) found = ids[i];
  SDL_free(ids);
  if (found == 0) return nullptr;
  handle = SDL_OpenSensor(found);
  return handle;
}

bool read_sensor(int32_t type, SDL_Sensor*& handle, float* data, int32_t count) {
  if (!data || count <= 0) return false;
  SDL_Sensor* sensor = open_sensor(type, handle);
  if (!sensor) return false;
  SDL_UpdateSensors();
  if (!SDL_GetSensorData(sensor, data, count)) return false;
  rotate_to_display(data, count);
  return true;
}

void close_sensors() {
  for (SDL_Sensor** handle : {&sensors().gyroscope, &sensors().accelerometer}) {
    if (*handle) SDL_CloseSensor(*handle);
    *handle = nullptr;
  }
}

int32_t display_quarter_turns(SDL_DisplayOrientation orientation) {
  switch (orientation) {
    case SDL_ORIENTATION_LANDSCAPE: return 1;
    case SDL_ORIENTATION_LANDSCAPE_FLIPPED: return 3;
    case SDL_ORIENTATION_PORTRAIT: return 0;
    case SDL_ORIENTATION_PORTRAIT_FLIPPED: return 2;
    default: return -1;
  }
}

void rotate_quarter_turns(float* data, int32_t count, int32_t natural, int32_t current) {
  if (count < 2 || natural < 0 || current < 0) return;
  const float x = data[0], y = data[1];
  // Adding 4 keeps the result in 0..3: natural 3 and current 0 give -3, then 1, so (x, y) becomes
  // (-y, x).
  switch (((current - natural) % 4 + 4) % 4) {
    case 1: data[0] = -y, data[1] = x; break;
    case 2: data[0] = -x, data[1] = -y; break;
    case 3: data[0] = y, data[1] = -x; break;
    default: break;
  }
}

void rotate_to_display(float* data, int32_t count) {
  if (count < 2) return;
  const SDL_DisplayID display = SDL_GetPrimaryDisplay();
  if (display == 0) return;
  rotate_quarter_turns(data, count, display_quarter_turns(SDL_GetNaturalDisplayOrientation(display)),
                       display_quarter_turns(SDL_GetCurrentDisplayOrientation(display)));
}

void sensor_hint(void*) {}
void sensor_poll() {}

}  // namespace kestrel::input
