// control/main.cpp -- the program's entry point: one door run.
#include "control/driver.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    Platform::platformStart(argc, argv);
    doorRun();
}
