#pragma once

#include <QObject>

#include <functional>

// A non-visual container of components, owned by a window.
class TDataModule : public QObject {
    Q_OBJECT
public:
    explicit TDataModule(QObject *owner) : QObject(owner) {}

protected:
    // Runs the creation handler inside the event boundary; a derived class calls this last in
    // its constructor, once its components exist. An error is shown and the module still exists.
    void DoCreate(const std::function<void()> &OnCreate);
};
