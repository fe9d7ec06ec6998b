#pragma once
// Prints the usage screen on standard output.
void print_usage();
// Prints "zul VERSION" on standard output.
void print_version();
