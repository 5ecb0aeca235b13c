/*
 * Starts MainApp through wxEntry from its own main, after one platform call.
 */
#include "MainApp.h"
#include "Platform/LargeImages.h"

wxIMPLEMENT_APP_NO_MAIN(MainApp);

int main(int argc, char** argv)
{
    Platform::UseHugePagesForLargeBlocks(argv);
    return wxEntry(argc, argv);
}
