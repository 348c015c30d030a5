#pragma once

#include <QObject>

// Names the MySQL driver for the module that uses it. The client library is linked into the
// program, so the link holds no settings and nothing is loaded at run time.
class TFDPhysMySQLDriverLink : public QObject {
    Q_OBJECT
public:
    explicit TFDPhysMySQLDriverLink(QObject *owner = nullptr) : QObject(owner) {}
};
