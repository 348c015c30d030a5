#pragma once

#include <QObject>

// Names the MySQL driver for the module that uses it; the Qt MySQL plugin is found by Qt
// itself when the first connection opens, so the link holds no settings.
class TFDPhysMySQLDriverLink : public QObject {
    Q_OBJECT
public:
    explicit TFDPhysMySQLDriverLink(QObject *owner = nullptr) : QObject(owner) {}
};
