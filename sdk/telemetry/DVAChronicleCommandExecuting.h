#pragma once
// DVAChronicleCommandExecuting: what the event log's hub needs of the object
// that runs the logging script: whether commands can run now, and a way to
// hand it a batch of commands (an array of command dictionaries). Each
// executor's header says on which thread its commands run.
#include "platform/foundation/Value.h"

class DVAChronicleCommandExecuting {
public:
    virtual ~DVAChronicleCommandExecuting() = default;
    virtual bool isLoaded() const = 0;
    virtual void asynchronouslyExecuteCommands(const platform::Array& commands) = 0;
};
