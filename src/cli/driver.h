// Program entry: words to command. Kept apart from main() so tests can drive it.
#pragma once

// Runs one invocation with the words after the program name; returns the exit code (fatal
// paths exit from inside).
int zul_main(int word_count, char** words);
