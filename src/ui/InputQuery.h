#pragma once

#include <QString>

// Asks for one line of text in a modal dialog centred on the screen: the prompt on the left,
// the edit box (starting with Value, all of it selected, at most 255 characters) to its
// right, then "OK" (Enter) and "Cancel" (Esc). OK returns true with the text exactly as
// typed; Cancel, Esc and the close box return false and leave Value as it was.
bool InputQuery(const QString &ACaption, const QString &APrompt, QString &Value);
