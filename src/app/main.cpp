/*
 * Entry point; returns dravikMain's exit code for the given arguments.
 */
#include "app/startup.h"

int main(int argc, char* argv[])
{
    return dravikMain(argc, argv);
}
