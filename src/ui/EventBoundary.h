#pragma once

#include <QString>

#include <functional>

// Runs an event handler; whatever it throws is shown in the standard error box (a silent
// abort shows nothing) and the application goes on. The only place that catches.
void RunHandler(const std::function<void()> &handler);

// The standard error box: error icon, one OK button, the application's title as caption.
void ShowErrorBox(const QString &message);

// The text the error box shows: a "." is added when the last character sorts after ".".
QString ErrorBoxText(const QString &message);
