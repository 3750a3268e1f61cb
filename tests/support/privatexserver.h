#pragma once

// An X server of a test's own (Xvfb): windows, stacking and focus there are the test's alone,
// whatever other suites do on the shared display at the same time.

#include "childprocess.h"

#include <QByteArray>

class PrivateXServer
{
public:
    // Starts the server; isRunning() tells whether it came up.
    PrivateXServer();
    // Gives the display back (see useAsDisplay), then ends the server.
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer &) = delete;
    PrivateXServer &operator=(const PrivateXServer &) = delete;

    bool isRunning() const { return !displayName.isEmpty(); }
    QByteArray name() const { return displayName; } // ":<number>"

    // Makes this server the process's DISPLAY until destruction, for the window layer too.
    void useAsDisplay();

private:
    ChildProcess server;
    QByteArray displayName;
    bool switched = false;
    bool hadDisplay = false;
    QByteArray savedDisplay;
};
