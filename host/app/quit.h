#pragma once

// The once-only quit request shared by every quitting path of the program, and the flags
// that go with it. All of them are used on the Qt main thread only.

// Leaves the event loop on the first call; later calls do nothing. Before the application
// object is published only the flag is set, so that main does not enter the loop at all.
void requestQuit();

extern bool quitRequested; // set once by requestQuit, never cleared

// Test seam: called in place of leaving the event loop (the flag is set as always); null
// restores. A harness that runs many requests in one process counts the quits this way.
void setQuitAction(void (*action)());
