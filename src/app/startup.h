#pragma once

// Builds and runs the whole program; main() only calls this.
int dravikMain(int argc, char* argv[]);
