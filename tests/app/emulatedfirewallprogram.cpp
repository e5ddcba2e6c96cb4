// The program as it is, on a machine whose firewall is on and lacks the program's entry, for a
// user without administrator rights: the start-up question comes every time, and the elevated
// re-run it asks for is only recorded.
#include "app/startup.h"
#include "support/emulatedfirewall.h"
#include "support/privilegesrecorder.h"

int main(int argc, char* argv[])
{
    dravik_test::EmulatedFirewall firewall;
    dravik_test::PrivilegesRecorder privileges(false);
    return dravikMain(argc, argv);
}
