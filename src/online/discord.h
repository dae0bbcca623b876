#pragma once
// Discord Rich Presence: shows "In the menus" or "On the course" with its
// start time in the local Discord application. One detached worker thread owns
// the connection; the main thread only publishes what to show, once a frame.
// Nothing here can stop or slow the game: every failure ends in a status text
// and a later retry.
#include <string>

// Records the program's start time and starts the worker, whatever the
// settings say (the worker reads them). Main thread, once at start-up.
void discordStart();
// Publishes the presence for this frame and copies the discord_presence and
// discord_client_id settings for the worker. Main thread, once a frame.
void discordUpdatePresence(bool inMatch);
// Asks the worker to clear the presence and end, waiting at most 400 ms.
// Main thread, once at shutdown.
void discordStop();
// The one-line status for the Game page. Any thread.
std::string discordStatusText();
