#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// A plugin of ours: beside the executable, then in the folders given (where
// it is installed, then the build tree for tests). Empty when none has it.
QString findPluginFile(const QString& fileName, const QStringList& folders);

// Our plugins are loaded, and what they start first is started, on one
// thread of the process, one job after another, in the order asked: two
// loads at once take the dynamic loader's lock and GModule's in opposite
// orders and can hang each other. The thread lives as long as the process.
void runOnPluginThread(std::function<void()> job);
// Whether a job is queued or running there.
bool pluginThreadBusy();
// Work of a plugin on threads of its own that must not see the exit
// handlers either (a sound player's stream being torn down): `running` is
// asked at exit, on the main thread.
void addPluginWork(std::function<bool()> running);
// Whether any of that work still runs. Asked on the main thread.
bool pluginWorkRunning();
// For main's return value: while a job still runs there, or any plugin work
// does, the process ends at once without its exit handlers, which would tear
// libraries (OpenSSL under GStreamer's DTLS element, libpulse under a sound
// stream) down beneath it.
int exitCodeAfterPluginThread(int code);
