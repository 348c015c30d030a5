/*
 * Runs the creation handler through RunHandler, so an error caught there doesn't end construction.
 */
#include "ui/TDataModule.h"

#include "ui/EventBoundary.h"

void TDataModule::DoCreate(const std::function<void()> &OnCreate)
{
    RunHandler(OnCreate);
}
