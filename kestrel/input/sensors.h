#pragma once
// The host machine's own accelerometer and gyroscope, which the PAD API falls
// back to for port 0, with readings turned to the display's current
// orientation. Values are in SDL's units. Main thread only.
#include <SDL3/SDL_sensor.h>
#include <SDL3/SDL_video.h>

#include <cstdint>

namespace kestrel::input {

bool accelerometer_available();
bool gyroscope_available();
// The cached handle of the type the PAD API passes (gyroscope for type 2,
// accelerometer for type 1).
SDL_Sensor*& host_sensor(int32_t type);
// Fills `data` with `count` values; false (data untouched) when it cannot.
bool read_sensor(int32_t type, SDL_Sensor*& handle, float* data, int32_t count);
void close_sensors();
// The handle, first opening the host's first sensor of the type when it is null.
SDL_Sensor* open_sensor(int32_t type, SDL_Sensor*& handle);
void rotate_to_display(float* data, int32_t count);
// Quarter turns of an SDL display orientation, -1 when unknown.
int32_t display_quarter_turns(SDL_DisplayOrientation orientation);
// Turns x and y by the quarter turns from `natural` to `current`.
void rotate_quarter_turns(float* data, int32_t count, int32_t natural, int32_t current);

// No effect; kept for hosts that call them.
void sensor_hint(void*);
void sensor_poll();

}  // namespace kestrel::input
