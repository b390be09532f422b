#pragma once

// vorlen-send --dc09 ...: one DC-09 message to a receiver, and its answer. Returns the exit code.
int SendDc09(int argc, char** argv);
