#pragma once

// The installer application itself.
namespace Application {

// Asks the application to quit through its normal termination: the main loop ends once
// control returns to it.
void terminate();

} // namespace Application
