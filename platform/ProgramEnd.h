#pragma once

// The user's request to end the program, made while a handler holds the main
// loop (a count-down, a box, the submission dialog). The program ends only
// once control is back in the main loop, but from the request on nothing
// waits for the player: the boxes open then close as cancelled, and every box
// or dialog opened afterwards is cancelled before it is shown. A process-wide
// state, as ending is: every window of the program heeds it. GUI thread.

// Marks the program as ending and closes its open modal windows as their
// close boxes do, the innermost first. One that keeps its close until its work
// is over (the submission dialog during a post) is left to close then.
void RequestProgramEnd();

// Whether RequestProgramEnd has run.
bool ProgramEnding();

// Forgets the request: for tests that end the program more than once in one
// process.
void ResetProgramEnd();
