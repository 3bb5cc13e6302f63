#pragma once

class ScriptHost;

// One pass of the script: handles lines from the pointer on until a line that
// acts (sends, sets the speed, holds, jumps back), or to the end of the
// script. StepIdle is 0 for the whole pass and 1 again on every way out.
//
// An error raised by the line sender or the data commands stops the script
// and restores StepIdle before it travels on to the caller.
void ScriptStep(ScriptHost& host);
