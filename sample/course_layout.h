#pragma once
// The sample's course and what the host's game hooks see of it: the opening
// movie (a phase of decoded frames that Start ends), the course overlay "CLV"
// loaded when the movie ends (X unloads it and loads it again), the HUD code
// inside it, and the records the hooks read and write, each at this game's
// own address.
#include <array>
#include <cstdint>

namespace sample {

// Ninth .text block: the course driver in the main module.
inline constexpr uint32_t kCourseTextBase = 0x80060000;
inline constexpr uint32_t courseFn(uint32_t slot) { return kCourseTextBase + slot * 0x40; }
inline constexpr uint32_t kCourseFrame = courseFn(0);  // once per frame, r3 = frame
inline constexpr uint32_t kDrawHud = courseFn(1);      // the HUD: through the course's code while loaded
inline constexpr uint32_t kCourseFunctionCount = 2;
inline constexpr uint32_t kDrawHudReturn = kDrawHud + 0x1C;  // its bctrl into the course

// "CLV": fixed, id 11, linked at 0x80400000; its code reaches past the HUD's.
inline constexpr uint32_t kCourseId = 11;
inline constexpr uint32_t kCourseLink = 0x80400000;
inline constexpr uint32_t kCourseSize = 0xB5000;
inline constexpr uint32_t kCourseHead = 0x000;  // checked words: the head and its version
inline constexpr uint32_t kCourseVersion = 0x004;
inline constexpr std::array<uint32_t, 2> kCourseHeadWords = {0x434C5600, 0x00010003};  // "CLV", 1.3
// The HUD's code: the HUD pass calls each panel; the top-left panel draws the
// bar. The return addresses their calls leave are the ones the host's HUD
// table knows.
inline constexpr uint32_t kHudPass = 0x315C0;
inline constexpr uint32_t kHudPassPanelReturn = kCourseLink + 0x315F8;
inline constexpr uint32_t kTopLeftPanel = 0x30A80;
inline constexpr uint32_t kTopLeftPanelBarReturn = kCourseLink + 0x30AC0;

// The opening movie: this many decoded frames unless Start ends it sooner.
inline constexpr uint32_t kMovieFrames = 90;
inline constexpr uint16_t kPadStart = 0x1000, kPadX = 0x0400, kPadZ = 0x0010;

// The game's records at its own addresses.
inline constexpr uint32_t kCameraPointer = 0x802D7E64;  // -> the main camera
inline constexpr uint32_t kMainCamera = 0x8026C7C0;
inline constexpr uint32_t kCameraFovY = 0x8026C7EC;    // degrees
inline constexpr uint32_t kCameraAspect = 0x8026C7F8;  // width over height of the view
// What the camera keeps for placing world points on screen: d and e (their
// ratio is the aspect in use), f, and the screen's centre g and half width h.
inline constexpr uint32_t kCameraD = kMainCamera + 0x114, kCameraF = kMainCamera + 0x118;
inline constexpr uint32_t kCameraE = kMainCamera + 0x11C, kCameraG = kMainCamera + 0x12C;
inline constexpr uint32_t kCameraH = kMainCamera + 0x134;
inline constexpr float kGameFovY = 60, kGameAspect = 4.0f / 3.0f;
// The player in play, one of the four player records, and its ball, whose
// coin count is a u16 at +2.
inline constexpr uint32_t kPlayerPointer = 0x80523CD8;
inline constexpr uint32_t kPlayer = 0x80540000;
inline constexpr uint32_t kPlayerRecord = 0x804ECE70;
inline constexpr uint32_t kBall = 0x80541000;
inline constexpr uint16_t kStartCoins = 120;

// Course data, zero at start.
inline constexpr uint32_t kCourseDataBase = 0x802F0000;
inline constexpr uint32_t kCourseState = kCourseDataBase;  // 0 movie, 1 on the course, 2 left it
inline constexpr uint32_t kMovieFramesSeen = kCourseDataBase + 0x04;
inline constexpr uint32_t kCourseButtons = kCourseDataBase + 0x08;  // port 0's, last frame
inline constexpr uint32_t kCourseLoads = kCourseDataBase + 0x0C;
inline constexpr uint32_t kCameraCuts = kCourseDataBase + 0x10;  // Z cuts the course's camera round
inline constexpr uint32_t kCubePoint = kCourseDataBase + 0x20;  // the cube's screen point, 2 x f32
inline constexpr uint32_t kQueueTop = kCourseDataBase + 0x40;   // the queue's top entry, 3 words
// The frames shown so far as a display queue: 12-byte entries, the count at
// +0x60 (8: empty), the top entry's index at +0x62.
inline constexpr uint32_t kDisplayQueue = kCourseDataBase + 0x80;
inline constexpr uint32_t kCourseImage = kCourseDataBase + 0x100;  // the course's head, staged for loading
inline constexpr uint32_t kCourseImageSize = 0x100;

}  // namespace sample
